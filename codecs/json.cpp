#include "codecs/json.h"

#include <cstdint>

// RapidJSON gathers a number's fraction digits in a 64-bit integer only where
// pointers have 64 bits, elsewhere in a double, one x87 multiply and add per
// digit there. The integer way on every target: the reader then scans numbers
// the same on both word sizes, and the value it makes is converted again
// anyway (below). Only this file's reader and writer, whose allocator is its
// own, are built with it.
#if !defined(RAPIDJSON_64BIT) && UINTPTR_MAX == 0xFFFFFFFFu
#define RAPIDJSON_64BIT 1
#endif

#include <fast_float/fast_float.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string_view>

// 32-bit x86 builds assume no SSE2, so the string scan checks for it once
// and keeps the word-at-a-time scan for processors without it.
#if defined(__SSE2__)
#include <emmintrin.h>
#define QE_SSE2_SCAN
#elif defined(__i386__) && defined(__GNUC__)
#include <cpuid.h>
#include <emmintrin.h>
#define QE_SSE2_SCAN [[gnu::target("sse2")]]
#define QE_SSE2_SCAN_CHECKED
#endif

#include "binding/type_registry.h"
#include "codecs/field_shapes.h"
#include "platform/platform.h"

namespace Tarvik {
namespace {

// The reader's string stack and the writer's level stack through operator
// new, so they are counted with the plugin's other memory.
struct CountedAllocator {
    [[maybe_unused]] static constexpr bool kNeedFree = true;
    void* Malloc(std::size_t size) { return size != 0 ? ::operator new(size) : nullptr; }
    void* Realloc(void* block, std::size_t oldSize, std::size_t newSize) {
        if (newSize == 0) {
            Free(block);
            return nullptr;
        }
        void* grown = ::operator new(newSize);
        if (block != nullptr) {
            std::memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
            Free(block);
        }
        return grown;
    }
    static void Free(void* block) noexcept { ::operator delete(block); }
};

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CountedAllocator>;

// ---------------------------------------------------------------------------
// Reading

// ---------------------------------------------------------------------------
// Numbers with a fraction or an exponent, read correctly rounded.
//
// RapidJSON's double conversion without its full-precision mode (whose digit
// handling in this release can read past its tables) is off by an ulp for
// many 16- and 17-digit numbers, so what this codec writes would not read back
// equal. Such numbers are converted again from their text with fast_float's
// correctly rounded conversion. Its fast path divides in double precision,
// which an x87 unit would round twice; there std::from_chars takes over.

// An underflow reads as a zero of the same sign; an overflow is refused
// (false), as RapidJSON refuses most. end bounds the text, which RapidJSON
// has already checked to be a number.
bool convertDecimal(const char* text, const char* end, double& value) noexcept {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    value = std::numeric_limits<double>::quiet_NaN();
    const fast_float::from_chars_result parsed = fast_float::from_chars(text, end, value);
#else
    const std::from_chars_result parsed = std::from_chars(text, end, value);
#endif
    if (parsed.ec == std::errc() && std::isfinite(value)) {
        return true;
    }
    if (parsed.ec == std::errc::result_out_of_range && !std::isinf(value)) {
        // A range error either way: only a negative exponent makes it small.
        const std::string_view number(text, static_cast<std::size_t>(parsed.ptr - text));
        const std::size_t mark = number.find_first_of("eE");
        if (mark != std::string_view::npos && number.substr(mark + 1).starts_with('-')) {
            value = *text == '-' ? -0.0 : 0.0;
            return true;
        }
    }
    return false;
}

// RapidJSON SAX handler that builds the tree as events arrive. The open
// containers live in a fixed array: the depth limit bounds it, and pointers to
// them stay valid because a container's parent only grows after it closes.
class TreeBuilder {
    static constexpr uint32_t kFirstElements = 3;
    // At most this room from a sibling's count: a long array is no promise
    // for the next, which grows as it needs (one that holds far less moves
    // at its close).
    static constexpr uint32_t kPredictedElements = 1024;
    static constexpr rapidjson::SizeType kTrimmedMembers = 8;

public:
    using Ch = char;

    TreeBuilder(BindingProperty& root, const rapidjson::StringStream& stream,
                const char* end) noexcept
        : target_(&root), stream_(stream), end_(end) {}

