// api_description.h — the description of a module's API handed to the core.
//
// Defines: HostApiTable, which builds and owns the packed type, field, enumerator and event
// records of a registry (and the QeHostApiDescription that points at them), and the
// description helpers hostTypeCode and hostTypeName.
//
// The lists follow the registry's own order of types and events. Each list is one array whose
// records are also chained through their first word (null in the last). Texts point into the
// registry's records, which never change once the module runs, so the registry must outlive
// the table; tag arrays are owned by the table. A built table is read-only.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/type_registry.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik {

// The code the core sees: 1 to 19 as they are, anything else 0.
uint32_t hostTypeCode(TypeCode code) noexcept;
// The descriptor that describes a field or argument to others: the second one when its code
// is set, otherwise the first.
const TypeDescriptor& describedDescriptor(const TypeDescriptor& first,
                                          const TypeDescriptor& second) noexcept;
// The full name of the registered type an enum, struct, vector or map descriptor refers to;
// "" otherwise.
const char* hostTypeName(const TypeDescriptor& descriptor) noexcept;

class HostApiTable {
public:
    HostApiTable() = default;
    HostApiTable(const HostApiTable&) = delete;
    HostApiTable& operator=(const HostApiTable&) = delete;

    // Builds the type and event lists from a snapshot of the registry, replacing any earlier
    // build. The function list is the one setFunctions gave (none at first).
    void build(const TypeRegistry& registry);

    // Points the description's function list at records the caller owns (they must outlive
    // the table); build() keeps them.
    void setFunctions(const QeHostFunctionRecord* functions, uint32_t count) noexcept {
        description_.functions = functions;
        description_.functionCount = count;
    }

    const QeHostApiDescription* description() const noexcept { return &description_; }

private:
    std::vector<QeHostTypeRecord> types_;
    std::vector<QeHostFieldRecord> fields_;
    std::vector<QeHostEnumeratorRecord> enumerators_;
    std::vector<QeHostEventRecord> events_;
    std::vector<const char*> tagTexts_;
    QeHostApiDescription description_{};
};

}  // namespace Tarvik
