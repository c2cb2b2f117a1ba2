#include "codecs/msgpack.h"

#include <bit>
#include <cstring>
#include <string>
#include <string_view>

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
constexpr const char* kKeyNotString =
    "Invalid MessagePack data at position %1. Map keys must be strings.";
constexpr const char* kInvalidType = "Invalid MessagePack data at position %1.";

enum class FrameState : uint8_t {
    Pending,     // the target waits for its value
    Collection,  // an open array: count elements
    Structure,   // an open map: count = 2 x members, keys at even indices
};

struct Frame {
    BindingProperty* target;
    uint64_t count;
    uint64_t index;
    std::string_view key;  // the last key read, pointing into the input
    FrameState state;
    bool fresh;  // an array opened empty: each element is appended at its end
};

class Decoder {
public:
    Decoder(const uint8_t* data, std::size_t size, BindingResult& result) noexcept
        : data_(data), size_(size), result_(result), reserveBudget_(size) {}

    std::size_t run() {
        frames_[0] = {&result_.value(), 0, 0, {}, FrameState::Pending, false};
        depth_ = 1;
        while (position_ < size_) {
            BindingProperty* target = nullptr;
            if (!nextTarget(target)) {
                break;
            }
            const uint8_t type = data_[position_++];
            const bool done = target == nullptr ? readKey(type) : readValue(type, *target);
            if (!done) {
                break;
            }
        }
        return position_;
    }

private:
    // Pops finished containers and selects the value the next item fills;
    // false once the root is complete. target stays null when a map key comes
    // next. Only the root has a pending frame: a member gets a frame of its
    // own only when it opens a container.
    bool nextTarget(BindingProperty*& target) {
        for (;;) {
            if (depth_ == 0) {
                return false;
            }
            Frame& top = frames_[depth_ - 1];
            if (top.state == FrameState::Pending) {
                target = top.target;
                return true;
            }
            if (top.index == top.count) {
                --depth_;
                continue;
            }
            if (top.state == FrameState::Collection) {
                BindingProperty& element =
                    top.fresh ? top.target->appendElement()
                              : top.target->element(static_cast<std::size_t>(top.index));
                ++top.index;
                target = &element;
                return true;
            }
            if ((top.index & 1) == 0) {
                ++top.index;
                return true;
            }
            ++top.index;
            target = &top.target->field(top.key);
            return true;
        }
    }

    bool fail(std::string message) {
        result_.setError(message);
        return false;
    }