    bool depthExceeded() const noexcept { return depthExceeded_; }
    bool numberTooBig() const noexcept { return numberTooBig_; }
    // The escape that made a NUL in a string or member name, or null.
    const char* nulEscape() const noexcept { return nulEscape_; }

    bool Null() {
        (void)slot();
        return true;
    }
    bool Bool(bool value) {
        slot().setBool(value);
        return true;
    }
    // RapidJSON reports a non-negative integer through Uint or Uint64 and a
    // negative one through Int or Int64; the rest arrives as a double.
    bool Int(int value) {
        slot().setSigned(value);
        return true;
    }
    bool Uint(unsigned value) {
        slot().setUnsigned(value);
        return true;
    }
    bool Int64(int64_t value) {
        slot().setSigned(value);
        return true;
    }
    bool Uint64(uint64_t value) {
        slot().setUnsigned(value);
        return true;
    }
    // Converted again from the text (see above). While RapidJSON reports the
    // number, the caller's stream still points at its first character: the
    // number is parsed on a local copy of the stream.
    bool Double(double) {
        double value = 0.0;
        if (!convertDecimal(stream_.src_, end_, value)) {
            numberTooBig_ = true;
            return false;
        }
        slot().setFloat(value);
        return true;
    }
    // Only reached with kParseNumbersAsStringsFlag, which this reader never sets.
    bool RawNumber(const Ch*, rapidjson::SizeType, bool) { return false; }
    bool String(const Ch* text, rapidjson::SizeType length, bool) {
        slot().setString(decodedText(text, length));
        return true;
    }
    // Out of line: inlined into RapidJSON's value parsing it costs the number
    // and array paths there more than the call.
    [[gnu::noinline]] bool StartObject() {
        const uint32_t path = childPath();
        BindingProperty& target = slot();
        // An object may reopen one a repeated member name left with fields.
        FieldShapes::Cursor cursor;
        if (!target.is(PropertyKind::Structure) || target.size() == 0) {
            cursor = shapes_.open(path);
        }
        // Room for the fields the last one there received saves the regrowth
        // on the way, and what would be left of it.
        const uint32_t expected = FieldShapes::expectedFields(cursor);
        BindingProperty& structure = target.makeStructure(expected > 1 ? expected : 0);
        if (!open(structure, false, path)) {
            return false;
        }
        cursors_[depth_ - 1] = cursor;
        return true;
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool) {
        target_ = &shapes_.field(cursors_[depth_ - 1], *open_[depth_ - 1].container,
                                 decodedText(text, length), lastKey_);
        return true;
    }
    bool EndObject(rapidjson::SizeType memberCount) {
        // A structure grows by doubling: a large one that stopped well short
        // of its room gives it back (small ones would cost more to move than
        // they hold spare).
        --depth_;
        shapes_.close(cursors_[depth_]);
        BindingProperty* closed = open_[depth_].container;
        if (memberCount >= kTrimmedMembers) {
            closed->trimRoom();
        }
        return true;
    }
    bool StartArray() {
        const uint32_t path = childPath();
        return open(slot().makeCollection(), true, path);
    }
    bool EndArray(rapidjson::SizeType elementCount) {
        // As for structures: a long array gives back what its doubling left;
        // so does a short one whose first room missed its count, which is
        // rare once siblings foretell it.
        const Level& closed = open_[--depth_];
        arrays_[depth_] = {paths_[depth_], elementCount};
        if (elementCount >= kTrimmedMembers || (closed.room != elementCount && closed.room != 0)) {
            closed.container->trimRoom();
        }
        return true;
    }

private:
    // The decoded text up to its first NUL. Strings hold no NUL, so the
    // escaped \u0000 that made it is noted, and fails the read once it ends:
    // String and Key refuse nothing, which keeps RapidJSON's test for a
    // refusal out of its string parsing. Only an escape can make a NUL, so a
    // string whose source is as long as its decoded text needs no search.
    // While RapidJSON reports the string, the caller's stream still points at
    // its opening quote.
    std::string_view decodedText(const char* text, rapidjson::SizeType length) noexcept {
        const char* source = stream_.src_ + 1;
        if (source[length] == '"' && (length == 0 || source[length - 1] != '\\')) {
            return {text, length};
        }
        const void* nul = std::memchr(text, 0, length);
        if (nul == nullptr) {
            return {text, length};
        }
        noteNulEscape(source);
        return {text, static_cast<std::size_t>(static_cast<const char*>(nul) - text)};
    }

