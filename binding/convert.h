// convert.h — conversions between native values and BindingProperty, both directions.
//
// Defines: the conversion messages, NativeConverter<T> (one specialisation per native type,
// both directions together), NativeFieldConverter<T> (its FieldConverter), describeType<T>,
// assignNative / buildValue for whole values, and the typed registration helpers
// StructBuilder<S>, EnumBuilder<E>, TypeRegistry::addStruct and TypeRegistry::addEnum.
//
// Native types: bool; the eight integer widths (char counts by its signedness); float and
// double; std::string; BindingProperty ("object", copied); registered enums and structs;
// std::vector<T>, std::map<std::string, T> and std::optional<T> of any of these, nested
// freely. Registering a structure is listing its fields:
//
//     registry.addEnum<Color>("Color").value("Red", Color::Red).value("Blue", Color::Blue);
//     registry.addStruct<Point>("Point")
//         .field("x", &Point::x, kFieldRequired)
//         .field("color", &Point::color)
//         .field("tags", &Point::tags, kFieldOmitDefault);
//
// A type is registered before the fields that use it; a field whose enum or struct type is
// not registered yet keeps a null record, and converting it reports an unregistered
// structure (or, for an enum, refuses every number).
//
// Assign (value to native) follows one fixed table per native type: floats truncate into
// integers, numeric strings are read as numbers, enum names and numbers are both accepted.
// Failures go into the BindingResult, the first error wins, and the native field receives its
// neutral value (0, false, "", enumerator 0). Names in messages are the field's own name; for
// elements of a vector or map the container's name; for a whole payload kWholeValueName.
//
// A few inputs the tables leave open are refused as out of range instead of reaching an
// undefined float-to-integer cast: NaN for an integer, and floats at or beyond 2^63 (2^64)
// for the 64-bit integers. NaN is kept for float and double. Enum numbers must fit in 32
// bits (no low-32-bit truncation), and an unsigned integer refuses a minus sign even after
// leading white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/property.h"
#include "binding/static_type.h"
#include "binding/type_registry.h"

