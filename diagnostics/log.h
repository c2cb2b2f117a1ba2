// log.h — the process-wide logging core.
//
// Defines: the log levels and the fixed groups, LogRecord (what a target receives
// for one message), Logger (the process-wide core: filters, targets, group tags,
// line formatting, lifecycle) and log(level, groups, format, ...), the entry all
// code uses. The targets themselves live in diagnostics/log_target.h.
//
// Write path: log() drops a message that the suppressed flag, the minimum level
// or the excluded groups refuse before anything is formatted; otherwise it
// formats the message into a 4096-byte stack buffer, stamps it with the local
// time and, under the logger's lock, hands it to every listed target whose own
// filters accept it. Lock order is always the logger's lock, then a target's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

#if defined(__MINGW32__)
// libstdc++ makes mingw's printf family the C99 one, which the plain "printf"
// archetype would check by the older C runtime's rules (no %hh, %zu, %jd).
#define QE_PRINTF_LIKE(formatIndex, firstArgument) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArgument)))
#elif defined(__GNUC__) || defined(__clang__)
#define QE_PRINTF_LIKE(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define QE_PRINTF_LIKE(formatIndex, firstArgument)
#endif

namespace Tarvik {

class LogTarget;
class StdOutLogTarget;
class StdErrLogTarget;
class DebuggerConsoleLogTarget;

// Levels: a higher number is more severe.
inline constexpr int32_t kLogOkay = 0;
inline constexpr int32_t kLogWarn = 1;
inline constexpr int32_t kLogError = 2;
inline constexpr int32_t kLogAlways = 3;

// The eight fixed groups; bit i of a mask stands for group i.
inline constexpr uint64_t kGroupDbg = uint64_t{1} << 0;
inline constexpr uint64_t kGroupGen = uint64_t{1} << 1;
inline constexpr uint64_t kGroupXtr = uint64_t{1} << 2;
inline constexpr uint64_t kGroupPrf = uint64_t{1} << 3;
inline constexpr uint64_t kGroupMem = uint64_t{1} << 4;
inline constexpr uint64_t kGroupDsk = uint64_t{1} << 5;
inline constexpr uint64_t kGroupNet = uint64_t{1} << 6;
inline constexpr uint64_t kGroupTst = uint64_t{1} << 7;

inline constexpr int kGroupTagCount = 64;
// Messages and lines are built in buffers of this size (at most 4095 characters).
inline constexpr std::size_t kLogBufferSize = 4096;

// One message as the targets see it. The message text belongs to the caller of
// write and is valid only during that call.
struct LogRecord {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int32_t level = 0;
    uint64_t groups = 0;
    const char* message = "";

    Platform::LocalTime time() const noexcept {
        return {year, month, day, hour, minute, second, millisecond};
    }
};

// The process-wide logging core. The operations on its settings and targets, and
// log(), create it on first use (without taking a reference), so code may log
// before anyone holds it and after the last holder let go; release, exists and
// removeTarget never create it, and the text helpers do not need it. Nothing here
// reports failure or throws.
class Logger {
public:
    Logger() = delete;

    static int32_t version() noexcept { return 1; }

    // The first reference creates the logger if no log call did already; the last
    // release disables every listed target and destroys the logger with its three
    // console targets. A release without a matching acquire does nothing.
    static void acquire() noexcept;
    static void release() noexcept;
    // Whether a logger exists right now.
    static bool exists() noexcept;

    static void setMinimumLevel(int32_t level) noexcept;
    static int32_t minimumLevel() noexcept;
    static void setExcludedGroups(uint64_t groups) noexcept;
    static uint64_t excludedGroups() noexcept;
    static void suppress() noexcept;
    static void resume() noexcept;
    static bool suppressed() noexcept;

    // The list of enabled targets. Adding a target already listed keeps its place;
    // removing takes out every occurrence. Both keep the target's enabled flag in
    // step; targets normally call them through enable() and disable().
    static void addTarget(LogTarget* target) noexcept;
    static void removeTarget(LogTarget* target) noexcept;
    // The first listed target whose name equals `name` exactly, or null.
    static LogTarget* findTarget(const char* name) noexcept;

    // The logger's own console targets; they live until the last release.
    static StdOutLogTarget* standardOutputTarget() noexcept;
    static StdErrLogTarget* standardErrorTarget() noexcept;
    static DebuggerConsoleLogTarget* debuggerTarget() noexcept;

    // The mask of a group tag (its first three characters count): a known tag gives
    // its bit, a new one takes the next free bit, and once all 64 are taken a new
    // tag gives 0. A null or empty tag gives 0.
    static uint64_t groupOfTag(const char* tag) noexcept;
    // Tags of the set bits, lowest first, joined with ";"; cut to fit `size`.
    static std::size_t groupText(char* buffer, std::size_t size, uint64_t groups) noexcept;
    // The same as text; empty if the string cannot be allocated.
    static std::string groupText(uint64_t groups) noexcept;
    // "  OKAY", "  WARN", " ERROR", "ALWAYS" for 0 to 3; "   ???" for any other level.
    static const char* levelText(int32_t level) noexcept;
    // The executable's file name: its path after the last directory separator.
    static const char* programName() noexcept;

    static Platform::LocalTime localTimeNow() noexcept;
    // "2024-01-02T03:04:05.006"
    static std::size_t timeText(char* buffer, std::size_t size,
                                const Platform::LocalTime& time) noexcept;
    // "2024-01-02T03-04-05": no milliseconds and no ":", for file names.
    static std::size_t fileNameTimeText(char* buffer, std::size_t size,
                                        const Platform::LocalTime& time) noexcept;

    // Expands the "#" directives of `lineFormat` for `record` into `buffer`: at most
    // size - 1 characters, always ending in a line break, NUL-terminated. Returns
    // the number of characters written.
    static std::size_t formatLine(char* buffer, std::size_t size, const char* lineFormat,
                                  const LogRecord& record) noexcept;

    // Messages that passed the logger's filters and were formatted, since the
    // process started (a statistic; filtered-out messages never count).
    static uint64_t formattedMessages() noexcept;
};

// Logs a printf-style message. A call from inside a target's write (on the same
// thread) is dropped, so a target cannot recurse into itself.
QE_PRINTF_LIKE(3, 4) void log(int32_t level, uint64_t groups, const char* format, ...) noexcept;

}  // namespace Tarvik