    // Notes the first escape in the text that reads as a NUL; the other
    // escapes are stepped over whole.
    [[gnu::cold, gnu::noinline]] void noteNulEscape(const char* source) noexcept {
        if (nulEscape_ != nullptr) {
            return;
        }
        const char* at = source;
        while (at + 6 <= end_ && std::memcmp(at, "\\u0000", 6) != 0) {
            at += *at == '\\' ? 2 : 1;
        }
        nulEscape_ = at;
    }

    // The value the next event writes: a new element inside a collection,
    // otherwise the root or the field the last member name selected.
    BindingProperty& slot() {
        if (depth_ != 0) {
            Level& innermost = open_[depth_ - 1];
            if (innermost.isCollection) {
                if (innermost.fresh) {
                    innermost.fresh = false;
                    reserveFirst(depth_ - 1);
                }
                return innermost.container->appendElement();
            }
        }
        return *target_;
    }

    // Room for the first element of the collection open at level, and for
    // those that follow it. Most arrays are short: room for a few elements at
    // once saves the regrowth from one element to two to four. The last array
    // closed at the same level and path is most likely a sibling (coordinate
    // pairs, records' lists of tags), and siblings tend to be as long as each
    // other: its count, when known, is the room taken. Out of line: inlined,
    // it made RapidJSON's number loop spill registers on i386.
    [[gnu::noinline]] void reserveFirst(std::size_t level) {
        if (level >= arraysKnown_) {
            for (std::size_t i = arraysKnown_; i <= level; ++i) {
                arrays_[i] = {};
            }
            arraysKnown_ = level + 1;
        }
        Level& open = open_[level];
        const ClosedArray last = arrays_[level];
        uint32_t room = kFirstElements;
        if (last.path == paths_[level] && last.elements != 0) {
            room = last.elements < kPredictedElements ? last.elements : kPredictedElements;
        }
        open.room = static_cast<uint16_t>(room);
        open.container->reserve(room);
    }

    // The path (see FieldShapes) of the container the next event opens.
    uint32_t childPath() const noexcept {
        if (depth_ == 0) {
            return FieldShapes::kRootPath;
        }
        const uint32_t path = paths_[depth_ - 1];
        return open_[depth_ - 1].isCollection ? path : FieldShapes::pathOf(path, lastKey_);
    }

    bool open(BindingProperty& container, bool isCollection, uint32_t path) {
        if (depth_ == kMaxNestingDepth) {
            depthExceeded_ = true;
            return false;
        }
        // An array may reopen one a repeated member name left with elements.
        const bool fresh = isCollection && container.elements().empty();
        cursors_[depth_] = {};
        paths_[depth_] = path;
        open_[depth_++] = {&container, isCollection, fresh, 0};
        return true;
    }

    // An open container; fresh while a collection has had no element yet;
    // room: what a collection's first element reserved (0 before it).
    struct Level {
        BindingProperty* container;
        bool isCollection;
        bool fresh;
        uint16_t room;
    };
    static_assert(kPredictedElements <= UINT16_MAX);
    // The last array closed at a level: its path and element count.
    struct ClosedArray {
        uint32_t path;
        uint32_t elements;
    };

    BindingProperty* target_;
    const rapidjson::StringStream& stream_;
    const char* end_;  // bounds the text; a number stops before it
    std::size_t depth_ = 0;
    bool depthExceeded_ = false;
    bool numberTooBig_ = false;
    const char* nulEscape_ = nullptr;
    const InternedString* lastKey_ = nullptr;  // of the last member name
    FieldShapes shapes_;
    Level open_[kMaxNestingDepth];
    // Beside each open container: its path and, for a structure, its cursor.
    uint32_t paths_[kMaxNestingDepth];
    FieldShapes::Cursor cursors_[kMaxNestingDepth];
    // Read only below arraysKnown_, which reserveFirst clears its way to.
    ClosedArray arrays_[kMaxNestingDepth];
    std::size_t arraysKnown_ = 0;
};

constexpr std::string_view kNulInString = "Null character in string.";

std::string errorText(std::string_view what, std::size_t offset) {
    std::string message = "Error: ";
    message.append(what);
    message.append(" at offset ");
    message.append(std::to_string(offset));
    message.push_back('.');
    return message;
}

// ---------------------------------------------------------------------------
// Writing

// The output text in chunks: a first one on the stack, enough for most values,
// then each on the platform heap and at least twice the one before. Nothing is
// copied while writing; the caller's string is made once at the end, of the
// exact length.
class OutputText {
public:
    using Ch = char;

