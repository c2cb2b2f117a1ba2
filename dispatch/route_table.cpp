/*
 * Turns declared route templates into regular expressions and picks the route that answers a
 * request. RouteRecord::setPath normalises and compiles a path when it is declared, RouteTable
 * stores the records under its mutex, and matchRoutes tries candidates through matchRoute,
 * weighing them by the length of their decoded captures. A record's function has to be set before
 * setPath, which falls back to the function's name when the path is empty.
 */
#include "dispatch/route_table.h"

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
    // Text outside braces is copied with escapes; a "+" or "#" changes the kind only as the first
    // character after "{", so {a+b} is a segment named "a+b". For example, /v1.0/{id} becomes
    // /v1\.0/([^/]*).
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
                out.pattern += "(.*)";
                kind = PlaceholderKind::Rest;
            } else if (state == State::Fragment) {
                out.pattern += "#(.*)";
                kind = PlaceholderKind::Fragment;
            } else {
                out.pattern += "([^/]*)";
            }
            // Each kind adds exactly one capture group and literal parentheses are escaped, so
            // placeholder k always belongs to group k + 1. matchRoute relies on this pairing.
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
    // Leaving regex_ null is what marks the template as plain for isPlain and matchRoute.
    if (text_.find('{') == std::string::npos) {
        return;
    }
    pattern_ = pathTemplatePattern(text_);
    // Compiled here, once per route; a pattern the engine refuses (it cannot come from a
    // template, every special character being escaped) leaves a pattern that matches nothing.
    try {
        regex_ = std::make_shared<const std::regex>(pattern_.pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        regex_ = std::make_shared<const std::regex>("(?!)", std::regex::ECMAScript);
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
    // Method 0 on the route accepts every request method. Otherwise the codes must agree, and the
    // custom name is compared with the request's only for method 8, with "" for the rest.
    if (route.method != 0 &&
        (route.method != method || route.customMethod != (method == 8 ? customMethod : ""))) {
        return false;
    }
    const std::string_view target = matchedPath(path);
    const PathTemplate& tmpl = route.matchTemplate;
    if (tmpl.isPlain()) {
        return target == tmpl.text();
    }
    // A match object of the call's own: one kept per thread would outlive the module (and a
    // library unloaded before its threads end).
    std::cmatch groups;
    if (!std::regex_match(target.data(), target.data() + target.size(), groups, *tmpl.regex())) {
        return false;
    }
    const std::vector<Placeholder>& placeholders = tmpl.placeholders();
    for (std::size_t k = 0; k < placeholders.size() && k + 1 < groups.size(); ++k) {
        const auto& group = groups[k + 1];
        // Decoding comes after matching, so an encoded slash in a%2Fb does not split the segment
        // that {id} captures.
        captures.insert_or_assign(
            placeholders[k].name,
            percentDecode(std::string_view(group.first, static_cast<std::size_t>(group.length()))));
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
