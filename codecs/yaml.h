// yaml.h — the YAML reader.
//
// Defines: kMaxYamlAliasNodes (the default budget on alias expansion) and
// readYaml(), which turns one YAML document into a BindingProperty tree. libyaml's
// event parser does the scanning; this reader decides the containers, the anchors
// and aliases, how plain scalars resolve into kinds (null, number, bool, string),
// the tags it accepts and every message.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/property.h"

namespace Tarvik {

// Nodes that aliases may copy into one document, all aliases together. A few
// bytes of nested aliases ("billion laughs") would otherwise expand into
// gigabytes; a document that needs more is refused with a message naming the
// alias that crossed the budget.
inline constexpr uint64_t kMaxYamlAliasNodes = 1'000'000;

// Reads text (UTF-8, exactly text.size() bytes) as one YAML document. Success
// holds the document's root (Empty for an empty stream or a null document);
// failure holds {"error": message} with the first error met.
BindingResult readYaml(std::string_view text, uint64_t aliasNodeBudget = kMaxYamlAliasNodes);

}  // namespace Tarvik
