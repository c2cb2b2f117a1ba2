/*
 * Checks two string rules behind resource events: how a URI is cut down to the event name a module
 * subscribes to, and how a watch pattern is matched against a full path.
 */
#include <gtest/gtest.h>

#include "runtime/module.h"

namespace Tarvik::Testing {
namespace {

TEST(EventNameForUri, KeepsFourEntriesOrSixForPlatformConfiguration) {
    struct Case {
        const char* uri;
        const char* name;
    };
    // The OnJsonApiEvent prefix counts as an entry, so three path segments remain and "/7" is
    // dropped; platform configuration keeps five, which drops "C". Empty segments are skipped.
    const Case cases[] = {
        {"/qor-game-queues/v1/queues", "OnJsonApiEvent_qor-game-queues_v1_queues"},
        {"/qor-summoner/v1/summoners/7", "OnJsonApiEvent_qor-summoner_v1_summoners"},
        {"/qor-platform-config/v1/namespaces/MoxLobby",
         "OnJsonApiEvent_qor-platform-config_v1_namespaces_MoxLobby"},
        {"/qor-platform-config/v1/namespaces/A/B/C",
         "OnJsonApiEvent_qor-platform-config_v1_namespaces_A_B"},
        {"", "OnJsonApiEvent"},
        {"//a///b/", "OnJsonApiEvent_a_b"},
        {"qor-login/v1/session", "OnJsonApiEvent_qor-login_v1_session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(EventNameForUri(c.uri), c.name);
    }
}

TEST(UriPattern, StarTakesOneSegment) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"/a/*", "/a/b", true},     {"/a/*", "/a/", false},      {"/a/*", "/a/b/c", false},
        {"/a/*/c", "/a/b/c", true}, {"/a/*/c", "/a/bb/c", true}, {"/a/*/c", "/a/b/d", false},
        {"/a/*", "/a/bcd", true},   {"/a/b", "/a/b", true},      {"/a/b", "/a/bc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        EXPECT_EQ(uriPatternMatches(c.pattern, c.path), c.matches);
    }
}

}  // namespace
}  // namespace Tarvik::Testing
