#include "codecs/msgpack.h"

#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/field_shapes.h"
#include "diagnostics/format.h"

namespace Tarvik {
namespace {

constexpr const char* kTruncatedInteger[] = {
    "Invalid MessagePack data. 8-bit integer value at position %1 is truncated.",
    "Invalid MessagePack data. 16-bit integer value at position %1 is truncated.",
    "Invalid MessagePack data. 32-bit integer value at position %1 is truncated.",
    "Invalid MessagePack data. 64-bit integer value at position %1 is truncated.",
};
constexpr const char* kTruncatedString =
    "Invalid MessagePack data. String of size %1 at position %2 is truncated.";
constexpr const char* kTruncatedBytes =
    "Invalid MessagePack data. Raw bytes of size %1 at position %2 are truncated.";
constexpr const char* kTruncatedArray =
    "Invalid MessagePack data. Array of size %1 at position %2 is truncated.";
constexpr const char* kTruncatedMap =
    "Invalid MessagePack data. Map of size %1 at position %2 is truncated.";
constexpr const char* kKeyNotString =
    "Invalid MessagePack data at position %1. Map keys must be strings.";
constexpr const char* kInvalidType = "Invalid MessagePack data at position %1.";

// Recursive descent: a container's elements and members are read in a loop of
// its own, one call level per open container, at most kMaxNestingDepth deep.
// Every read returns false to stop: on an error (the result then holds it) and
// when the input ends inside an open container, which is then an error too,
// found again after the fact so the reading loops carry nothing for it.
class Decoder {
public:
    Decoder(const uint8_t* data, std::size_t size, BindingResult& result) noexcept
        : data_(data), size_(size), result_(result), reserveBudget_(size) {}

    std::size_t run() {
        if (position_ < size_ && !readItem(result_.value(), 0, FieldShapes::kRootPath) &&
            result_.ok()) {
            failTruncated();
        }
        return position_;
    }

private:
    bool fail(std::string message) {
        result_.setError(message);
        return false;
    }

    // Reads a big-endian number of 1 << widthLog2 bytes.
    bool readNumber(unsigned widthLog2, uint64_t& value) {
        const std::size_t width = std::size_t{1} << widthLog2;
        if (size_ - position_ < width) [[unlikely]] {
            return fail(formatText(kTruncatedInteger[widthLog2], position_));
        }
        value = bigEndian(data_ + position_, widthLog2);
        position_ += width;
        return true;
    }

    // Lengths and counts are at most 32 bits wide, so a size_t holds them on
    // every target and a 32-bit build keeps its loops in single words.
    static std::size_t lengthOf(uint64_t number) noexcept {
        return static_cast<std::size_t>(number);
    }

    // The big-endian number of 1 << widthLog2 bytes at bytes.
    static uint64_t bigEndian(const uint8_t* bytes, unsigned widthLog2) noexcept {
        switch (widthLog2) {
            case 0:
                return bytes[0];
            case 1:
                return (uint64_t{bytes[0]} << 8) | bytes[1];
            case 2: {
                uint32_t word;
                std::memcpy(&word, bytes, sizeof word);
                return std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
            }
            default: {
                uint64_t word;
                std::memcpy(&word, bytes, sizeof word);
                return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
            }
        }
    }

    // The bytes of a string or bin whose length was just read.
    bool readBytes(std::size_t length, const char* message, const uint8_t*& bytes) {
        if (length > size_ - position_) [[unlikely]] {
            return fail(formatText(message, length, position_));
        }
        bytes = data_ + position_;
        position_ += length;
        return true;
    }

    // A member name: a str item, whole (a name is cut at its first NUL).
    bool readKey(std::string_view& key) {
        const uint8_t type = data_[position_++];
        uint64_t length = 0;
        if ((type & 0xE0) == 0xA0) {
            length = type & 0x1F;
        } else if (type >= 0xD9 && type <= 0xDB) {
            if (!readNumber(type - 0xD9, length)) {
                return false;
            }
        } else {
            return fail(formatText(kKeyNotString, position_));
        }
        const uint8_t* bytes = nullptr;
        if (!readBytes(lengthOf(length), kTruncatedString, bytes)) {
            return false;
        }
        key = {reinterpret_cast<const char*>(bytes), lengthOf(length)};
        return true;
    }