    OutputText() : cursor_(local_), limit_(local_ + sizeof(local_)) {}
    OutputText(const OutputText&) = delete;
    OutputText& operator=(const OutputText&) = delete;
    ~OutputText() {
        for (std::size_t i = 1; i < filled_; ++i) {
            Platform::heapFree(chunks_[i].start);
        }
        if (start_ != local_) {
            Platform::heapFree(start_);
        }
    }

    void Put(char c) {
        if (cursor_ == limit_) {
            grow(1);
        }
        *cursor_++ = c;
    }
    void PutUnsafe(char c) { *cursor_++ = c; }
    void Reserve(std::size_t count) {
        if (static_cast<std::size_t>(limit_ - cursor_) < count) {
            grow(count);
        }
    }
    // Room for count characters written in place; Pop gives back what was not used.
    char* Push(std::size_t count) {
        Reserve(count);
        char* at = cursor_;
        cursor_ += count;
        return at;
    }
    void Pop(std::size_t count) { cursor_ -= count; }
    void Flush() {}

    std::string text() const {
        const std::size_t current = static_cast<std::size_t>(cursor_ - start_);
        if (filled_ == 0) {
            return std::string(start_, current);
        }
        std::string out;
        out.reserve(earlier_ + current);
        for (std::size_t i = 0; i < filled_; ++i) {
            out.append(chunks_[i].start, chunks_[i].size);
        }
        out.append(start_, current);
        return out;
    }

private:
    struct Chunk {
        char* start;
        std::size_t size;  // characters written
    };

    void grow(std::size_t count) {
        const std::size_t size = std::max(count, 2 * static_cast<std::size_t>(limit_ - start_));
        char* fresh =
            filled_ < chunks_.size() ? static_cast<char*>(Platform::heapAllocate(size)) : nullptr;
        if (fresh == nullptr) {
            throw std::bad_alloc();
        }
        const std::size_t used = static_cast<std::size_t>(cursor_ - start_);
        chunks_[filled_++] = {start_, used};
        earlier_ += used;
        start_ = fresh;
        cursor_ = fresh;
        limit_ = fresh + size;
    }

    char* start_ = local_;
    char* cursor_;
    char* limit_;
    std::size_t earlier_ = 0;  // characters in the filled chunks
    std::size_t filled_ = 0;
    // Each chunk at least doubles, so these are more than an address space holds.
    std::array<Chunk, 8 * sizeof(std::size_t)> chunks_;
    char local_[2048];
};

// RapidJSON's writer reaches the stream through these; without them every
// character would be a call to Put with its own bounds check.
inline void PutReserve(OutputText& stream, std::size_t count) {
    stream.Reserve(count);
}
inline void PutUnsafe(OutputText& stream, char c) {
    stream.PutUnsafe(c);
}
inline void PutN(OutputText& stream, char c, std::size_t count) {
    std::memset(stream.Push(count), c, count);
}

// The end of the leading run of bytes a string keeps as they are: all but
// control characters, the quote and the backslash. Eight at a time while none
// of them is one of those.
const char* unescapedRunEnd(const char* p, const char* end) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // A byte's high bit survives where it is below 0x20 or equals '"' or
        // '\\' (the usual zero-byte test, on the word and its two xors).
        const uint64_t below = word - kOnes * 0x20;
        const uint64_t quote = (word ^ (kOnes * '"')) - kOnes;
        const uint64_t backslash = (word ^ (kOnes * '\\')) - kOnes;
        if (((below | quote | backslash) & ~word & kHigh) != 0) {
            break;
        }
        p += 8;
    }
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\') {
            break;
        }
    }
    return p;
}

using CompactWriter =
    rapidjson::Writer<OutputText, rapidjson::UTF8<>, rapidjson::UTF8<>, CountedAllocator>;
using PrettyWriter =
    rapidjson::PrettyWriter<OutputText, rapidjson::UTF8<>, rapidjson::UTF8<>, CountedAllocator>;

}  // namespace
}  // namespace Tarvik