    // Reads a big-endian number of 1 << widthLog2 bytes.
    bool readNumber(unsigned widthLog2, uint64_t& value) {
        const std::size_t width = std::size_t{1} << widthLog2;
        if (size_ - position_ < width) {
            return fail(formatText(kTruncatedInteger[widthLog2], position_));
        }
        value = bigEndian(data_ + position_, widthLog2);
        position_ += width;
        return true;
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
    bool readBytes(uint64_t length, const char* message, const uint8_t*& bytes) {
        if (length > size_ - position_) {
            return fail(formatText(message, length, position_));
        }
        bytes = data_ + position_;
        position_ += static_cast<std::size_t>(length);
        return true;
    }

    // Length of a str item, or false when type is not a string type byte.
    bool stringLength(uint8_t type, uint64_t& length, bool& isString) {
        isString = true;
        if ((type & 0xE0) == 0xA0) {
            length = type & 0x1F;
            return true;
        }
        if (type >= 0xD9 && type <= 0xDB) {
            return readNumber(type - 0xD9, length);
        }
        isString = false;
        return true;
    }

    bool readKey(uint8_t type) {
        uint64_t length = 0;
        bool isString = false;
        if (!stringLength(type, length, isString)) {
            return false;
        }
        if (!isString) {
            return fail(formatText(kKeyNotString, position_));
        }
        const uint8_t* bytes = nullptr;
        if (!readBytes(length, kTruncatedString, bytes)) {
            return false;
        }
        const char* text = reinterpret_cast<const char*>(bytes);
        frames_[depth_ - 1].key = {text, untilNul(text, static_cast<std::size_t>(length))};
        return true;
    }

    // The length of text up to its first NUL; short names without a call.
    static std::size_t untilNul(const char* text, std::size_t size) noexcept {
        if (size > 16) {
            const void* nul = std::memchr(text, 0, size);
            return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (text[i] == '\0') {
                return i;
            }
        }
        return size;
    }

    // Decodes one item into target: a scalar completes it, a container opens
    // a frame for it.
    bool readValue(uint8_t type, BindingProperty& target) {
        if (type <= 0x7F) {
            target.setSigned(type);
        } else if (type >= 0xE0) {
            target.setSigned(static_cast<int8_t>(type));
        } else if (type <= 0x8F) {
            return openContainer(target, FrameState::Structure, type & 0x0F);
        } else if (type <= 0x9F) {
            return openContainer(target, FrameState::Collection, type & 0x0F);
        } else if (type <= 0xBF) {
            if (!readString(target, type & 0x1F)) {
                return false;
            }
        } else {
            uint64_t number = 0;
            switch (type) {
                case 0xC0:
                    break;
                case 0xC2:
                case 0xC3:
                    target.setBool(type == 0xC3);
                    break;
                case 0xC4:
                case 0xC5:
                case 0xC6: {
                    const uint8_t* bytes = nullptr;
                    if (!readNumber(type == 0xC6 ? 2 : type - 0xC4, number) ||
                        !readBytes(number, kTruncatedBytes, bytes)) {
                        return false;
                    }
                    target.setBlob(
                        std::span<const uint8_t>(bytes, static_cast<std::size_t>(number)));
                    break;
                }
                case 0xCA: {
                    if (!readNumber(2, number)) {
                        return false;
                    }
                    const auto bits = static_cast<uint32_t>(number);
                    float value;
                    std::memcpy(&value, &bits, sizeof value);
                    target.setFloat(value);
                    break;
                }
                case 0xCB: {
                    if (!readNumber(3, number)) {
                        return false;
                    }
                    double value;
                    std::memcpy(&value, &number, sizeof value);
                    target.setFloat(value);
                    break;
                }
                case 0xCC:
                case 0xCD:
                case 0xCE:
                case 0xCF:
                    if (!readNumber(type - 0xCC, number)) {
                        return false;
                    }
                    target.setUnsigned(number);
                    break;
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
                    break;
                }
                case 0xD9:
                case 0xDA:
                case 0xDB:
                    if (!readNumber(type - 0xD9, number) || !readString(target, number)) {
                        return false;
                    }
                    break;
                case 0xDC:
                case 0xDD:
                    if (!readNumber(type == 0xDC ? 1 : 2, number)) {
                        return false;
                    }
                    return openContainer(target, FrameState::Collection, number);
                case 0xDE:
                case 0xDF:
                    if (!readNumber(type == 0xDE ? 1 : 2, number)) {
                        return false;
                    }
                    return openContainer(target, FrameState::Structure, number);
                default:  // 0xC1, ext 8/16/32, fixext 1..16
                    return fail(formatText(kInvalidType, position_));
            }
        }
        if (frames_[depth_ - 1].state == FrameState::Pending) {
            --depth_;  // the root was a scalar
        }
        return true;
    }

    bool readString(BindingProperty& target, uint64_t length) {
        const uint8_t* bytes = nullptr;
        if (!readBytes(length, kTruncatedString, bytes)) {
            return false;
        }
        target.setString(std::string_view(reinterpret_cast<const char*>(bytes),
                                          static_cast<std::size_t>(length)));
        return true;
    }

    // The root's pending frame becomes the open container; any other
    // container pushes one. At most kMaxNestingDepth frames are open.
    bool openContainer(BindingProperty& target, FrameState state, uint64_t members) {
        const bool root = frames_[depth_ - 1].state == FrameState::Pending;
        if ((root ? depth_ : depth_ + 1) > kMaxNestingDepth) {
            return fail(formatText(kInvalidType, position_) + " " + nestingDepthMessage());
        }
        Frame& frame = root ? frames_[depth_ - 1] : frames_[depth_++];
        frame = {&target, 0, 0, {}, state, false};
        const uint64_t remaining = size_ - position_;
        if (state == FrameState::Structure) {
            BindingProperty& structure = frame.target->makeStructure();
            frame.count = members * 2;
            // A member takes at least two bytes: the same bound as below.
            uint64_t room = members < reserveBudget_ / 2 ? members : reserveBudget_ / 2;
            room = room < remaining / 2 ? room : remaining / 2;
            if (room > 1) {
                structure.reserveFields(static_cast<std::size_t>(room));
            }
            reserveBudget_ -= room * 2;
        } else {
            // An array may reopen one a repeated key left with elements,
            // which are then overwritten from the first.
            BindingProperty& collection = frame.target->makeCollection();
            frame.count = members;
            const std::size_t held = collection.elements().size();
            frame.fresh = held == 0;
            // Every element takes at least one byte, so a count is at most the
            // bytes that remain, and the counts of one valid document add up
            // to at most its size: reserving within both keeps a lying header
            // from claiming memory the input cannot fill.
            uint64_t room = members < reserveBudget_ ? members : reserveBudget_;
            room = room < remaining ? room : remaining;
            if (room > held) {
                collection.reserve(static_cast<std::size_t>(room));
            }
            reserveBudget_ -= room;
        }
        return true;
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    BindingResult& result_;
    uint64_t reserveBudget_;
    std::size_t depth_ = 0;
    Frame frames_[kMaxNestingDepth];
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
