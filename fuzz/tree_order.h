// tree_order.h — the structure invariant every reader must leave behind.
//
// Readers place fields by predicting a structure's shape from its siblings, so a
// misplaced field would still read back equal through a second read of the same
// kind. This checks the order directly: names strictly ascending as unsigned
// bytes, and each one found by lookup at the value it walks to.
#pragma once

#include <string_view>

#include "binding/property.h"

namespace QeFuzz {

inline bool fieldsInOrder(const Tarvik::BindingProperty& value) {
    using Tarvik::PropertyKind;
    if (value.is(PropertyKind::Collection)) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!fieldsInOrder(value.element(i))) {
                return false;
            }
        }
        return true;
    }
    if (!value.is(PropertyKind::Structure)) {
        return true;
    }
    bool first = true;
    std::string_view previous;
    for (auto [name, field] : value.fields()) {
        const std::string_view text = name.text();
        if (!first && !(previous < text)) {  // char_traits<char> compares as unsigned bytes
            return false;
        }
        if (&value.findField(text) != &field || !fieldsInOrder(field)) {
            return false;
        }
        previous = text;
        first = false;
    }
    return true;
}

}  // namespace QeFuzz
