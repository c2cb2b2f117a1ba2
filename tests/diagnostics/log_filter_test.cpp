/*
 * Checks which log calls reach which targets: the logger's minimum level and excluded groups
 * decide first, then the target's own level and group filters, and the accepted line goes to the
 * targets in list order. The tests log through the real Logger and read back what a
 * RecordingTarget stored, so a line must pass both stages before it shows up in entries. Logger
 * settings are shared by the whole process. The fixture therefore creates a new logger before a
 * test runs, and changed levels, groups or disabled console targets do not carry over to the next
 * one.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "diagnostics/log_target.h"
#include "tests/diagnostics/log_test_support.h"

namespace Tarvik::Testing {
namespace {

using LoggerFilter = FreshLogger;

// Sends one message per row and checks two things: whether it arrived, and whether it was
// formatted. A dropped message must not be formatted either, which the formattedMessages counter
// shows.
TEST_F(LoggerFilter, DropsBeforeFormattingAndDeliversTheRest) {
    struct Case {
        const char* name;
        int32_t minimumLevel;
        // One shared bit with this mask is enough to drop a message: groups 1 | 4 = 5 against 4
        // leaves 4, so it is dropped. Groups 0 share no bit with any mask and pass.
        uint64_t excludedGroups;
        bool suppressed;
        int32_t level;
        uint64_t groups;
        bool delivered;
    };
    // The defaults are a minimum level of 1 and the excluded group XTR (4).
    const Case cases[] = {
        {"default level 0 dropped", 1, 4, false, 0, 1, false},
        {"default level 1 DBG delivered", 1, 4, false, 1, 1, true},
        {"default level 1 XTR dropped", 1, 4, false, 1, 4, false},
        {"any excluded bit drops", 1, 4, false, 3, 1 | 4, false},
        {"groups 0 pass the excluded groups", 1, 4, false, 1, 0, true},
        {"suppressed drops even ALWAYS", 1, 4, true, 3, 1, false},
        {"raised minimum drops below it", 3, 4, false, 2, 1, false},
        {"raised minimum keeps its own level", 3, 4, false, 3, 1, true},
        {"negative level below minimum 0", 0, 0, false, -1, 1, false},
        {"no excluded groups lets XTR through", 1, 0, false, 1, 4, true},
    };
    // RecordingTarget lowers its own level to kLogOkay and has no group filters, so the logger's
    // settings alone decide the rows.
    RecordingTarget target;
    target.enable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logger::setMinimumLevel(c.minimumLevel);
        Logger::setExcludedGroups(c.excludedGroups);
        // Sets the state in both directions because it persists between rows; otherwise the
        // suppressed row would silence those after it.
        c.suppressed ? Logger::suppress() : Logger::resume();
        target.entries.clear();
        // The counter keeps growing over the logger's life, so only the difference counts. It
        // rises by one per delivered call even when the standard-error target takes the line too:
        // a message is formatted once, not once per target.
        const uint64_t formattedBefore = Logger::formattedMessages();

        log(c.level, c.groups, "message %d", 7);

        EXPECT_EQ(Logger::formattedMessages() - formattedBefore, c.delivered ? 1u : 0u);
        // Stops the test on a wrong count, because entries[0] below must not be read from an empty
        // vector.
        ASSERT_EQ(target.entries.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(target.entries[0].message, "message 7");
            EXPECT_EQ(target.entries[0].level, c.level);
            EXPECT_EQ(target.entries[0].groups, c.groups);
        }
    }
}

// These values hold only because SetUp destroys any earlier logger before it creates this one.
TEST_F(LoggerFilter, DefaultsOfANewLogger) {
    EXPECT_EQ(Logger::version(), 1);
    EXPECT_EQ(Logger::minimumLevel(), 1);
    EXPECT_EQ(Logger::excludedGroups(), 4u);
    EXPECT_FALSE(Logger::suppressed());
}

// Checks accepts() and real delivery side by side, so the predicate and the path taken by log()
// cannot drift apart.
TEST_F(LoggerFilter, TargetLevelAndGroupFilters) {
    struct Case {
        const char* name;
        int32_t targetLevel;
        // Included 0 means no restriction; otherwise one common bit is enough, as groups 5 against
        // 1 leave 1. For the rows with included 1 and excluded 1, the stored included set is 1
        // without 1, which is 0. Group 2 is then accepted, and group 1 is refused by the excluded
        // set.
        uint64_t included;
        uint64_t excluded;
        int32_t level;
        uint64_t groups;
        bool accepted;
    };
    const Case cases[] = {
        {"below the target level", 2, 0, 0, 1, 1, false},
        {"at the target level", 2, 0, 0, 2, 1, true},
        {"no group filters take any group", 1, 0, 0, 1, 0x8000, true},
        {"excluded group refused", 1, 0, 2, 1, 2, false},
        {"one excluded bit is enough", 1, 0, 2, 1, 3, false},
        {"included group taken", 1, 1, 0, 1, 1, true},
        {"one common included bit is enough", 1, 1, 0, 1, 5, true},
        {"outside the included groups", 1, 1, 0, 1, 2, false},
        {"groups 0 pass include and exclude", 1, 1, 1 | 2, 1, 0, true},
        {"groups 0 still obey the level", 2, 0, 0, 1, 0, false},
        // Included 1 and excluded 1 stores included 0: anything but DBG.
        {"included minus excluded takes others", 1, 1, 1, 1, 2, true},
        {"included minus excluded refuses DBG", 1, 1, 1, 1, 1, false},
    };
    // Without this the logger would drop the row with groups 5 before the target saw it, because
    // bit 4 is excluded by default.
    openLoggerFilters();
    Logger::standardErrorTarget()->disable();
    Logger::debuggerTarget()->disable();
    RecordingTarget target;
    target.enable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.setLevel(c.targetLevel);
        target.setGroups(c.included, c.excluded);
        target.entries.clear();

        EXPECT_EQ(target.accepts(c.level, c.groups), c.accepted);
        log(c.level, c.groups, "x");
        EXPECT_EQ(target.entries.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(LoggerFilter, SetGroupsStoresIncludedWithoutExcluded) {
    RecordingTarget target;
    // Included is 1 + 2 + 8 = 11 and excluded is 2 + 4 = 6. Only bit 2 is in both, so 9 stays
    // included, while the excluded set is stored unchanged.
    target.setGroups(1 | 2 | 8, 2 | 4);
    EXPECT_EQ(target.includedGroups(), 1u | 8u);
    EXPECT_EQ(target.excludedGroups(), 2u | 4u);
}

TEST_F(LoggerFilter, StandardErrorTargetTakesDbgButNotGen) {
    StdErrLogTarget* standardError = Logger::standardErrorTarget();
    EXPECT_TRUE(standardError->accepts(1, 1));
    // The DBG bit alone would be accepted, but the added GEN bit is in this target's excluded set,
    // and exclusion wins.
    EXPECT_FALSE(standardError->accepts(1, 1 | 2));
    EXPECT_FALSE(standardError->accepts(0, 1));
}

TEST_F(LoggerFilter, TargetsAreCalledInListOrder) {
    std::vector<std::string> order;
    // Writes its name to a list shared by the three targets, since the separate entries of a
    // target cannot show who was called first.
    struct OrderTarget : RecordingTarget {
        OrderTarget(const char* tag, std::vector<std::string>* order)
            : RecordingTarget(tag), order_(order) {}
        bool write(const LogRecord& record) override {
            order_->push_back(name());
            return RecordingTarget::write(record);
        }
        std::vector<std::string>* order_;
    };
    Logger::standardErrorTarget()->disable();
    Logger::debuggerTarget()->disable();
    OrderTarget a("a", &order), b("b", &order), c("c", &order);
    a.enable();
    b.enable();
    c.enable();
    a.enable();  // already listed: keeps its place, no second line
    log(1, 1, "one");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

    // Reconfiguring moves a target to the end.
    order.clear();
    configureTarget(a, LogTargetSettings{});
    log(1, 1, "two");
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));

    order.clear();
    // Taking out the middle of b, c, a must leave the other two in their order.
    b.disable();
    EXPECT_FALSE(b.isEnabled());
    log(1, 1, "three");
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a"}));
}

// One removeTarget call has to undo two addTarget calls: afterwards the target is neither enabled
// nor found by name.
TEST_F(LoggerFilter, RemoveTargetTakesOutEveryOccurrence) {
    RecordingTarget target("twice");
    Logger::addTarget(&target);
    Logger::addTarget(&target);
    EXPECT_TRUE(target.isEnabled());
    Logger::removeTarget(&target);
    EXPECT_FALSE(target.isEnabled());
    EXPECT_EQ(Logger::findTarget("twice"), nullptr);
    // Level 3 and group 1 pass the default filters, so only the removal can explain the missing
    // entry.
    log(3, 1, "gone");
    EXPECT_TRUE(target.entries.empty());
}

// With two targets of the same name the one listed first is found, and the second only after the
// first is disabled. Both a shorter and a longer text than the real name fail, and a null name
// gives null.
TEST_F(LoggerFilter, FindTargetMatchesTheWholeNameOfAListedTarget) {
    RecordingTarget first("PluginLogTarget"), second("PluginLogTarget");
    first.enable();
    second.enable();
    EXPECT_EQ(Logger::findTarget("PluginLogTarget"), &first);
    EXPECT_EQ(Logger::findTarget("PluginLog"), nullptr);
    EXPECT_EQ(Logger::findTarget("PluginLogTarget2"), nullptr);
    EXPECT_EQ(Logger::findTarget(nullptr), nullptr);
    EXPECT_EQ(Logger::findTarget("StdErrLogTarget"), Logger::standardErrorTarget());
    EXPECT_EQ(Logger::findTarget("StdOutLogTarget"), nullptr);  // not enabled by default
    first.disable();
    EXPECT_EQ(Logger::findTarget("PluginLogTarget"), &second);
}

TEST_F(LoggerFilter, ConfigureTargetAppliesEverySetting) {
    RecordingTarget target;
    // The settings are level, included groups, excluded groups and line format, in that order.
    // Included 1 | 2 loses the excluded 2, which leaves 1. The call also enables the target.
    configureTarget(target, LogTargetSettings{2, 1 | 2, 2, "[#L] #M"});
    EXPECT_TRUE(target.isEnabled());
    EXPECT_EQ(target.level(), 2);
    EXPECT_EQ(target.includedGroups(), 1u);
    EXPECT_EQ(target.excludedGroups(), 2u);
    EXPECT_STREQ(target.lineFormat(LogRecord{}), "[#L] #M");
    log(2, 1, "configured");
    ASSERT_EQ(target.entries.size(), 1u);
    // The level name is padded on the left to six characters, so the five letters of ERROR get one
    // space.
    EXPECT_EQ(target.entries[0].line, "[ ERROR] configured\n");
}

// A target that throws, and one that logs from inside its write: neither may
// reach the caller, and the targets after them still get the line.
TEST_F(LoggerFilter, MisbehavingTargetsStayContained) {
    struct ThrowingTarget : LogTarget {
        bool write(const LogRecord&) override { throw std::runtime_error("disk full"); }
    };
    struct ReentrantTarget : RecordingTarget {
        bool write(const LogRecord& record) override {
            // Level 3 and group 1 would pass the filters, so the message is missing because the
            // call came from inside a write. Delivering it to this target would call write again
            // and recurse without end.
            log(3, 1, "from inside write");
            return RecordingTarget::write(record);
        }
    };
    Logger::standardErrorTarget()->disable();
    ThrowingTarget throwing;
    ReentrantTarget reentrant;
    RecordingTarget last;
    throwing.setLevel(0);
    // Enabled first so that its exception is thrown before the other two targets are called.
    throwing.enable();
    reentrant.enable();
    last.enable();

    log(1, 1, "outer");

    EXPECT_EQ(reentrant.messages(), std::vector<std::string>{"outer"});
    EXPECT_EQ(last.messages(), std::vector<std::string>{"outer"});
}

// The message buffer holds 4096 bytes, and one of them is the terminator, which leaves 4095 of the
// 5000 characters.
TEST_F(LoggerFilter, MessageIsCutAt4095Characters) {
    RecordingTarget target;
    target.enable();
    const std::string longText(5000, 'x');
    log(1, 1, "%s", longText.c_str());
    ASSERT_EQ(target.entries.size(), 1u);
    // The record keeps the 4095 characters even though the rendered line has to give some of them
    // up for its prefix.
    EXPECT_EQ(target.entries[0].message, std::string(4095, 'x'));
    // The default line format adds the time, level and groups; the line is still
    // cut to fit 4096 bytes and still ends with a line break.
    EXPECT_EQ(target.entries[0].line.size(), 4095u);
    EXPECT_EQ(target.entries[0].line.back(), '\n');
}

}  // namespace
}  // namespace Tarvik::Testing
