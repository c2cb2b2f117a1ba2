/*
 * Converts between BindingProperty values and the HostObject records that cross the plugin
 * boundary, and frees such records. toHostObject walks a value through exportValue, which copies
 * each text, byte run and key onto the C heap, so the finished tree owns its memory.
 * fromHostObject goes the other way through importValue, which leaves the source tree to its owner
 * and reports a refusal in a HostResult. Both directions recurse through containers.
 * freeHostObject serves both: it takes apart a half-built export, and it drops the value that an
 * error replaces.
 */
#include "binding/host_object.h"

#include <bit>
#include <cstring>

#include "binding/host_memory.h"
#include "binding/type_registry.h"
#include "diagnostics/format.h"

namespace Tarvik {

namespace {

uintptr_t toWord(const void* pointer) noexcept {
    return reinterpret_cast<uintptr_t>(pointer);
}

template <typename T>
T* fromWord(uintptr_t word) noexcept {
    return reinterpret_cast<T*>(word);
}

// For owned texts and blobs count is in bytes, a text's closing NUL left out; for arrays and maps
// it is in records. Whatever out held before is overwritten without being freed.
void setPointer(HostObject& out, HostObjectType type, const void* pointer, std::size_t count) {
    out.type = static_cast<uint32_t>(type);
    out.a = toWord(pointer);
    out.b = static_cast<uintptr_t>(count);
}

// Zero-filled array of count records; null for count 0 (nothing to point at) or
// when the heap refuses (ok then false).
template <typename T>
T* allocateRecords(std::size_t count, bool& ok) noexcept {
    // ok is written only on failure, so the caller sets it to true first and tests it rather than
    // the pointer: null with ok still true is an empty container.
    if (count == 0) {
        return nullptr;
    }
    // Dividing avoids a product that wraps. With 32-bit sizes and 16-byte records, 268435456
    // records would multiply to 0, and hostAllocate would hand back a single byte.
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
        ok = false;
        return nullptr;
    }
    void* memory = hostAllocate(count * sizeof(T));
    if (memory == nullptr) {
        ok = false;
        return nullptr;
    }
    // Records not yet filled must read as zero, because freeHostObject walks the full count even
    // when the export stopped early; a zeroed record has no pointer to free.
    std::memset(memory, 0, count * sizeof(T));
    return static_cast<T*>(memory);
}

// Each container is attached to out before its items are filled, so that a
// failure half-way leaves a tree that freeHostObject can take apart.
bool exportValue(const BindingProperty& value, HostObject& out, const TypeRegistry* registry) {
    switch (value.kind()) {
        case PropertyKind::Empty:
            out = HostObject{};
            return true;
        case PropertyKind::Bool:
            out = HostObject{};
            out.type = QE_HOST_BOOL;
            out.a = value.asBool() ? 1 : 0;
            return true;
        case PropertyKind::Signed:
            setHostObjectNumber(out, QE_HOST_SIGNED, static_cast<uint64_t>(value.asSigned()));
            return true;
        case PropertyKind::Unsigned:
            setHostObjectNumber(out, QE_HOST_UNSIGNED, value.asUnsigned());
            return true;
        case PropertyKind::Float:
            // The bits travel, not a rounded integer: 1.0 becomes 0x3FF0000000000000, and
            // importValue casts the same bits back.
            setHostObjectNumber(out, QE_HOST_FLOAT, std::bit_cast<uint64_t>(value.asFloat()));
            return true;
        case PropertyKind::String: {
            // The boundary's texts end at their first NUL.
            std::string_view text = value.asString();
            // A text of five bytes "ab", NUL, "cd" is exported as "ab" with count 2, so the count
            // agrees with what strlen finds in the copy.
            text = text.substr(0, std::strlen(value.asInternedString()->c_str()));
            char* copy = hostCopyText(text);
            setPointer(out, HostObjectType::StringOwned, copy, copy ? text.size() : 0);
            return copy != nullptr;
        }
        case PropertyKind::Blob: {
            std::span<const uint8_t> bytes = value.asBlob();
            bool ok = true;
            auto* copy = allocateRecords<uint8_t>(bytes.size(), ok);
            if (copy != nullptr) {
                std::memcpy(copy, bytes.data(), bytes.size());
            }
            // An empty blob leaves here as a null pointer with count 0 and succeeds; importValue
            // accepts that pair.
            setPointer(out, HostObjectType::BlobOwned, copy, ok ? bytes.size() : 0);
            return ok;
        }
        case PropertyKind::Enum: {
            EnumValue number = value.asEnum();
            // Without a registry, a type or a matching enumerator the name stays null and the
            // number is exported instead. An enum sent by name comes back through importValue as a
            // string, since the record keeps no trace of the enum type.
            const char* name = registry != nullptr && number.type != nullptr
                                   ? registry->enumeratorName(*number.type, number.number)
                                   : nullptr;
            if (name != nullptr) {
                char* copy = hostCopyText(name);
                setPointer(out, HostObjectType::StringOwned, copy, copy ? std::strlen(name) : 0);
                return copy != nullptr;
            }
            // Widening to int64_t first keeps the sign: -1 fills all 64 bits with ones and reads
            // back as -1.
            setHostObjectNumber(out, QE_HOST_SIGNED,
                                static_cast<uint64_t>(static_cast<int64_t>(number.number)));
            return true;
        }
        case PropertyKind::Collection: {
            std::span<const BindingProperty> items = value.elements();
            bool ok = true;
            auto* array = allocateRecords<HostObject>(items.size(), ok);
            setPointer(out, HostObjectType::Array, array, ok ? items.size() : 0);
            for (std::size_t i = 0; ok && i < items.size(); ++i) {
                ok = exportValue(items[i], array[i], registry);
            }
            return ok;
        }
        case PropertyKind::Structure: {
            bool ok = true;
            auto* entries = allocateRecords<HostMapEntry>(value.size(), ok);
            setPointer(out, HostObjectType::Map, entries, ok ? value.size() : 0);
            std::size_t i = 0;
            // The index into entries is not checked against the array, so fields() must yield no
            // more items than the value.size() used for the allocation.
            for (auto [name, field] : value.fields()) {
                if (!ok) {
                    break;
                }
                HostMapEntry& entry = entries[i++];
                char* key = hostCopyText(name.text());
                entry.key = key;
                // Set even when the key copy failed: hostFree ignores the null key, and the
                // entry's value is still zero.
                entry.keyOwned = 1;
                ok = key != nullptr && exportValue(field, entry.value, registry);
            }
            return ok;
        }
    }
    // Reached only when kind() matches none of the cases; the value is then exported as an empty
    // object and counts as a success.
    out = HostObject{};
    return true;
}

bool fail(HostResult& errors, std::string message) noexcept {
    setHostResultError(errors, message);
    return false;
}

// name is passed down unchanged, so an error deep inside a container names the outermost target,
// not the item or key that failed. depth counts the containers around object.
bool importValue(HostResult& errors, BindingProperty& target, const HostObject& object,
                 std::string_view name, std::size_t depth) {
    const uint32_t type = object.type;
    const uintptr_t b = object.b;
    switch (type) {
        case QE_HOST_NONE:
            target.reset();
            return true;
        case QE_HOST_BOOL:
            // Only the low byte decides: 0x100 reads as false, 0x101 as true.
            target.setBool((object.a & 0xFF) != 0);
            return true;
        case QE_HOST_SIGNED:
            target.setSigned(static_cast<int64_t>(hostObjectNumber(object)));
            return true;
        case QE_HOST_UNSIGNED:
            target.setUnsigned(hostObjectNumber(object));
            return true;
        case QE_HOST_FLOAT:
            target.setFloat(std::bit_cast<double>(hostObjectNumber(object)));
            return true;
        case QE_HOST_STRING_BORROWED:
        case QE_HOST_STRING_OWNED:
            target.setString(fromWord<const char>(object.a));
            return true;
        case QE_HOST_BLOB_BORROWED:
        case QE_HOST_BLOB_OWNED: {
            const auto* bytes = fromWord<const uint8_t>(object.a);
            // Null with count 0 is a valid empty blob; null with a count is refused before target
            // is touched.
            if (bytes == nullptr && b != 0) {
                return fail(errors, formatText(kHostNullDataMessage, name, uint64_t{b}));
            }
            target.setBlob(std::span<const uint8_t>(bytes, bytes ? b : 0));
            return true;
        }
        case QE_HOST_ARRAY:
        case QE_HOST_MAP: {
            // Bounds the recursion. The root has depth 0, so kMaxNestingDepth containers may sit
            // inside one another and the next is refused; plain values inside the innermost one
            // still pass.
            if (depth >= kMaxNestingDepth) {
                return fail(errors, nestingDepthMessage());
            }
            if (object.a == 0 && b != 0) {
                return fail(errors, formatText(kHostNullDataMessage, name, uint64_t{b}));
            }
            // Comes after the checks above, so a container refused by them leaves its own target
            // as it was.
            target.reset();
            if (type == QE_HOST_ARRAY) {
                const auto* items = fromWord<const HostObject>(object.a);
                target.makeCollection();
                target.reserve(b);
                for (std::size_t i = 0; i < b; ++i) {
                    if (!importValue(errors, target.element(i), items[i], name, depth + 1)) {
                        return false;
                    }
                }
                return true;
            }
            const auto* entries = fromWord<const HostMapEntry>(object.a);
            target.makeStructure();
            for (std::size_t i = 0; i < b; ++i) {
                const HostMapEntry& entry = entries[i];
                BindingProperty& field =
                    target.field(entry.key != nullptr ? std::string_view(entry.key) : "");
                if (!importValue(errors, field, entry.value, name, depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return fail(errors,
                        formatText(kHostIncompatibleTypeMessage, name, hostObjectTypeName(type)));
    }
}

}  // namespace

// The table is indexed by type code, so its order must follow the codes: 9 gives "collection", and
// 11, one past the end, gives "".
std::string_view hostObjectTypeName(uint32_t code) noexcept {
    static constexpr std::string_view kNames[] = {"",      "bool",       "signed",   "unsigned",
                                                  "float", "string",     "string",   "blob",
                                                  "blob",  "collection", "structure"};
    return code < std::size(kNames) ? kNames[code] : std::string_view("");
}

void freeHostObject(HostObject& object) noexcept {
    switch (object.type) {
        case QE_HOST_STRING_OWNED:
        case QE_HOST_BLOB_OWNED:
            hostFree(fromWord<void>(object.a));
            break;
        case QE_HOST_ARRAY: {
            auto* items = fromWord<HostObject>(object.a);
            // The null test covers a container whose allocation failed or that announces items at
            // a null address. Items go before the array that holds them.
            for (uintptr_t i = 0; items != nullptr && i < object.b; ++i) {
                freeHostObject(items[i]);
            }
            hostFree(items);
            break;
        }
        case QE_HOST_MAP: {
            auto* entries = fromWord<HostMapEntry>(object.a);
            for (uintptr_t i = 0; entries != nullptr && i < object.b; ++i) {
                if (entries[i].keyOwned != 0) {
                    hostFree(const_cast<char*>(entries[i].key));
                }
                freeHostObject(entries[i].value);
            }
            hostFree(entries);
            break;
        }
        default:
            break;
    }
    // Zeroing drops the freed pointers, so freeing the same object again does nothing.
    object = HostObject{};
}

// The old value and error are freed before message is copied, so message must not point into
// result. If the copy fails, error is null while failed is still 1, so failed is the field that
// tells of an error.
void setHostResultError(HostResult& result, std::string_view message) noexcept {
    freeHostObject(result.value);
    hostFree(result.error);
    result.error = hostCopyText(message);
    result.failed = 1;
}

void freeHostResult(HostResult& result) noexcept {
    freeHostObject(result.value);
    hostFree(result.error);
    result = HostResult{};
}

bool toHostObject(const BindingProperty& value, HostObject& out, const TypeRegistry* registry) {
    if (!exportValue(value, out, registry)) {
        // exportValue attaches each container before filling it, so everything allocated up to the
        // failure is reachable from out.
        freeHostObject(out);
        return false;
    }
    return true;
}

bool fromHostObject(HostResult& errors, BindingProperty& target, const HostObject& object,
                    std::string_view name) {
    return importValue(errors, target, object, name, 0);
}

}  // namespace Tarvik
