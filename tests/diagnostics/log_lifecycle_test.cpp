/*
 * Follows the logger and its targets from creation to destruction: the console targets a new
 * logger brings, the reference count behind acquire and release, creation on demand by a log call,
 * and logging from several threads. FreshLogger takes one reference before a test and gives it
 * back in TearDown. A test that releases that reference itself therefore acquires a new one before
 * it ends. Targets made by a test belong to the test, and the logger only lists them while they
 * are enabled.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diagnostics/log.h"
#include "diagnostics/log_target.h"
#include "tests/diagnostics/log_test_support.h"

namespace Tarvik::Testing {
namespace {

using LoggerLifecycle = FreshLogger;

TEST_F(LoggerLifecycle, ConsoleTargetsOfANewLogger) {
    struct Case {
        LogTarget* target;
        const char* name;
        const char* lineFormat;
        int32_t level;
        // Standard error and standard output mirror each other: one takes group 1 and refuses 2,
        // the other does the opposite.
        uint64_t included;
        uint64_t excluded;
        bool enabled;
    };
    const Case cases[] = {
        {Logger::standardErrorTarget(), "StdErrLogTarget", "#E(#T): #L| #M", 1, 1, 2, true},
        {Logger::standardOutputTarget(), "StdOutLogTarget", "#M", 1, 2, 1, false},
        {Logger::debuggerTarget(), "DebuggerConsoleLogTarget", "#E(#T): #L| #M", 1, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.target, nullptr);
        EXPECT_STREQ(c.target->name(), c.name);
        EXPECT_STREQ(c.target->lineFormat(LogRecord{}), c.lineFormat);
        EXPECT_EQ(c.target->level(), c.level);
        EXPECT_EQ(c.target->includedGroups(), c.included);
        EXPECT_EQ(c.target->excludedGroups(), c.excluded);
        EXPECT_EQ(c.target->isEnabled(), c.enabled);
    }
    EXPECT_FALSE(Logger::standardOutputTarget()->flushEveryLine());

    // A plain LogTarget can be created as it is: it has usable defaults, is not listed until
    // enabled, and its write reports false.
    LogTarget base;
    EXPECT_STREQ(base.name(), "LogTarget");
    EXPECT_STREQ(base.lineFormat(LogRecord{}), "#D| #L| #G| #M");
    EXPECT_EQ(base.level(), 1);
    EXPECT_EQ(base.includedGroups(), 0u);
    EXPECT_EQ(base.excludedGroups(), 0u);
    EXPECT_FALSE(base.isEnabled());
    EXPECT_FALSE(base.write(LogRecord{}));
}

TEST_F(LoggerLifecycle, ConsoleTargetsWriteTheirLines) {
    CapturedFile standardOutput;
    StdOutLogTarget* out = Logger::standardOutputTarget();
    out->setStream(standardOutput.file());
    out->enable();

    log(2, 1, "to standard error %d", 1);
    log(2, 2, "to standard output %d", 2);
    // Groups 3 contain both bits, so each of the two targets finds its excluded bit and refuses
    // the line.
    log(2, 3, "to neither");

    const std::string prefix = std::string(Logger::programName()) + "(";
    const std::string errText = stderrCapture.text();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    ASSERT_EQ(errText.rfind(prefix, 0), 0u) << errText;
    // "#E(#T): #L| #M": the thread id is eight hexadecimal digits.
    EXPECT_EQ(errText.substr(prefix.size() + 8), "):  ERROR| to standard error 1\n");
    EXPECT_EQ(standardOutput.text(), "to standard output 2\n");

    out->setFlushEveryLine(true);
    EXPECT_TRUE(out->flushEveryLine());
    log(1, 2, "flushed");
    EXPECT_EQ(standardOutput.text(), "to standard output 2\nflushed\n");
    out->disable();
    // The logger's target lives on until TearDown, while standardOutput closes its file when this
    // body ends, so the stream must be detached first.
    out->setStream(nullptr);
}

TEST_F(LoggerLifecycle, LastReleaseDisablesTargetsAndDestroysTheLogger) {
    bool destroyed = false;
    {
        // The flag lives outside the block so that it can still be read after the target is gone.
        RecordingTarget mine("mine", &destroyed);
        mine.enable();
        Logger::setMinimumLevel(3);
        // SetUp holds the first reference, so the count goes from 1 to 2 and back to 1, and the
        // logger must still be there with its target enabled.
        Logger::acquire();  // a second holder
        Logger::release();
        EXPECT_TRUE(Logger::exists());
        EXPECT_TRUE(mine.isEnabled());

        Logger::release();  // the last one
        EXPECT_FALSE(Logger::exists());
        EXPECT_FALSE(mine.isEnabled());
        EXPECT_FALSE(destroyed) << "a target the logger does not own must survive";

        // An unbalanced release neither crashes nor creates anything.
        Logger::release();
        EXPECT_FALSE(Logger::exists());
        // Nor does destroying a target with no logger left.
    }
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(Logger::exists());

    // The next holder gets a new logger with the defaults.
    Logger::acquire();
    // The minimum level 3 set above went away with the old logger.
    EXPECT_EQ(Logger::minimumLevel(), 1);
    EXPECT_TRUE(Logger::standardErrorTarget()->isEnabled());
    EXPECT_EQ(Logger::findTarget("mine"), nullptr);
}

TEST_F(LoggerLifecycle, LoggingWithoutAReferenceCreatesTheLogger) {
    Logger::release();
    ASSERT_FALSE(Logger::exists());
    // Level 0 is below the default minimum of 1, so nothing is delivered, yet the call still
    // creates the logger.
    log(0, 1, "dropped by the new logger's minimum level");
    EXPECT_TRUE(Logger::exists());
    // The on-demand logger holds no reference: one acquire/release pair ends it.
    Logger::acquire();
    Logger::release();
    EXPECT_FALSE(Logger::exists());
    Logger::acquire();  // for TearDown
}

TEST_F(LoggerLifecycle, DestroyingATargetDisablesIt) {
    {
        RecordingTarget scoped("scoped");
        scoped.enable();
        EXPECT_EQ(Logger::findTarget("scoped"), &scoped);
    }
    EXPECT_EQ(Logger::findTarget("scoped"), nullptr);
    // The target's memory is gone by now; had it stayed in the list, this call would write through
    // a dead pointer.
    log(3, 1, "no dangling target is called");
}

TEST_F(LoggerLifecycle, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    Logger::standardErrorTarget()->disable();
    RecordingTarget target;
    target.setLineFormat("<#M>");
    // RecordingTarget appends to entries without a lock, so this test depends on the logger
    // calling write for one line at a time.
    target.enable();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Takes t by value, because the loop changes it while the thread is running.
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                log(1, 1, "thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        // The entries may be read only after the last thread has finished.
        thread.join();
    }
    ASSERT_EQ(target.entries.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Lines of different threads may mix in any order, so the next expected number is kept per
    // thread.
    std::vector<int> next(kThreads, 0);
    for (const RecordingTarget::Entry& entry : target.entries) {
        int t = -1, i = -1;
        // The result 2 covers only the two numbers; the full comparison below checks the rest of
        // the line.
        ASSERT_EQ(std::sscanf(entry.line.c_str(), "<thread %d line %d>\n", &t, &i), 2)
            << entry.line;
        // Guards the index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++) << "lines of one thread arrive in order";
        EXPECT_EQ(entry.line, "<" + entry.message + ">\n");
    }
}

}  // namespace
}  // namespace Tarvik::Testing
