// codec_test_support.h — helpers shared by the reader and writer tests.
//
// Defines: cat (joins texts) and treeText (a decoded tree as one line that shows every
// kind, so one table row states a whole tree), in the compact notation of the JSON and
// MessagePack tests or the spaced one of the YAML tests (TreeNotation).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "binding/property.h"
#include "binding/property_store.h"

namespace Tarvik::Testing {

// Joins texts; GCC 12 misreads "literal" + std::string at -O3 (-Wrestrict).
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

// How treeText writes the parts of a tree; true and false are written as they are.
struct TreeNotation {
    const char* empty;  // the Empty value
    const char* tag;    // after the kind letter of numbers (s, u, f), enums (e) and "blob"
    const char* quote;  // both sides of a string
    const char* gap;    // between the elements of [..] and the members of {..}
    const char* key;    // between a member's name and its value
};

// null, u:1, "text", blob:00ff, e:2, [u:1,u:2], {a:u:1}
inline constexpr TreeNotation kCompactTree{"null", ":", "\"", ",", ":"};
// ~, u1, 'text', [u1, u2], {a: u1}
inline constexpr TreeNotation kSpacedTree{"~", "", "'", ", ", ": "};

inline std::string treeText(const BindingProperty& value,
                            const TreeNotation& notation = kCompactTree) {
    switch (value.kind()) {
        case PropertyKind::Empty:
            return notation.empty;
        case PropertyKind::Bool:
            return value.asBool() ? "true" : "false";
        case PropertyKind::Signed:
            return cat("s", notation.tag, std::to_string(value.asSigned()));
        case PropertyKind::Unsigned:
            return cat("u", notation.tag, std::to_string(value.asUnsigned()));
        case PropertyKind::Float: {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", value.asFloat());
            return cat("f", notation.tag, text);
        }
        case PropertyKind::String:
            return cat(notation.quote, value.asString(), notation.quote);
        case PropertyKind::Blob: {
            std::string out = cat("blob", notation.tag);
            for (uint8_t byte : value.asBlob()) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", byte);
                out += hex;
            }
            return out;
        }
        case PropertyKind::Enum:
            return cat("e", notation.tag, std::to_string(value.asEnum().number));
        case PropertyKind::Collection: {
            std::string out = "[";
            for (const BindingProperty& element : value.elements()) {
                out += cat(out.size() > 1 ? notation.gap : "", treeText(element, notation));
            }
            return out + "]";
        }
        case PropertyKind::Structure: {
            std::string out = "{";
            for (auto [name, field] : value.fields()) {
                out += cat(out.size() > 1 ? notation.gap : "", name.text(), notation.key,
                           treeText(field, notation));
            }
            return out + "}";
        }
    }
    return "?";
}

// Whether every key in the tree is the record its store's table holds for that
// name: a key that outlived its record would read the same until the memory
// is used again.
inline bool keysAreTableRecords(const BindingProperty& value) {
    for (const BindingProperty& element : value.elements()) {
        if (!keysAreTableRecords(element)) {
            return false;
        }
    }
    for (auto [name, field] : value.fields()) {
        if ((name.size() != 0 && value.store()->findString(name.text()) != &name) ||
            !keysAreTableRecords(field)) {
            return false;
        }
    }
    return true;
}

}  // namespace Tarvik::Testing
