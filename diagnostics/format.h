// format.h — the positional %N formatter.
//
// Defines: FormatSpec (one parsed placeholder as a kind's print function sees it),
// FormatKind (how one kind of argument prints), FormatArg (one argument),
// format() into a caller's buffer, formatText() into a string, printTextArg()
// for kinds that print as text, and the formatArgOf() customisation point.
//
// A template mixes text with placeholders: "%%" is a percent sign, "%N" is
// argument N with its kind's default conversion, "%N$<spec>" and a plain printf
// conversion specification ("%5d", "%-*s", "%.*2$f") print an argument with
// that printf specification. A placeholder that cannot be honoured (no such
// argument, a text used as a "*" width, a printf specification over 59
// characters) ends the output there.
//
// Another module adds a kind of its own by defining a FormatKind and, in its
// type's namespace, `FormatArg formatArgOf(const T&)`; formatText() then accepts
// that type:
//
//     FormatArg formatArgOf(const ApiVersion& v) { return FormatArg(kVersionKind, &v); }
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace Tarvik {

class FormatArg;

// One placeholder after reading, with widths and precisions already resolved.
struct FormatSpec {
    enum Flag : uint8_t {
        kLeft = 1,       // '-'
        kPlus = 2,       // '+'
        kSpace = 4,      // ' '
        kAlternate = 8,  // '#'
        kZero = 16,      // '0'
    };
    uint8_t flags = 0;
    bool hasWidth = false;
    bool hasPrecision = false;
    // Bare %N: the kind's default conversion and bare length modifier are used.
    bool bare = false;
    int32_t width = 0;      // >= 0; a negative "*" width arrives as kLeft
    int32_t precision = 0;  // >= 0; a negative "*" precision arrives as none
    // The printf length modifier as written ("", "h", "hh", "l", "ll", "L", "j", "t",
    // "z"), or the kind's bare modifier for a bare %N.
    std::string_view length;
    // One of the kind's conversions: the one written when the kind accepts it,
    // otherwise the kind's default.
    char conversion = 0;
};

// How one kind of argument prints. Built-in kinds live in format.cpp; other
// modules define their own as constants with static storage.
struct FormatKind {
    // printf conversion letters the kind accepts; the first is its default.
    std::string_view conversions;
    // Length modifier of a bare %N, handed to print as FormatSpec::length.
    std::string_view bareLength;
    // The value as a "*" width or precision; null when the kind cannot serve as one.
    int32_t (*widthValue)(const FormatArg& arg) noexcept;
    // Writes at most room - 1 characters and a NUL into out (room >= 1) and
    // returns the characters written; output that does not fit is cut.
    std::size_t (*print)(const FormatArg& arg, const FormatSpec& spec, char* out,
                         std::size_t room) noexcept;
};

// A reference to one argument: numbers are held by value, texts by pointer and
// length (the text must outlive the call), other kinds by object pointer.
// Integers take the 32- or 64-bit kind of their size and signedness, bool the
// signed 32-bit kind (0 or 1), char the character kind.
class FormatArg {
public:
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char>) FormatArg(T value)
    noexcept {  // NOLINT: implicit on purpose
        if constexpr (std::is_same_v<T, bool>) {
            kind_ = &signed32Kind();
            value_.bits = value ? 1 : 0;
        } else if constexpr (std::is_signed_v<T>) {
            kind_ = sizeof(T) <= 4 ? &signed32Kind() : &signed64Kind();
            value_.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
        } else {
            kind_ = sizeof(T) <= 4 ? &unsigned32Kind() : &unsigned64Kind();
            value_.bits = static_cast<uint64_t>(value);
        }
    }
    FormatArg(char value) noexcept : kind_(&characterKind()) {
        value_.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    template <class T>
    requires std::is_floating_point_v<T> FormatArg(T value)
    noexcept : kind_(&doubleKind()) { value_.d = static_cast<double>(value); }
    // A null pointer prints as "(null)".
    FormatArg(const char* text) noexcept;
    FormatArg(std::string_view text) noexcept : kind_(&textKind()) {
        value_.text = {text.data(), text.size()};
    }
    FormatArg(const std::string& text) noexcept : FormatArg(std::string_view(text)) {}
    // An argument of another module's kind; object is whatever that kind's print reads.
    FormatArg(const FormatKind& kind, const void* object) noexcept : kind_(&kind) {
        value_.object = object;
    }

    const FormatKind& kind() const noexcept { return *kind_; }
    // Integer kinds: the value's 64-bit pattern, read as signed or unsigned.
    int64_t signedValue() const noexcept { return static_cast<int64_t>(value_.bits); }
    uint64_t unsignedValue() const noexcept { return value_.bits; }
    double doubleValue() const noexcept { return value_.d; }
    std::string_view text() const noexcept { return {value_.text.data, value_.text.size}; }
    const void* object() const noexcept { return value_.object; }

    // The built-in kinds, for comparison and for kinds that reuse their printing.
    static const FormatKind& signed32Kind() noexcept;
    static const FormatKind& unsigned32Kind() noexcept;
    static const FormatKind& signed64Kind() noexcept;
    static const FormatKind& unsigned64Kind() noexcept;
    static const FormatKind& characterKind() noexcept;
    static const FormatKind& doubleKind() noexcept;
    static const FormatKind& textKind() noexcept;

private:
    const FormatKind* kind_;
    union {
        uint64_t bits;
        double d;
        struct {
            const char* data;
            std::size_t size;
        } text;
        const void* object;
    } value_;
};

// Prints text under a placeholder's flags, width and precision; the print
// function of any kind that renders itself as text ends here.
std::size_t printTextArg(std::string_view text, const FormatSpec& spec, char* out,
                         std::size_t room) noexcept;

// Fills buffer from tmpl and args; returns the characters written. The output
// is always NUL-terminated and never longer than size - 1; size 0 writes nothing.
// Allocates nothing.
std::size_t format(char* buffer, std::size_t size, std::string_view tmpl,
                   std::span<const FormatArg> args) noexcept;

// The library's usual buffer for one message.
inline constexpr std::size_t kFormatBufferSize = 4096;

// format() into a kFormatBufferSize stack buffer, copied into a string.
std::string formatText(std::string_view tmpl, std::span<const FormatArg> args);

namespace FormatDetail {
// Where one placeholder ends and which argument it prints; the named-field
// filler copies placeholders through with the formatter's own reading rules.
struct PlaceholderExtent {
    std::size_t end;    // index just past the placeholder
    uint32_t argument;  // 1-based; may exceed the argument count (saturates)
    bool bare;          // %N without a conversion specification
    uint32_t counterAfter;
};
// percent indexes a '%' of tmpl that does not start "%%"; counter is the next
// sequential argument number.
PlaceholderExtent scanPlaceholder(std::string_view tmpl, std::size_t percent, uint32_t counter,
                                  std::size_t argCount) noexcept;
// Appends that placeholder to out with each argument it takes by position
// named instead ("%*d" read with counter 3 becomes "%4$*3$d"), so that it
// prints the same arguments whatever format()'s own counter is at. False (and
// nothing appended) for a bare %N or when an argument is missing.
bool appendExplicitPlaceholder(std::string& out, std::string_view tmpl, std::size_t percent,
                               uint32_t counter, std::size_t argCount);

template <class T>
FormatArg toFormatArg(const T& value) {
    if constexpr (std::is_constructible_v<FormatArg, const T&>) {
        return FormatArg(value);
    } else {
        return formatArgOf(value);  // found by argument-dependent lookup
    }
}
}  // namespace FormatDetail

template <class... Args>
std::string formatText(std::string_view tmpl, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return formatText(tmpl, std::span<const FormatArg>());
    } else {
        const FormatArg list[] = {FormatDetail::toFormatArg(args)...};
        return formatText(tmpl, std::span<const FormatArg>(list));
    }
}

}  // namespace Tarvik