namespace Tarvik {

// The name callers give a whole payload they convert.
inline constexpr std::string_view kWholeValueName = "<value>";

// Message templates of failed conversions (%N placeholders, filled with formatText).
namespace ConversionMessages {
inline constexpr std::string_view kRequired = "A value for '%1' is required.";
inline constexpr std::string_view kBoolInvalidType =
    "Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.";
inline constexpr std::string_view kBoolFormat =
    "Value %1 for '%2' of type bool is in an incorrect format. Options are \"true\", "
    "\"false\", \"1\", \"0\".";
inline constexpr std::string_view kNumberInvalidType =
    "Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.";
inline constexpr std::string_view kNumberFormat =
    "Value %1 for '%2' of type %3 is in an incorrect format";
inline constexpr std::string_view kOutOfRange = "Value %1 for '%2' of type %3 is out of range";
inline constexpr std::string_view kNotString =
    "Couldn't assign value to '%1' because the input is not a string.";
inline constexpr std::string_view kNoEnumeratorName =
    "%1 is not a valid enumeration value for '%2'.";
inline constexpr std::string_view kNotEnumerator =
    "%1 is not a valid %2 enumeration value for '%3'.";
inline constexpr std::string_view kEnumInvalidType =
    "Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.";
inline constexpr std::string_view kUnregisteredStructure =
    "Couldn't assign value to '%1' because the input is an unregistered structure or not a "
    "structure at all.";
inline constexpr std::string_view kNotStructure =
    "Couldn't assign value to '%1' of type %2 because the input not a structure.";
inline constexpr std::string_view kMissingRequiredField =
    "Couldn't assign value to '%1' of type %2 because the input structure doesn't have "
    "required field '%3'.";
inline constexpr std::string_view kVectorNotCollection =
    "Couldn't assign value to '%1' of type vector because the input not a collection.";
inline constexpr std::string_view kMapNotStructure =
    "Couldn't assign value to '%1' of type map because the input not a structure.";
inline constexpr std::string_view kBuildUnregistered =
    "Couldn't convert native value because it's an unregistered structure.";
}  // namespace ConversionMessages

// The type-independent work of the converters (convert.cpp); the templates below only adapt
// native types to these.
namespace ConvertDetail {

bool assignBool(BindingResult& result, const BindingProperty& input, std::string_view name);
int64_t assignSigned(BindingResult& result, const BindingProperty& input, std::string_view name,
                     int64_t min, int64_t max, TypeCode code);
uint64_t assignUnsigned(BindingResult& result, const BindingProperty& input, std::string_view name,
                        uint64_t max, TypeCode code);
double assignFloating(BindingResult& result, const BindingProperty& input, std::string_view name,
                      double max, TypeCode code);
void assignString(BindingResult& result, std::string& native, const BindingProperty& input,
                  std::string_view name, const TypeRegistry& registry);
int32_t assignEnum(BindingResult& result, const BindingProperty& input, std::string_view name,
                   const TypeRecord* type, const TypeRegistry& registry);
void assignStructure(BindingResult& result, void* address, const BindingProperty& input,
                     std::string_view name, const TypeRecord* type, const TypeRegistry& registry);
// Fails result unless input is a Collection (vector) / Structure (map); false when the
// container conversion must stop.
bool checkVectorInput(BindingResult& result, const BindingProperty& input, std::string_view name);
bool checkMapInput(BindingResult& result, const BindingProperty& input, std::string_view name);

void buildString(BindingProperty& out, const std::string& native);
bool buildStructure(BindingProperty& out, BindingResult& status, const void* address,
                    const TypeRecord* type, const TypeRegistry& registry);
// True for what an omit-default field leaves out: Empty, false, 0, 0.0, "", no elements, no
// fields, enumerator 0. A NaN is not a default.
bool holdsDefault(const BindingProperty& value) noexcept;

constexpr TypeCode integerCode(std::size_t size, bool isSigned) {
    switch (size) {
        case 1:
            return isSigned ? TypeCode::Int8 : TypeCode::UInt8;
        case 2:
            return isSigned ? TypeCode::Int16 : TypeCode::UInt16;
        case 4:
            return isSigned ? TypeCode::Int32 : TypeCode::UInt32;
        default:
            return isSigned ? TypeCode::Int64 : TypeCode::UInt64;
    }
}

// A registered record that can describe native type T (same kind and size), else null, so a
// mismatched registration can never make a walk read the wrong memory.
template <class T>
const TypeRecord* matchingRecord(const TypeRecord* record) {
    if (record == nullptr || record->isEnum != std::is_enum_v<T> || record->size != sizeof(T)) {
        return nullptr;
    }
    return record;
}

}  // namespace ConvertDetail

// ---------------------------------------------------------------------------
// NativeConverter<T>: describe, assign (value to native) and build (native to value).
//
//   static TypeDescriptor describe(const TypeRegistry&);
//   static void assign(BindingResult& result, T& native, const BindingProperty& input,
//                      std::string_view name, const TypeRecord* type, const TypeRegistry&);
//   static bool build(BindingProperty& out, BindingResult& status, const T& native,
//                     const TypeRecord* type, const TypeRegistry&);
//
// type is the descriptor's record (the element's record for containers). build writes into
// out, which may be any value of a tree; a failure goes to status (never the tree of out) and
// returns false. The primary template serves registered enums and structures.

template <class T>
struct NativeConverter {
    static_assert(std::is_class_v<T> || std::is_enum_v<T>, "no conversion for this native type");
    static_assert(std::is_default_constructible_v<T>, "converted types are default-constructible");

