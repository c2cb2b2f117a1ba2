// number_text.h — numbers read from text, the way the conversions and readers need them.
//
// Defines: NumberTextStatus, SignedText, UnsignedText, FloatText, parseSignedText,
// parseUnsignedText, parseFloatText. Integers follow strtoll/strtoull with base 0 (leading
// white space, a sign, 0x for hexadecimal, a leading 0 for octal); floats follow strtod's
// grammar. Texts need not be NUL-terminated, and whatever the text holds after the number
// (an embedded NUL included) counts as remaining characters. The host's locale never changes
// the result.
#pragma once

#include <cstdint>
#include <string_view>

namespace Tarvik {

enum class NumberTextStatus : uint8_t {
    Ok,          //!< the whole text is one number (an empty text reads as 0)
    BadFormat,   //!< characters remain after the number
    OutOfRange,  //!< the number does not fit the 64-bit type (or, unsigned, has a minus sign)
};

struct SignedText {
    int64_t value;
    NumberTextStatus status;
};

struct UnsignedText {
    uint64_t value;
    NumberTextStatus status;
};

struct FloatText {
    double value;
    NumberTextStatus status;
};

// A remaining character is reported before an overflow: "99999999999999999999x" is BadFormat.
SignedText parseSignedText(std::string_view text) noexcept;

// strtoull negates a text with a minus sign into a huge value; here any minus sign (after
// leading white space, "-0" included) is OutOfRange instead.
UnsignedText parseUnsignedText(std::string_view text) noexcept;

// Overflow and underflow (a value too small for a double but not zero) are OutOfRange, as the
// C runtime reports them with ERANGE. "nan" and "inf" are numbers.
FloatText parseFloatText(std::string_view text) noexcept;

}  // namespace Tarvik
