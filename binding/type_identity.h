// type_identity.h — the static identity of a native type.
//
// Defines: TypeIdentity, kNoTypeIdentity. Every native type that takes part in binding has one
// static identity, made at compile time and never freed, so values and records can name a
// type by a 32-bit id without run-time type information. Identities of native types come from
// StaticType<T> (binding/static_type.h); this header only fixes the record so that the value
// model can refer to it.
#pragma once

#include <cstdint>

namespace Tarvik {

struct TypeIdentity {
    uint32_t id;
    // The id as "#%08X": '#' and eight upper-case hexadecimal digits.
    const char* text = "";
    // The readable static type name ("int32", "vector<string>", "Tarvik::Foo").
    const char* name = "";

    bool isNone() const { return id == 0; }
};

// Stands for no type at all, e.g. the result of a function that returns nothing. A type
// registered under it is found by name only.
inline constexpr TypeIdentity kNoTypeIdentity{0, "#00000000", "void"};

}  // namespace Tarvik
