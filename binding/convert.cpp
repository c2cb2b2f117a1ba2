/*
 * Converts between the dynamic BindingProperty value and native C++ data, in both directions. The
 * assign functions turn a value into a native one, and the build functions write native data into
 * a value. One BindingResult travels through a whole conversion: once it has failed, later assign
 * calls return at once with a neutral value, so the caller can check it at the end and find the
 * first message. Structures are driven by type records, whose field converters work at the
 * object's address plus an offset. After a failure, the native object or the built value may be
 * partly filled.
 */
#include "binding/convert.h"

#include <cmath>

#include "binding/number_text.h"
#include "diagnostics/format.h"

namespace Tarvik::ConvertDetail {
namespace {

namespace Messages = ConversionMessages;

// The first error wins: a converter that meets a failed result never replaces its message.
template <class... Args>
void fail(BindingResult& result, std::string_view tmpl, const Args&... args) {
    if (result.ok()) {
        result.setError(formatText(tmpl, args...));
    }
}

std::string_view kindName(const BindingProperty& input) {
    return propertyKindName(input.kindCode());
}

// 2^63 and 2^64: the first doubles past the 64-bit integers. (double)INT64_MAX rounds up to
// 2^63, so "d <= max" would let 2^63 through into an undefined conversion.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Whether d truncates into [min, max]; false for NaN.
bool floatFitsSigned(double d, int64_t min, int64_t max) {
    // For the full 64-bit range min is not consulted, so this maximum has to be paired with the
    // full minimum. -2^63 is an exact double, which is why the lower end can use >=.
    if (max == std::numeric_limits<int64_t>::max()) {
        return d >= -kTwoTo63 && d < kTwoTo63;
    }
    // The test comes before truncation: with a maximum of 127, 127.5 is refused and not cut to
    // 127. Bounds of 32 bits or fewer are exact as doubles.
    return d >= static_cast<double>(min) && d <= static_cast<double>(max);
}

bool floatFitsUnsigned(double d, uint64_t max) {
    if (max == std::numeric_limits<uint64_t>::max()) {
        // -0.5 is refused although it would truncate to 0, while 0.9 passes and becomes 0 later.
        // NaN fails both comparisons.
        return d >= 0.0 && d < kTwoTo64;
    }
    return d >= 0.0 && d <= static_cast<double>(max);
}

}  // namespace

// A returned false can be a real value or a failure, and only the result tells them apart. Numbers
// are not accepted, so a signed 1 is reported as the wrong type.
bool assignBool(BindingResult& result, const BindingProperty& input, std::string_view name) {
    if (result.failed()) {
        return false;
    }
    switch (input.kind()) {
        case PropertyKind::Empty:
            fail(result, Messages::kRequired, name);
            return false;
        case PropertyKind::Bool:
            return input.asBool();
        case PropertyKind::String: {
            const std::string_view text = input.asString();
            // The match is exact and case-sensitive: "True" and " 1" are format errors.
            if (text == "1" || text == "true") {
                return true;
            }
            if (text != "0" && text != "false") {
                fail(result, Messages::kBoolFormat, text, name);
            }
            return false;
        }
        default:
            fail(result, Messages::kBoolInvalidType, name, kindName(input));
            return false;
    }
}

// Callers pass the limits of the target type, for example -128 and 127 for int8_t, and can then
// narrow the returned value without loss. The type code serves just to name the type in messages.
int64_t assignSigned(BindingResult& result, const BindingProperty& input, std::string_view name,
                     int64_t min, int64_t max, TypeCode code) {
    if (result.failed()) {
        return 0;
    }
    const std::string_view typeName = typeCodeName(code);
    switch (input.kind()) {
        case PropertyKind::Empty:
            fail(result, Messages::kRequired, name);
            return 0;
        case PropertyKind::Signed: {
            const int64_t n = input.asSigned();
            if (n >= min && n <= max) {
                return n;
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0;
        }
        case PropertyKind::Unsigned: {
            const uint64_t n = input.asUnsigned();
            // Compared as unsigned, because casting first would turn 2^63 into a negative number
            // that passes an upper bound. This relies on max not being negative.
            if (n <= static_cast<uint64_t>(max)) {
                return static_cast<int64_t>(n);
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0;
        }
        case PropertyKind::Float: {
            const double d = input.asFloat();
            // The check must come before the cast, since converting a double outside the integer's
            // range is undefined behaviour. A fraction that passes is cut toward zero, so 3.9
            // gives 3.
            if (floatFitsSigned(d, min, max)) {
                return static_cast<int64_t>(d);
            }
            fail(result, Messages::kOutOfRange, d, name, typeName);
            return 0;
        }
        case PropertyKind::String: {
            const std::string_view text = input.asString();
            const SignedText parsed = parseSignedText(text);
            // Text that is no number and a number that is too large get different messages, so the
            // status is examined in two steps.
            if (parsed.status == NumberTextStatus::BadFormat) {
                fail(result, Messages::kNumberFormat, text, name, typeName);
                return 0;
            }
            // The parser itself just guards the 64-bit range. "300" parses without trouble and is
            // refused here when max is 127.
            if (parsed.status == NumberTextStatus::OutOfRange || parsed.value < min ||
                parsed.value > max) {
                fail(result, Messages::kOutOfRange, text, name, typeName);
                return 0;
            }
            return parsed.value;
        }
        case PropertyKind::Enum: {
            // An enum counts as its number, whatever its type, and has to fit the target like any
            // other integer.
            const int32_t n = input.asEnum().number;
            if (n >= min && n <= max) {
                return n;
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0;
        }
        default:
            fail(result, Messages::kNumberInvalidType, name, typeName, kindName(input));
            return 0;
    }
}

// The unsigned counterpart of assignSigned. It needs no minimum, because every branch that can
// meet a negative number tests for it.
uint64_t assignUnsigned(BindingResult& result, const BindingProperty& input, std::string_view name,
                        uint64_t max, TypeCode code) {
    if (result.failed()) {
        return 0;
    }
    const std::string_view typeName = typeCodeName(code);
    switch (input.kind()) {
        case PropertyKind::Empty:
            fail(result, Messages::kRequired, name);
            return 0;
        case PropertyKind::Signed: {
            const int64_t n = input.asSigned();
            // The sign is tested before the cast, as -1 would otherwise become 2^64 - 1 and pass
            // for a uint64_t target.
            if (n >= 0 && static_cast<uint64_t>(n) <= max) {
                return static_cast<uint64_t>(n);
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0;
        }
        case PropertyKind::Unsigned: {
            const uint64_t n = input.asUnsigned();
            if (n <= max) {
                return n;
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0;
        }
        case PropertyKind::Float: {
            const double d = input.asFloat();
            if (floatFitsUnsigned(d, max)) {
                return static_cast<uint64_t>(d);
            }
            fail(result, Messages::kOutOfRange, d, name, typeName);
            return 0;
        }
        case PropertyKind::String: {
            const std::string_view text = input.asString();
            const UnsignedText parsed = parseUnsignedText(text);
            if (parsed.status == NumberTextStatus::BadFormat) {
                fail(result, Messages::kNumberFormat, text, name, typeName);
                return 0;
            }
            // The value is read only when the status is neither a format nor a range error, so an
            // unusable parse result cannot reach the caller.
            if (parsed.status == NumberTextStatus::OutOfRange || parsed.value > max) {
                fail(result, Messages::kOutOfRange, text, name, typeName);
                return 0;
            }
            return parsed.value;
        }
        case PropertyKind::Enum: {
            const int32_t n = input.asEnum().number;
            // A negative enumerator has no unsigned form and is reported as out of range instead
            // of being wrapped.
            if (n >= 0 && static_cast<uint64_t>(n) <= max) {
                return static_cast<uint64_t>(n);
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0;
        }
        default:
            fail(result, Messages::kNumberInvalidType, name, typeName, kindName(input));
            return 0;
    }
}

// max is the largest magnitude the target holds, and the range is symmetric around zero. Infinity
// is refused when max is finite. The result is a double even for a float target, so the caller
// still narrows it.
double assignFloating(BindingResult& result, const BindingProperty& input, std::string_view name,
                      double max, TypeCode code) {
    if (result.failed()) {
        return 0.0;
    }
    const std::string_view typeName = typeCodeName(code);
    // NaN passes: float and double hold it as it is.
    const auto fits = [max](double d) { return !(d < -max || d > max); };
    switch (input.kind()) {
        case PropertyKind::Empty:
            fail(result, Messages::kRequired, name);
            return 0.0;
        case PropertyKind::Signed: {
            const int64_t n = input.asSigned();
            // Integers beyond 2^53 may be rounded, and this is accepted without an error:
            // 9007199254740993 becomes 9007199254740992.
            const double d = static_cast<double>(n);
            if (fits(d)) {
                return d;
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0.0;
        }
        case PropertyKind::Unsigned: {
            const uint64_t n = input.asUnsigned();
            const double d = static_cast<double>(n);
            if (fits(d)) {
                return d;
            }
            fail(result, Messages::kOutOfRange, n, name, typeName);
            return 0.0;
        }
        case PropertyKind::Float: {
            const double d = input.asFloat();
            if (fits(d)) {
                return d;
            }
            fail(result, Messages::kOutOfRange, d, name, typeName);
            return 0.0;
        }
        case PropertyKind::String: {
            const std::string_view text = input.asString();
            const FloatText parsed = parseFloatText(text);
            if (parsed.status == NumberTextStatus::BadFormat) {
                fail(result, Messages::kNumberFormat, text, name, typeName);
                return 0.0;
            }
            if (parsed.status == NumberTextStatus::OutOfRange || !fits(parsed.value)) {
                fail(result, Messages::kOutOfRange, text, name, typeName);
                return 0.0;
            }
            return parsed.value;
        }
        // There is no range check because every int32_t lies well within the range of both float
        // and double.
        case PropertyKind::Enum:
            return static_cast<double>(input.asEnum().number);
        default:
            fail(result, Messages::kNumberInvalidType, name, typeName, kindName(input));
            return 0.0;
    }
}

void assignString(BindingResult& result, std::string& native, const BindingProperty& input,
                  std::string_view name, const TypeRegistry& registry) {
    // Cleared before the failure check, so a conversion that fails, or had already failed, leaves
    // an empty string and not the old text.
    native.clear();
    if (result.failed()) {
        return;
    }
    switch (input.kind()) {
        case PropertyKind::Empty:
            fail(result, Messages::kRequired, name);
            return;
        case PropertyKind::String:
            native.assign(input.asString());
            return;
        case PropertyKind::Enum: {
            // An enum is written as its registered name. Without a type there is nowhere to look
            // the name up, so that case and an unknown number end in the same error.
            const EnumValue value = input.asEnum();
            const char* enumerator = value.type != nullptr
                                         ? registry.enumeratorName(*value.type, value.number)
                                         : nullptr;
            if (enumerator != nullptr) {
                native.assign(enumerator);
            } else {
                fail(result, Messages::kNoEnumeratorName, value.number, name);
            }
            return;
        }
        // Numbers and booleans are not turned into text; a string field accepts strings and enums.
        default:
            fail(result, Messages::kNotString, name);
            return;
    }
}

// Returns the number of a registered enumerator. A returned 0 may be a real enumerator or a
// failure, so the result has to be checked.
int32_t assignEnum(BindingResult& result, const BindingProperty& input, std::string_view name,
                   const TypeRecord* type, const TypeRegistry& registry) {
    if (result.failed()) {
        return 0;
    }
    const std::string_view typeName =
        type != nullptr ? std::string_view(type->name) : typeCodeName(TypeCode::Enum);
    // The range is tested before the cast because 4294967296 would wrap to 0 and could then match
    // an enumerator numbered 0.
    const auto known = [&](int64_t n) {
        return n >= std::numeric_limits<int32_t>::min() &&
               n <= std::numeric_limits<int32_t>::max() &&
               registry.enumHasNumber(type, static_cast<int32_t>(n));
    };
    switch (input.kind()) {
        case PropertyKind::Empty:
            fail(result, Messages::kRequired, name);
            return 0;
        case PropertyKind::Signed: {
            const int64_t n = input.asSigned();
            if (known(n)) {
                return static_cast<int32_t>(n);
            }
            fail(result, Messages::kNotEnumerator, n, typeName, name);
            return 0;
        }
        case PropertyKind::Unsigned: {
            const uint64_t n = input.asUnsigned();
            // Values above INT32_MAX are stopped before the cast to int64_t; the largest uint64_t
            // would otherwise become -1 and might match an enumerator.
            if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) &&
                known(static_cast<int64_t>(n))) {
                return static_cast<int32_t>(n);
            }
            fail(result, Messages::kNotEnumerator, n, typeName, name);
            return 0;
        }
        case PropertyKind::String: {
            const std::string_view text = input.asString();
            // Names are tried first, then the text is read as a number. With an enumerator
            // Available = 0, both "Available" and "0" give 0, while a number that is not
            // registered is refused.
            if (const std::optional<int32_t> number = registry.enumNumberOfName(type, text)) {
                return *number;
            }
            const SignedText parsed = parseSignedText(text);
            if (parsed.status == NumberTextStatus::Ok && known(parsed.value)) {
                return static_cast<int32_t>(parsed.value);
            }
            fail(result, Messages::kNotEnumerator, text, typeName, name);
            return 0;
        }
        case PropertyKind::Enum: {
            // The type of the incoming enum is not compared with the target; its number just has
            // to exist there.
            const int32_t n = input.asEnum().number;
            if (known(n)) {
                return n;
            }
            fail(result, Messages::kNotEnumerator, n, typeName, name);
            return 0;
        }
        // Floats end up here too, so 1.0 is a wrong type for an enum although the integer targets
        // accept it.
        default:
            fail(result, Messages::kEnumInvalidType, name, kindName(input));
            return 0;
    }
}

// address must point to a live object of the type that the record describes, since fields are
// written through raw offsets. The checks run in a fixed order, so an empty value is reported as
// missing even when the type is unregistered.
void assignStructure(BindingResult& result, void* address, const BindingProperty& input,
                     std::string_view name, const TypeRecord* type, const TypeRegistry& registry) {
    if (result.failed()) {
        return;
    }
    if (input.isEmpty()) {
        fail(result, Messages::kRequired, name);
        return;
    }
    if (type == nullptr) {
        fail(result, Messages::kUnregisteredStructure, name);
        return;
    }
    if (!input.is(PropertyKind::Structure)) {
        fail(result, Messages::kNotStructure, name, type->name);
        return;
    }
    char* const base = static_cast<char*>(address);
    // The loop follows the type's fields and not the input's, so extra keys in the input are
    // ignored. It stops at the first failure, and fields assigned before that keep their new
    // values.
    for (const FieldRecord& field : type->fields) {
        if (result.failed()) {
            return;
        }
        const BindingProperty& value = input.findField(field.name);
        // An empty field counts as absent. If it is optional, the native member is left untouched
        // and keeps whatever the object held before, such as its default initialiser.
        if (!value.isEmpty()) {
            // The field's own name is passed on, so an error inside it names that field and not
            // the outer structure.
            field.converter->assign(result, base + field.offset, value, field.name, field.type.type,
                                    registry, field.flags);
        } else if ((field.flags & kFieldRequired) != 0) {
            fail(result, Messages::kMissingRequiredField, name, type->name, field.name);
        }
    }
}

// Called for the container itself, before its elements. An empty value is no Collection and gets
// the not-a-collection message, unlike the scalars, which report a required value.
bool checkVectorInput(BindingResult& result, const BindingProperty& input, std::string_view name) {
    if (result.failed()) {
        return false;
    }
    if (!input.is(PropertyKind::Collection)) {
        fail(result, Messages::kVectorNotCollection, name);
        return false;
    }
    return true;
}

// Maps arrive as structures, with the keys as field names, so that is the kind to test for.
bool checkMapInput(BindingResult& result, const BindingProperty& input, std::string_view name) {
    if (result.failed()) {
        return false;
    }
    if (!input.is(PropertyKind::Structure)) {
        fail(result, Messages::kMapNotStructure, name);
        return false;
    }
    return true;
}

// The text ends at the first NUL, as it would for a C string: the five characters "ab\0cd" are
// stored as "ab".
void buildString(BindingProperty& out, const std::string& native) {
    std::string_view text(native);
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    out.setString(text);
}

// On failure the message is in status and out may hold some of the fields. With a null type it
// returns before the reset, so out keeps its earlier content.
bool buildStructure(BindingProperty& out, BindingResult& status, const void* address,
                    const TypeRecord* type, const TypeRegistry& registry) {
    if (type == nullptr) {
        fail(status, Messages::kBuildUnregistered);
        return false;
    }
    out.reset();
    out.makeStructure();
    const char* const base = static_cast<const char*>(address);
    const std::vector<FieldRecord>& fields = type->fields;
    out.reserveFields(fields.size());
    // The fields are made first in name order, where each one appends, and then
    // built in registration order, so that the first failure is the same either
    // way. Field references stay valid while others are added or removed.
    constexpr std::size_t kPlacedFields = 64;
    // keyOrder lists the field indexes sorted by name and must name each index once, or a slot of
    // placed would stay unset. For fields id, type, minLevel it is 0, 2, 1. Larger types, or
    // records whose order list does not match, take the loop below.
    if (type->keyOrder.size() == fields.size() && fields.size() <= kPlacedFields) {
        BindingProperty* placed[kPlacedFields];
        for (uint32_t index : type->keyOrder) {
            placed[index] = &out.field(fields[index].name);
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldRecord& field = fields[i];
            if (!field.converter->buildInto(*placed[i], status, base + field.offset,
                                            field.type.type, registry)) {
                return false;
            }
            // The default is judged on the built value, so the field has to be made first and
            // taken out afterwards.
            if ((field.flags & kFieldOmitDefault) != 0 && holdsDefault(*placed[i])) {
                out.removeField(field.name);
            }
        }
        return true;
    }
    // Gives the same fields and values without the array of pointers, creating each field in
    // registration order just before it is built.
    for (const FieldRecord& field : fields) {
        BindingProperty& value = out.field(field.name);
        if (!field.converter->buildInto(value, status, base + field.offset, field.type.type,
                                        registry)) {
            return false;
        }
        if ((field.flags & kFieldOmitDefault) != 0 && holdsDefault(value)) {
            out.removeField(field.name);
        }
    }
    return true;
}

// Default means the zero of the value's kind, not the member's own initialiser: a member that
// starts at 5 is written when it holds 5 and dropped when it holds 0.
bool holdsDefault(const BindingProperty& value) noexcept {
    switch (value.kind()) {
        case PropertyKind::Empty:
            return true;
        case PropertyKind::Bool:
            return !value.asBool();
        case PropertyKind::Signed:
            return value.asSigned() == 0;
        case PropertyKind::Unsigned:
            return value.asUnsigned() == 0;
        case PropertyKind::Float:
            // Negative zero equals 0.0 and so counts as default; NaN compares unequal and is kept.
            return value.asFloat() == 0.0;
        case PropertyKind::Enum:
            return value.asEnum().number == 0;
        // Strings, collections and structures count as default when they hold nothing.
        default:
            return value.size() == 0;
    }
}

}  // namespace Tarvik::ConvertDetail
