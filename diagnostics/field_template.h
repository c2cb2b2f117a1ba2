// field_template.h — the named-field {name} template filler.
//
// Defines: TemplateArg (a typed value that a field records), FieldTemplate (the
// positional template plus the recorded fields), fieldTemplate() and
// fieldTemplateText().
//
// "Error response for {method} {url}: {error}" with three texts becomes the
// positional template "Error response for %1 %2: %3" and the fields method, url
// and error. Inside braces: "#" first asks for a typed name (n_bool, n_int, ...),
// "?alt" is written instead when the value is false, zero or empty, "!" records
// the field without printing it (and trims the white space before it),
// ":conv" prints it as %N$conv, "\" quotes the next character. "{{" and "}}"
// are literal braces; "%..." placeholders pass through to the positional template.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/format.h"

namespace Tarvik {

class TemplateArg {
public:
    enum class Kind : uint8_t {
        Bool = 1,
        Signed = 2,    // 64-bit
        Unsigned = 3,  // 64-bit
        Double = 4,
        Text = 5,  // owns a copy
    };

    template <std::same_as<bool> B>
    TemplateArg(B value) : kind_(Kind::Bool) {  // NOLINT: implicit on purpose
        value_.b = value;
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) TemplateArg(T value) {  // NOLINT
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            value_.i = static_cast<int64_t>(value);
        } else {
            kind_ = Kind::Unsigned;
            value_.u = static_cast<uint64_t>(value);
        }
    }
    template <std::floating_point T>
    TemplateArg(T value) : kind_(Kind::Double) {  // NOLINT
        value_.d = static_cast<double>(value);
    }
    TemplateArg(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}  // NOLINT
    TemplateArg(std::string_view text) : kind_(Kind::Text), text_(text) {}        // NOLINT
    // A null pointer is an empty text.
    TemplateArg(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}  // NOLINT

    Kind kind() const noexcept { return kind_; }
    // Each accessor answers for its own kind and gives false, 0 or "" otherwise.
    bool boolValue() const noexcept { return kind_ == Kind::Bool && value_.b; }
    int64_t signedValue() const noexcept { return kind_ == Kind::Signed ? value_.i : 0; }
    uint64_t unsignedValue() const noexcept { return kind_ == Kind::Unsigned ? value_.u : 0; }
    double doubleValue() const noexcept { return kind_ == Kind::Double ? value_.d : 0.0; }
    const std::string& text() const noexcept { return text_; }

    // False, zero, 0.0 or an empty text: the values that select a field's alternative.
    bool isEmptyValue() const noexcept;

    // The argument as format() takes it: booleans as the signed 32-bit 0 or 1,
    // texts as text arguments referring to this object's copy.
    FormatArg formatArg() const noexcept;

    friend bool operator==(const TemplateArg& a, const TemplateArg& b) noexcept;

private:
    Kind kind_;
    union {
        bool b;
        int64_t i;
        uint64_t u;
        double d;
    } value_{};
    std::string text_;
};

struct FieldTemplate {
    // Meant for format() with the same arguments.
    std::string positional;
    // Each named field with a copy of its argument; a later field of a name wins.
    std::map<std::string, TemplateArg, std::less<>> fields;
};

FieldTemplate fieldTemplate(std::string_view tmpl, std::span<const TemplateArg> args);
inline FieldTemplate fieldTemplate(std::string_view tmpl, std::initializer_list<TemplateArg> args) {
    return fieldTemplate(tmpl, std::span<const TemplateArg>(args.begin(), args.size()));
}

// The final text: filled.positional formatted with args (see formatText).
std::string fieldTemplateText(const FieldTemplate& filled, std::span<const TemplateArg> args);
inline std::string fieldTemplateText(const FieldTemplate& filled,
                                     std::initializer_list<TemplateArg> args) {
    return fieldTemplateText(filled, std::span<const TemplateArg>(args.begin(), args.size()));
}

}  // namespace Tarvik
