// maybe.h — the outcome of every fallible operation above the binding runtime.
//
// Defines: Failure (a status, a message and the named values that filled it), Empty (the
// value of an operation that has no result) and MaybeType<Failure, T> (either a T or a
// Failure).
//
// A Failure is made from a {name} template and its values, so that a caller can read back
// what filled the message ("Error response for {method} {url}: {error}"), or from a plain
// text. A non-zero status is also recorded under "errorCode_int".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "diagnostics/field_template.h"

namespace Tarvik {

class Failure {
public:
    // Status 0, no message.
    Failure() = default;
    // Status 0 and text as the message (no template is read: braces stay as they are).
    explicit Failure(std::string text) : message_(std::move(text)) {}
    Failure(uint32_t status, std::string text) : status_(status), message_(std::move(text)) {
        recordStatus();
    }

    // The message is tmpl with each {name} replaced by its value; the values become attributes.
    static Failure fromTemplate(uint32_t status, std::string_view tmpl,
                                std::initializer_list<TemplateArg> values) {
        Failure failure;
        failure.status_ = status;
        FieldTemplate filled = fieldTemplate(tmpl, values);
        failure.message_ = fieldTemplateText(filled, values);
        failure.attributes_ = std::move(filled.fields);
        failure.recordStatus();
        return failure;
    }

    uint32_t status() const noexcept { return status_; }
    const std::string& message() const noexcept { return message_; }
    const std::map<std::string, TemplateArg, std::less<>>& attributes() const noexcept {
        return attributes_;
    }
    // The attribute of that name, or null.
    const TemplateArg* attribute(std::string_view name) const {
        auto found = attributes_.find(name);
        return found == attributes_.end() ? nullptr : &found->second;
    }

private:
    void recordStatus() {
        if (status_ != 0) {
            attributes_.insert_or_assign("errorCode_int", TemplateArg(status_));
        }
    }

    uint32_t status_ = 0;
    std::string message_;
    std::map<std::string, TemplateArg, std::less<>> attributes_;
};

// The result of an operation that yields nothing but success.
struct Empty {
    bool operator==(const Empty&) const = default;
};

template <class E, class T>
class MaybeType;

// Either a T or a Failure. There is no default constructor: an outcome is always stated.
template <class T>
class [[nodiscard]] MaybeType<Failure, T> {
public:
    using ValueType = T;

    MaybeType(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    MaybeType(Failure failure)                                                // NOLINT
        : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    bool failed() const noexcept { return state_.index() == 1; }
    explicit operator bool() const noexcept { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // Only when failed().
    const Failure& failure() const& { return std::get<1>(state_); }
    Failure&& failure() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Failure> state_;
};

template <class T>
struct IsMaybeType : std::false_type {};
template <class T>
struct IsMaybeType<MaybeType<Failure, T>> : std::true_type {};

}  // namespace Tarvik
