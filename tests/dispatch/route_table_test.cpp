// Function naming, template patterns, route matching and the choice among candidates.
#include "dispatch/route_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

// The name is built from capitalised words: the method with its tail in lower case, then the path
// cut at its separators. A placeholder contributes "By" and its name, without a leading "+". So
// GET /items/{id}/tags gives Get, Items, ById, Tags. Non-ASCII letters do not cut a word, and an
// empty method adds nothing.
TEST(FunctionNaming, MethodAndPathGiveTheName) {
    struct Case {
        const char* method;
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"GET", "/qor-queue-eligibility/v3/eligibility", "GetQorQueueEligibilityV3Eligibility"},
        {"POST", "/qor-queue-eligibility/v1/eligibility", "PostQorQueueEligibilityV1Eligibility"},
        {"GET", "/qor-queue-eligibility/v1/initial-configuration-complete",
         "GetQorQueueEligibilityV1InitialConfigurationComplete"},
        {"GET", "/items/{id}/tags", "GetItemsByIdTags"},
        {"DELETE", "/a", "DeleteA"},
        {"OPTIONS", "/a", "OptionsA"},
        {"", "/a_b", "AB"},
        {"", "/x/{+rest}", "XByRest"},
        {"GET", "/a!b.c+d", "GetABCD"},
        {"", "", ""},
        {"PATCH", "/{}", "PatchBy"},
        {"GET", "/héllo", "GetHéllo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(functionNameFor(c.method, c.path), c.name);
    }
}

// Code 8 stands for a custom method, whose text is kept apart from the code; it therefore has no
// text here yet survives hostMethodCode. Code 9 is out of range and falls back to 0, which a route
// treats as any method.
TEST(FunctionNaming, MethodTextsAndTrailingSlash) {
    EXPECT_EQ(requestMethodText(0), "");
    EXPECT_EQ(requestMethodText(1), "DELETE");
    EXPECT_EQ(requestMethodText(7), "PUT");
    EXPECT_EQ(requestMethodText(8), "");
    EXPECT_EQ(requestMethodText(9), "");
    EXPECT_EQ(hostMethodCode(8), 8u);
    EXPECT_EQ(hostMethodCode(9), 0u);

    // At most one trailing slash goes: "/a/b//" keeps one, and a lone "/" is not reduced to an
    // empty path.
    EXPECT_EQ(normaliseRoutePath("/a/b/"), "/a/b");
    EXPECT_EQ(normaliseRoutePath("/a/b//"), "/a/b/");
    EXPECT_EQ(normaliseRoutePath("/"), "/");
    EXPECT_EQ(normaliseRoutePath(""), "");
    // Both spellings must give one name, or the same route could be declared under two functions.
    EXPECT_EQ(functionNameFor("GET", "/a/b/"), functionNameFor("GET", "/a/b"));
}

