// yaml_places.h — where each node of a YAML document starts, by its path.
//
// Defines: YamlPlace (line and column, both from 1), YamlPlaces (path text to place, built from
// libyaml's events) and joinPath / indexPath, the path spelling every scenario message uses:
// "steps[2].call.query.queueIds". The project's YAML reader keeps no positions in its values,
// so the scenario reader walks the same text a second time with libyaml's event parser to
// tell a person where a refused value stands. Built only after the reader accepted the text,
// so parse errors never reach it (they carry the reader's own line and column).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Tarvik::Host::Scenario {

struct YamlPlace {
    uint64_t line = 0;
    uint64_t column = 0;
};

std::string joinPath(std::string_view parent, std::string_view key);
std::string indexPath(std::string_view parent, std::size_t index);

// libyaml's own refusal of a text: its problem, where it stands (from 1) and what libyaml was
// reading then; none when libyaml reads the whole text.
struct YamlSyntaxProblem {
    YamlPlace place;
    std::string problem;
    std::string context;  // "while parsing a flow node", or empty
};
std::optional<YamlSyntaxProblem> yamlSyntaxProblem(std::string_view text);

// Where the YAML reader's refusal of text stands when its message names no place: the second
// document of a multi-document text, the first node with a refused tag, the first tagged
// number the reader could not convert, the first node past the nesting limit. None for any
// other message.
std::optional<YamlPlace> yamlRefusalPlace(std::string_view text, std::string_view message);

class YamlPlaces {
public:
    // Reads text; positions of anything past a libyaml error are simply unknown. Only the
    // places of target and of its ancestors are kept, so a refusal in a large file costs no
    // map of every node.
    YamlPlaces(std::string_view text, std::string_view target);

    // The place of the node at path ("" is the root), or of its closest known ancestor.
    std::optional<YamlPlace> find(std::string_view path) const;

private:
    std::map<std::string, YamlPlace, std::less<>> places_;
};

}  // namespace Tarvik::Host::Scenario