    static TypeDescriptor describe(const TypeRegistry& registry) {
        const TypeCode code = std::is_enum_v<T> ? TypeCode::Enum : TypeCode::Struct;
        return {code, TypeCode::None, registry.typeByIdentity(StaticType<T>::identity())};
    }

    static void assign(BindingResult& result, T& native, const BindingProperty& input,
                       std::string_view name, const TypeRecord* type,
                       const TypeRegistry& registry) {
        if constexpr (std::is_enum_v<T>) {
            static_assert(sizeof(T) <= sizeof(int32_t), "enumerations are 32-bit");
            const int32_t number = ConvertDetail::assignEnum(
                result, input, name, ConvertDetail::matchingRecord<T>(type), registry);
            native = static_cast<T>(static_cast<std::underlying_type_t<T>>(number));
        } else {
            ConvertDetail::assignStructure(result, &native, input, name,
                                           ConvertDetail::matchingRecord<T>(type), registry);
        }
    }

    static bool build(BindingProperty& out, BindingResult& status, const T& native,
                      const TypeRecord* type, const TypeRegistry& registry) {
        if constexpr (std::is_enum_v<T>) {
            out.setEnum(static_cast<int32_t>(static_cast<std::underlying_type_t<T>>(native)),
                        StaticType<T>::identity());
            return true;
        } else {
            return ConvertDetail::buildStructure(out, status, &native,
                                                 ConvertDetail::matchingRecord<T>(type), registry);
        }
    }
};

template <>
struct NativeConverter<bool> {
    static TypeDescriptor describe(const TypeRegistry&) { return {TypeCode::Bool}; }
    static void assign(BindingResult& result, bool& native, const BindingProperty& input,
                       std::string_view name, const TypeRecord*, const TypeRegistry&) {
        native = ConvertDetail::assignBool(result, input, name);
    }
    static bool build(BindingProperty& out, BindingResult&, const bool& native, const TypeRecord*,
                      const TypeRegistry&) {
        out.setBool(native);
        return true;
    }
};

template <class T>
requires std::is_integral_v<T>
struct NativeConverter<T> {
    static constexpr TypeCode kCode = ConvertDetail::integerCode(sizeof(T), std::is_signed_v<T>);

    static TypeDescriptor describe(const TypeRegistry&) { return {kCode}; }
    static void assign(BindingResult& result, T& native, const BindingProperty& input,
                       std::string_view name, const TypeRecord*, const TypeRegistry&) {
        if constexpr (std::is_signed_v<T>) {
            native = static_cast<T>(
                ConvertDetail::assignSigned(result, input, name, std::numeric_limits<T>::min(),
                                            std::numeric_limits<T>::max(), kCode));
        } else {
            native = static_cast<T>(ConvertDetail::assignUnsigned(
                result, input, name, std::numeric_limits<T>::max(), kCode));
        }
    }
    static bool build(BindingProperty& out, BindingResult&, const T& native, const TypeRecord*,
                      const TypeRegistry&) {
        if constexpr (std::is_signed_v<T>) {
            out.setSigned(static_cast<int64_t>(native));
        } else {
            out.setUnsigned(static_cast<uint64_t>(native));
        }
        return true;
    }
};

template <class T>
requires std::is_floating_point_v<T>
struct NativeConverter<T> {
    static_assert(sizeof(T) == sizeof(float) || sizeof(T) == sizeof(double),
                  "float and double are the floating types");
    static constexpr TypeCode kCode =
        sizeof(T) == sizeof(float) ? TypeCode::Float : TypeCode::Double;

