/*
 * Pins down the exact text of log lines, group lists and timestamps, and the bits given to group
 * tags. Most tests pass a hand-filled record with a fixed time straight to the Logger's formatting
 * functions, so no target is involved and the expected text can be written out in full. Program
 * name, thread id and elapsed time depend on the run and are checked by shape or against the
 * platform. The tag table is shared by the process and grows with new tags, so a test that adds
 * some either expects no fixed bit or runs in a process of its own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics/log.h"

namespace Tarvik {
namespace {

// The date and time parts are single digits so that missing zero padding would show: month 1 must
// print as 01 and millisecond 6 as 006.
LogRecord exampleRecord(const char* message = "x", int32_t level = 2, uint64_t groups = 1) {
    LogRecord record;
    record.year = 2024;
    record.month = 1;
    record.day = 2;
    record.hour = 3;
    record.minute = 4;
    record.second = 5;
    record.millisecond = 6;
    record.level = level;
    record.groups = groups;
    record.message = message;
    return record;
}

// Also checks the contract for callers: the returned length is below the buffer size, and the
// terminator sits exactly at that position.
std::string formatLine(const char* lineFormat, const LogRecord& record,
                       std::size_t size = kLogBufferSize) {
    // Filled with a nonzero byte, because in a zeroed buffer the terminator check would pass even
    // if none had been written.
    std::string buffer(size, '\xAA');
    const std::size_t length = Logger::formatLine(buffer.data(), size, lineFormat, record);
    EXPECT_LT(length, size);
    EXPECT_EQ(buffer[length], '\0');
    return buffer.substr(0, length);
}

TEST(LogLineFormat, Directives) {
    struct Case {
        const char* lineFormat;
        LogRecord record;
        const char* expected;
    };
    const Case cases[] = {
        {"#D| #L| #G| #M", exampleRecord(), "2024-01-02T03:04:05.006|  ERROR| DBG| x\n"},
        {"a#", exampleRecord(), "a\n"},
        {"##", exampleRecord(), "#\n"},
        {"#x#!#", exampleRecord(), "x!\n"},
        {"", exampleRecord(), "\n"},
        {"#M", exampleRecord("ends\n"), "ends\n"},
        {"#M", exampleRecord(""), "\n"},
        {"#M|", exampleRecord("ends\n"), "ends\n|\n"},
        {"[#G]", exampleRecord("x", 1, 0), "[]\n"},
        {"#G", exampleRecord("x", 1, 0x83), "DBG;GEN;TST\n"},
        {"#L#L#L#L", exampleRecord("x", 0), "  OKAY  OKAY  OKAY  OKAY\n"},
        {"#L", exampleRecord("x", 1), "  WARN\n"},
        {"#L", exampleRecord("x", 3), "ALWAYS\n"},
        {"#L", exampleRecord("x", 7), "   ???\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lineFormat);
        EXPECT_EQ(formatLine(c.lineFormat, c.record), c.expected);
    }
    // A null format acts like an empty one and yields only the line break.
    EXPECT_EQ(formatLine(nullptr, exampleRecord()), "\n");
}

TEST(LogLineFormat, ProcessDirectives) {
    EXPECT_EQ(formatLine("#E", exampleRecord()), std::string(Logger::programName()) + "\n");
    // The executable's file name, with its extension where it has one.
#if defined(_WIN32)
    EXPECT_STREQ(Logger::programName(), "qe_diagnostics_tests.exe");
#else
    EXPECT_STREQ(Logger::programName(), "qe_diagnostics_tests");
#endif

    const std::string thread = formatLine("#T", exampleRecord());
    // Eight digits and the line break. The loop below indexes the text, so a wrong length has to
    // stop the test here.
    ASSERT_EQ(thread.size(), 9u) << thread;
    for (int i = 0; i < 8; ++i) {
        // The casts are needed because these functions are undefined for negative char values.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(thread[i])) &&
                    !std::islower(static_cast<unsigned char>(thread[i])))
            << thread;
    }
    char expectedThread[16];
    // The line is formatted on this same thread, so its id must match in full, zero padding
    // included.
    std::snprintf(expectedThread, sizeof expectedThread, "%08X\n",
                  static_cast<unsigned>(Platform::currentThreadId()));
    EXPECT_EQ(thread, expectedThread);

    // "%06d.%03d": six digits of seconds, a dot, three of milliseconds.
    const std::string elapsed = formatLine("#H", exampleRecord());
    // 6 digits + 1 dot + 3 digits + 1 line break = 11.
    ASSERT_EQ(elapsed.size(), 11u) << elapsed;
    EXPECT_EQ(elapsed[6], '.');
    EXPECT_EQ(elapsed.find_first_not_of("0123456789.\n"), std::string::npos) << elapsed;
}

// Whatever the buffer size, the line is the start of the full line, at most
// size - 1 characters, and ends with a line break once there is room for one.
TEST(LogLineFormat, CutToTheBufferStillEndsWithLineBreak) {
    const LogRecord record = exampleRecord("message");
    const std::string full = formatLine("#D| #L| #G| #M", record);
    // Runs past the exact fit, which is full.size() + 1 with the terminator, to one byte more than
    // needed.
    for (std::size_t size = 1; size <= full.size() + 2; ++size) {
        SCOPED_TRACE(size);
        const std::string line = formatLine("#D| #L| #G| #M", record, size);
        if (size == 1) {
            EXPECT_EQ(line, "");
        } else if (size - 1 >= full.size()) {
            EXPECT_EQ(line, full);
        } else {
            // One byte goes to the terminator and one to the line break: size 10 gives the eight
            // characters 2024-01- and a break.
            EXPECT_EQ(line, full.substr(0, size - 2) + "\n");
        }
    }
    const std::string longMessage(5000, 'm');
    const std::string line = formatLine("#M", exampleRecord(longMessage.c_str()));
    // In 4096 bytes, 4094 characters of the message leave room for the line break and the
    // terminator.
    EXPECT_EQ(line, std::string(4094, 'm') + "\n");
    // A null buffer yields length 0 even when the size claims there is room.
    EXPECT_EQ(Logger::formatLine(nullptr, 16, "#M", record), 0u);
}

TEST(LogGroupText, TagsOfTheSetBitsLowestFirst) {
    struct Case {
        uint64_t groups;
        const char* expected;
    };
    const Case cases[] = {
        {0, ""},           {1, "DBG"},
        {0x3, "DBG;GEN"},  {0xFF, "DBG;GEN;XTR;PRF;MEM;DSK;NET;TST"},
        {0x84, "XTR;TST"}, {uint64_t{1} << 63, "???"},  // no test adds 56 tags in this process
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Logger::groupText(c.groups), c.expected);
    }
    char small[6];
    // The result is the length written, not the seven characters of the full DBG;GEN, and the cut
    // may fall inside a tag.
    EXPECT_EQ(Logger::groupText(small, sizeof small, 0x3), 5u);
    EXPECT_STREQ(small, "DBG;G");
    // Size 1 has room for the terminator only, so the text left from the previous call must be
    // gone.
    EXPECT_EQ(Logger::groupText(small, 1, 0x3), 0u);
    EXPECT_STREQ(small, "");
}

TEST(LogTimeText, WallClockAndFileNameForms) {
    const Platform::LocalTime time = exampleRecord().time();
    char buffer[32];
    EXPECT_EQ(Logger::timeText(buffer, sizeof buffer, time), 23u);
    EXPECT_STREQ(buffer, "2024-01-02T03:04:05.006");
    // This form drops the milliseconds and uses hyphens for the colons, which Windows does not
    // allow in file names.
    EXPECT_EQ(Logger::fileNameTimeText(buffer, sizeof buffer, time), 19u);
    EXPECT_STREQ(buffer, "2024-01-02T03-04-05");
    EXPECT_EQ(Logger::timeText(buffer, 11, time), 10u);
    EXPECT_STREQ(buffer, "2024-01-02");

    const Platform::LocalTime now = Logger::localTimeNow();
    // The real clock can only be checked for plausible ranges.
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
}

// Only the first three characters count, so DBGX finds the bit of DBG. An empty or null tag gives
// 0, which is no group at all.
TEST(LogGroupTags, KnownTagsAndFirstThreeCharacters) {
    struct Case {
        const char* tag;
        uint64_t mask;
    };
    const Case cases[] = {
        {"DBG", 1},  {"GEN", 2},   {"XTR", 4},  {"PRF", 8},      {"MEM", 16}, {"DSK", 32},
        {"NET", 64}, {"TST", 128}, {"DBGX", 1}, {"TSTING", 128}, {"", 0},     {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag == nullptr ? "(null)" : c.tag);
        EXPECT_EQ(Logger::groupOfTag(c.tag), c.mask);
    }
}

TEST(LogGroupTags, NewTagKeepsItsBit) {
    // Other tests in this process may have added tags: the bit is only known to be
    // one of the free ones.
    const uint64_t mask = Logger::groupOfTag("Nw1");
    ASSERT_NE(mask, 0u);
    // The eight known tags hold bits 0 to 7, so a new tag starts at 256 or above.
    EXPECT_GE(mask, uint64_t{1} << 8);
    // Clearing the lowest set bit leaves nothing only if there was just one: 256 & 255 is 0.
    EXPECT_EQ(mask & (mask - 1), 0u);
    EXPECT_EQ(Logger::groupOfTag("Nw1"), mask);
    EXPECT_EQ(Logger::groupOfTag("Nw1 and more"), mask);
    EXPECT_EQ(Logger::groupText(mask), "Nw1");
    // A shorter tag is a different tag, padded rather than read past its end.
    const uint64_t shortMask = Logger::groupOfTag("Nw");
    EXPECT_NE(shortMask, mask);
    EXPECT_EQ(Logger::groupText(shortMask), "Nw");
}

// The tag table belongs to the process, so filling it runs in a fresh process.
TEST(LogGroupTagsDeathTest, FillingTheTable) {
    // This style starts the test program anew for the child, so its table holds none of the tags
    // that other tests added here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The eight known tags leave 56 of the 64 bits. T00 takes bit 8 (0x100) and T55 takes bit 63,
    // so ZZZ finds no room and gets 0, while T00 still resolves to its old bit. The child's values
    // do not come back to this process, so it prints them to stderr, where the pattern is matched.
    EXPECT_EXIT(
        {
            const uint64_t first = Logger::groupOfTag("T00");
            uint64_t last = 0;
            for (int i = 1; i < 56; ++i) {
                char tag[4];
                std::snprintf(tag, sizeof tag, "T%02d", i);
                last = Logger::groupOfTag(tag);
            }
            const uint64_t full = Logger::groupOfTag("ZZZ");
            std::fprintf(stderr, "first=%llx last=%llx full=%llx again=%llx text=%s\n",
                         static_cast<unsigned long long>(first),
                         static_cast<unsigned long long>(last),
                         static_cast<unsigned long long>(full),
                         static_cast<unsigned long long>(Logger::groupOfTag("T00")),
                         Logger::groupText(last).c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "first=100 last=8000000000000000 full=0 again=100 text=T55");
}

}  // namespace
}  // namespace Tarvik
