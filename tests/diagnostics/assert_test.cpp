/*
 * Checks how assertion reports are worded and delivered, and how a fatal stop ends its process.
 * The in-process tests call report() and read back what a RecordingTarget captured. fatalStop()
 * ends the process it runs in, so it is exercised in a child process and judged by exit status and
 * standard error.
 */
#include "diagnostics/assert.h"

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/log.h"
#include "tests/diagnostics/log_test_support.h"
#include "tests/support/death_test.h"

namespace Tarvik::Testing {
namespace {

using AssertionReport = FreshLogger;

TEST_F(AssertionReport, TextHoldsTheGivenPartsInOrder) {
    struct Case {
        const char* name;
        const char* expression;
        const char* description;
        const char* file;
        int32_t line;
        const char* function;
        const char* expected;
    };
    const Case cases[] = {
        {"fatal site code only", "ALE-EECF0606", "", "", 0, "",
         "Assertion failed!\n\nExpression: ALE-EECF0606"},
        {"everything given", "x", "why", "a.c", 12, "f",
         "Assertion failed!\n\nFile: a.c\nLine: 12\n\nFunction: f\n\nExpression: x\n\n"
         "Description: why"},
        {"negative line", "x", "", "", -3, "", "Assertion failed!\n\nLine: -3\n\nExpression: x"},
        {"description without expression", "", "why", "a.c", 0, "",
         "Assertion failed!\n\nFile: a.c\n\n\nDescription: why"},
        {"nothing given", nullptr, nullptr, nullptr, 0, nullptr, "Assertion failed!\n\n"},
        {"file without line", "e", nullptr, "b.cpp", 0, "g",
         "Assertion failed!\n\nFile: b.cpp\nFunction: g\n\nExpression: e"},
    };
    RecordingTarget target;
    target.enable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is shared by the cases, so old entries must go before the count below can
        // mean one message per report.
        target.entries.clear();
        report(c.expression, c.description, c.file, c.line, c.function);
        ASSERT_EQ(target.entries.size(), 1u);
        EXPECT_EQ(target.entries[0].message, c.expected);
        EXPECT_EQ(target.entries[0].level, 2);
        EXPECT_EQ(target.entries[0].groups, 1u);
    }
}

TEST_F(AssertionReport, LongReportIsCutByTheLogger) {
    RecordingTarget target;
    target.enable();
    const std::string description(6000, 'd');
    report("x", description.c_str(), "", 0, "");
    ASSERT_EQ(target.entries.size(), 1u);
    const std::string& message = target.entries[0].message;
    // 6000 characters of description alone exceed the limit, so the message is cut rather than
    // dropped.
    ASSERT_EQ(message.size(), 4095u);
    // rfind with position 0 can match just at the start, which makes this a prefix test.
    EXPECT_EQ(message.rfind("Assertion failed!\n\nExpression: x\n\nDescription: ddd", 0), 0u);
}

TEST(FatalStopDeathTest, ReportsTheCodeOnStandardErrorAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: the default standard-error target writes "#E(#T): #L| #M", the
    // program name with its extension where it has one.
    for (const char* code : {kFatalIncompatibleCore, kFatalAwaitException}) {
        SCOPED_TRACE(code);
        // This is a regular expression, hence the escaped parentheses, dot and bar.
        const std::string expected =
            std::string("qe_diagnostics_tests(\\.exe)?\\([0-9A-F]{8}\\):  ERROR\\| ") +
            "Assertion failed!\n\nExpression: " + code + "\n";
        EXPECT_EXIT(fatalStop(code), abortedByFatalStop(), stderrMatches(expected));
    }
    // The loop builds its expectation from the same constants, so a changed code would pass there;
    // these literals catch it.
    EXPECT_STREQ(kFatalIncompatibleCore, "ALE-EECF0606");
    EXPECT_STREQ(kFatalAwaitException, "ALE-6D828C10");
}

}  // namespace
}  // namespace Tarvik::Testing