    static TypeDescriptor describe(const TypeRegistry&) { return {kCode}; }
    static void assign(BindingResult& result, T& native, const BindingProperty& input,
                       std::string_view name, const TypeRecord*, const TypeRegistry&) {
        native = static_cast<T>(ConvertDetail::assignFloating(
            result, input, name, static_cast<double>(std::numeric_limits<T>::max()), kCode));
    }
    static bool build(BindingProperty& out, BindingResult&, const T& native, const TypeRecord*,
                      const TypeRegistry&) {
        out.setFloat(static_cast<double>(native));
        return true;
    }
};

template <>
struct NativeConverter<std::string> {
    static TypeDescriptor describe(const TypeRegistry&) { return {TypeCode::String}; }
    static void assign(BindingResult& result, std::string& native, const BindingProperty& input,
                       std::string_view name, const TypeRecord*, const TypeRegistry& registry) {
        ConvertDetail::assignString(result, native, input, name, registry);
    }
    // The text up to its first NUL byte.
    static bool build(BindingProperty& out, BindingResult&, const std::string& native,
                      const TypeRecord*, const TypeRegistry&) {
        ConvertDetail::buildString(out, native);
        return true;
    }
};

// Any value: copied in both directions.
template <>
struct NativeConverter<BindingProperty> {
    static TypeDescriptor describe(const TypeRegistry&) { return {TypeCode::Object}; }
    static void assign(BindingResult& result, BindingProperty& native, const BindingProperty& input,
                       std::string_view, const TypeRecord*, const TypeRegistry&) {
        native.reset();
        if (result.ok()) {
            native = input;
        }
    }
    static bool build(BindingProperty& out, BindingResult&, const BindingProperty& native,
                      const TypeRecord*, const TypeRegistry&) {
        out = native;
        return true;
    }
};

template <class T, class Allocator>
struct NativeConverter<std::vector<T, Allocator>> {
    using Element = NativeConverter<T>;

    static TypeDescriptor describe(const TypeRegistry& registry) {
        const TypeDescriptor element = Element::describe(registry);
        return {TypeCode::Vector, element.code, element.type};
    }
    // Cleared first, even after an earlier failure; Empty elements stay default-constructed.
    static void assign(BindingResult& result, std::vector<T, Allocator>& native,
                       const BindingProperty& input, std::string_view name, const TypeRecord* type,
                       const TypeRegistry& registry) {
        native.clear();
        if (!ConvertDetail::checkVectorInput(result, input, name)) {
            return;
        }
        const std::span<const BindingProperty> elements = input.elements();
        native.resize(elements.size());
        for (std::size_t i = 0; i < elements.size() && result.ok(); ++i) {
            if (elements[i].isEmpty()) {
                continue;
            }
            if constexpr (std::is_same_v<T, bool>) {
                bool value = false;
                Element::assign(result, value, elements[i], name, type, registry);
                native[i] = value;
            } else {
                Element::assign(result, native[i], elements[i], name, type, registry);
            }
        }
    }
    static bool build(BindingProperty& out, BindingResult& status,
                      const std::vector<T, Allocator>& native, const TypeRecord* type,
                      const TypeRegistry& registry) {
        out.reset();
        out.makeCollection();
        out.reserve(native.size());
        for (std::size_t i = 0; i < native.size(); ++i) {
            const T& element = native[i];
            if (!Element::build(out.append(), status, element, type, registry)) {
                return false;
            }
        }
        return true;
    }
};

template <class T, class Compare, class Allocator>
struct NativeConverter<std::map<std::string, T, Compare, Allocator>> {
    using Element = NativeConverter<T>;
    using Map = std::map<std::string, T, Compare, Allocator>;

