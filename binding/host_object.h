// host_object.h — values as the core sees them.
//
// Defines: the C++ names of the boundary's value records (HostObject,
// HostMapEntry, HostResult), HostObjectType and its names, the packing of
// 64-bit numbers into the payload words, freeing a host object tree, setting
// the error of a host result, and the two conversions between BindingProperty
// and HostObject. Everything this side makes is owned (codes 6 and 8 for texts
// and bytes, keys with the owned flag set) and lives on the C heap of
// binding/host_memory.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/property.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik {

class TypeRegistry;

using HostObject = QeHostObject;
using HostMapEntry = QeHostMapEntry;
using HostResult = QeHostResult;

enum class HostObjectType : uint32_t {
    None = QE_HOST_NONE,                       //!< ""
    Bool = QE_HOST_BOOL,                       //!< "bool"
    Signed = QE_HOST_SIGNED,                   //!< "signed"
    Unsigned = QE_HOST_UNSIGNED,               //!< "unsigned"
    Float = QE_HOST_FLOAT,                     //!< "float"
    StringBorrowed = QE_HOST_STRING_BORROWED,  //!< "string", text not ours
    StringOwned = QE_HOST_STRING_OWNED,        //!< "string", text on the C heap
    BlobBorrowed = QE_HOST_BLOB_BORROWED,      //!< "blob", bytes not ours
    BlobOwned = QE_HOST_BLOB_OWNED,            //!< "blob", bytes on the C heap
    Array = QE_HOST_ARRAY,                     //!< "collection"
    Map = QE_HOST_MAP,                         //!< "structure"
};

// "", "bool", "signed", "unsigned", "float", "string" (5, 6), "blob" (7, 8),
// "collection", "structure"; "" for any other code.
std::string_view hostObjectTypeName(uint32_t code) noexcept;

inline constexpr const char* kHostIncompatibleTypeMessage =
    "Couldn't assign value to '%1' of type object because the input is of an incompatible "
    "type '%2'.";
// A blob, array or map that announces items but points at nothing (%2 the count).
inline constexpr const char* kHostNullDataMessage =
    "Couldn't assign value to '%1' of type object because the input announces %2 items at a "
    "null address.";

// The 64-bit number of types 2, 3 and 4 (see the boundary header for the layout).
inline uint64_t hostObjectNumber(const HostObject& object) noexcept {
#if UINTPTR_MAX == 0xFFFFFFFFu
    return static_cast<uint64_t>(object.a) | (static_cast<uint64_t>(object.b) << 32);
#else
    return static_cast<uint64_t>(object.a);
#endif
}

inline void setHostObjectNumber(HostObject& object, uint32_t type, uint64_t number) noexcept {
    object.type = type;
#if UINTPTR_MAX == 0xFFFFFFFFu
    object.a = static_cast<uintptr_t>(number & 0xFFFFFFFFu);
    object.b = static_cast<uintptr_t>(number >> 32);
#else
    object.a = static_cast<uintptr_t>(number);
    object.b = 0;
#endif
}

// Frees what the object owns, recursively (codes 6, 8, 9, 10; keys whose owned
// flag is set), and zeroes all of it. Borrowed texts and bytes are left alone.
void freeHostObject(HostObject& object) noexcept;

// Frees the result's value and any earlier error, stores an owned copy of
// message and sets failed.
void setHostResultError(HostResult& result, std::string_view message) noexcept;
// Frees the result's value and error and zeroes it.
void freeHostResult(HostResult& result) noexcept;

// Writes value into out, which must hold nothing that needs freeing. Enums
// become their enumerator's name (type 6) when the registry names the number,
// else the number (type 2). False only when the C heap refuses memory; out is
// then freed and zero.
bool toHostObject(const BindingProperty& value, HostObject& out,
                  const TypeRegistry* registry = nullptr);

// Reads object into target (a container target is rebuilt from scratch, so the
// object's value replaces whatever target held). On an unknown type code, a
// nesting deeper than kMaxNestingDepth or items at a null address, sets the
// message as errors' error (name fills %1) and returns false; target then holds
// what was read before the failure. A null text or key reads as "".
bool fromHostObject(HostResult& errors, BindingProperty& target, const HostObject& object,
                    std::string_view name);

}  // namespace Tarvik