namespace Tarvik {
namespace {

// The bytes that end a run of plain string characters: the quote, the
// backslash and every control character (NUL included, so a scan stops at
// the end of the text).
constexpr auto kEndsStringRun = [] {
    std::array<bool, 256> ends{};
    for (std::size_t c = 0; c < 0x20; ++c) {
        ends[c] = true;
    }
    ends['"'] = true;
    ends['\\'] = true;
    return ends;
}();

constexpr std::size_t kLongestRun = std::size_t{1} << 30;  // within SizeType

// plainRun() from size on, a word at a time.
inline std::size_t plainRunFrom(const unsigned char* bytes, std::size_t room,
                                std::size_t size) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        // A word at a time while a whole word lies before the end. The lowest
        // flagged byte of each test is exact, so the lowest of all is where
        // the run ends.
        using Word = uintptr_t;
        constexpr Word kOnes = ~Word{0} / 0xFF;
        constexpr Word kHigh = kOnes * 0x80;
        const auto zeroBytes = [](Word x) { return (x - kOnes) & ~x & kHigh; };
        while (room - size >= sizeof(Word)) {
            Word word;
            std::memcpy(&word, bytes + size, sizeof word);
            const Word stops = zeroBytes(word ^ (kOnes * '"')) | zeroBytes(word ^ (kOnes * '\\')) |
                               ((word - kOnes * 0x20) & ~word & kHigh);
            if (stops != 0) {
                return size + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            }
            size += sizeof(Word);
            if (size >= kLongestRun) {
                return size;
            }
        }
    }
    while (!kEndsStringRun[bytes[size]] && size < kLongestRun) {
        ++size;
    }
    return size;
}

#ifdef QE_SSE2_SCAN
// plainRun() sixteen bytes at a time while sixteen lie before the end.
QE_SSE2_SCAN inline std::size_t plainRunSse2(const unsigned char* bytes,
                                             std::size_t room) noexcept {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
    std::size_t size = 0;
    while (room - size >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size));
        // Below 0x20 unsigned: SSE2 compares only signed bytes, so both
        // sides are moved by 0x80 first.
        const __m128i control =
            _mm_cmplt_epi8(_mm_xor_si128(block, high), _mm_xor_si128(space, high));
        const __m128i stops = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) {
            return size + static_cast<std::size_t>(std::countr_zero(mask));
        }
        size += 16;
        if (size >= kLongestRun) {
            return size;
        }
    }
    return plainRunFrom(bytes, room, size);
}
#endif

#ifdef QE_SSE2_SCAN_CHECKED
bool hasSse2() noexcept {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}
// Read before it is set (by another static initialiser) it is false: the
// slower scan, still right.
const bool kHasSse2 = hasSse2();
#endif

// The length of the run of plain string characters at text, of which room
// bytes lie before the text's end (its NUL ends a run in any case).
inline std::size_t plainRun(const char* text, std::size_t room) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
#if defined(QE_SSE2_SCAN_CHECKED)
    if (kHasSse2) {
        return plainRunSse2(bytes, room);
    }
    return plainRunFrom(bytes, room, 0);
#elif defined(QE_SSE2_SCAN)
    return plainRunSse2(bytes, room);
#else
    return plainRunFrom(bytes, room, 0);
#endif
}

// The reader's input: RapidJSON's string stream and the end of the text, so
// that white space can be skipped a word at a time without reading past it.
struct JsonText : rapidjson::StringStream {
    JsonText(const char* text, const char* end) : rapidjson::StringStream(text), end_(end) {}
    const char* end_;
};

constexpr bool isJsonSpace(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The first byte at or after p that is not white space; end bounds the text.
// Indentation is a line break and then spaces: whole words of spaces are
// passed with one compare, and the first other byte of a word is found from
// its difference to all spaces; only a tab, carriage return or further line
// break there sends the scan on.
[[gnu::noinline]] const char* skipSpaceRun(const char* p, const char* end) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        using Word = uintptr_t;
        constexpr Word kSpaces = ~Word{0} / 0xFF * ' ';
        while (end - p >= static_cast<std::ptrdiff_t>(sizeof(Word))) {
            Word word;
            std::memcpy(&word, p, sizeof word);
            const Word others = word ^ kSpaces;
            if (others == 0) {
                p += sizeof(Word);
                continue;
            }
            p += std::countr_zero(others) / 8;
            if (!isJsonSpace(*p)) {
                return p;
            }
            ++p;
        }
    }
    while (isJsonSpace(*p)) {
        ++p;
    }
    return p;
}

}  // namespace
}  // namespace Tarvik

