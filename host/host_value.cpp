#include "host/host_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace Tarvik::Host {
namespace {

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        // Made unsigned so that bytes from 0x80 up do not turn negative and pass for control
        // characters. They are copied unchanged, which keeps UTF-8 text readable, while a newline
        // becomes \x0A.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out.append(escape);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// Texts, blobs and keys alike get a NUL after their bytes.
void* heapCopy(const void* data, std::size_t size) noexcept {
    // The extra byte also makes an empty text a real block, so null can only mean that the
    // allocation failed. The block is released with std::free.
    auto* block = static_cast<char*>(std::malloc(size + 1));
    if (block == nullptr) {
        return nullptr;
    }
    if (size != 0) {
        std::memcpy(block, data, size);
    }
    block[size] = '\0';
    return block;
}

// On false, out may hold a partly built tree that still owns memory; toHostObject, the outer
// caller, frees it.
bool build(const HostValue& value, QeHostObject& out) noexcept {
    // Overwrites without freeing, so out must not own anything on entry.
    out = QeHostObject{};
    switch (value.kind()) {
        case HostValue::Kind::None:
            return true;
        case HostValue::Kind::Bool:
            out.type = QE_HOST_BOOL;
            out.a = value.asBool() ? 1 : 0;
            return true;
        case HostValue::Kind::Signed:
            setHostObjectNumber(out, QE_HOST_SIGNED, static_cast<uint64_t>(value.asSigned()));
            return true;
        case HostValue::Kind::Unsigned:
            setHostObjectNumber(out, QE_HOST_UNSIGNED, value.asUnsigned());
            return true;
        case HostValue::Kind::Float: {
            double number = value.asFloat();
            uint64_t bits = 0;
            // Copies the bit pattern; a cast would convert the number to an integer and lose its
            // fraction.
            std::memcpy(&bits, &number, sizeof bits);
            setHostObjectNumber(out, QE_HOST_FLOAT, bits);
            return true;
        }
        case HostValue::Kind::String:
        case HostValue::Kind::Blob: {
            const std::string& bytes = value.bytes();
            void* copy = heapCopy(bytes.data(), bytes.size());
            if (copy == nullptr) {
                return false;
            }
            out.type =
                value.is(HostValue::Kind::String) ? QE_HOST_STRING_OWNED : QE_HOST_BLOB_OWNED;
            out.a = reinterpret_cast<uintptr_t>(copy);
            out.b = bytes.size();
            return true;
        }
        case HostValue::Kind::Array: {
            const auto& items = value.items();
            // At least one element is requested because calloc may return null for a size of zero,
            // which would look like a failure. The count stored in b is still 0 then.
            auto* array = static_cast<QeHostObject*>(
                std::calloc(items.empty() ? 1 : items.size(), sizeof(QeHostObject)));
            if (array == nullptr) {
                return false;
            }
            // Published before the elements are built, so that freeHostObject can
            // undo a partial build: zeroed elements free nothing.
            out.type = QE_HOST_ARRAY;
            out.a = reinterpret_cast<uintptr_t>(array);
            out.b = items.size();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (!build(items[i], array[i])) {
                    return false;
                }
            }
            return true;
        }
        case HostValue::Kind::Map: {
            const auto& entries = value.entries();
            auto* array = static_cast<QeHostMapEntry*>(
                std::calloc(entries.empty() ? 1 : entries.size(), sizeof(QeHostMapEntry)));
            if (array == nullptr) {
                return false;
            }
            // Set before the entries are filled, for the same reason as with arrays.
            out.type = QE_HOST_MAP;
            out.a = reinterpret_cast<uintptr_t>(array);
            out.b = entries.size();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const std::string& key = entries[i].first;
                void* keyCopy = heapCopy(key.data(), key.size());
                if (keyCopy == nullptr) {
                    return false;
                }
                array[i].key = static_cast<const char*>(keyCopy);
                // Marked as owned before the value is built, so that a failure in the value still
                // frees this key. If the key copy itself fails, the zeroed entry owns nothing.
                array[i].keyOwned = 1;
                if (!build(entries[i].second, array[i].value)) {
                    return false;
                }
            }
            return true;
        }
    }
    return true;
}