    // The length of text up to its first NUL. Names of up to 16 bytes are
    // tested a word at a time (two overlapping loads, never outside the text).
    static std::size_t untilNul(const char* text, std::size_t size) noexcept {
        if (size > 16) {
            const void* nul = std::memchr(text, 0, size);
            return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
        }
        if (size >= 4) {
            // The usual zero-byte test on 32-bit words: exact for a word
            // without a zero byte, which is all it has to tell.
            const auto hasZero = [](const char* at) {
                uint32_t word;
                std::memcpy(&word, at, sizeof word);
                return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
            };
            bool zero = hasZero(text) || hasZero(text + size - 4);
            if (size > 8) {
                zero = zero || hasZero(text + 4) || hasZero(text + size - 8);
            }
            if (size > 12) {
                zero = zero || hasZero(text + 8);
            }
            if (!zero) {
                return size;
            }
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (text[i] == '\0') {
                return i;
            }
        }
        return size;
    }

    // Decodes one item (its first byte at position_) into target. depth is the
    // number of containers around target. Its path (see FieldShapes) is that of
    // the container around it, followed by name when target is a field.
    bool readItem(BindingProperty& target, std::size_t depth, uint32_t path,
                  const InternedString* name = nullptr) {
        const uint8_t type = data_[position_++];
        if (type <= 0x7F) {
            target.setSigned(type);
            return true;
        }
        if (type >= 0xE0) {
            target.setSigned(static_cast<int8_t>(type));
            return true;
        }
        if (type <= 0x8F) {
            return readStructure(target, type & 0x0F, depth, pathOf(path, name));
        }
        if (type <= 0x9F) {
            return readCollection(target, type & 0x0F, depth, pathOf(path, name));
        }
        if (type <= 0xBF) {
            return readString(target, type & 0x1F);
        }
        uint64_t number = 0;
        switch (type) {
            case 0xC0:
                return true;
            case 0xC2:
            case 0xC3:
                target.setBool(type == 0xC3);
                return true;
            case 0xC4:
            case 0xC5:
            case 0xC6: {
                const uint8_t* bytes = nullptr;
                if (!readNumber(type == 0xC6 ? 2 : type - 0xC4, number) ||
                    !readBytes(lengthOf(number), kTruncatedBytes, bytes)) {
                    return false;
                }
                target.setBlob(std::span<const uint8_t>(bytes, lengthOf(number)));
                return true;
            }
            case 0xCA: {
                if (!readNumber(2, number)) {
                    return false;
                }
                const auto bits = static_cast<uint32_t>(number);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                target.setFloat(value);
                return true;
            }
            case 0xCB: {
                if (!readNumber(3, number)) {
                    return false;
                }
                double value;
                std::memcpy(&value, &number, sizeof value);
                target.setFloat(value);
                return true;
            }
            case 0xCC:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                if (!readNumber(type - 0xCC, number)) {
                    return false;
                }
                target.setUnsigned(number);
                return true;
            case 0xD0:
            case 0xD1:
            case 0xD2:
            case 0xD3: {
                const unsigned widthLog2 = type - 0xD0;
                if (!readNumber(widthLog2, number)) {
                    return false;
                }
                // Sign-extend from the item's width.
                const unsigned shift = 64 - (8u << widthLog2);
                target.setSigned(static_cast<int64_t>(number << shift) >> shift);
                return true;
            }
            case 0xD9:
            case 0xDA:
            case 0xDB:
                return readNumber(type - 0xD9, number) && readString(target, lengthOf(number));
            case 0xDC:
            case 0xDD:
                return readNumber(type == 0xDC ? 1 : 2, number) &&
                       readCollection(target, lengthOf(number), depth, pathOf(path, name));
            case 0xDE:
            case 0xDF:
                return readNumber(type == 0xDE ? 1 : 2, number) &&
                       readStructure(target, lengthOf(number), depth, pathOf(path, name));
            default:  // 0xC1, ext 8/16/32, fixext 1..16
                return fail(formatText(kInvalidType, position_));
        }
    }

    bool readString(BindingProperty& target, std::size_t length) {
        const uint8_t* bytes = nullptr;
        if (!readBytes(length, kTruncatedString, bytes)) {
            return false;
        }
        target.setString(std::string_view(reinterpret_cast<const char*>(bytes), length));
        return true;
    }

