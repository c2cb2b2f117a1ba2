#include "host/scenario/yaml_places.h"

#include <yaml.h>

#include <vector>

#include "binding/property.h"

namespace Tarvik::Host::Scenario {

// An empty parent adds no dot, so a field of the root is "steps", not ".steps".
std::string joinPath(std::string_view parent, std::string_view key) {
    std::string path(parent);
    if (!path.empty()) {
        path += '.';
    }
    path += key;
    return path;
}

std::string indexPath(std::string_view parent, std::size_t index) {
    return std::string(parent) + "[" + std::to_string(index) + "]";
}

namespace {

struct Frame {
    std::string path;
    bool mapping = false;
    bool expectKey = true;  // mappings: the next scalar is a key
    std::string key;
    std::size_t index = 0;  // sequences: the next element's index
};

}  // namespace

namespace {

// path is target or one of its ancestors ("a.b" of "a.b[2].c").
bool leadsTo(std::string_view path, std::string_view target) {
    return target.substr(0, path.size()) == path &&
           (target.size() == path.size() || path.empty() || target[path.size()] == '.' ||
            target[path.size()] == '[');
}

}  // namespace

YamlPlaces::YamlPlaces(std::string_view text, std::string_view target) {
    auto keep = [&](std::string path, const YamlPlace& place) {
        if (leadsTo(path, target)) {
            places_.emplace(std::move(path), place);
        }
    };
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        return;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    static const unsigned char kEmpty[] = "";
    yaml_parser_set_input_string(
        &parser, text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data()),
        text.size());
    std::vector<Frame> stack;
    bool done = false;
    while (!done) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) {
            break;
        }
        const YamlPlace place{event.start_mark.line + 1, event.start_mark.column + 1};
        // The path of a node that starts now, or null when this scalar is a mapping key.
        auto nodePath = [&]() -> std::optional<std::string> {
            if (stack.empty()) {
                return std::string();
            }
            Frame& top = stack.back();
            if (top.mapping) {
                top.expectKey = true;
                return joinPath(top.path, top.key);
            }
            return indexPath(top.path, top.index++);
        };
        switch (event.type) {
            case YAML_SCALAR_EVENT:
                if (!stack.empty() && stack.back().mapping && stack.back().expectKey) {
                    stack.back().key.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                                            event.data.scalar.length);
                    stack.back().expectKey = false;
                    // A field is shown where its key stands.
                    keep(joinPath(stack.back().path, stack.back().key), place);
                } else {
                    keep(*nodePath(), place);
                }
                break;
            case YAML_ALIAS_EVENT:
                keep(*nodePath(), place);
                break;
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT: {
                if (!stack.empty() && stack.back().mapping && stack.back().expectKey) {
                    done = true;  // a container as a key: the reader has refused the text
                    break;
                }
                std::string path = *nodePath();
                keep(path, place);
                Frame frame;
                frame.path = std::move(path);
                frame.mapping = event.type == YAML_MAPPING_START_EVENT;
                stack.push_back(std::move(frame));
                break;
            }
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                if (!stack.empty()) {
                    stack.pop_back();
                }
                break;
            case YAML_STREAM_END_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                done = true;
                break;
            default:
                break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
}