// Everything is copied, so the result does not depend on the object's memory afterwards. depth is
// the number of arrays and maps around this object.
HostValueImport importObject(const QeHostObject& object, std::size_t depth) {
    HostValueImport result;
    switch (object.type) {
        case QE_HOST_NONE:
            return result;
        case QE_HOST_BOOL:
            // Only the low byte of the word counts: 0x01 is true and 0x100 is false.
            result.value = HostValue((object.a & 0xFF) != 0);
            return result;
        case QE_HOST_SIGNED:
            result.value = HostValue(static_cast<int64_t>(hostObjectNumber(object)));
            return result;
        case QE_HOST_UNSIGNED:
            result.value = HostValue(hostObjectNumber(object));
            return result;
        case QE_HOST_FLOAT: {
            uint64_t bits = hostObjectNumber(object);
            double number = 0.0;
            std::memcpy(&number, &bits, sizeof number);
            result.value = HostValue(number);
            return result;
        }
        case QE_HOST_STRING_BORROWED:
        case QE_HOST_STRING_OWNED: {
            // The text ends at its NUL; the length word is not trusted.
            const auto* text = reinterpret_cast<const char*>(object.a);
            result.value = HostValue(text != nullptr ? text : "");
            return result;
        }
        case QE_HOST_BLOB_BORROWED:
        case QE_HOST_BLOB_OWNED: {
            const auto* bytes = reinterpret_cast<const char*>(object.a);
            // A null pointer with length 0 is accepted as an empty blob. Unlike texts, blobs rely
            // on the length word, since their bytes may include NULs.
            if (bytes == nullptr && object.b != 0) {
                result.error =
                    "Blob with a null pointer and " + std::to_string(object.b) + " bytes";
                return result;
            }
            result.value =
                HostValue::blob(std::string_view(bytes != nullptr ? bytes : "", object.b));
            return result;
        }
        case QE_HOST_ARRAY:
        case QE_HOST_MAP: {
            // Only containers are checked: those at depths 0 to kMaxHostValueDepth - 1 pass, and a
            // plain value inside the deepest of them is still accepted. The limit bounds the
            // recursion, also for an object that contains itself.
            if (depth >= kMaxHostValueDepth) {
                result.error = "Host object nested deeper than " +
                               std::to_string(kMaxHostValueDepth) + " levels";
                return result;
            }
            // A null pointer with a count of 0 is an empty container; the loops below then do not
            // touch it.
            if (object.a == 0 && object.b != 0) {
                result.error = std::string(object.type == QE_HOST_ARRAY ? "Array" : "Map") +
                               " with a null pointer and " + std::to_string(object.b) + " entries";
                return result;
            }
            if (object.type == QE_HOST_ARRAY) {
                const auto* array = reinterpret_cast<const QeHostObject*>(object.a);
                result.value = HostValue::array();
                result.value.items().reserve(object.b);
                for (std::size_t i = 0; i < object.b; ++i) {
                    HostValueImport element = importObject(array[i], depth + 1);
                    if (!element.ok()) {
                        // The first error is handed up unchanged through every level, and the
                        // elements converted so far are dropped.
                        return element;
                    }
                    result.value.items().push_back(std::move(element.value));
                }
                return result;
            }
            const auto* array = reinterpret_cast<const QeHostMapEntry*>(object.a);
            result.value = HostValue::map();
            result.value.entries().reserve(object.b);
            for (std::size_t i = 0; i < object.b; ++i) {
                HostValueImport entry = importObject(array[i].value, depth + 1);
                if (!entry.ok()) {
                    return entry;
                }
                const char* key = array[i].key != nullptr ? array[i].key : "";
                // Appended without looking for an equal key, so order and duplicates are kept as
                // they came. For a: 1, a: 2, find("a") gives 2. A null key becomes an empty one.
                result.value.entries().emplace_back(key, std::move(entry.value));
            }
            return result;
        }
        default:
            // An unknown type fails the whole import, whereas freeHostObject passes over it.
            result.error = "Unknown host object type " + std::to_string(object.type);
            return result;
    }
}

}  // namespace