    // The input ended inside an open container, every item before its end
    // whole and valid. Steps over the items once more, keeping the open
    // containers, and names the innermost one.
    [[gnu::cold, gnu::noinline]] void failTruncated() {
        struct Open {
            std::size_t header;
            std::size_t members;
            std::size_t itemsLeft;  // keys and values alike for a map
            bool map;
        };
        std::vector<Open> open;
        std::size_t at = 0;
        while (at < size_) {
            const std::size_t header = at;
            const uint8_t type = data_[at++];
            uint64_t members = 0;
            bool container = true;
            bool map = false;
            // The width of a count or length that follows the type byte (log2),
            // and for a scalar the bytes after it.
            auto counted = [&](unsigned widthLog2) {
                members = bigEndian(data_ + at, widthLog2);
                at += std::size_t{1} << widthLog2;
            };
            auto skipped = [&](std::size_t bytes) {
                container = false;
                at += bytes;
            };
            if (type <= 0x7F || type >= 0xE0 || type == 0xC0 || type == 0xC2 || type == 0xC3) {
                skipped(0);
            } else if (type <= 0x8F) {
                map = true;
                members = type & 0x0F;
            } else if (type <= 0x9F) {
                members = type & 0x0F;
            } else if (type <= 0xBF) {
                skipped(type & 0x1F);
            } else if (type >= 0xC4 && type <= 0xC6) {
                counted(type == 0xC6 ? 2 : type - 0xC4);
                skipped(lengthOf(members));
            } else if (type == 0xCA || type == 0xCB) {
                skipped(type == 0xCA ? 4 : 8);
            } else if (type >= 0xCC && type <= 0xD3) {
                skipped(std::size_t{1} << ((type - 0xCC) & 3));
            } else if (type >= 0xD9 && type <= 0xDB) {
                counted(type - 0xD9);
                skipped(lengthOf(members));
            } else {  // array 16/32, map 16/32
                map = type >= 0xDE;
                counted((type & 1) + 1);
            }
            if (container && members != 0) {
                const std::size_t count = lengthOf(members);
                open.push_back({header, count, map ? count * 2 : count, map});
                continue;
            }
            // A whole item: it may complete the containers around it.
            while (!open.empty() && --open.back().itemsLeft == 0) {
                open.pop_back();
            }
        }
        if (!open.empty()) {
            const Open& innermost = open.back();
            fail(formatText(innermost.map ? kTruncatedMap : kTruncatedArray, innermost.members,
                            innermost.header));
        }
    }

    static uint32_t pathOf(uint32_t path, const InternedString* name) noexcept {
        return name != nullptr ? FieldShapes::pathOf(path, name) : path;
    }

    bool depthExceeded(std::size_t depth) {
        if (depth + 1 > kMaxNestingDepth) [[unlikely]] {
            failDepth();
            return true;
        }
        return false;
    }

    [[gnu::cold, gnu::noinline]] void failDepth() {
        fail(formatText(kInvalidType, position_) + " " + nestingDepthMessage());
    }

    // A member value or element of the kinds real documents are made of, read
    // here rather than through readItem's full dispatch: strings, small and
    // 32-bit numbers, null and the booleans, each only when its bytes are all
    // in the input (else readItem reports it). False when not read.
    [[gnu::always_inline]] bool readCommonScalar(BindingProperty& target, uint8_t type) {
        const std::size_t left = size_ - position_;
        const uint8_t* at = data_ + position_;
        if ((type & 0xE0) == 0xA0) {
            const std::size_t length = type & 0x1F;
            if (length >= left) {
                return false;
            }
            position_ += 1 + length;
            target.setString(std::string_view(reinterpret_cast<const char*>(at + 1), length));
            return true;
        }
        if (type <= 0x7F) {
            target.setSigned(type);
            ++position_;
            return true;
        }
        // Tests in the order of their kinds' frequency in real documents, not a
        // jump table: its one indirect jump was mispredicted for most items.
        if (type == 0xCE) {
            if (left <= 4) {
                return false;
            }
            target.setUnsigned(bigEndian(at + 1, 2));
            position_ += 5;
            return true;
        }
        if (type == 0xC0) {
            ++position_;
            return true;
        }
        if ((type & 0xFE) == 0xC2) {
            target.setBool(type == 0xC3);
            ++position_;
            return true;
        }
        if (type == 0xD9) {
            if (left < 2 || std::size_t{at[1]} > left - 2) {
                return false;
            }
            const std::size_t length = at[1];
            position_ += 2 + length;
            target.setString(std::string_view(reinterpret_cast<const char*>(at + 2), length));
            return true;
        }
        if (type == 0xCD) {
            if (left <= 2) {
                return false;
            }
            target.setUnsigned(bigEndian(at + 1, 1));
            position_ += 3;
            return true;
        }
        return false;
    }

