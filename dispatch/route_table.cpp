#include "dispatch/route_table.h"

#include <algorithm>

#include "dispatch/function_handler.h"

namespace Tarvik {

namespace {

constexpr std::string_view kMethodTexts[] = {"",      "DELETE", "GET", "HEAD", "OPTIONS",
                                             "PATCH", "POST",   "PUT", ""};

char upperAscii(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isPatternSpecial(char c) noexcept {
    return std::string_view("^$.*+?()[]|\\").find(c) != std::string_view::npos;
}

constexpr std::string_view kSegmentCapture = "([^/]*)";
constexpr std::string_view kRestCapture = "(.*)";

// The path the matcher sees: the request path up to its first "?".
std::string_view matchedPath(std::string_view path) noexcept {
    // Without a "?" find returns npos, and substr then keeps the whole path.
    return path.substr(0, path.find('?'));
}

}  // namespace

std::string_view requestMethodText(uint32_t code) noexcept {
    return code < std::size(kMethodTexts) ? kMethodTexts[code] : std::string_view();
}

uint32_t hostMethodCode(uint32_t code) noexcept {
    return code >= 1 && code <= 8 ? code : 0;
}

// Builds "Method/path" first, then drops separators and raises the letter after each. "POST" with
// /a-b/{+rest} becomes "Post//a-b/{+rest}" and then PostABByRest.
std::string functionNameFor(std::string_view methodText, std::string_view path) {
    std::string working;
    working.reserve(methodText.size() + 1 + path.size());
    if (!methodText.empty()) {
        working += methodText.front();
        for (char c : methodText.substr(1)) {
            working += lowerAscii(c);
        }
        working += '/';
    }
    working.append(path);

    std::string name;
    name.reserve(working.size() + 8);
    bool capitalise = true;
    for (char c : working) {
        switch (c) {
            case '!':
            case '+':
            case '-':
            case '.':
            case '/':
            case '_':
                capitalise = true;
                break;
            case '{':
                name += "By";
                capitalise = true;
                break;
            case '}':
                break;
            default:
                // Only the first letter of a word is raised; the rest keep their case, so /userIds
                // gives UserIds.
                name += capitalise ? upperAscii(c) : c;
                capitalise = false;
                break;
        }
    }
    return name;
}

std::string_view normaliseRoutePath(std::string_view path) noexcept {
    // The size test keeps the root path "/" from becoming empty, which setPath would treat as no
    // path at all.
    if (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

PathPattern pathTemplatePattern(std::string_view tmpl) {
    enum class State : uint8_t { Outside, Segment, Rest, Fragment };
    PathPattern out;
    out.pattern.reserve(tmpl.size() + 16);
    State state = State::Outside;
    std::string name;
    for (char c : tmpl) {
        if (state == State::Outside) {
            if (c == '{') {
                state = State::Segment;
                name.clear();
            } else {
                if (isPatternSpecial(c)) {
                    out.pattern += '\\';
                }
                out.pattern += c;
            }
            continue;
        }
        if (c == '}') {
            PlaceholderKind kind = PlaceholderKind::Segment;
            if (state == State::Rest) {
                out.pattern += kRestCapture;
                kind = PlaceholderKind::Rest;
            } else if (state == State::Fragment) {
                out.pattern += '#';
                out.pattern += kRestCapture;
                kind = PlaceholderKind::Fragment;
            } else {
                out.pattern += kSegmentCapture;
            }
            out.placeholders.push_back({std::move(name), kind});
            name.clear();
            state = State::Outside;
        } else if (name.empty() && state == State::Segment && c == '+') {
            state = State::Rest;
        } else if (name.empty() && state == State::Segment && c == '#') {
            state = State::Fragment;
        } else {
            name += c;
        }
    }
    // An unclosed placeholder adds no capture; its characters are simply dropped.
    return out;
}

PathTemplate::PathTemplate(std::string_view text) : text_(text) {
    if (text_.find('{') == std::string::npos) {
        return;
    }
    pattern_ = pathTemplatePattern(text_);
    // Read back from the pattern text, so that what is matched is what the pattern says: an
    // unescaped "(" opens one of the two captures, anything else is a literal character.
    std::string* literal = &head_;
    const std::string_view pattern = pattern_.pattern;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool segment = pattern.substr(i).starts_with(kSegmentCapture);
        if (segment || pattern.substr(i).starts_with(kRestCapture)) {
            pieces_.push_back({segment, {}});
            literal = &pieces_.back().tail;
            i += (segment ? kSegmentCapture : kRestCapture).size() - 1;
        } else {
            if (pattern[i] == '\\' && i + 1 < pattern.size()) {
                ++i;
            }
            *literal += pattern[i];
        }
    }
    compiled_ = true;
}

bool PathTemplate::match(std::string_view path, std::span<std::string_view> groups) const {
    if (!compiled_ || !path.starts_with(head_)) {
        return false;
    }
    const std::size_t count = pieces_.size();
    if (count == 0) {
        return path.size() == head_.size();
    }

    // Per capture: where it starts; the next end to try (exclusive, counting down); the lowest
    // end ever tried, every end from there up to the reach having failed; the last reach found.
    struct Level {
        std::size_t start = 0;
        std::size_t next = 0;
        std::size_t floor = 0;
        std::size_t reachFrom = 0;
        std::size_t reach = 0;
    };
    // A capture's starts arrive in strictly falling order (each comes from a lower end of the
    // capture before it), so a start inside a run already scanned needs only the part below.
    Level inlineLevels[8];
    std::vector<Level> heapLevels;
    std::span<Level> levels(inlineLevels);
    if (count > std::size(inlineLevels)) {
        heapLevels.resize(count);
        levels = heapLevels;
    }
    const std::size_t none = path.size() + 1;
    for (std::size_t k = 0; k < count; ++k) {
        levels[k].floor = none;
        levels[k].reachFrom = none;
    }

    // The furthest end of capture k from its start; the scan stops where the last one began.
    auto reachOf = [&](std::size_t k) {
        Level& level = levels[k];
        const bool segment = pieces_[k].segment;
        const std::size_t limit = level.reachFrom < none && level.start <= level.reachFrom
                                      ? level.reachFrom
                                      : path.size();
        std::size_t i = level.start;
        while (i < limit && !(segment ? path[i] == '/' : path[i] == '\n' || path[i] == '\r')) {
            ++i;
        }
        level.reach = i == limit && limit == level.reachFrom ? level.reach : i;
        level.reachFrom = level.start;
        return level.reach;
    };

    std::size_t k = 0;
    levels[0].start = head_.size();
    bool entering = true;
    for (;;) {
        Level& level = levels[k];
        const std::string& tail = pieces_[k].tail;
        if (entering) {
            const std::size_t reach = reachOf(k);
            if (k + 1 == count) {
                // The last capture has one end left: where its tail finishes the path.
                if (path.size() - level.start >= tail.size()) {
                    const std::size_t end = path.size() - tail.size();
                    if (end <= reach && path.substr(end) == tail) {
                        for (std::size_t g = 0; g < count && g < groups.size(); ++g) {
                            const std::size_t stop =
                                g + 1 < count ? levels[g + 1].start - pieces_[g].tail.size() : end;
                            groups[g] = path.substr(levels[g].start, stop - levels[g].start);
                        }
                        return true;
                    }
                }
                if (k == 0) {
                    return false;
                }
                --k;
                entering = false;
                continue;
            }
            level.next = std::min(reach + 1, level.floor);
        }
        bool descended = false;
        while (level.next > level.start) {
            const std::size_t end = --level.next;
            level.floor = end;
            if (path.substr(end).starts_with(tail)) {
                levels[k + 1].start = end + tail.size();
                ++k;
                entering = true;
                descended = true;
                break;
            }
        }
        if (descended) {
            continue;
        }
        if (k == 0) {
            return false;
        }
        --k;
        entering = false;
    }
}

// Defined here, where FunctionHandler is a complete type, because the unique_ptr member needs that
// to destroy it.
RouteRecord::RouteRecord() = default;
RouteRecord::~RouteRecord() = default;

void RouteRecord::setPath(std::string_view declared) {
    path = PathTemplate(normaliseRoutePath(declared));
    // The copy shares the compiled regex through its shared_ptr, so nothing is compiled twice.
    matchTemplate =
        path.text().empty() && function != nullptr ? PathTemplate(function->name) : path;
}

void RouteRecord::setMethod(uint32_t code) {
    method = code;
    // A custom name must therefore be assigned after setMethod(8), not before.
    customMethod.clear();
}

RouteRecord* RouteTable::find(const FunctionRecord* function) const {
    std::lock_guard guard(mutex_);
    auto found = routes_.find(function);
    // The pointer stays usable after the lock is released: records are held by unique_ptr and the
    // table never removes one.
    return found == routes_.end() ? nullptr : found->second.get();
}

std::pair<RouteRecord*, bool> RouteTable::insert(const FunctionRecord* function,
                                                 std::unique_ptr<RouteRecord> route) {
    std::lock_guard guard(mutex_);
    // try_emplace leaves an existing entry alone; the rejected route is then destroyed with the
    // parameter.
    auto [entry, added] = routes_.try_emplace(function, std::move(route));
    if (added) {
        // The map sorts by function address, so declaration order has to be kept separately.
        order_.emplace_back(function, entry->second.get());
    }
    return {entry->second.get(), !added};
}

std::vector<std::pair<const FunctionRecord*, const RouteRecord*>> RouteTable::snapshot() const {
    std::lock_guard guard(mutex_);
    return order_;
}

bool matchRoute(const RouteRecord& route, uint32_t method, std::string_view customMethod,
                std::string_view path, TextMap& captures) {
    captures.clear();
    if (route.method != 0 &&
        (route.method != method || route.customMethod != (method == 8 ? customMethod : ""))) {
        return false;
    }
    const std::string_view target = matchedPath(path);
    const PathTemplate& tmpl = route.matchTemplate;
    if (tmpl.isPlain()) {
        return target == tmpl.text();
    }
    const std::vector<Placeholder>& placeholders = tmpl.placeholders();
    std::string_view inlineGroups[8];
    std::vector<std::string_view> heapGroups;
    std::span<std::string_view> groups(inlineGroups, std::min(placeholders.size(), std::size_t{8}));
    if (placeholders.size() > std::size(inlineGroups)) {
        heapGroups.resize(placeholders.size());
        groups = heapGroups;
    }
    if (!tmpl.match(target, groups)) {
        return false;
    }
    for (std::size_t k = 0; k < placeholders.size(); ++k) {
        captures.insert_or_assign(placeholders[k].name, percentDecode(groups[k]));
    }
    return true;
}

// Shorter captures mean more of the path was matched literally. For /items/42, /items/{id}
// captures 2 bytes and /{+rest} captures 8, so the first wins in either order.
bool matchRoutes(RouteMatch& match, std::span<const RouteRecord* const> candidates) {
    match.function = nullptr;
    match.route = nullptr;
    match.captures.clear();
    std::size_t bestLength = 0;
    TextMap captures;
    for (const RouteRecord* candidate : candidates) {
        if (candidate == nullptr ||
            !matchRoute(*candidate, match.method, match.customMethod, match.path, captures)) {
            continue;
        }
        std::size_t length = 0;
        for (const auto& [name, value] : captures) {
            length += value.size();
        }
        // The strict comparison leaves a tie with the earlier candidate.
        if (match.route == nullptr || length < bestLength) {
            match.route = candidate;
            match.function = candidate->function;
            match.captures = std::move(captures);
            captures.clear();
            bestLength = length;
        }
        // A match without captures has length 0, which no later candidate can undercut.
        if (match.route != nullptr && match.captures.empty()) {
            break;
        }
    }
    return match.route != nullptr;
}

}  // namespace Tarvik