HostValue::HostValue(const HostValue& other) : kind_(other.kind_), unsigned_(other.unsigned_) {
    switch (kind_) {
        case Kind::String:
        case Kind::Blob:
            bytes_ = new std::string(*other.bytes_);
            break;
        case Kind::Array:
            items_ = new std::vector<HostValue>(*other.items_);
            break;
        case Kind::Map:
            entries_ = new std::vector<Entry>(*other.entries_);
            break;
        default:
            break;
    }
}

HostValue& HostValue::operator=(const HostValue& other) {
    if (this != &other) {
        HostValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

HostValue& HostValue::operator=(HostValue&& other) noexcept {
    if (this != &other) {
        release();
        kind_ = other.kind_;
        unsigned_ = other.unsigned_;
        other.kind_ = Kind::None;
        other.unsigned_ = 0;
    }
    return *this;
}

void HostValue::release() noexcept {
    switch (kind_) {
        case Kind::String:
        case Kind::Blob:
            delete bytes_;
            break;
        case Kind::Array:
            delete items_;
            break;
        case Kind::Map:
            delete entries_;
            break;
        default:
            break;
    }
    kind_ = Kind::None;
    unsigned_ = 0;
}

HostValue HostValue::blob(std::string_view bytes) {
    HostValue value{std::string(bytes)};
    value.kind_ = Kind::Blob;
    return value;
}

HostValue HostValue::array(std::vector<HostValue> items) {
    HostValue value;
    value.items_ = new std::vector<HostValue>(std::move(items));
    value.kind_ = Kind::Array;
    return value;
}

HostValue HostValue::map(std::vector<Entry> entries) {
    HostValue value;
    value.entries_ = new std::vector<Entry>(std::move(entries));
    value.kind_ = Kind::Map;
    return value;
}

// This accessor and the three after it answer only for their own kind: asSigned on an Unsigned 5
// returns the fallback, not 5.
bool HostValue::asBool(bool fallback) const noexcept {
    return kind_ == Kind::Bool ? bool_ : fallback;
}
int64_t HostValue::asSigned(int64_t fallback) const noexcept {
    return kind_ == Kind::Signed ? signed_ : fallback;
}
uint64_t HostValue::asUnsigned(uint64_t fallback) const noexcept {
    return kind_ == Kind::Unsigned ? unsigned_ : fallback;
}
double HostValue::asFloat(double fallback) const noexcept {
    return kind_ == Kind::Float ? float_ : fallback;
}

const std::string& HostValue::bytes() const noexcept {
    static const std::string kNone;
    return kind_ == Kind::String || kind_ == Kind::Blob ? *bytes_ : kNone;
}

const std::vector<HostValue>& HostValue::items() const noexcept {
    static const std::vector<HostValue> kNone;
    return kind_ == Kind::Array ? *items_ : kNone;
}

std::vector<HostValue>& HostValue::items() {
    if (kind_ != Kind::Array) {
        *this = array();
    }
    return *items_;
}

const std::vector<HostValue::Entry>& HostValue::entries() const noexcept {
    static const std::vector<Entry> kNone;
    return kind_ == Kind::Map ? *entries_ : kNone;
}

std::vector<HostValue::Entry>& HostValue::entries() {
    if (kind_ != Kind::Map) {
        *this = map();
    }
    return *entries_;
}

const HostValue* HostValue::find(std::string_view key) const noexcept {
    if (kind_ != Kind::Map) {
        return nullptr;
    }
    for (auto it = entries_->rbegin(); it != entries_->rend(); ++it) {
        if (it->first == key) {
            return &it->second;
        }
    }
    return nullptr;
}

HostValue& HostValue::set(std::string_view key, HostValue value) {
    if (kind_ != Kind::Map) {
        *this = map();
    }
    std::erase_if(*entries_, [&](const Entry& entry) { return entry.first == key; });
    entries_->emplace_back(std::string(key), std::move(value));
    return entries_->back().second;
}

bool HostValue::operator==(const HostValue& other) const noexcept {
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
        case Kind::None:
            return true;
        case Kind::Bool:
            return bool_ == other.bool_;
        case Kind::Signed:
            return signed_ == other.signed_;
        case Kind::Unsigned:
            return unsigned_ == other.unsigned_;
        case Kind::Float:
            return float_ == other.float_ || (float_ != float_ && other.float_ != other.float_);
        case Kind::String:
        case Kind::Blob:
            return *bytes_ == *other.bytes_;
        case Kind::Array:
            return *items_ == *other.items_;
        case Kind::Map:
            return *entries_ == *other.entries_;
    }
    return false;
}

std::string HostValue::toString() const {
    char buffer[40];
    switch (kind_) {
        case Kind::None:
            return "~";
        case Kind::Bool:
            return bool_ ? "true" : "false";
        case Kind::Signed:
            return std::to_string(signed_);
        case Kind::Unsigned:
            return std::to_string(unsigned_) + "u";
        case Kind::Float:
            std::snprintf(buffer, sizeof buffer, "%.17g", float_);
            return buffer;
        case Kind::String: {
            std::string out;
            appendQuoted(out, *bytes_);
            return out;
        }
        case Kind::Blob:
            return "blob(" + std::to_string(bytes_->size()) + ")";
        case Kind::Array: {
            std::string out = "[";
            for (std::size_t i = 0; i < items_->size(); ++i) {
                out.append(i == 0 ? "" : ", ").append((*items_)[i].toString());
            }
            return out + "]";
        }
        case Kind::Map: {
            std::string out = "{";
            for (std::size_t i = 0; i < entries_->size(); ++i) {
                out.append(i == 0 ? "" : ", ");
                out.append((*entries_)[i].first)
                    .append(": ")
                    .append((*entries_)[i].second.toString());
            }
            return out + "}";
        }
    }
    return {};
}

void PrintTo(const HostValue& value, std::ostream* out) {
    *out << value.toString();
}

uint64_t hostObjectNumber(const QeHostObject& object) noexcept {
#if QE_POINTER_BYTES == 4
    // With 4-byte pointers one word is too small for 64 bits, so a holds the low half and b the
    // high half: a = 2 and b = 1 give 0x100000002. setHostObjectNumber splits the number the same
    // way, and the two must stay in step.
    return static_cast<uint64_t>(object.a) | (static_cast<uint64_t>(object.b) << 32);
#else
    return static_cast<uint64_t>(object.a);
#endif
}

void setHostObjectNumber(QeHostObject& object, uint32_t type, uint64_t bits) noexcept {
    object.type = type;
#if QE_POINTER_BYTES == 4
    object.a = static_cast<uintptr_t>(bits & 0xFFFFFFFFu);
    object.b = static_cast<uintptr_t>(bits >> 32);
#else
    object.a = static_cast<uintptr_t>(bits);
    object.b = 0;
#endif
}

// Either out holds the complete tree, which the owner later passes to freeHostObject, or the
// result is false and out is reset with nothing left to free. Allocation failure is the only cause
// of false.
bool toHostObject(const HostValue& value, QeHostObject& out) noexcept {
    if (build(value, out)) {
        return true;
    }
    freeHostObject(out);
    return false;
}

// Releases owned texts, blobs, keys and containers. Borrowed texts and blobs reach the default
// case and stay untouched. The owned blocks must come from the malloc family that matches
// std::free here.
void freeHostObject(QeHostObject& object) noexcept {
    switch (object.type) {
        case QE_HOST_STRING_OWNED:
        case QE_HOST_BLOB_OWNED:
            std::free(reinterpret_cast<void*>(object.a));
            break;
        case QE_HOST_ARRAY: {
            auto* array = reinterpret_cast<QeHostObject*>(object.a);
            // Children are freed before the block that holds them, because their pointers are read
            // from it.
            for (std::size_t i = 0; array != nullptr && i < object.b; ++i) {
                freeHostObject(array[i]);
            }
            std::free(array);
            break;
        }
        case QE_HOST_MAP: {
            auto* array = reinterpret_cast<QeHostMapEntry*>(object.a);
            for (std::size_t i = 0; array != nullptr && i < object.b; ++i) {
                // Ownership is marked per key, so one map can mix copied keys with borrowed ones.
                if (array[i].keyOwned != 0) {
                    std::free(const_cast<char*>(array[i].key));
                }
                freeHostObject(array[i].value);
            }
            std::free(array);
            break;
        }
        default:
            break;
    }
    // Clears the pointers, so freeing the same object again does nothing.
    object = QeHostObject{};
}

HostValueImport fromHostObject(const QeHostObject& object) {
    return importObject(object, 0);
}

}  // namespace Tarvik::Host