namespace rapidjson {

template <>
struct StreamTraits<Tarvik::JsonText> {
    enum { copyOptimization = 1 };
};

// Indented text spends most of its bytes in white space. Most calls meet a
// token within two bytes and stay inline; longer runs are tested a word at a
// time, never past the text's end.
template <>
inline void SkipWhitespace(Tarvik::JsonText& is) {
    const char* p = is.src_;
    if (!Tarvik::isJsonSpace(p[0])) {
        return;
    }
    if (!Tarvik::isJsonSpace(p[1])) {
        is.src_ = p + 1;
        return;
    }
    is.src_ = Tarvik::skipSpaceRun(p + 2, is.end_);
}

}  // namespace rapidjson

namespace rapidjson {

// Runs of plain characters inside a string copied at once instead of one
// character at a time; escapes, the closing quote and control characters are
// then handled by RapidJSON as before. Reads never pass the text's end.
template <>
template <>
inline void Tarvik::Reader::ScanCopyUnescapedString(Tarvik::JsonText& is, StackStream<char>& os) {
    const std::size_t size = Tarvik::plainRun(is.src_, static_cast<std::size_t>(is.end_ - is.src_));
    if (size != 0) {
        std::memcpy(os.Push(static_cast<SizeType>(size)), is.src_, size);
        is.src_ += size;
    }
}

// A string without escapes goes to the builder where it lies in the text:
// copied onto RapidJSON's stack first, most strings would be copied twice,
// and the builder copies those it keeps anyway. The others take RapidJSON's
// way from the end of the run already scanned. As RapidJSON does, the
// caller's stream points at the opening quote while the builder reads.
template <>
template <>
inline void Tarvik::Reader::ParseString<kParseDefaultFlags, Tarvik::JsonText, Tarvik::TreeBuilder>(
    Tarvik::JsonText& is, Tarvik::TreeBuilder& handler, bool isKey) {
    const char* start = is.src_ + 1;
    const std::size_t run = Tarvik::plainRun(start, static_cast<std::size_t>(is.end_ - start));
    if (RAPIDJSON_LIKELY(start[run] == '"')) {
        const auto length = static_cast<SizeType>(run);
        const bool success =
            isKey ? handler.Key(start, length, false) : handler.String(start, length, false);
        is.src_ = start + run + 1;
        if (RAPIDJSON_UNLIKELY(!success)) {
            RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
        }
        return;
    }
    internal::StreamLocalCopy<Tarvik::JsonText> copy(is);
    Tarvik::JsonText& s(copy.s);
    StackStream<char> stackStream(stack_);
    // Room for nothing on an empty stack is a null pointer, which memcpy may not take.
    if (run != 0) {
        std::memcpy(stackStream.Push(static_cast<SizeType>(run)), start, run);
    }
    s.src_ = start + run;
    ParseStringToStream<kParseDefaultFlags, UTF8<>, UTF8<>>(s, stackStream);
    RAPIDJSON_PARSE_ERROR_EARLY_RETURN_VOID;
    const auto length = static_cast<SizeType>(stackStream.Length() - 1);
    const char* const text = stackStream.Pop();
    const bool success =
        isKey ? handler.Key(text, length, true) : handler.String(text, length, true);
    if (RAPIDJSON_UNLIKELY(!success)) {
        RAPIDJSON_PARSE_ERROR(kParseErrorTermination, s.Tell());
    }
}

// Numbers converted straight into the output, as RapidJSON does for its own
// string buffer, instead of into a local array copied out one character at a
// time (the pretty writer shares these through its base): room for the
// longest form is reserved, and what the digits leave is given back.
template <std::size_t Room, typename Convert>
inline bool writeDigits(Tarvik::OutputText& os, Convert convert) {
    char* start = os.Push(Room);
    os.Pop(Room - static_cast<std::size_t>(convert(start) - start));
    return true;
}

template <>
inline bool Tarvik::CompactWriter::WriteInt(int i) {
    return writeDigits<11>(*os_, [i](char* at) { return internal::i32toa(i, at); });
}

template <>
inline bool Tarvik::CompactWriter::WriteUint(unsigned u) {
    return writeDigits<10>(*os_, [u](char* at) { return internal::u32toa(u, at); });
}

template <>
inline bool Tarvik::CompactWriter::WriteInt64(int64_t i64) {
    return writeDigits<21>(*os_, [i64](char* at) { return internal::i64toa(i64, at); });
}

template <>
inline bool Tarvik::CompactWriter::WriteUint64(uint64_t u64) {
    return writeDigits<20>(*os_, [u64](char* at) { return internal::u64toa(u64, at); });
}

// Non-finite numbers are refused as the writer's default flags do; the
// emitter writes null for them before they get here.
template <>
inline bool Tarvik::CompactWriter::WriteDouble(double d) {
    if (internal::Double(d).IsNanOrInf()) {
        return false;
    }
    return writeDigits<25>(
        *os_, [d, this](char* at) { return internal::dtoa(d, at, maxDecimalPlaces_); });
}

// Runs of characters that need no escape copied at once, as RapidJSON does for
// its own string buffer with SIMD; the escapes stay RapidJSON's.
template <>
inline bool Tarvik::CompactWriter::ScanWriteUnescapedString(StringStream& is, std::size_t length) {
    const char* run = is.src_;
    const char* runEnd = Tarvik::unescapedRunEnd(run, is.head_ + length);
    const auto size = static_cast<std::size_t>(runEnd - run);
    if (size != 0) {
        std::memcpy(os_->Push(size), run, size);
        is.src_ = runEnd;
    }
    return RAPIDJSON_LIKELY(is.Tell() < length);
}

}  // namespace rapidjson

