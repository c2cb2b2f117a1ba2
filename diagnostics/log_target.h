// log_target.h — where log lines go.
//
// Defines: LogTarget (the base every target derives from: its filters, its line
// format, its place in the logger's list), LogTargetSettings with
// configureTarget, BaseConsoleLogTarget and the logger's three console targets
// StdErrLogTarget, StdOutLogTarget and DebuggerConsoleLogTarget.
//
// A new target overrides name() and write(); write() usually renders the record
// with renderLine() into a stack buffer and sends the text on. The logger calls
// write() under its own lock, one target at a time, and swallows anything write()
// throws, so a failing target never unwinds into the code that logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "diagnostics/log.h"

namespace Tarvik {

inline constexpr const char* kDefaultLineFormat = "#D| #L| #G| #M";
inline constexpr const char* kConsoleLineFormat = "#E(#T): #L| #M";

struct LogTargetSettings {
    int32_t level = kLogWarn;
    uint64_t includedGroups = 0;
    uint64_t excludedGroups = 0;
    std::string lineFormat = kDefaultLineFormat;
};

// Settings are guarded by the target's own lock, which is only ever taken after
// the logger's (or alone), never the other way round. The lock is recursive so a
// derived write() may read the target's own settings.
class LogTarget {
public:
    LogTarget();
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;

    // The virtual operations, in slot order. Destroying a target disables it; a
    // derived target whose write() uses its own members disables itself in its own
    // destructor, so no write can reach a half-destroyed object.
    virtual ~LogTarget();
    // Takes the target out of the logger's list.
    virtual void disable() noexcept;
    virtual const char* name() const noexcept;
    // The stored line format; the text stays valid while the target's lock is held.
    virtual const char* lineFormat(const LogRecord& record) const noexcept;
    // Returns whether the record went out; the base has no output.
    virtual bool write(const LogRecord& record);

    // Appends the target to the end of the logger's list (a listed target keeps its
    // place).
    void enable() noexcept;
    bool isEnabled() const noexcept;

    void setLevel(int32_t level) noexcept;
    int32_t level() const noexcept;
    // Stores included AND NOT excluded, so a group both included and excluded is
    // simply refused.
    void setGroups(uint64_t included, uint64_t excluded) noexcept;
    uint64_t includedGroups() const noexcept;
    uint64_t excludedGroups() const noexcept;
    void setLineFormat(std::string_view format) noexcept;

    // The target's own filter: the level, then (unless groups is 0) the excluded and
    // included groups.
    bool accepts(int32_t level, uint64_t groups) const noexcept;

protected:
    // Formats `record` with this target's line format (Logger::formatLine).
    std::size_t renderLine(char* buffer, std::size_t size, const LogRecord& record) const noexcept;
    std::recursive_mutex& targetLock() const noexcept { return lock_; }

private:
    friend class Logger;

    mutable std::recursive_mutex lock_;
    bool enabled_ = false;
    int32_t level_ = kLogWarn;
    uint64_t includedGroups_ = 0;
    uint64_t excludedGroups_ = 0;
    std::string lineFormat_;
};

// Disables the target, applies the settings and enables it again, which puts it at
// the end of the logger's list.
void configureTarget(LogTarget& target, const LogTargetSettings& settings) noexcept;

// A console target renders each record into a 4096-byte buffer and hands the line
// to emit() under the target's lock.
class BaseConsoleLogTarget : public LogTarget {
public:
    const char* name() const noexcept override;
    bool write(const LogRecord& record) override;
    virtual void flush() noexcept {}

protected:
    // Called with the target's lock held; `line` ends in a line break.
    virtual void emit(const char* line, std::size_t length) noexcept = 0;
};

// Standard error, or the stream given to setStream (tests point it at a file).
class StdErrLogTarget final : public BaseConsoleLogTarget {
public:
    StdErrLogTarget();
    ~StdErrLogTarget() override;
    const char* name() const noexcept override;
    void flush() noexcept override;
    // Null goes back to standard error. The stream is not owned.
    void setStream(std::FILE* stream) noexcept;

protected:
    void emit(const char* line, std::size_t length) noexcept override;

private:
    std::FILE* out() const noexcept { return stream_ != nullptr ? stream_ : stderr; }
    std::FILE* stream_ = nullptr;
};

// Standard output, or the stream given to setStream; flushed after every line when
// asked to.
class StdOutLogTarget final : public BaseConsoleLogTarget {
public:
    StdOutLogTarget();
    ~StdOutLogTarget() override;
    const char* name() const noexcept override;
    void flush() noexcept override;
    // Null goes back to standard output. The stream is not owned.
    void setStream(std::FILE* stream) noexcept;
    void setFlushEveryLine(bool flushEveryLine) noexcept;
    bool flushEveryLine() const noexcept;

protected:
    void emit(const char* line, std::size_t length) noexcept override;

private:
    std::FILE* out() const noexcept { return stream_ != nullptr ? stream_ : stdout; }
    std::FILE* stream_ = nullptr;
    bool flushEveryLine_ = false;
};

// The debugger's output window (Platform::debuggerOutput); flushing does nothing.
class DebuggerConsoleLogTarget final : public BaseConsoleLogTarget {
public:
    DebuggerConsoleLogTarget();
    ~DebuggerConsoleLogTarget() override;
    const char* name() const noexcept override;

protected:
    void emit(const char* line, std::size_t length) noexcept override;
};

}  // namespace Tarvik
