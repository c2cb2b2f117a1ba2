#include "binding/number_text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Tarvik {
namespace {

// strtoll and strtoull need a NUL-terminated text; values from a tree are counted texts.
// Short texts (all real numbers) are copied to the stack, longer ones to the heap.
class TerminatedCopy {
public:
    explicit TerminatedCopy(std::string_view text) {
        if (text.size() < sizeof(inline_)) {
            std::memcpy(inline_, text.data(), text.size());
            inline_[text.size()] = '\0';
            data_ = inline_;
        } else {
            heap_.assign(text.data(), text.size());
            data_ = heap_.c_str();
        }
    }
    const char* data() const { return data_; }

private:
    char inline_[64];
    std::string heap_;
    const char* data_;
};

// The C locale's white space, which is what strtoll and strtod skip.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) {
        ++i;
    }
    return i;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Runs a strto* function on a terminated copy and classifies the outcome.
template <class Value, class Parse>
NumberTextStatus parseWith(std::string_view text, Parse parse, Value& value) {
    TerminatedCopy copy(text);
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    value = parse(copy.data(), &end, 0);
    const bool overflow = errno == ERANGE;
    errno = savedErrno;
    const std::size_t used = static_cast<std::size_t>(end - copy.data());
    if (used != text.size()) {
        return NumberTextStatus::BadFormat;
    }
    return overflow ? NumberTextStatus::OutOfRange : NumberTextStatus::Ok;
}

}  // namespace

SignedText parseSignedText(std::string_view text) noexcept {
    SignedText out{0, NumberTextStatus::Ok};
    long long value = 0;
    out.status = parseWith(text, std::strtoll, value);
    out.value = value;
    return out;
}

UnsignedText parseUnsignedText(std::string_view text) noexcept {
    UnsignedText out{0, NumberTextStatus::Ok};
    unsigned long long value = 0;
    out.status = parseWith(text, std::strtoull, value);
    out.value = value;
    if (out.status == NumberTextStatus::Ok) {
        const std::size_t start = skipSpace(text);
        if (start < text.size() && text[start] == '-') {
            out.status = NumberTextStatus::OutOfRange;
        }
    }
    return out;
}

FloatText parseFloatText(std::string_view text) noexcept {
    // std::from_chars reads strtod's grammar without a locale; what it lacks (white space, a
    // plus sign, the 0x prefix) is handled here.
    FloatText out{0.0, NumberTextStatus::Ok};
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const char* const begin = text.data() + i;
    const char* const end = text.data() + text.size();
    std::from_chars_result parsed{begin, std::errc::invalid_argument};
    double value = 0.0;
    if (begin != end && *begin != '+' && *begin != '-') {
        const bool hexPrefix =
            end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X');
        if (hexPrefix && ((end - begin > 2 && isHexDigit(begin[2])) ||
                          (end - begin > 3 && begin[2] == '.' && isHexDigit(begin[3])))) {
            parsed = std::from_chars(begin + 2, end, value, std::chars_format::hex);
        } else {
            // Also "0x" without hex digits: strtod reads the 0 and leaves the x.
            parsed = std::from_chars(begin, end, value, std::chars_format::general);
        }
    }
    if (parsed.ec == std::errc::invalid_argument) {
        // No number at all: like strtod, nothing is consumed, so only an empty text is fine.
        out.status = text.empty() ? NumberTextStatus::Ok : NumberTextStatus::BadFormat;
        return out;
    }
    if (parsed.ptr != end) {
        out.status = NumberTextStatus::BadFormat;
        return out;
    }
    if (parsed.ec == std::errc::result_out_of_range) {
        out.status = NumberTextStatus::OutOfRange;
        return out;
    }
    out.value = negative ? -value : value;
    return out;
}

}  // namespace Tarvik