namespace Tarvik {
namespace {

// The registered name of an enum value, or null when none is known.
const char* enumeratorNameFor(const TypeRegistry* registry, const EnumValue& value) {
    if (registry == nullptr || value.type == nullptr) {
        return nullptr;
    }
    return registry->enumeratorName(*value.type, value.number);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const uint8_t* bytes, std::size_t size) {
    out.clear();
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t triple =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | uint32_t{bytes[i + 2]};
        out.push_back(kBase64Alphabet[(triple >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(triple >> 12) & 0x3F]);
        out.push_back(kBase64Alphabet[(triple >> 6) & 0x3F]);
        out.push_back(kBase64Alphabet[triple & 0x3F]);
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t triple =
            (uint32_t{bytes[i]} << 16) | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
        out.push_back(kBase64Alphabet[(triple >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(triple >> 12) & 0x3F]);
        out.push_back(two ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
}

// Walks a value depth-first in the visitor's order (elements by index, fields
// in key order) and drives a RapidJSON writer: one token per scalar.
template <typename Writer>
class JsonEmitter {
public:
    JsonEmitter(Writer& writer, const TypeRegistry* registry)
        : writer_(writer), registry_(registry) {}

    // Scalars are written in the loops of their container, so only nested
    // containers cost a call.
    void writeScalar(const BindingProperty& value) {
        switch (value.kind()) {
            case PropertyKind::Empty:
                writer_.Null();
                break;
            case PropertyKind::Bool:
                writer_.Bool(value.asBool());
                break;
            // The same digits either way; RapidJSON's 32-bit conversions are faster.
            case PropertyKind::Signed: {
                const int64_t number = value.asSigned();
                if (number >= INT32_MIN && number <= INT32_MAX) {
                    writer_.Int(static_cast<int>(number));
                } else {
                    writer_.Int64(number);
                }
                break;
            }
            case PropertyKind::Unsigned: {
                const uint64_t number = value.asUnsigned();
                if (number <= UINT32_MAX) {
                    writer_.Uint(static_cast<unsigned>(number));
                } else {
                    writer_.Uint64(number);
                }
                break;
            }
            case PropertyKind::Float: {
                // RapidJSON refuses non-finite numbers only after writing the
                // separator, which would leave invalid text; null keeps the
                // document readable.
                const double number = value.asFloat();
                if (std::isfinite(number)) {
                    writer_.Double(number);
                } else {
                    writer_.Null();
                }
                break;
            }
            case PropertyKind::String: {
                const std::string_view text = value.asString();
                writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
                break;
            }
            case PropertyKind::Blob: {
                const std::span<const uint8_t> bytes = value.asBlob();
                appendBase64(scratch_, bytes.data(), bytes.size());
                writer_.String(scratch_.data(), static_cast<rapidjson::SizeType>(scratch_.size()));
                break;
            }
            case PropertyKind::Enum: {
                const EnumValue number = value.asEnum();
                if (const char* name = enumeratorNameFor(registry_, number)) {
                    writer_.String(name);
                } else {
                    writer_.Int64(number.number);
                }
                break;
            }
            case PropertyKind::Collection:
            case PropertyKind::Structure:
                write(value);
                break;
        }
    }

    void write(const BindingProperty& value) {
        switch (value.kind()) {
            case PropertyKind::Collection:
                writer_.StartArray();
                for (const BindingProperty& element : value.elements()) {
                    writeScalar(element);
                }
                writer_.EndArray();
                break;
            case PropertyKind::Structure:
                writer_.StartObject();
                for (auto [name, field] : value.fields()) {
                    writer_.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
                    writeScalar(field);
                }
                writer_.EndObject();
                break;
            default:
                writeScalar(value);
                break;
        }
    }

private:
    Writer& writer_;
    const TypeRegistry* registry_;
    std::string scratch_;
};

template <typename Writer>
std::string emit(const BindingProperty& value, const TypeRegistry* registry) {
    OutputText text;
    Writer writer(text);
    JsonEmitter<Writer> emitter(writer, registry);
    emitter.write(value);
    return text.text();
}

}  // namespace

namespace {

// end bounds the text (past its terminating NUL at most); null when unknown.
BindingResult readJsonText(const char* text, const char* end) {
    BindingResult result;
    if (text == nullptr) {
        return result;
    }
    const char* start = text;
    while (*start == ' ' || *start == '\n' || *start == '\r' || *start == '\t') {
        ++start;
    }
    if (*start == '\0') {
        return result;
    }

    Reader reader;
    // A string's size saves a pass over the whole text.
    const char* textEnd = end != nullptr ? end : start + std::strlen(start);
    JsonText stream(text, textEnd);
    TreeBuilder builder(result.value(), stream, textEnd);
    const rapidjson::ParseResult parsed = reader.Parse(stream, builder);
    // Reading stops at any other error, so a NUL noted is the first fault.
    if (builder.nulEscape() != nullptr) {
        result.setError(
            errorText(kNulInString, static_cast<std::size_t>(builder.nulEscape() - text)));
        return result;
    }
    if (!parsed.IsError()) {
        return result;
    }
    if (parsed.Code() == rapidjson::kParseErrorTermination && builder.depthExceeded()) {
        // RapidJSON stops just past the bracket that went one level too deep.
        result.setError(errorText(nestingDepthMessage(), parsed.Offset() - 1));
    } else if (parsed.Code() == rapidjson::kParseErrorTermination && builder.numberTooBig()) {
        // The offset is the number's start, where RapidJSON reports its own.
        result.setError(errorText(rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig),
                                  parsed.Offset()));
    } else {
        result.setError(errorText(rapidjson::GetParseError_En(parsed.Code()), parsed.Offset()));
    }
    return result;
}

}  // namespace

BindingResult readJson(const char* text) {
    return readJsonText(text, nullptr);
}

// The end only bounds the text of a number, which stops before any NUL: the
// string's own end serves even when a NUL inside ends the text earlier.
BindingResult readJson(const std::string& text) {
    return readJsonText(text.c_str(), text.c_str() + text.size());
}

std::string writeJson(const BindingProperty& value, const TypeRegistry* registry,
                      const char* lineBreak) {
    if (value.isEmpty()) {
        return {};
    }
    if (lineBreak == nullptr || *lineBreak == '\0') {
        return emit<CompactWriter>(value, registry);
    }
    std::string pretty = emit<PrettyWriter>(value, registry);
    if (std::strcmp(lineBreak, "\n") == 0) {
        return pretty;
    }
    // Strings never hold a raw line feed (the writer escapes it), so every one
    // left is a line break of the layout.
    const std::string_view replacement(lineBreak);
    const std::size_t lines =
        static_cast<std::size_t>(std::count(pretty.begin(), pretty.end(), '\n'));
    std::string out;
    out.reserve(pretty.size() + lines * (replacement.size() - 1));
    std::size_t from = 0;
    for (std::size_t at; (at = pretty.find('\n', from)) != std::string::npos; from = at + 1) {
        out.append(pretty, from, at - from);
        out.append(replacement);
    }
    out.append(pretty, from);
    return out;
}

}  // namespace Tarvik