    // Inlined where it is called: as a call of its own, every small array of a
    // coordinate list cost a quarter more time for the same instructions.
    [[gnu::always_inline]] bool readCollection(BindingProperty& target, std::size_t members,
                                               std::size_t depth, uint32_t path) {
        if (depthExceeded(depth)) {
            return false;
        }
        // Every element takes at least one byte, so a count is at most the
        // bytes that remain, and the counts of one valid document add up to at
        // most its size: reserving within both keeps a lying header from
        // claiming memory the input cannot fill.
        const std::size_t remaining = size_ - position_;
        std::size_t room = members < reserveBudget_ ? members : reserveBudget_;
        room = room < remaining ? room : remaining;
        reserveBudget_ -= room;
        BindingProperty& collection = target.makeCollection(room);
        // An array may reopen one a repeated key left with elements, which
        // are then overwritten from the first.
        if (!collection.elements().empty()) {
            for (std::size_t index = 0; index < members; ++index) {
                if (position_ == size_ || !readItem(collection.element(index), depth + 1, path)) {
                    return false;
                }
            }
            return true;
        }
        for (std::size_t index = 0; index < members; ++index) {
            if (position_ == size_) {
                return false;
            }
            BindingProperty& element = collection.appendElement();
            // Doubles (coordinate lists), records and the common scalars without
            // the general item dispatch.
            const uint8_t type = data_[position_];
            if (type == 0xCB && size_ - position_ > 8) {
                element.setFloat(std::bit_cast<double>(bigEndian(data_ + position_ + 1, 3)));
                position_ += 9;
            } else if ((type & 0xF0) == 0x80) {
                ++position_;
                if (!readStructure(element, type & 0x0F, depth + 1, path)) {
                    return false;
                }
            } else if (!readCommonScalar(element, type) && !readItem(element, depth + 1, path)) {
                return false;
            }
        }
        return true;
    }

    bool readStructure(BindingProperty& target, std::size_t members, std::size_t depth,
                       uint32_t path) {
        if (depthExceeded(depth)) {
            return false;
        }
        // A member takes at least two bytes: the same bound as for arrays.
        const std::size_t remaining = size_ - position_;
        std::size_t room = members < reserveBudget_ / 2 ? members : reserveBudget_ / 2;
        room = room < remaining / 2 ? room : remaining / 2;
        reserveBudget_ -= room * 2;
        // A map may reopen one a repeated key left with fields.
        FieldShapes::Cursor cursor = !target.is(PropertyKind::Structure) || target.size() == 0
                                         ? shapes_.open(path)
                                         : FieldShapes::Cursor{};
        BindingProperty& structure = target.makeStructure(room > 1 ? room : 0);
        for (std::size_t index = 0; index < members; ++index) {
            std::string_view key;
            const std::size_t left = size_ - position_;
            const uint8_t* at = data_ + position_;
            // A short name with its value's first byte in the input, the common
            // case, in one test. A member whose value is missing is not entered
            // (and fails the read).
            if (left != 0 && (at[0] & 0xE0) == 0xA0 && std::size_t{at[0] & 0x1Fu} + 1 < left) {
                key = {reinterpret_cast<const char*>(at + 1), std::size_t{at[0] & 0x1Fu}};
                position_ += 1 + key.size();
            } else if (position_ == size_ || !readKey(key) || position_ == size_) {
                return false;
            }
            const InternedString* name = nullptr;
            BindingProperty* found = shapes_.follow(cursor, structure, key, name);
            BindingProperty& value =
                found != nullptr
                    ? *found
                    : shapes_.learn(cursor, structure,
                                    key.substr(0, untilNul(key.data(), key.size())), name);
            const uint8_t type = data_[position_];
            if (readCommonScalar(value, type)) {
                continue;
            }
            if ((type & 0xF0) == 0x90) {
                ++position_;
                // An empty array, common in records, without the call.
                if (type == 0x90 && depth + 2 <= kMaxNestingDepth) {
                    value.makeCollection(0);
                } else if (!readCollection(value, type & 0x0F, depth + 1, pathOf(path, name))) {
                    return false;
                }
            } else if ((type & 0xF0) == 0x80) {
                ++position_;
                if (!readStructure(value, type & 0x0F, depth + 1, pathOf(path, name))) {
                    return false;
                }
            } else if (!readItem(value, depth + 1, path, name)) {
                return false;
            }
        }
        shapes_.close(cursor);
        return true;
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    BindingResult& result_;
    std::size_t reserveBudget_;
    FieldShapes shapes_;
};

}  // namespace

BindingResult readMsgPack(const void* data, std::size_t size, std::size_t& stopPosition) {
    BindingResult result;
    if (data == nullptr) {
        size = 0;
    }
    Decoder decoder(static_cast<const uint8_t*>(data), size, result);
    stopPosition = decoder.run();
    return result;
}

BindingResult readMsgPack(const void* data, std::size_t size) {
    std::size_t stopPosition = 0;
    return readMsgPack(data, size, stopPosition);
}

}  // namespace Tarvik
