/*
 * Filters printf-style messages and hands those that pass to a shared list of log targets. log()
 * reaches the one LoggerState through ready(), which builds the console targets on first use,
 * tests the atomic filter fields without the lock, formats on its own stack, and then walks the
 * target list under the lock. acquire() and release() count users; the last release disables the
 * listed targets and deletes the console ones, and a later use builds a new set with the default
 * filters. Group tags live outside that state in a table read without a lock. formatLine() is the
 * separate step that renders a record as one line from a '#' template.
 */
#include "diagnostics/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "diagnostics/log_target.h"

namespace Tarvik {
namespace {

constexpr int32_t kDefaultMinimumLevel = kLogWarn;
constexpr uint64_t kDefaultExcludedGroups = kGroupXtr;
// Bits 0 to 7 have their tags set at compile time; tags added at run time take the bits from 8
// upwards.
constexpr int kFixedGroupTags = 8;

struct LoggerState {
    // Recursive because the same thread takes it again while holding it: destroyLocked() calls
    // removeTarget(), and a target's write() runs under it and may call Logger methods.
    std::recursive_mutex lock;
    // The filter fields are read without the lock on the path that drops a
    // message; they are only written under it.
    std::atomic<bool> created{false};
    std::atomic<bool> suppressed{false};
    std::atomic<int32_t> minimumLevel{kDefaultMinimumLevel};
    std::atomic<uint64_t> excludedGroups{kDefaultExcludedGroups};
    // Targets in the order they were added, without duplicates. Entries are not owned: removing
    // one leaves the object alive.
    std::vector<LogTarget*> targets;
    // These three are owned here: createLocked() allocates them and destroyLocked() deletes them.
    // They are null while no logger exists.
    StdOutLogTarget* standardOutput = nullptr;
    StdErrLogTarget* standardError = nullptr;
    DebuggerConsoleLogTarget* debugger = nullptr;
    // Successful acquire() calls not yet released. It stays 0 for a logger that was built merely
    // by being used.
    int32_t references = 0;
};

// Built in static storage and never destroyed: code may log from static
// destructors, and after the last release the state holds no heap memory.
LoggerState& state() noexcept {
    alignas(LoggerState) static unsigned char storage[sizeof(LoggerState)];
    // A local static is initialised once even when several threads arrive together, so they share
    // one state.
    static LoggerState* const instance = new (storage) LoggerState();
    return *instance;
}

// Set while this thread delivers a message, so a target that logs from its
// write() cannot recurse into the targets.
thread_local bool t_delivering = false;

// Kept outside LoggerState, so the count carries on when the logger is destroyed and built again.
std::atomic<uint64_t> g_formattedMessages{0};

// The first call fixes the zero point for the elapsed time that formatLine() prints; later calls
// return the same value. createLocked() calls it early so that the clock starts with the logger.
uint64_t firstTicks() noexcept {
    static const uint64_t first = Platform::monotonicTicks();
    return first;
}

// The caller holds s.lock. A target that is not listed is ignored.
void eraseTarget(LoggerState& s, LogTarget* target) noexcept {
    std::erase(s.targets, target);
}

// The caller holds s.lock. Does nothing when a logger already exists, and on failure leaves
// created false, so callers must check that flag instead of assuming success.
void createLocked(LoggerState& s) noexcept {
    if (s.created.load(std::memory_order_relaxed)) {
        return;
    }
    // The targets stay in local owners until all three exist. If the third allocation fails, the
    // first two are freed on return and the state never shows a partial set.
    std::unique_ptr<StdOutLogTarget> standardOutput;
    std::unique_ptr<StdErrLogTarget> standardError;
    std::unique_ptr<DebuggerConsoleLogTarget> debugger;
    try {
        // Room for four entries is set aside now, so the first four targets can be listed without
        // allocating.
        s.targets.reserve(4);
        standardOutput = std::make_unique<StdOutLogTarget>();
        standardError = std::make_unique<StdErrLogTarget>();
        debugger = std::make_unique<DebuggerConsoleLogTarget>();
    } catch (...) {
        // Out of memory: stay without a logger; the next use tries again.
        std::vector<LogTarget*>().swap(s.targets);
        return;
    }
    (void)Logger::programName();
    (void)firstTicks();
    s.standardOutput = standardOutput.release();
    s.standardError = standardError.release();
    s.debugger = debugger.release();
    // The filters are reset on each creation: settings made before the last release do not carry
    // over to the next logger.
    s.suppressed.store(false, std::memory_order_relaxed);
    s.minimumLevel.store(kDefaultMinimumLevel, std::memory_order_relaxed);
    s.excludedGroups.store(kDefaultExcludedGroups, std::memory_order_relaxed);
    // Release order publishes the pointers and filters above to a thread that sees created as true
    // in ready(). It also has to come before the enable() calls: addTarget() goes through ready(),
    // which would otherwise enter createLocked() again.
    s.created.store(true, std::memory_order_release);
    // The standard output target is created too, but it is not enabled here.
    s.standardError->enable();
    s.debugger->enable();
}

// The caller holds s.lock. created stays true until the end, so a target that calls back into
// ready() while it is being disabled gets the present state and does not start a new logger.
void destroyLocked(LoggerState& s) noexcept {
    while (!s.targets.empty()) {
        LogTarget* target = s.targets.back();
        target->disable();
        // An override of disable() that forgets the list must not keep this loop
        // going, nor leave the target behind.
        Logger::removeTarget(target);
    }
    // Swapping with an empty vector gives the storage back; clear() would keep the capacity
    // allocated.
    std::vector<LogTarget*>().swap(s.targets);
    delete s.standardOutput;
    delete s.standardError;
    delete s.debugger;
    s.standardOutput = nullptr;
    s.standardError = nullptr;
    s.debugger = nullptr;
    s.created.store(false, std::memory_order_release);
}

// Checks created without the lock first, so the usual call costs one atomic load; createLocked()
// checks again under the lock, so two threads cannot both build. The state is returned even when
// creation failed, with an empty target list and null console pointers.
LoggerState& ready() noexcept {
    LoggerState& s = state();
    if (!s.created.load(std::memory_order_acquire)) {
        std::lock_guard guard(s.lock);
        createLocked(s);
    }
    return s;
}

// Group tags: three characters packed into one word, so an entry is read and
// stored atomically without a lock.
constexpr uint32_t packTag(char a, char b, char c) noexcept {
    // The first character goes in the low byte, so "DBG" packs to 0x474244. Going through unsigned
    // char keeps a negative char from sign-extending over the other bytes.
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16;
}

// The index in this table is the group's bit number. constinit builds it at compile time, so tags
// can be looked up from static constructors that run before this file's own. Run-time access goes
// through atomic_ref.
constinit std::array<uint32_t, kGroupTagCount> g_groupTags = [] {
    std::array<uint32_t, kGroupTagCount> tags{};
    tags.fill(packTag('?', '?', '?'));
    const char* fixed[kFixedGroupTags] = {"DBG", "GEN", "XTR", "PRF", "MEM", "DSK", "NET", "TST"};
    for (int i = 0; i < kFixedGroupTags; ++i) {
        tags[i] = packTag(fixed[i][0], fixed[i][1], fixed[i][2]);
    }
    return tags;
}();
std::atomic<int> g_nextGroupTag{kFixedGroupTags};
// Only additions are serialised, so two threads adding the same new tag cannot
// give it two bits.
std::mutex g_groupTagAddition;

// index must be from 0 to kGroupTagCount - 1; it is not checked. Acquire pairs with the release
// store in groupOfTag().
uint32_t loadTag(int index) noexcept {
    return std::atomic_ref<uint32_t>(g_groupTags[index]).load(std::memory_order_acquire);
}

// Scans the whole table without a lock. A result of -1 may be out of date by the time it is used,
// which is why groupOfTag() searches again under its mutex before adding.
int findTag(uint32_t packed) noexcept {
    for (int i = 0; i < kGroupTagCount; ++i) {
        if (loadTag(i) == packed) {
            return i;
        }
    }
    return -1;
}

// Appends to a bounded line: at most size - 1 characters, then a NUL.
struct LineWriter {
    // size must be at least 1 and length stays at or below size - 1; otherwise the subtraction in
    // room() would wrap round. Callers therefore turn away a null buffer or a zero size first.
    char* buffer;
    std::size_t size;
    std::size_t length = 0;