std::optional<YamlSyntaxProblem> yamlSyntaxProblem(std::string_view text) {
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        return std::nullopt;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    static const unsigned char kEmpty[] = "";
    yaml_parser_set_input_string(
        &parser, text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data()),
        text.size());
    std::optional<YamlSyntaxProblem> found;
    // libyaml's scanner revisits every open flow level for each token, so a text nested far
    // past the reader's limit costs time by the square of its depth; the reader refuses that
    // depth first, and that is the problem to report.
    std::size_t open = 0;
    while (true) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) {
            YamlSyntaxProblem problem;
            problem.place = {parser.problem_mark.line + 1, parser.problem_mark.column + 1};
            problem.problem = parser.problem != nullptr ? parser.problem : "unreadable YAML";
            if (parser.context != nullptr) {
                problem.context = parser.context;
            }
            found = std::move(problem);
            break;
        }
        if (event.type == YAML_SEQUENCE_START_EVENT || event.type == YAML_MAPPING_START_EVENT) {
            ++open;
        } else if (event.type == YAML_SEQUENCE_END_EVENT || event.type == YAML_MAPPING_END_EVENT) {
            open = open > 0 ? open - 1 : 0;
        }
        const bool end = event.type == YAML_STREAM_END_EVENT || open > kMaxNestingDepth;
        yaml_event_delete(&event);
        if (end) {
            break;
        }
    }
    yaml_parser_delete(&parser);
    return found;
}

std::optional<YamlPlace> yamlRefusalPlace(std::string_view text, std::string_view message) {
    // What the message says the reader refused: a second document, a tag, a tagged scalar's
    // text, or a depth.
    constexpr std::string_view kTagPrefix = "Unsupported YAML tag '";
    constexpr std::string_view kValuePrefix = "Value ";
    constexpr std::string_view kValueName = " for 'yaml' of type ";
    const bool secondDocument = message.starts_with("Multi-document YAML");
    const bool depth = message == nestingDepthMessage();
    std::optional<std::string_view> tag;
    std::optional<std::string_view> value;
    if (message.starts_with(kTagPrefix) && message.ends_with("'.")) {
        tag = message.substr(kTagPrefix.size(), message.size() - kTagPrefix.size() - 2);
    } else if (message.starts_with(kValuePrefix)) {
        const std::size_t name = message.rfind(kValueName);
        if (name != std::string_view::npos && name >= kValuePrefix.size()) {
            value = message.substr(kValuePrefix.size(), name - kValuePrefix.size());
        }
    }
    if (!secondDocument && !depth && !tag && !value) {
        return std::nullopt;
    }
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        return std::nullopt;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    static const unsigned char kEmpty[] = "";
    yaml_parser_set_input_string(
        &parser, text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data()),
        text.size());
    std::optional<YamlPlace> found;
    std::size_t documents = 0;
    std::size_t open = 0;
    for (bool end = false; !end && !found;) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) {
            break;
        }
        const YamlPlace place{event.start_mark.line + 1, event.start_mark.column + 1};
        const unsigned char* eventTag = nullptr;
        switch (event.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (secondDocument && ++documents == 2) {
                    found = place;
                }
                break;
            case YAML_SCALAR_EVENT:
                eventTag = event.data.scalar.tag;
                if (value && eventTag != nullptr &&
                    std::string_view(reinterpret_cast<const char*>(event.data.scalar.value),
                                     event.data.scalar.length) == *value) {
                    found = place;
                }
                break;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                eventTag = event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.tag
                                                                   : event.data.mapping_start.tag;
                if (depth && ++open > kMaxNestingDepth) {
                    found = place;
                }
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                open = open > 0 ? open - 1 : 0;
                break;
            case YAML_STREAM_END_EVENT:
                end = true;
                break;
            default:
                break;
        }
        if (tag && eventTag != nullptr && reinterpret_cast<const char*>(eventTag) == *tag) {
            found = place;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return found;
}

std::optional<YamlPlace> YamlPlaces::find(std::string_view path) const {
    std::string probe(path);
    while (true) {
        auto found = places_.find(probe);
        if (found != places_.end()) {
            return found->second;
        }
        if (probe.empty()) {
            return std::nullopt;
        }
        // Drops the last path segment and tries again: "steps[2].call" becomes "steps[2]", then
        // "steps", then the root "". Nothing is returned only when the root has no entry either.
        const std::size_t cut = probe.find_last_of(".[");
        probe.resize(cut == std::string::npos ? 0 : cut);
    }
}

}  // namespace Tarvik::Host::Scenario
