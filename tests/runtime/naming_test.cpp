/*
 * Table-driven checks of text built from versions and names: how an ApiVersion prints on its own,
 * through formatText and into a fixed buffer, which plugin and core versions fit together, and
 * what full name and type-name prefix a short name gives. Each loop puts its row's input into a
 * SCOPED_TRACE, so a failing row identifies itself. The full-name cases run on a fixture with a
 * recording log target, because an unknown type is also expected to write an error entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/format.h"
#include "runtime/api_version.h"
#include "runtime/plugin_name.h"
#include "tests/diagnostics/log_test_support.h"

namespace Tarvik::Testing {
namespace {

TEST(ApiVersionText, NumbersThenPrereleaseThenBuild) {
    struct Case {
        ApiVersion version;
        const char* text;
    };
    // The prerelease follows a "-" and the build a "+", and an empty one is left out together with
    // its sign. The last row has a build without a prerelease, and a patch of 4294967295, which
    // would print as -1 if it were treated as a signed 32-bit number.
    const Case cases[] = {
        {{18, 0, 0, "", ""}, "18.0.0"},
        {{18, 0, 0, "rc.1", "7"}, "18.0.0-rc.1+7"},
        {{1, 22, 333, "beta", ""}, "1.22.333-beta"},
        {{0, 0, 4294967295u, "", "build.5"}, "0.0.4294967295+build.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(apiVersionText(c.version), c.text);
        EXPECT_EQ(formatText("v%1!", c.version), std::string("v") + c.text + "!");
    }
    EXPECT_EQ(apiVersionText(pluginApiVersion()), "18.0.0");

    // As a formatter argument it takes a text's flags, width and precision.
    const ApiVersion version{18, 2, 1, "", ""};
    // "18.2.1" has six characters, so a width of 8 adds two spaces: on the left by default, on the
    // right with the "-" flag. A precision of 4 keeps "18.2".
    EXPECT_EQ(formatText("[%1$8s]", version), "[  18.2.1]");
    EXPECT_EQ(formatText("[%1$-8s]", version), "[18.2.1  ]");
    EXPECT_EQ(formatText("[%1$.4s]", version), "[18.2]");

    // Cut to the buffer, with the whole length reported.
    char small[5];
    // The whole text, "18.0.0-rc.1", has 11 characters. The buffer of 5 takes four of them and the
    // terminating null, so a result not below the buffer's size tells the caller that the text was
    // cut.
    EXPECT_EQ(apiVersionText(ApiVersion{18, 0, 0, "rc.1", ""}, small, sizeof small), 11u);
    EXPECT_STREQ(small, "18.0");
    const ApiVersion longText{1, 2, 3, std::string(300, 'p'), ""};
    EXPECT_EQ(formatText("%1", longText), "1.2.3-" + std::string(300, 'p'));
}

TEST(ApiVersionRule, SameMajorAndANewerOrEqualMinorAndPatch) {
    struct Case {
        ApiVersion plugin;
        ApiVersion core;
        bool compatible;
    };
    auto v = [](uint32_t major, uint32_t minor, uint32_t patch) {
        return ApiVersion{major, minor, patch, "", ""};
    };
    const Case cases[] = {
        {v(18, 0, 0), v(18, 0, 0), true},
        {v(18, 0, 0), v(18, 3, 0), true},
        {v(18, 0, 0), v(18, 0, 9), true},
        {v(18, 0, 0), v(17, 9, 9), false},
        {v(18, 0, 0), v(19, 0, 0), false},
        {v(18, 2, 5), v(18, 3, 0), true},
        {v(18, 2, 5), v(18, 2, 4), false},
        {v(18, 2, 5), v(18, 1, 9), false},
        {ApiVersion{18, 0, 0, "rc.1", "7"}, v(18, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(apiVersionText(c.plugin) + " in core " + apiVersionText(c.core));
        EXPECT_EQ(isCompatibleCore(c.plugin, c.core), c.compatible);
    }
}

class PluginNaming : public FreshLogger {
protected:
    void SetUp() override {
        FreshLogger::SetUp();
        configureTarget(recorder, LogTargetSettings{kLogOkay, 0, 0, "#M"});
    }
    void TearDown() override {
        recorder.disable();
        FreshLogger::TearDown();
    }
    RecordingTarget recorder;
};

TEST_F(PluginNaming, FullNamePrefixComesFromTheExactType) {
    struct Case {
        const char* shortName;
        const char* type;
        const char* fullName;
        bool unknown;
    };
    // The type must match exactly, case included: "Backend" and the empty type both get "xx" and
    // an error entry. An empty short name is no error; the full name then ends after its prefix.
    const Case cases[] = {
        {"qor-queue-eligibility", "backend", "azp-be-qor-queue-eligibility", false},
        {"x", "frontend", "azp-fe-x", false},
        {"x", "Backend", "azp-xx-x", true},
        {"x", "", "azp-xx-x", true},
        {"", "backend", "azp-be-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shortName) + " / " + c.type);
        // The recorder serves all rows, so it is emptied here for the entry count to concern this
        // row alone.
        recorder.entries.clear();
        const PluginName name = GetFullNameFromShortNameAndType(c.shortName, {c.type, "extra"});
        EXPECT_EQ(name.fullName, c.fullName);
        EXPECT_EQ(name.shortName, c.shortName);
        EXPECT_EQ(name.type, c.type);
        EXPECT_EQ(name.typeExtra, "extra");
        if (c.unknown) {
            // An ASSERT, because the checks after it index entries[0] and must not run on an empty
            // list.
            ASSERT_EQ(recorder.entries.size(), 1u);
            EXPECT_EQ(recorder.entries[0].level, kLogError);
            EXPECT_EQ(recorder.entries[0].groups, kGroupDbg);
            EXPECT_EQ(
                recorder.entries[0].message,
                std::string("            Plugin Manager| GetFullNameFromShortNameAndType(\"") +
                    c.shortName + "\", \"" + c.type + "\") called with an unknown type");
        } else {
            EXPECT_TRUE(recorder.entries.empty());
        }
    }
}

TEST(TypeNamePrefix, SeparatorsCapitaliseTheNextCharacter) {
    struct Case {
        const char* shortName;
        const char* prefix;
    };
    // A separator is dropped and the next character raised. "{" also inserts "By", while "}" is
    // dropped without raising anything, hence "Idtags". A digit after a separator uses up the
    // capital: in "v3-9lives" the 9 takes it and the l stays small.
    const Case cases[] = {
        {"qor-queue-eligibility", "QorQueueEligibility"},
        {"test-widget", "TestWidget"},
        {"a_b", "AB"},
        {"x.y+z!w/v", "XYZWV"},
        {"items{id}tags", "ItemsByIdtags"},
        {"v3-9lives", "V39lives"},
        {"--", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortName);
        EXPECT_EQ(typeNamePrefixFor(c.shortName), c.prefix);
    }
}

}  // namespace
}  // namespace Tarvik::Testing
