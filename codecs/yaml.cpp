#include "codecs/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/convert.h"
#include "binding/number_text.h"
#include "diagnostics/format.h"

namespace Tarvik {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";

constexpr std::string_view kMultiDocument = "Multi-document YAML is not supported.";
constexpr std::string_view kInvalidKey =
    "Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2";
constexpr std::string_view kSequenceAsKey = "Unexpected start of sequence. At line: %1 col: %2";
constexpr std::string_view kMappingAsKey = "Unexpected start of mapping. At line: %1 col: %2";
constexpr std::string_view kDuplicateAnchor =
    "Duplicate occurrence of anchor \"%1\". At line: %2 col: %3";
constexpr std::string_view kCyclicAlias =
    "Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3";
constexpr std::string_view kUndefinedAlias =
    "Undefined alias encountered: \"%1\". At line: %2 col: %3";
constexpr std::string_view kAliasBudget =
    "YAML aliases expand to more than %1 nodes. Alias \"%2\". At line: %3 col: %4";
constexpr std::string_view kUnsupportedTag = "Unsupported YAML tag '%1'.";
constexpr std::string_view kParserError = "YAML parser error: %1. At line: %2 col: %3";
// Tagged numbers fail with the conversions' own messages, under these names.
constexpr std::string_view kIncorrectFormat = ConversionMessages::kNumberFormat;
constexpr std::string_view kOutOfRange = ConversionMessages::kOutOfRange;
constexpr std::string_view kConversionName = "yaml";

constexpr std::string_view kTrueWords[] = {"true", "True", "TRUE", "y",  "Y", "yes",
                                           "Yes",  "YES",  "on",   "On", "ON"};
constexpr std::string_view kFalseWords[] = {"false", "False", "FALSE", "n",   "N",  "no",
                                            "No",    "NO",    "off",   "Off", "OFF"};
constexpr std::string_view kNullWords[] = {"", "~", "null", "Null", "NULL"};

template <std::size_t N>
bool isOneOf(std::string_view text, const std::string_view (&words)[N]) {
    for (std::string_view word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// 1 for a true word, 0 for a false word, -1 for anything else.
int boolWord(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return -1;
    }
    if (isOneOf(text, kTrueWords)) {
        return 1;
    }
    return isOneOf(text, kFalseWords) ? 0 : -1;
}

std::string_view textOf(const yaml_char_t* text, std::size_t length) {
    return {reinterpret_cast<const char*>(text), length};
}

std::string_view textOf(const yaml_char_t* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

// Lines and columns of the reader's own messages count from 1.
uint64_t lineOf(const yaml_mark_t& mark) {
    return static_cast<uint64_t>(mark.line) + 1;
}
uint64_t columnOf(const yaml_mark_t& mark) {
    return static_cast<uint64_t>(mark.column) + 1;
}

// Plain scalars that read completely as a number. The project's locale-free
// reader decides; on a range error the C runtime's strtod gives the value it
// would (an overflow to infinity stays text, an underflow is a number).
bool plainNumber(std::string_view text, const char* terminated, double& number) {
    // Most plain scalars are words: only these can start one of strtod's numbers.
    // strtod skips leading white space, which block scalars can start with.
    const char first = text.empty() ? '\0' : text.front();
    if (!((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.' ||
          first == 'i' || first == 'I' || first == 'n' || first == 'N' || first == ' ' ||
          first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r')) {
        return false;
    }
    FloatText parsed = parseFloatText(text);
    if (parsed.status == NumberTextStatus::BadFormat) {
        return false;
    }
    if (parsed.status == NumberTextStatus::OutOfRange) {
        char* end = nullptr;
        parsed.value = std::strtod(terminated, &end);
        if (end != terminated + text.size()) {
            return false;
        }
    }
    number = parsed.value;
    return true;
}

// A plain integer of decimal digits with an optional sign, read exactly when it
// fits 64 bits, where a double keeps only 53: Unsigned, or Signed after a
// minus. false leaves every other text to the reading as a double.
bool setPlainInteger(BindingProperty& target, std::string_view text) {
    const bool negative = text.starts_with('-');
    const std::size_t first = negative || text.starts_with('+') ? 1 : 0;
    if (first == text.size()) {
        return false;
    }
    // magnitude * 10 + digit overflows exactly past these: the bound is a constant, since a
    // 64-bit division per digit is a library call on 32-bit targets.
    constexpr uint64_t kLastTens = UINT64_MAX / 10;
    constexpr unsigned kLastDigit = UINT64_MAX % 10;
    uint64_t magnitude = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9 || magnitude > kLastTens || (magnitude == kLastTens && digit > kLastDigit)) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) {
        target.setUnsigned(magnitude);
    } else if (magnitude <= uint64_t{1} << 63) {
        target.setSigned(static_cast<int64_t>(0 - magnitude));
    } else {
        return false;
    }
    return true;
}

// Infinity in either direction stays text (the number overflowed), and an
// integral value outside the 64-bit ranges stays Float instead of wrapping.
bool setPlainNumber(BindingProperty& target, double number) {
    if (std::isinf(number)) {
        return false;
    }
    if (std::isnan(number) || number != std::trunc(number)) {
        target.setFloat(number);
    } else if (number < 0) {
        if (number >= -0x1p63) {
            target.setSigned(static_cast<int64_t>(number));
        } else {
            target.setFloat(number);
        }
    } else if (number < 0x1p64) {
        target.setUnsigned(static_cast<uint64_t>(number));
    } else {
        target.setFloat(number);
    }
    return true;
}

struct AnchorHash {
    std::size_t operator()(const std::string& name) const noexcept { return fnv1aHash(name); }
};

// One step from a value to its child.
struct Step {
    bool byKey = false;
    std::size_t index = 0;
    std::string key;

    bool operator==(const Step& other) const {
        return byKey == other.byKey && (byKey ? key == other.key : index == other.index);
    }
};

constexpr std::size_t kRootPath = static_cast<std::size_t>(-1);

// Paths of anchored nodes share their common prefixes: a node is one step and
// the index of the node above it (kRootPath for the root). Many anchors deep in
// a document then cost memory in proportion to the input, not input x depth.
struct PathNode {
    std::size_t parent;
    Step step;
};

// What an anchor marks: a node, by its path from the root, or a mapping key's text.
struct Anchor {
    bool isKeyText = false;
    std::string text;
    std::size_t path = kRootPath;
};

// An open target. Frame 0 is the root; every other frame is reached from the one
// below it by its step; path is its PathNode once an anchor needed it. Slots are
// reused so their strings keep their capacity.
struct Frame {
    BindingProperty* target = nullptr;
    Step step;
    std::string anchor;
    std::size_t path = kRootPath;
    // What an open sequence here reserved from its likely sibling (0 for nothing).
    uint32_t room = 0;
    // The slot's last closed sequence, kept across pushes: its length and step. The next
    // sequence at the same depth under the same key (or as an element) is most likely a
    // sibling, and siblings tend to be as long as each other (coordinate pairs, lists of ids).
    uint32_t lastLength = 0;
    bool lastByKey = false;
    std::string lastKey;
};

// Counts the values of a subtree and its container height (a collection of
// scalars has height 1), to charge alias copies before they are made.
void measure(const BindingProperty& node, uint64_t& nodes, std::size_t& height) {
    ++nodes;
    std::size_t below = 0;
    std::size_t childHeight = 0;
    if (node.is(PropertyKind::Collection)) {
        for (const BindingProperty& element : node.elements()) {
            childHeight = 0;
            measure(element, nodes, childHeight);
            below = std::max(below, childHeight);
        }
        height = below + 1;
    } else if (node.is(PropertyKind::Structure)) {
        for (auto [name, value] : node.fields()) {
            childHeight = 0;
            measure(value, nodes, childHeight);
            below = std::max(below, childHeight);
        }
        height = below + 1;
    } else {
        height = 0;
    }
}

class YamlReader {
public:
    explicit YamlReader(uint64_t aliasNodeBudget) : aliasNodeBudget_(aliasNodeBudget) {
        startDocument();
    }

    BindingResult read(std::string_view text);

private:
    void handle(const yaml_event_t& event);
    void startDocument();
    bool chooseTarget();
    bool atKeyPosition(bool pushed) const {
        return !pushed && top().target->is(PropertyKind::Structure);
    }
    Frame& top() { return frames_[frameCount_ - 1]; }
    const Frame& top() const { return frames_[frameCount_ - 1]; }
    Frame& push(BindingProperty* target);
    void pop() {
        if (frameCount_ > 0) {
            --frameCount_;
        }
    }

    void onScalar(const yaml_event_t& event);
    void onContainerStart(const yaml_event_t& event, bool sequence);
    void onAlias(const yaml_event_t& event);
    // The room a sequence opening in frame takes: its likely sibling's length, or 0.
    uint32_t siblingLength(const Frame& frame) const;
    void closeSequence(Frame& frame);
    void resolveScalar(BindingProperty& target, const yaml_event_t& event);
    void convertInteger(BindingProperty& target, std::string_view text);
    void convertFloat(BindingProperty& target, std::string_view text);
    // Records an anchor; false (with the result failed) when the name is taken.
    bool recordAnchor(const yaml_event_t& event, std::string_view name, Anchor anchor);
    // The path of the top frame, made into PathNodes as far as it is not yet.
    std::size_t currentPath();
    // The steps of a path from the root down.
    std::vector<const Step*> stepsOf(std::size_t path) const;
    const BindingProperty& walk(const std::vector<const Step*>& steps) const;
    // The steps lead along frames 1 .. steps.size() (so to one of the frames
    // below frameEnd when steps.size() < frameEnd).
    bool followsFrames(const std::vector<const Step*>& steps, std::size_t frameEnd) const;

    void fail(std::string_view message) { result_.setError(message); }

    BindingResult result_;
    std::vector<Frame> frames_;
    std::size_t frameCount_ = 0;
    std::size_t containers_ = 0;
    // At most this room from a sibling's length: a long sequence is no promise for the next.
    static constexpr uint32_t kPredictedElements = 1024;
    std::string pendingKey_;
    bool hasPendingKey_ = false;
    std::unordered_map<std::string, Anchor, AnchorHash> anchors_;
    std::vector<PathNode> paths_;
    uint64_t aliasNodeBudget_;
    uint64_t aliasNodes_ = 0;
};

// Owns the libyaml parser so every exit deletes it.
class ParserGuard {
public:
    ParserGuard() { ready_ = yaml_parser_initialize(&parser_) != 0; }
    ~ParserGuard() {
        if (ready_) {
            yaml_parser_delete(&parser_);
        }
    }
    ParserGuard(const ParserGuard&) = delete;
    ParserGuard& operator=(const ParserGuard&) = delete;

    bool ready() const { return ready_; }
    yaml_parser_t* get() { return &parser_; }

private:
    yaml_parser_t parser_;
    bool ready_ = false;
};

BindingResult YamlReader::read(std::string_view text) {
    ParserGuard parser;
    if (!parser.ready()) {
        fail(formatText(kParserError, "memory error", uint64_t{0}, uint64_t{0}));
        return std::move(result_);
    }
    yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
    // libyaml insists on a non-null input even when it is empty.
    static const unsigned char kNothing[1] = {0};
    const unsigned char* input =
        text.empty() ? kNothing : reinterpret_cast<const unsigned char*>(text.data());
    yaml_parser_set_input_string(parser.get(), input, text.size());

    bool parseFailed = false;
    bool ended = false;
    while (!ended && result_.ok()) {
        yaml_event_t event;
        if (yaml_parser_parse(parser.get(), &event) == 0) {
            parseFailed = true;
            break;
        }
        ended = event.type == YAML_STREAM_END_EVENT;
        handle(event);
        yaml_event_delete(&event);
    }
    if (result_.ok() && parseFailed) {
        const yaml_parser_t& state = *parser.get();
        std::string_view problem = state.problem != nullptr ? std::string_view(state.problem)
                                   : state.error == YAML_MEMORY_ERROR ? "memory error"
                                                                      : "unknown error";
        fail(formatText(kParserError, problem, static_cast<uint64_t>(state.problem_mark.line),
                        static_cast<uint64_t>(state.problem_mark.column)));
    }
    return std::move(result_);
}

void YamlReader::startDocument() {
    frameCount_ = 0;
    push(&result_.value());
    containers_ = 0;
    hasPendingKey_ = false;
    pendingKey_.clear();
    anchors_.clear();
    paths_.clear();
    aliasNodes_ = 0;
}

Frame& YamlReader::push(BindingProperty* target) {
    if (frameCount_ == frames_.size()) {
        frames_.emplace_back();
    }
    Frame& frame = frames_[frameCount_++];
    frame.target = target;
    frame.anchor.clear();
    frame.path = kRootPath;
    frame.room = 0;
    return frame;
}

// Where the next node goes: a new element of an open sequence, the field of a
// pending key, or (no frame pushed) the top itself: the root at the start, or an
// open mapping, whose next scalar is then a key.
bool YamlReader::chooseTarget() {
    BindingProperty* parent = top().target;
    if (parent->is(PropertyKind::Collection)) {
        std::size_t index = parent->size();
        Frame& frame = push(&parent->appendElement());
        frame.step.byKey = false;
        frame.step.index = index;
        return true;
    }
    if (parent->is(PropertyKind::Structure) && hasPendingKey_) {
        Frame& frame = push(&parent->field(pendingKey_));
        frame.step.byKey = true;
        frame.step.key.swap(pendingKey_);
        pendingKey_.clear();
        hasPendingKey_ = false;
        return true;
    }
    return false;
}

void YamlReader::handle(const yaml_event_t& event) {
    switch (event.type) {
        case YAML_DOCUMENT_START_EVENT:
            if (!result_.value().isEmpty()) {
                fail(kMultiDocument);
                return;
            }
            startDocument();
            return;
        case YAML_SCALAR_EVENT:
        case YAML_ALIAS_EVENT:
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            // The document's root node has been read and closed: libyaml sends no
            // second one, but a second root would be a second document.
            if (frameCount_ == 0) {
                fail(kMultiDocument);
                return;
            }
            if (event.type == YAML_SCALAR_EVENT) {
                onScalar(event);
            } else if (event.type == YAML_ALIAS_EVENT) {
                onAlias(event);
            } else {
                onContainerStart(event, event.type == YAML_SEQUENCE_START_EVENT);
            }
            return;
        case YAML_SEQUENCE_END_EVENT:
            if (frameCount_ > 0) {
                closeSequence(top());
            }
            [[fallthrough]];
        case YAML_MAPPING_END_EVENT:
            if (containers_ > 0) {
                --containers_;
            }
            pop();
            return;
        default:
            return;
    }
}

void YamlReader::onScalar(const yaml_event_t& event) {
    const bool pushed = chooseTarget();
    const auto& scalar = event.data.scalar;
    if (atKeyPosition(pushed)) {
        std::string_view tag = textOf(scalar.tag);
        if (scalar.tag != nullptr && tag != kStrTag) {
            fail(formatText(kInvalidKey, lineOf(event.start_mark), columnOf(event.start_mark)));
            return;
        }
        pendingKey_.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
        hasPendingKey_ = true;
        if (scalar.anchor != nullptr) {
            recordAnchor(event, textOf(scalar.anchor), Anchor{true, pendingKey_, {}});
        }
        return;
    }
    resolveScalar(*top().target, event);
    if (!result_.ok()) {
        return;
    }
    if (scalar.anchor != nullptr) {
        if (!recordAnchor(event, textOf(scalar.anchor), Anchor{false, {}, currentPath()})) {
            return;
        }
    }
    pop();
}

void YamlReader::onContainerStart(const yaml_event_t& event, bool sequence) {
    const bool pushed = chooseTarget();
    if (atKeyPosition(pushed)) {
        fail(formatText(sequence ? kSequenceAsKey : kMappingAsKey, lineOf(event.start_mark),
                        columnOf(event.start_mark)));
        return;
    }
    if (containers_ >= kMaxNestingDepth) {
        fail(nestingDepthMessage());
        return;
    }
    ++containers_;
    Frame& frame = top();
    if (sequence) {
        const uint32_t room = siblingLength(frame);
        frame.room = room;
        if (room != 0) {
            frame.target->makeCollection(room);
        } else {
            frame.target->makeCollection();
        }
    } else {
        frame.target->makeStructure();
    }
    const yaml_char_t* anchor =
        sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
    if (anchor != nullptr &&
        recordAnchor(event, textOf(anchor), Anchor{false, {}, currentPath()})) {
        top().anchor.assign(textOf(anchor));
    }
}

uint32_t YamlReader::siblingLength(const Frame& frame) const {
    if (frame.lastLength == 0 || frame.lastByKey != frame.step.byKey ||
        (frame.step.byKey && frame.lastKey != frame.step.key)) {
        return 0;
    }
    return std::min(frame.lastLength, kPredictedElements);
}

void YamlReader::closeSequence(Frame& frame) {
    BindingProperty& closed = *frame.target;
    const std::size_t length = closed.size();
    // A sequence reopened through a repeated key, or one that took more than it filled.
    if (frame.room > length) {
        closed.trimRoom();
    }
    frame.lastLength = static_cast<uint32_t>(std::min<std::size_t>(length, kPredictedElements));
    frame.lastByKey = frame.step.byKey;
    if (frame.step.byKey) {
        frame.lastKey.assign(frame.step.key);
    }
}

void YamlReader::onAlias(const yaml_event_t& event) {
    const bool pushed = chooseTarget();
    const bool keyPosition = atKeyPosition(pushed);
    const std::string name(textOf(event.data.alias.anchor));
    const uint64_t line = lineOf(event.start_mark);
    const uint64_t column = columnOf(event.start_mark);
    for (std::size_t i = 0; i < frameCount_; ++i) {
        if (frames_[i].anchor == name) {
            fail(formatText(kCyclicAlias, name, line, column));
            return;
        }
    }
    auto found = anchors_.find(name);
    if (found == anchors_.end()) {
        fail(formatText(kUndefinedAlias, name, line, column));
        return;
    }
    const Anchor& anchor = found->second;
    if (anchor.isKeyText) {
        if (keyPosition) {
            pendingKey_ = anchor.text;
            hasPendingKey_ = true;
        } else {
            top().target->setString(anchor.text);
            pop();
        }
        return;
    }
    // A mapping reopened through a repeated key carries no anchor in its frame,
    // yet it may be the anchored node or lie inside it: still being read, so
    // still a cycle.
    const std::size_t openEnd = keyPosition ? frameCount_ : frameCount_ - 1;
    const std::vector<const Step*> steps = stepsOf(anchor.path);
    if (steps.size() < openEnd && followsFrames(steps, steps.size() + 1)) {
        fail(formatText(kCyclicAlias, name, line, column));
        return;
    }
    const BindingProperty& source = walk(steps);
    if (keyPosition) {
        // An alias used as a key names the field by the anchored text.
        if (!source.is(PropertyKind::String)) {
            fail(formatText(kInvalidKey, line, column));
            return;
        }
        pendingKey_.assign(source.asString());
        hasPendingKey_ = true;
        return;
    }
    BindingProperty& target = *top().target;
    if (&source != &target) {
        uint64_t nodes = 0;
        std::size_t height = 0;
        measure(source, nodes, height);
        if (nodes > aliasNodeBudget_ - aliasNodes_) {
            fail(formatText(kAliasBudget, aliasNodeBudget_, name, line, column));
            return;
        }
        if (containers_ + height > kMaxNestingDepth) {
            fail(nestingDepthMessage());
            return;
        }
        aliasNodes_ += nodes;
        if (steps.size() >= frameCount_ && followsFrames(steps, frameCount_)) {
            // The target holds the anchored node: copy it out before the target is reset.
            BindingProperty copy(source);
            target = copy;
        } else {
            target = source;
        }
    }
    pop();
}

void YamlReader::resolveScalar(BindingProperty& target, const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    const std::string_view text = textOf(scalar.value, scalar.length);
    if (scalar.tag != nullptr) {
        std::string_view tag = textOf(scalar.tag);
        if (tag == kStrTag) {
            target.setString(text);
        } else if (tag == kIntTag) {
            convertInteger(target, text);
        } else if (tag == kFloatTag) {
            convertFloat(target, text);
        } else if (tag == kBoolTag) {
            // A text that is no boolean word leaves the target as it was.
            int word = boolWord(text);
            if (word >= 0) {
                target.setBool(word == 1);
            }
        } else {
            fail(formatText(kUnsupportedTag, tag));
        }
        return;
    }
    if (scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
        scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
        target.setString(text);
        return;
    }
    if (text.size() <= 4 && isOneOf(text, kNullWords)) {
        target.reset();
        return;
    }
    if (setPlainInteger(target, text)) {
        return;
    }
    double number = 0;
    if (plainNumber(text, reinterpret_cast<const char*>(scalar.value), number) &&
        setPlainNumber(target, number)) {
        return;
    }
    int word = boolWord(text);
    if (word >= 0) {
        target.setBool(word == 1);
    } else {
        target.setString(text);
    }
}

// A text without a minus sign that reads as unsigned is Unsigned; everything
// else is read as signed, whose failure is the one reported (so "abc" names
// int64_t, and so does a positive number beyond both ranges).
void YamlReader::convertInteger(BindingProperty& target, std::string_view text) {
    if (text.empty() || text.front() != '-') {
        UnsignedText parsed = parseUnsignedText(text);
        if (parsed.status == NumberTextStatus::Ok) {
            target.setUnsigned(parsed.value);
            return;
        }
    }
    SignedText parsed = parseSignedText(text);
    if (parsed.status == NumberTextStatus::Ok) {
        target.setSigned(parsed.value);
    } else {
        fail(formatText(
            parsed.status == NumberTextStatus::BadFormat ? kIncorrectFormat : kOutOfRange, text,
            kConversionName, "int64_t"));
    }
}

void YamlReader::convertFloat(BindingProperty& target, std::string_view text) {
    FloatText parsed = parseFloatText(text);
    constexpr double kMax = 1.7976931348623157e308;
    if (parsed.status == NumberTextStatus::BadFormat) {
        fail(formatText(kIncorrectFormat, text, kConversionName, "double"));
    } else if (parsed.status == NumberTextStatus::OutOfRange || parsed.value < -kMax ||
               parsed.value > kMax) {
        fail(formatText(kOutOfRange, text, kConversionName, "double"));
    } else {
        target.setFloat(parsed.value);
    }
}

bool YamlReader::recordAnchor(const yaml_event_t& event, std::string_view name, Anchor anchor) {
    auto [where, inserted] = anchors_.try_emplace(std::string(name));
    if (!inserted) {
        fail(formatText(kDuplicateAnchor, name, lineOf(event.start_mark),
                        columnOf(event.start_mark)));
        return false;
    }
    where->second = std::move(anchor);
    return true;
}

std::size_t YamlReader::currentPath() {
    // Frames with a PathNode always form a run from the bottom: find its end.
    std::size_t first = frameCount_;
    while (first > 1 && frames_[first - 1].path == kRootPath) {
        --first;
    }
    for (std::size_t i = first; i < frameCount_; ++i) {
        std::size_t parent = i == 1 ? kRootPath : frames_[i - 1].path;
        paths_.push_back(PathNode{parent, frames_[i].step});
        frames_[i].path = paths_.size() - 1;
    }
    return frameCount_ > 1 ? frames_[frameCount_ - 1].path : kRootPath;
}

std::vector<const Step*> YamlReader::stepsOf(std::size_t path) const {
    std::vector<const Step*> steps;
    for (std::size_t node = path; node != kRootPath; node = paths_[node].parent) {
        steps.push_back(&paths_[node].step);
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

const BindingProperty& YamlReader::walk(const std::vector<const Step*>& steps) const {
    const BindingProperty* node = &result_.value();
    for (const Step* step : steps) {
        node = step->byKey ? &node->findField(step->key) : &node->element(step->index);
    }
    return *node;
}

bool YamlReader::followsFrames(const std::vector<const Step*>& steps, std::size_t frameEnd) const {
    for (std::size_t i = 1; i < frameEnd; ++i) {
        if (!(*steps[i - 1] == frames_[i].step)) {
            return false;
        }
    }
    return true;
}

}  // namespace

BindingResult readYaml(std::string_view text, uint64_t aliasNodeBudget) {
    YamlReader reader(aliasNodeBudget);
    return reader.read(text);
}

}  // namespace Tarvik