    static TypeDescriptor describe(const TypeRegistry& registry) {
        const TypeDescriptor element = Element::describe(registry);
        return {TypeCode::Map, element.code, element.type};
    }
    // Cleared first; Empty fields are skipped.
    static void assign(BindingResult& result, Map& native, const BindingProperty& input,
                       std::string_view name, const TypeRecord* type,
                       const TypeRegistry& registry) {
        native.clear();
        if (!ConvertDetail::checkMapInput(result, input, name)) {
            return;
        }
        for (auto [key, value] : input.fields()) {
            if (value.isEmpty()) {
                continue;
            }
            T& slot = native.try_emplace(std::string(key.text())).first->second;
            Element::assign(result, slot, value, name, type, registry);
            // Stop before the iterator moves: a failure may have reset the input's tree.
            if (result.failed()) {
                break;
            }
        }
    }
    static bool build(BindingProperty& out, BindingResult& status, const Map& native,
                      const TypeRecord* type, const TypeRegistry& registry) {
        out.reset();
        out.makeStructure();
        for (const auto& [key, element] : native) {
            if (!Element::build(out.field(key), status, element, type, registry)) {
                return false;
            }
        }
        return true;
    }
};

// Described as T itself; an Empty value is "no value".
template <class T>
struct NativeConverter<std::optional<T>> {
    using Element = NativeConverter<T>;

    static TypeDescriptor describe(const TypeRegistry& registry) {
        return Element::describe(registry);
    }
    // Converted in place, so an optional structure keeps the members the input lacks, as a
    // plain structure field does; a failed conversion leaves no value.
    static void assign(BindingResult& result, std::optional<T>& native,
                       const BindingProperty& input, std::string_view name, const TypeRecord* type,
                       const TypeRegistry& registry) {
        if (input.isEmpty()) {
            native.reset();
            return;
        }
        if (!native.has_value()) {
            native.emplace();
        }
        Element::assign(result, *native, input, name, type, registry);
        if (result.failed()) {
            native.reset();
        }
    }
    static bool build(BindingProperty& out, BindingResult& status, const std::optional<T>& native,
                      const TypeRecord* type, const TypeRegistry& registry) {
        if (!native.has_value()) {
            out.reset();
            return true;
        }
        return Element::build(out, status, *native, type, registry);
    }
};

// ---------------------------------------------------------------------------
// The FieldConverter of one native type.

template <class T>
class NativeFieldConverter final : public FieldConverter {
public:
    void assign(BindingResult& result, void* address, const BindingProperty& input,
                std::string_view name, const TypeRecord* type, const TypeRegistry& registry,
                uint32_t /*flags*/) const override {
        NativeConverter<T>::assign(result, *static_cast<T*>(address), input, name, type, registry);
    }
    void build(BindingResult& result, const void* address, const TypeRecord* type,
               const TypeRegistry& registry) const override {
        if (result.failed()) {
            return;
        }
        BindingResult status;
        if (!NativeConverter<T>::build(result.value(), status, *static_cast<const T*>(address),
                                       type, registry)) {
            result.setErrorFrom(status);
        }
    }
    bool buildInto(BindingProperty& out, BindingResult& status, const void* address,
                   const TypeRecord* type, const TypeRegistry& registry) const override {
        return NativeConverter<T>::build(out, status, *static_cast<const T*>(address), type,
                                         registry);
    }
};

template <class T>
std::unique_ptr<FieldConverter> makeFieldConverter() {
    return std::make_unique<NativeFieldConverter<std::remove_cvref_t<T>>>();
}

// The descriptor of T as registered now ({None} for void).
template <class T>
TypeDescriptor describeType(const TypeRegistry& registry) {
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return NativeConverter<std::remove_cvref_t<T>>::describe(registry);
    }
}

// ---------------------------------------------------------------------------
// Whole values.

// Converts input into native under name (kWholeValueName for a payload). Does nothing but
// store neutral values when result has already failed.
template <class T>
void assignNative(BindingResult& result, T& native, const BindingProperty& input,
                  std::string_view name, const TypeRegistry& registry) {
    const TypeDescriptor descriptor = NativeConverter<T>::describe(registry);
    NativeConverter<T>::assign(result, native, input, name, descriptor.type, registry);
}

template <class T>
BindingResult assignNative(T& native, const BindingProperty& input, std::string_view name,
                           const TypeRegistry& registry) {
    BindingResult result;
    assignNative(result, native, input, name, registry);
    return result;
}