TEST(PathPatterns, TemplatesBecomeEscapedPatterns) {
    struct Case {
        const char* tmpl;
        const char* pattern;
        // Listed in the order of the capture groups in the pattern, with repeated names kept, so
        // that position i names group i + 1.
        std::vector<std::pair<std::string, PlaceholderKind>> placeholders;
    };
    // A segment group stops at "/" but may be empty, while the rest and fragment groups take
    // anything; the fragment also puts a literal "#" before its group. Characters with a meaning
    // in regular expressions are escaped when they stand in the literal text, so "." in a template
    // matches a dot and nothing else.
    const std::vector<Case> cases = {
        {"/items/{id}/files/{+rest}",
         "/items/([^/]*)/files/(.*)",
         {{"id", PlaceholderKind::Segment}, {"rest", PlaceholderKind::Rest}}},
        {"/a.b/{x}", "/a\\.b/([^/]*)", {{"x", PlaceholderKind::Segment}}},
        {"/p{#frag}", "/p#(.*)", {{"frag", PlaceholderKind::Fragment}}},
        {"/^$*+?()[]|\\{x}",
         "/\\^\\$\\*\\+\\?\\(\\)\\[\\]\\|\\\\([^/]*)",
         {{"x", PlaceholderKind::Segment}}},
        // "+" and "#" switch the kind only as the first character of the name.
        {"/{a+b}", "/([^/]*)", {{"a+b", PlaceholderKind::Segment}}},
        {"/{}", "/([^/]*)", {{"", PlaceholderKind::Segment}}},
        {"/{x}/{x}",
         "/([^/]*)/([^/]*)",
         {{"x", PlaceholderKind::Segment}, {"x", PlaceholderKind::Segment}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        const PathPattern pattern = pathTemplatePattern(c.tmpl);
        EXPECT_EQ(pattern.pattern, c.pattern);
        // Fatal on purpose: the loop below indexes the actual list by the expected count and would
        // read past its end if the list were shorter.
        ASSERT_EQ(pattern.placeholders.size(), c.placeholders.size());
        for (std::size_t i = 0; i < c.placeholders.size(); ++i) {
            EXPECT_EQ(pattern.placeholders[i].name, c.placeholders[i].first);
            EXPECT_EQ(pattern.placeholders[i].kind, c.placeholders[i].second);
        }
    }
    EXPECT_TRUE(PathTemplate("/plain/path").isPlain());
    EXPECT_FALSE(PathTemplate("/x/{id}").isPlain());
}

// Builds a route with no function attached; tests that look at the chosen function set it
// themselves. The default method 0 accepts any request method.
std::unique_ptr<RouteRecord> makeRoute(const char* path, uint32_t method = 0,
                                       const char* custom = "") {
    auto route = std::make_unique<RouteRecord>();
    route->setPath(path);
    route->setMethod(method);
    route->customMethod = custom;
    return route;
}

TEST(RouteMatching, PathsMethodsAndCaptures) {
    struct Case {
        const char* tmpl;
        uint32_t routeMethod;
        const char* routeCustom;
        uint32_t method;
        const char* custom;
        const char* path;
        bool matches;
        TextMap captures;
    };
    // Captures are decoded after the path is split, so an encoded slash stays inside its segment:
    // /x/a+b%2Fc gives id "a b/c", whereas /x/a/b does not match. The query is cut off before
    // matching, for plain paths as well. When a name occurs twice the later value wins, and both
    // paths and custom methods compare with regard to case.
    const std::vector<Case> cases = {
        {"/a.b/{x}", 2, "", 2, "", "/a.b/1%202", true, {{"x", "1 2"}}},
        {"/a.b/{x}", 2, "", 2, "", "/aXb/1", false, {}},
        {"/f/{+p}", 0, "", 2, "", "/f/a/b", true, {{"p", "a/b"}}},
        {"/x/{id}", 0, "", 2, "", "/x/a/b", false, {}},
        {"/x/{id}", 0, "", 2, "", "/x/", true, {{"id", ""}}},
        {"/x/{id}", 0, "", 2, "", "/x/a+b%2Fc", true, {{"id", "a b/c"}}},
        {"/x/{a}/{a}", 0, "", 2, "", "/x/1/2", true, {{"a", "2"}}},
        {"/x/{id}", 0, "", 2, "", "/x/7?id=1", true, {{"id", "7"}}},
        {"/plain", 2, "", 2, "", "/plain", true, {}},
        {"/plain", 2, "", 2, "", "/plain?x=1", true, {}},
        {"/plain", 2, "", 2, "", "/Plain", false, {}},
        {"/plain", 2, "", 6, "", "/plain", false, {}},
        {"/plain", 0, "", 8, "PURGE", "/plain", true, {}},
        {"/plain", 8, "PURGE", 8, "purge", "/plain", false, {}},
        {"/plain", 8, "PURGE", 8, "PURGE", "/plain", true, {}},
        {"/p{#f}", 0, "", 2, "", "/p#a/b", true, {{"f", "a/b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tmpl) + " against " + c.path);
        auto route = makeRoute(c.tmpl, c.routeMethod, c.routeCustom);
        // The leftover entry shows that a match replaces the map rather than adding to it. After a
        // failed match the contents are not checked.
        TextMap captures{{"stale", "1"}};
        EXPECT_EQ(matchRoute(*route, c.method, c.custom, c.path, captures), c.matches);
        if (c.matches) {
            EXPECT_EQ(captures, c.captures);
        }
    }
}

// With no path of its own, a route is compared with its function's name, so the function pointer
// has to be set before matching. An empty request path is no wildcard and does not match.
TEST(RouteMatching, AnEmptyPathMatchesTheFunctionName) {
    FunctionRecord function;
    function.name = "GetThing";
    RouteRecord route;
    route.function = &function;
    route.setPath("");
    TextMap captures;
    EXPECT_TRUE(matchRoute(route, 2, "", "GetThing", captures));
    EXPECT_FALSE(matchRoute(route, 2, "", "", captures));
}

// Both templates capture "abc" from /x/abc, three characters each, so the tie goes to whichever
// stands first in the array. The plain route captures nothing and wins even from the middle.
TEST(RouteMatching, TheShortestCapturesWinAndTiesKeepTheFirst) {
    FunctionRecord first;
    FunctionRecord second;
    FunctionRecord third;
    auto segment = makeRoute("/x/{id}");
    auto rest = makeRoute("/x/{+rest}");
    auto plain = makeRoute("/x/abc");
    segment->function = &first;
    rest->function = &second;
    plain->function = &third;

    // The object is both input and output: method and path are read, while route, function and
    // captures are written. It is reused below, so a later call has to clear what an earlier one
    // left, including the pointers when nothing matches.
    RouteMatch match;
    match.method = 2;
    match.path = "/x/abc";
    const RouteRecord* tie[] = {segment.get(), rest.get()};
    ASSERT_TRUE(matchRoutes(match, tie));
    EXPECT_EQ(match.route, segment.get());
    EXPECT_EQ(match.function, &first);
    EXPECT_EQ(match.captures, (TextMap{{"id", "abc"}}));

    const RouteRecord* shorter[] = {rest.get(), plain.get(), segment.get()};
    ASSERT_TRUE(matchRoutes(match, shorter));
    EXPECT_EQ(match.route, plain.get());
    EXPECT_TRUE(match.captures.empty());

    match.path = "/y";
    EXPECT_FALSE(matchRoutes(match, shorter));
    EXPECT_EQ(match.route, nullptr);
    EXPECT_EQ(match.function, nullptr);
}

// The matcher against std::regex (ECMAScript, whole-string match) on the same patterns: the
// listed paths, then fixed-seed random ones built from pieces of the template itself, line
// terminators, slashes, escapes and query strings.
TEST(RouteMatching, TheMatcherAgreesWithEcmaScriptRegularExpressions) {
    const std::vector<std::string> templates = {
        "/items/{id}/files/{+rest}",
        "/a.b/{x}",
        "/f/{+p}",
        "/x/{id}",
        "/p{#f}",
        "/{+a}/{+b}",
        "/{+a}/{+b}/{+c}.json",
        "/{+a}{+b}",
        "{x}",
        "{+x}/",
        "/{a}{b}/{+c}/{d}",
        "/m(){x}[]*+?|^$\\.{+y}",
        "/q}/{x}?{#f}",
        "/p{#f}/{+r}#{#g}",
        "/unclosed/{x",
    };
    const std::vector<std::string> listed = {
        "",
        "/",
        "//",
        "/items/1/files/a/b",
        "/items//files/",
        "/a.b/1",
        "/aXb/1",
        "/a.b/",
        "/f/a/b",
        "/f/\n",
        "/f/a\rb",
        "/x/a\nb",
        "/x/a\r",
        "/x/a/b",
        "/x/%2F?id=1",
        "/p#a/b",
        "/p#",
        "/p#a#b",
        "/a/b/c/d.json",
        "/a\n/b.json",
        "/m()",
        "/m()1[]*+?|^$\\.z/w",
        "/q}/1?#f",
        "/p#x/y#z",
        "/unclosed/{x",
        "/unclosed/",
        "x",
        "/x/\n/y",
    };
    const std::vector<std::string> noise = {"/",    "a", "bc", "\n", "\r", "%20", "%2F",
                                            "?q=1", "#", ".",  "(",  "\\", "}",   ""};
    std::mt19937 random(25);
    for (const std::string& text : templates) {
        const PathTemplate tmpl(text);
        ASSERT_FALSE(tmpl.isPlain());
        const std::regex regex(tmpl.pattern(), std::regex::ECMAScript);
        // The template's literal runs with noise in place of each placeholder, now and then a
        // run left out or noise put in, so that random paths match often and nearly match.
        std::vector<std::string> runs(1);
        for (char c : text) {
            if (c == (runs.size() % 2 == 1 ? '{' : '}')) {
                runs.emplace_back();
            } else {
                runs.back() += c;
            }
        }
        std::vector<std::string> paths = listed;
        for (int i = 0; i < 400; ++i) {
            std::string path;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                if (random() % 8 != 0) {
                    path += r % 2 == 0 ? runs[r] : runs[r].starts_with('#') ? "#" : "";
                }
                for (int t = static_cast<int>(random() % 4); t > 0; --t) {
                    path += noise[random() % noise.size()];
                }
            }
            paths.push_back(std::move(path));
        }
        int matched = 0;
        for (const std::string& path : paths) {
            SCOPED_TRACE(testing::PrintToString(text) + " against " + testing::PrintToString(path));
            std::smatch expected;
            const bool expectedMatch = std::regex_match(path, expected, regex);
            std::vector<std::string_view> groups(tmpl.placeholders().size());
            ASSERT_EQ(tmpl.match(path, groups), expectedMatch);
            if (!expectedMatch) {
                continue;
            }
            ++matched;
            ASSERT_EQ(expected.size(), groups.size() + 1);
            for (std::size_t g = 0; g < groups.size(); ++g) {
                EXPECT_EQ(groups[g], expected[g + 1].str()) << "group " << g;
                EXPECT_EQ(groups[g].data(), path.data() + expected.position(g + 1));
            }
        }
        EXPECT_GT(matched, 10) << text;
    }
}

// Inputs that make a backtracking engine explode or recurse once per character: many rest
// captures that must all give back, and a megabyte path.
TEST(RouteMatching, HostilePathsStayCheap) {
    const PathTemplate many("/{+a}/{+b}/{+c}/{+d}/{+e}/{+f}/{+g}/{+h}/{+i}/{+j}!");
    std::vector<std::string_view> groups(many.placeholders().size());
    const std::string slashes(20000, '/');
    EXPECT_FALSE(many.match(slashes, groups));
    EXPECT_TRUE(many.match(slashes + "!", groups));
    EXPECT_EQ(groups.back(), "");
    EXPECT_EQ(groups.front().size(), slashes.size() - 10);

    const PathTemplate rest("/f/{+p}/{x}");
    groups.assign(2, {});
    std::string big = "/f/" + std::string(1 << 20, 'a') + "/b";
    EXPECT_TRUE(rest.match(big, groups));
    EXPECT_EQ(groups[0].size(), std::size_t{1} << 20);
    EXPECT_EQ(groups[1], "b");
    big += "\n/";
    EXPECT_FALSE(rest.match(big, groups));
}

// The function pointer is the key. Inserting it again returns the record already held with the
// flag set, and the new route is dropped, so "/b" stays. The snapshot follows insertion order, b
// before a, not the order of names or addresses.
TEST(RouteTableTest, OneRoutePerFunctionInDeclarationOrder) {
    RouteTable table;
    FunctionRecord a;
    FunctionRecord b;
    auto [first, existed] = table.insert(&b, makeRoute("/b"));
    EXPECT_FALSE(existed);
    table.insert(&a, makeRoute("/a"));
    auto [again, existedAgain] = table.insert(&b, makeRoute("/other"));
    EXPECT_TRUE(existedAgain);
    EXPECT_EQ(again, first);
    EXPECT_EQ(table.find(&b)->path.text(), "/b");
    EXPECT_EQ(table.find(nullptr), nullptr);
    const auto snapshot = table.snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].first, &b);
    EXPECT_EQ(snapshot[1].first, &a);
}

}  // namespace
}  // namespace Tarvik
