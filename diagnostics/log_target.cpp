/*
 * Gives a log target its filters, its line format and its place in the logger's list, and builds
 * the console outputs on top. The console write() renders a record into a stack buffer and passes
 * the line to the subclass's emit(). Settings and streams are guarded by the target's own
 * recursive lock, while listing and unlisting go through Logger. Constructors only store settings,
 * so a target must still be enabled before log messages reach it.
 */
#include "diagnostics/log_target.h"

namespace Tarvik {

// Both default formats fit the short-string buffer of the common standard
// libraries, so building a target allocates nothing.
LogTarget::LogTarget() : lineFormat_(kDefaultLineFormat) {}

LogTarget::~LogTarget() {
    // Derived parts are already gone here, so the qualified call spells out that no override can
    // run.
    LogTarget::disable();
}

void LogTarget::disable() noexcept {
    Logger::removeTarget(this);
}

const char* LogTarget::name() const noexcept {
    return "LogTarget";
}

// Takes no lock itself: the returned pointer dies when setLineFormat reallocates the string, so
// the caller must hold the target's lock, as renderLine does.
const char* LogTarget::lineFormat(const LogRecord&) const noexcept {
    return lineFormat_.c_str();
}

bool LogTarget::write(const LogRecord&) {
    return false;
}

void LogTarget::enable() noexcept {
    Logger::addTarget(this);
}

bool LogTarget::isEnabled() const noexcept {
    std::lock_guard guard(lock_);
    return enabled_;
}

void LogTarget::setLevel(int32_t level) noexcept {
    std::lock_guard guard(lock_);
    level_ = level;
}

int32_t LogTarget::level() const noexcept {
    std::lock_guard guard(lock_);
    return level_;
}

void LogTarget::setGroups(uint64_t included, uint64_t excluded) noexcept {
    std::lock_guard guard(lock_);
    includedGroups_ = included & ~excluded;
    excludedGroups_ = excluded;
}

uint64_t LogTarget::includedGroups() const noexcept {
    std::lock_guard guard(lock_);
    return includedGroups_;
}

uint64_t LogTarget::excludedGroups() const noexcept {
    std::lock_guard guard(lock_);
    return excludedGroups_;
}

void LogTarget::setLineFormat(std::string_view format) noexcept {
    std::lock_guard guard(lock_);
    // An exception leaving this noexcept function would end the process.
    try {
        lineFormat_.assign(format);
    } catch (...) {
        // Out of memory: the previous format stays.
    }
}

bool LogTarget::accepts(int32_t level, uint64_t groups) const noexcept {
    std::lock_guard guard(lock_);
    if (level < level_) {
        return false;
    }
    // A message without groups skips both group filters; only the level can refuse it.
    if (groups == 0) {
        return true;
    }
    if ((groups & excludedGroups_) != 0) {
        return false;
    }
    // An empty included mask means no restriction. With included 1 and excluded 2, groups 1
    // passes, 3 is refused by the exclusion above and 4 is refused here.
    return includedGroups_ == 0 || (groups & includedGroups_) != 0;
}

std::size_t LogTarget::renderLine(char* buffer, std::size_t size,
                                  const LogRecord& record) const noexcept {
    // Held across both calls, so the format text cannot change while formatLine reads it; an
    // override of lineFormat may take the recursive lock again.
    std::lock_guard guard(lock_);
    return Logger::formatLine(buffer, size, lineFormat(record), record);
}

void configureTarget(LogTarget& target, const LogTargetSettings& settings) noexcept {
    // The target's lock is never held while the logger's is taken (enable and
    // disable take the logger's first), so this runs in three steps.
    target.disable();
    // Each setter locks separately, so the target is off the list meanwhile and no log call sees
    // half of the new settings.
    target.setLevel(settings.level);
    target.setGroups(settings.includedGroups, settings.excludedGroups);
    target.setLineFormat(settings.lineFormat);
    target.enable();
    target.setLevel(settings.level);
    target.setGroups(settings.includedGroups, settings.excludedGroups);
}

const char* BaseConsoleLogTarget::name() const noexcept {
    return "BaseConsoleLogTarget";
}

bool BaseConsoleLogTarget::write(const LogRecord& record) {
    char line[kLogBufferSize];
    const std::size_t length = renderLine(line, sizeof line, record);
    std::lock_guard guard(targetLock());
    emit(line, length);
    return true;
}

StdErrLogTarget::StdErrLogTarget() {
    setLineFormat(kConsoleLineFormat);
    setLevel(kLogWarn);
    // Mirrors the standard output target: a message in kGroupDbg alone fits here, one in kGroupGen
    // alone fits there, and one in both is refused by both.
    setGroups(kGroupDbg, kGroupGen);
}

StdErrLogTarget::~StdErrLogTarget() {
    // Must happen while emit() still exists in this object; in the base destructor it would be
    // pure virtual.
    disable();
}

const char* StdErrLogTarget::name() const noexcept {
    return "StdErrLogTarget";
}

void StdErrLogTarget::flush() noexcept {
    std::lock_guard guard(targetLock());
    std::fflush(out());
}

void StdErrLogTarget::setStream(std::FILE* stream) noexcept {
    // Waits for a line being emitted, so once this returns the target no longer uses the old
    // stream. That stream is neither flushed nor closed.
    std::lock_guard guard(targetLock());
    stream_ = stream;
}

void StdErrLogTarget::emit(const char* line, std::size_t length) noexcept {
    std::fwrite(line, 1, length, out());
}

StdOutLogTarget::StdOutLogTarget() {
    setLineFormat("#M");
    setLevel(kLogWarn);
    setGroups(kGroupGen, kGroupDbg);
}

StdOutLogTarget::~StdOutLogTarget() {
    disable();
}

const char* StdOutLogTarget::name() const noexcept {
    return "StdOutLogTarget";
}

void StdOutLogTarget::flush() noexcept {
    std::lock_guard guard(targetLock());
    std::fflush(out());
}

void StdOutLogTarget::setStream(std::FILE* stream) noexcept {
    std::lock_guard guard(targetLock());
    stream_ = stream;
}

void StdOutLogTarget::setFlushEveryLine(bool flushEveryLine) noexcept {
    std::lock_guard guard(targetLock());
    flushEveryLine_ = flushEveryLine;
}

bool StdOutLogTarget::flushEveryLine() const noexcept {
    std::lock_guard guard(targetLock());
    return flushEveryLine_;
}

void StdOutLogTarget::emit(const char* line, std::size_t length) noexcept {
    std::FILE* stream = out();
    std::fwrite(line, 1, length, stream);
    // Read without locking because write() already holds the target's lock.
    if (flushEveryLine_) {
        std::fflush(stream);
    }
}

DebuggerConsoleLogTarget::DebuggerConsoleLogTarget() {
    setLineFormat(kConsoleLineFormat);
    setLevel(kLogWarn);
    setGroups(kGroupDbg, 0);
}

DebuggerConsoleLogTarget::~DebuggerConsoleLogTarget() {
    disable();
}

const char* DebuggerConsoleLogTarget::name() const noexcept {
    return "DebuggerConsoleLogTarget";
}

void DebuggerConsoleLogTarget::emit(const char* line, std::size_t) noexcept {
    // The length is not needed, since formatLine ends the text with a NUL.
    Platform::debuggerOutput(line);
}

}  // namespace Tarvik