// Builds native into result's value; nothing happens when result has already failed.
template <class T>
void buildValue(BindingResult& result, const T& native, const TypeRegistry& registry) {
    if (result.failed()) {
        return;
    }
    const TypeDescriptor descriptor = NativeConverter<T>::describe(registry);
    BindingResult status;
    if (!NativeConverter<T>::build(result.value(), status, native, descriptor.type, registry)) {
        result.setErrorFrom(status);
    }
}

template <class T>
BindingResult buildValue(const T& native, const TypeRegistry& registry) {
    BindingResult result;
    buildValue(result, native, registry);
    return result;
}

// ---------------------------------------------------------------------------
// Typed registration.

// Adds the fields of native structure S through a TypeBuilder; every step does nothing when
// the type existed already.
template <class S>
class StructBuilder {
public:
    explicit StructBuilder(TypeBuilder builder) : builder_(builder) {}

    // The member's descriptor is resolved now: its enum or struct type must be registered.
    template <class M>
    StructBuilder& field(std::string_view name, M S::*member, uint32_t flags = kFieldNoFlags,
                         std::string_view description = {}, const TypeDescriptor& secondType = {}) {
        if (!builder_.exists()) {
            builder_.addField(name, description, offsetOf(member), StaticType<M>::identity(),
                              NativeConverter<M>::describe(builder_.registry()), secondType, flags,
                              makeFieldConverter<M>());
        }
        return *this;
    }
    StructBuilder& tags(std::initializer_list<std::string_view> tags) {
        builder_.addTags(tags);
        return *this;
    }
    StructBuilder& description(std::string_view text) {
        builder_.setDescription(text);
        return *this;
    }
    StructBuilder& nameSpace(std::string_view text) {
        builder_.setNameSpace(text);
        return *this;
    }

    TypeBuilder& builder() { return builder_; }
    const TypeRecord* record() const { return builder_.record(); }
    bool exists() const { return builder_.exists(); }

private:
    // Measured on a real object: portable where offsetof on a member pointer is not.
    template <class M>
    static uint32_t offsetOf(M S::*member) {
        const S probe{};
        return static_cast<uint32_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                     reinterpret_cast<const char*>(&probe));
    }

    TypeBuilder builder_;
};

// Adds the enumerators of native enumeration E through a TypeBuilder.
template <class E>
class EnumBuilder {
public:
    static_assert(std::is_enum_v<E> && sizeof(E) <= sizeof(int32_t), "32-bit enumerations");

    explicit EnumBuilder(TypeBuilder builder) : builder_(builder) {}

    EnumBuilder& value(std::string_view name, E value, std::string_view description = {}) {
        builder_.addEnumerator(
            name, static_cast<int32_t>(static_cast<std::underlying_type_t<E>>(value)), description);
        return *this;
    }
    EnumBuilder& tags(std::initializer_list<std::string_view> tags) {
        builder_.addTags(tags);
        return *this;
    }
    EnumBuilder& description(std::string_view text) {
        builder_.setDescription(text);
        return *this;
    }
    EnumBuilder& nameSpace(std::string_view text) {
        builder_.setNameSpace(text);
        return *this;
    }

    TypeBuilder& builder() { return builder_; }
    const TypeRecord* record() const { return builder_.record(); }
    bool exists() const { return builder_.exists(); }

private:
    TypeBuilder builder_;
};

template <class S>
StructBuilder<S> TypeRegistry::addStruct(std::string_view name) {
    static_assert(std::is_class_v<S>, "addStruct registers a structure");
    return StructBuilder<S>(
        beginType(name, static_cast<uint32_t>(sizeof(S)), StaticType<S>::identity(), false));
}

template <class E>
EnumBuilder<E> TypeRegistry::addEnum(std::string_view name) {
    return EnumBuilder<E>(
        beginType(name, static_cast<uint32_t>(sizeof(E)), StaticType<E>::identity(), true));
}

}  // namespace Tarvik