    std::size_t room() const noexcept { return size - 1 - length; }
    // Copying a template stops when fewer than two places are left.
    bool full() const noexcept { return size - length < 2; }
    // Drops the character when the line is full and writes no NUL; the caller terminates the
    // buffer when it is done.
    void put(char c) noexcept {
        if (room() > 0) {
            buffer[length++] = c;
        }
    }
    // Null counts as empty text, and what does not fit is cut. Like put(), it leaves the NUL to
    // the caller.
    void append(const char* text) noexcept {
        if (text == nullptr) {
            return;
        }
        while (*text != '\0' && room() > 0) {
            buffer[length++] = *text++;
        }
    }
    // snprintf returns the length it wanted, not what it stored, so the advance is capped at
    // room(). With size 10, length 5 and a 23-character text, room is 4, length becomes 9 and the
    // NUL lands in buffer[9]. After an error length does not move and the NUL ends the line where
    // it was.
    template <typename... Args>
    void print(const char* format, Args... args) noexcept {
        const int written = std::snprintf(buffer + length, size - length, format, args...);
        if (written > 0) {
            length += std::min(static_cast<std::size_t>(written), room());
        }
        buffer[length] = '\0';
    }
};

}  // namespace

// Counts the caller only when a logger exists afterwards, so running out of memory leaves the
// count unchanged.
void Logger::acquire() noexcept {
    LoggerState& s = state();
    std::lock_guard guard(s.lock);
    createLocked(s);
    if (s.created.load(std::memory_order_relaxed)) {
        ++s.references;
    }
}

// A call with no references outstanding is ignored, so it does not destroy a logger that was built
// by use alone.
void Logger::release() noexcept {
    LoggerState& s = state();
    std::lock_guard guard(s.lock);
    if (s.references <= 0) {
        return;
    }
    if (--s.references == 0) {
        destroyLocked(s);
    }
}

// Only looks at the flag; unlike the getters below, it does not create a logger.
bool Logger::exists() noexcept {
    return state().created.load(std::memory_order_acquire);
}

void Logger::setMinimumLevel(int32_t level) noexcept {
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    s.minimumLevel.store(level, std::memory_order_relaxed);
}

// Goes through ready(), so merely asking may create the logger.
int32_t Logger::minimumLevel() noexcept {
    return ready().minimumLevel.load(std::memory_order_relaxed);
}

void Logger::setExcludedGroups(uint64_t groups) noexcept {
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    s.excludedGroups.store(groups, std::memory_order_relaxed);
}

uint64_t Logger::excludedGroups() noexcept {
    return ready().excludedGroups.load(std::memory_order_relaxed);
}

// A flag, not a count: one resume() undoes several suppress() calls.
void Logger::suppress() noexcept {
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    s.suppressed.store(true, std::memory_order_relaxed);
}

void Logger::resume() noexcept {
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    s.suppressed.store(false, std::memory_order_relaxed);
}

bool Logger::suppressed() noexcept {
    return ready().suppressed.load(std::memory_order_relaxed);
}

void Logger::addTarget(LogTarget* target) noexcept {
    if (target == nullptr) {
        return;
    }
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    // Creation may have failed, or another thread may have released the last reference between
    // ready() and the lock.
    if (!s.created.load(std::memory_order_relaxed)) {
        return;
    }
    // Adding a listed target again only sets enabled_ once more; a second entry would deliver each
    // message to it twice.
    bool listed = std::find(s.targets.begin(), s.targets.end(), target) != s.targets.end();
    if (!listed) {
        try {
            s.targets.push_back(target);
            listed = true;
        } catch (...) {
            // Out of memory: the target stays disabled.
        }
    }
    // Lock order is the logger's lock, then the target's. Taking them the other way round
    // elsewhere could deadlock.
    std::lock_guard targetGuard(target->lock_);
    target->enabled_ = listed;
}

void Logger::removeTarget(LogTarget* target) noexcept {
    if (target == nullptr) {
        return;
    }
    // Never creates the logger: a target destroyed after the last release must
    // not bring the console targets back.
    LoggerState& s = state();
    std::lock_guard guard(s.lock);
    eraseTarget(s, target);
    std::lock_guard targetGuard(target->lock_);
    target->enabled_ = false;
}

// Returns the first match in the order of adding, or null. The lock ends with the call, so the
// pointer is good only while the target lives; the console targets are deleted by the last
// release().
LogTarget* Logger::findTarget(const char* name) noexcept {
    if (name == nullptr) {
        return nullptr;
    }
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    for (LogTarget* target : s.targets) {
        if (std::strcmp(target->name(), name) == 0) {
            return target;
        }
    }
    return nullptr;
}

// Null when the logger could not be created. The logger keeps ownership, and the last release()
// deletes the target.
StdOutLogTarget* Logger::standardOutputTarget() noexcept {
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    return s.standardOutput;
}

StdErrLogTarget* Logger::standardErrorTarget() noexcept {
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    return s.standardError;
}

DebuggerConsoleLogTarget* Logger::debuggerTarget() noexcept {
    LoggerState& s = ready();
    std::lock_guard guard(s.lock);
    return s.debugger;
}

// Returns the single bit for a tag, giving an unknown tag the next free one: "NET" sits at index 6
// and yields 64. A null or empty tag, or a new one when the table is full, yields 0.
uint64_t Logger::groupOfTag(const char* tag) noexcept {
    if (tag == nullptr || tag[0] == '\0') {
        return 0;
    }
    // Only the first three characters count; a shorter tag is padded with NULs
    // rather than read past its end.
    char chars[3] = {tag[0], '\0', '\0'};
    if (tag[1] != '\0') {
        chars[1] = tag[1];
        chars[2] = tag[2];
    }
    const uint32_t packed = packTag(chars[0], chars[1], chars[2]);
    int index = findTag(packed);
    if (index < 0) {
        std::lock_guard guard(g_groupTagAddition);
        // Another thread may have added the same tag since the unlocked search.
        index = findTag(packed);
        if (index < 0) {
            const int next = g_nextGroupTag.load(std::memory_order_relaxed);
            if (next >= kGroupTagCount) {
                return 0;
            }
            // One atomic store makes the whole tag visible, so a reader sees either the old entry
            // or all three characters. The counter needs no ordering of its own because it changes
            // only under this mutex.
            std::atomic_ref<uint32_t>(g_groupTags[next]).store(packed, std::memory_order_release);
            g_nextGroupTag.fetch_add(1, std::memory_order_relaxed);
            index = next;
        }
    }
    return uint64_t{1} << index;
}

// Joins the tags of the set bits, lowest first, with semicolons: 0x41 has bits 0 and 6 and gives
// "DBG;NET". Output is cut to fit, NUL-terminated, and the returned length leaves out the NUL.
std::size_t Logger::groupText(char* buffer, std::size_t size, uint64_t groups) noexcept {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    LineWriter out{buffer, size};
    bool first = true;
    for (int bit = 0; bit < kGroupTagCount && out.room() > 0; ++bit) {
        if ((groups & (uint64_t{1} << bit)) == 0) {
            continue;
        }
        if (!first) {
            out.put(';');
        }
        first = false;
        const uint32_t packed = loadTag(bit);
        for (int i = 0; i < 3; ++i) {
            const char c = static_cast<char>((packed >> (8 * i)) & 0xFF);
            // A tag shorter than three characters is padded with NULs, which must not reach the
            // text.
            if (c == '\0') {
                break;
            }
            out.put(c);
        }
    }
    buffer[out.length] = '\0';
    return out.length;
}

// The longest text is 255 characters, so with its NUL it just fits the 256-byte buffer. Running
// out of memory gives an empty string.
std::string Logger::groupText(uint64_t groups) noexcept {
    // 64 tags of three characters and 63 separators.
    char buffer[kGroupTagCount * 4];
    const std::size_t length = groupText(buffer, sizeof buffer, groups);
    try {
        return std::string(buffer, length);
    } catch (...) {
        return std::string();
    }
}

// The texts are all six characters wide so that columns line up; a level outside 0 to 3 gets a
// placeholder of the same width.
const char* Logger::levelText(int32_t level) noexcept {
    static constexpr const char* kTexts[] = {"  OKAY", "  WARN", " ERROR", "ALWAYS"};
    return level >= 0 && level <= 3 ? kTexts[level] : "   ???";
}

// Worked out once, as the part after the last separator: "/usr/bin/tool" has it at index 8 and
// gives "tool". A path without a separator is used whole. The result points into the platform's
// path, which must therefore stay alive and end in a NUL.
const char* Logger::programName() noexcept {
    static const char* const name = []() noexcept -> const char* {
        // The directory separators of the platform: "/" on POSIX; "\" on
        // Windows, where "/" is accepted as well.
        const std::string_view path = Platform::executablePath();
        const std::size_t cut = path.find_last_of(Platform::kPathSeparators);
        return path.data() + (cut == std::string_view::npos ? 0 : cut + 1);
    }();
    return name;
}

Platform::LocalTime Logger::localTimeNow() noexcept {
    return Platform::localTimeNow();
}

// The text is 23 characters for a four-digit year, so 24 bytes hold it whole; a smaller buffer
// gets a cut text.
std::size_t Logger::timeText(char* buffer, std::size_t size,
                             const Platform::LocalTime& time) noexcept {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    LineWriter out{buffer, size};
    out.print("%04d-%02d-%02dT%02d:%02d:%02d.%03d", time.year, time.month, time.day, time.hour,
              time.minute, time.second, time.millisecond);
    return out.length;
}

// Hyphens replace the colons in the time because Windows does not allow a colon in a file name.
// Milliseconds are left out, so two calls within one second give the same text.
std::size_t Logger::fileNameTimeText(char* buffer, std::size_t size,
                                     const Platform::LocalTime& time) noexcept {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    LineWriter out{buffer, size};
    out.print("%04d-%02d-%02dT%02d-%02d-%02d", time.year, time.month, time.day, time.hour,
              time.minute, time.second);
    return out.length;
}

// Expands '#' plus a letter and copies other text: "#L: #M" with level 1 and message "disk full"
// gives "  WARN: disk full" and a newline. A null template yields just the newline, and a '#' at
// the very end is dropped.
std::size_t Logger::formatLine(char* buffer, std::size_t size, const char* lineFormat,
                               const LogRecord& record) noexcept {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    LineWriter out{buffer, size};
    const char* t = lineFormat != nullptr ? lineFormat : "";
    while (*t != '\0' && !out.full()) {
        if (*t != '#') {
            out.put(*t++);
            continue;
        }
        const char directive = *++t;
        if (directive == '\0') {
            break;
        }
        ++t;
        switch (directive) {
            case 'D':
                out.print("%04d-%02d-%02dT%02d:%02d:%02d.%03d", record.year, record.month,
                          record.day, record.hour, record.minute, record.second,
                          record.millisecond);
                break;
            case 'E':
                out.append(programName());
                break;
            case 'G':
                // groupText() gets the rest of the buffer, at least two bytes since the loop
                // checked full(), and its return value moves the end of the line.
                out.length += groupText(buffer + out.length, size - out.length, record.groups);
                break;
            // Time since firstTicks() as seconds and milliseconds: 1500 ticks at 1000 per second
            // make 1.5 and print as 000001.500. A frequency of zero prints as zero instead of
            // dividing by it.
            case 'H': {
                const uint64_t frequency = Platform::monotonicFrequency();
                // The start is read first: this may be the process's first read.
                const uint64_t start = firstTicks();
                const uint64_t now = Platform::monotonicTicks();
                const uint64_t ticks = now > start ? now - start : 0;
                float seconds = frequency == 0
                                    ? 0.0f
                                    : static_cast<float>(ticks) / static_cast<float>(frequency);
                // Keeps the conversion to int defined on a clock that ran for decades.
                seconds = std::min(seconds, 2.0e9f);
                const int whole = static_cast<int>(seconds);
                const int millis =
                    static_cast<int>((seconds - static_cast<float>(whole)) * 1000.0f);
                out.print("%06d.%03d", whole, millis);
                break;
            }
            case 'L':
                out.append(levelText(record.level));
                break;
            case 'M':
                out.append(record.message);
                break;
            case 'T':
                out.print("%08X", static_cast<unsigned>(Platform::currentThreadId()));
                break;
            default:
                // An unknown letter stands for itself, which also makes "##" print a single '#'.
                out.put(directive);
                break;
        }
    }
    // The line ends in a newline even when cut: with size 8 a full "ABCDEFG" becomes "ABCDEF" and
    // a newline. A message that already ends in one does not get a second.
    if (out.length == 0 || buffer[out.length - 1] != '\n') {
        if (out.room() > 0) {
            buffer[out.length++] = '\n';
        } else if (out.length > 0) {
            buffer[out.length - 1] = '\n';
        }
    }
    buffer[out.length] = '\0';
    return out.length;
}

// Counts messages that passed the logger's filters, whether or not a target accepted them.
uint64_t Logger::formattedMessages() noexcept {
    return g_formattedMessages.load(std::memory_order_relaxed);
}

// Dropped messages cost a few atomic loads and no formatting. A message with groups 0 cannot be
// excluded by group, and one logged by this thread during its own delivery is discarded.
void log(int32_t level, uint64_t groups, const char* format, ...) noexcept {
    LoggerState& s = ready();
    if (s.suppressed.load(std::memory_order_relaxed) ||
        level < s.minimumLevel.load(std::memory_order_relaxed) ||
        (groups & s.excludedGroups.load(std::memory_order_relaxed)) != 0 || t_delivering) {
        return;
    }

    // Formatted before the lock is taken, so threads do not wait for each other's formatting.
    // Longer text is cut to kLogBufferSize - 1 characters, and a formatting error leaves an empty
    // message.
    char message[kLogBufferSize];
    message[0] = '\0';
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        if (std::vsnprintf(message, sizeof message, format, arguments) < 0) {
            message[0] = '\0';
        }
        va_end(arguments);
    }
    g_formattedMessages.fetch_add(1, std::memory_order_relaxed);

    const Platform::LocalTime now = Platform::localTimeNow();
    LogRecord record;
    record.year = now.year;
    record.month = now.month;
    record.day = now.day;
    record.hour = now.hour;
    record.minute = now.minute;
    record.second = now.second;
    record.millisecond = now.millisecond;
    record.level = level;
    record.groups = groups;
    // Points into this call's stack buffer, so a target that needs the text after write() returns
    // must copy it.
    record.message = message;

    // Held for the whole delivery, so targets receive messages one at a time and the list cannot
    // be changed by another thread meanwhile.
    std::lock_guard guard(s.lock);
    t_delivering = true;
    // By index: a target may disable itself (or another) from its write().
    for (std::size_t i = 0; i < s.targets.size(); ++i) {
        LogTarget* target = s.targets[i];
        if (!target->accepts(level, groups)) {
            continue;
        }
        // An exception must not leave this noexcept function, which would end the program, nor
        // skip the reset of t_delivering, which would silence this thread.
        try {
            target->write(record);
        } catch (...) {
            // A failing target loses this line; the caller never sees it.
        }
    }
    t_delivering = false;
}

}  // namespace Tarvik
