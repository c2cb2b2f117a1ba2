// route_table.h — routes of a module's functions and the matching of request paths.
//
// Defines: RequestMethod and its texts, functionNameFor (the published name
// of a method and path), normaliseRoutePath, PathTemplate (a declared path with its compiled
// pattern), RouteRecord, RouteTable (function -> route, under its own mutex), RouteMatch and
// matchRoute / matchRoutes.
//
// A template such as /items/{id}/files/{+rest} becomes the ECMAScript pattern
// /items/([^/]*)/files/(.*) once, when the path is set; {name} takes one segment, {+name} the
// rest of the path and {#name} a fragment after "#". A template without "{" is compared byte
// for byte. The pattern is matched by a matcher of its own over the literal runs between the
// captures, with ECMAScript's result for those constructs: std::regex would bring the whole
// locale machinery into the library for them. Routes are declared while the module registers and
// never change afterwards, so a matcher reads a route it looked up without the lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/type_registry.h"
#include "dispatch/arguments.h"

namespace Tarvik {

class FunctionHandler;

enum class RequestMethod : uint32_t {
    Any = 0,      //!< ""
    Delete = 1,   //!< "DELETE"
    Get = 2,      //!< "GET"
    Head = 3,     //!< "HEAD"
    Options = 4,  //!< "OPTIONS"
    Patch = 5,    //!< "PATCH"
    Post = 6,     //!< "POST"
    Put = 7,      //!< "PUT"
    Custom = 8,   //!< named by a separate custom method text
};

// The text of a code: "" for 0, 8 and anything outside 1..7.
std::string_view requestMethodText(uint32_t code) noexcept;
// The code as the host sees it: 1..8 kept, anything else 0.
uint32_t hostMethodCode(uint32_t code) noexcept;

// The published name: "GET" and /items/{id}/tags give GetItemsByIdTags.
std::string functionNameFor(std::string_view methodText, std::string_view path);
// One trailing "/" removed from a path longer than one character.
std::string_view normaliseRoutePath(std::string_view path) noexcept;

enum class PlaceholderKind : uint8_t {
    Segment = 0,   //!< {name}: ([^/]*)
    Rest = 1,      //!< {+name}: (.*)
    Fragment = 2,  //!< {#name}: #(.*)
};

struct Placeholder {
    std::string name;
    PlaceholderKind kind = PlaceholderKind::Segment;
};

// The ECMAScript pattern of a template and its placeholders in capture order. Plain characters
// that the grammar treats specially are escaped; no anchors are added (the whole path must
// match).
struct PathPattern {
    std::string pattern;
    std::vector<Placeholder> placeholders;
};
PathPattern pathTemplatePattern(std::string_view tmpl);

// A declared path and, when it holds "{", its compiled pattern.
class PathTemplate {
public:
    PathTemplate() = default;
    explicit PathTemplate(std::string_view text);

    const std::string& text() const noexcept { return text_; }
    bool isPlain() const noexcept { return !compiled_; }
    const std::string& pattern() const noexcept { return pattern_.pattern; }
    const std::vector<Placeholder>& placeholders() const noexcept { return pattern_.placeholders; }

    // Whether the pattern matches the whole of path; on success groups (one per placeholder,
    // sized by the caller) hold the raw captured texts, views into path. Greedy captures
    // backtrack in ECMAScript's order ("." stops at "\n" and "\r", "[^/]" only at "/"); a
    // failed capture start is never retried, so the work stays linear in the path's length for
    // a given template, on a stack that does not grow with it. False for a plain path.
    bool match(std::string_view path, std::span<std::string_view> groups) const;

private:
    // One capture and the literal run that follows it.
    struct Piece {
        bool segment = false;  //!< ([^/]*) rather than (.*)
        std::string tail;
    };

    std::string text_;
    PathPattern pattern_;
    bool compiled_ = false;
    std::string head_;  //!< the literal run before the first capture
    std::vector<Piece> pieces_;
};

// The binding of one function to a method and a path.
struct RouteRecord {
    RouteRecord();
    ~RouteRecord();
    RouteRecord(const RouteRecord&) = delete;
    RouteRecord& operator=(const RouteRecord&) = delete;

    // Sets the declared path (normalised) and compiles its pattern; an empty path is matched
    // with the function's name as its template.
    void setPath(std::string_view path);
    // Sets the method and clears the custom method name.
    void setMethod(uint32_t code);

    const FunctionRecord* function = nullptr;
    std::unique_ptr<FunctionHandler> handler;
    PathTemplate path;
    // The template actually matched: path, or the function's name when path is empty.
    PathTemplate matchTemplate;
    uint32_t method = 0;
    std::string customMethod;  //!< used when method is 8
    uint8_t flag = 0;
    std::vector<std::vector<std::string>> stringLists;
    std::vector<ArgumentLocation> locations;  //!< one per argument
};

// Routes by function, guarded by a mutex of their own.
class RouteTable {
public:
    // The route of function, or null.
    RouteRecord* find(const FunctionRecord* function) const;
    // Enters a route for function unless it has one; returns the route and whether it existed.
    std::pair<RouteRecord*, bool> insert(const FunctionRecord* function,
                                         std::unique_ptr<RouteRecord> route);
    // The (function, route) pairs in declaration order.
    std::vector<std::pair<const FunctionRecord*, const RouteRecord*>> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::map<const FunctionRecord*, std::unique_ptr<RouteRecord>> routes_;
    std::vector<std::pair<const FunctionRecord*, const RouteRecord*>> order_;
};

// The state of matching one request.
struct RouteMatch {
    uint32_t method = 0;
    std::string_view customMethod;
    std::string_view path;  //!< as received; a query string after "?" is not matched
    const FunctionRecord* function = nullptr;
    const RouteRecord* route = nullptr;
    // Placeholder name to decoded text; a later placeholder of the same name replaces the
    // value.
    TextMap captures;
};

// Whether route accepts the match's method and path; on success the captures are written into
// captures (cleared first). The request path is matched up to its first "?": a plain route
// then answers paths that carry a query string, and the last placeholder never takes it in.
// A plain route is compared without touching the heap. A pattern route of up to eight
// placeholders costs one map node per capture (captures of up to 15 bytes need nothing more);
// more placeholders add two allocations for the matcher's state.
bool matchRoute(const RouteRecord& route, uint32_t method, std::string_view customMethod,
                std::string_view path, TextMap& captures);

// Chooses among candidates: the first match, replaced by a later one only when its decoded
// captures are shorter in total; stops at a match without captures.
bool matchRoutes(RouteMatch& match, std::span<const RouteRecord* const> candidates);

}  // namespace Tarvik
