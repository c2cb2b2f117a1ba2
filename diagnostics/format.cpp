#include "diagnostics/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Tarvik {
namespace {

// Characters of one printf specification, the '%' included; a longer one ends
// the output (it cannot be a real message's placeholder).
constexpr std::size_t kSpecLimit = 59;
constexpr uint32_t kSaturated = std::numeric_limits<uint32_t>::max();

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

uint32_t addDigit(uint32_t value, char digit) noexcept {
    const uint64_t next = uint64_t(value) * 10 + uint64_t(digit - '0');
    return next > kSaturated ? kSaturated : uint32_t(next);
}

uint8_t flagBit(char c) noexcept {
    switch (c) {
        case '-':
            return FormatSpec::kLeft;
        case '+':
            return FormatSpec::kPlus;
        case ' ':
            return FormatSpec::kSpace;
        case '#':
            return FormatSpec::kAlternate;
        case '0':
            return FormatSpec::kZero;
        default:
            return 0;
    }
}

// Counts one more printf specification character, stopping once past the limit so
// that no template, however long, wraps the count.
void countSpec(uint32_t& length) noexcept {
    if (length <= kSpecLimit) {
        ++length;
    }
}

// Where a width or precision comes from.
enum class Source : uint8_t { None, Digits, Argument };

struct Amount {
    Source source = Source::None;
    uint32_t value = 0;  // the digits, or the 1-based argument number
};

// One placeholder as read from the template, before any argument is looked at.
// Kept within 64 bytes: it is built once per placeholder on the hot path.
struct Placeholder {
    std::size_t end = 0;
    std::string_view length;
    uint32_t specLength = 1;  // characters of the printf specification ('%' first)
    uint32_t argument = 0;
    uint32_t counterAfter = 0;
    Amount width;
    Amount precision;
    uint8_t flags = 0;
    bool bare = false;
    bool indexed = false;
    char conversion = 0;  // 0: the template ended first
    // Offset from the '%' just past each "*" that takes the next sequential
    // argument (0: none).
    uint32_t sequentialStar[2] = {0, 0};
};
static_assert(sizeof(Placeholder) <= 64 || sizeof(void*) < 8);

class PlaceholderReader {
public:
    PlaceholderReader(std::string_view tmpl, std::size_t argCount) noexcept
        : t_(tmpl), argCount_(argCount) {}

    Placeholder read(std::size_t percent, uint32_t counter) const noexcept {
        Placeholder p;
        std::size_t q = percent + 1;
        bool& indexed = p.indexed;
        if (q < t_.size() && t_[q] >= '1' && t_[q] <= '9') {
            uint32_t n = 0;
            std::size_t r = q;
            while (r < t_.size() && isDigit(t_[r])) {
                n = addDigit(n, t_[r++]);
            }
            if (n <= argCount_) {
                p.argument = n;
                indexed = true;
                if (r < t_.size() && t_[r] == '$') {
                    q = r + 1;
                } else {
                    p.bare = true;
                    p.end = r;
                    p.counterAfter = counter;
                    return p;
                }
            }
            // Otherwise the digits are a width and the next sequential argument prints.
        }
        while (q < t_.size() && flagBit(t_[q]) != 0) {
            p.flags |= flagBit(t_[q++]);
            countSpec(p.specLength);
        }
        q = readAmount(q, p.width, counter, p.specLength, false, percent, p.sequentialStar[0]);
        if (q < t_.size() && t_[q] == '.') {
            countSpec(p.specLength);
            p.precision.source = Source::Digits;  // "." alone is precision 0
            q = readAmount(q + 1, p.precision, counter, p.specLength, true, percent,
                           p.sequentialStar[1]);
        }
        q = readLength(q, p.length);
        for (std::size_t k = 0; k < p.length.size(); ++k) {
            countSpec(p.specLength);
        }
        if (q < t_.size()) {
            p.conversion = t_[q++];
            countSpec(p.specLength);
        }
        if (!indexed) {
            p.argument = counter == kSaturated ? kSaturated : counter++;
        }
        p.end = q;
        p.counterAfter = counter;
        return p;
    }

private:
    // "*", "*N$" or digits; precision also skips a '-' right before its digits.
    std::size_t readAmount(std::size_t q, Amount& amount, uint32_t& counter, uint32_t& specLength,
                           bool precision, std::size_t percent,
                           uint32_t& sequentialStar) const noexcept {
        if (q < t_.size() && t_[q] == '*') {
            countSpec(specLength);
            ++q;
            uint32_t n = 0;
            std::size_t r = q;
            while (r < t_.size() && isDigit(t_[r])) {
                n = addDigit(n, t_[r++]);
            }
            amount.source = Source::Argument;
            if (r > q && r < t_.size() && t_[r] == '$') {
                amount.value = n;  // 0 names no argument and stops the output
                return r + 1;
            }
            amount.value = counter == kSaturated ? kSaturated : counter++;
            sequentialStar = uint32_t(q - percent);
            return q;
        }
        if (precision && q + 1 < t_.size() && t_[q] == '-' && isDigit(t_[q + 1])) {
            ++q;
        }
        if (q < t_.size() && isDigit(t_[q])) {
            amount.source = Source::Digits;
            amount.value = 0;
            while (q < t_.size() && isDigit(t_[q])) {
                amount.value = addDigit(amount.value, t_[q++]);
                countSpec(specLength);
            }
        }
        return q;
    }

    std::size_t readLength(std::size_t q, std::string_view& length) const noexcept {
        if (q >= t_.size()) {
            return q;
        }
        const char c = t_[q];
        std::size_t n = 0;
        if (c == 'L' || c == 'j' || c == 't' || c == 'z') {
            n = 1;
        } else if (c == 'h' || c == 'l') {
            n = (q + 1 < t_.size() && t_[q + 1] == c) ? 2 : 1;
        }
        length = t_.substr(q, n);
        return q + n;
    }

    std::string_view t_;
    std::size_t argCount_;
};

// Doubles are the one kind handed to snprintf. printf has no bound on width
// and precision ("%999999999f" costs seconds, a huge precision makes the C
// runtime allocate), yet only the first `room` characters can ever be seen, so
// both are capped where the visible text stays the same: a precision beyond
// room + kExactDigits adds only zeros past the cut (a double's exact decimal
// expansion has fewer than 1100 digits), and a width beyond room + the longest
// possible body pads only past the cut.
constexpr int64_t kExactDigits = 1100;
constexpr int64_t kBodySlack = 400;  // longest body without precision ("%f" of 1e308)
constexpr int64_t kRoomLimit = int64_t(1) << 28;

// The printf specification handed to snprintf, rebuilt from the parsed parts: flags,
// capped amounts and a conversion of the kind, never a length modifier ("%Lf"
// would read a long double), so an untrusted template cannot pass anything else.
class DoubleSpec {
public:
    DoubleSpec(const FormatSpec& spec, std::size_t room) noexcept {
        put('%');
        static constexpr char kFlags[] = {'-', '+', ' ', '#', '0'};
        for (int i = 0; i < 5; ++i) {
            if (spec.flags & (1u << i)) {
                put(kFlags[i]);
            }
        }
        const int64_t visible = std::min<int64_t>(int64_t(room), kRoomLimit);
        int64_t precision = 0;
        if (spec.hasPrecision) {
            precision = std::min<int64_t>(spec.precision, visible + kExactDigits);
        }
        if (spec.hasWidth) {
            putNumber(uint32_t(std::min<int64_t>(spec.width, visible + precision + kBodySlack)));
        }
        if (spec.hasPrecision) {
            put('.');
            putNumber(uint32_t(precision));
        }
        put(spec.conversion);
        text_[size_] = '\0';
    }
    const char* text() const noexcept { return text_; }

private:
    void put(char c) noexcept { text_[size_++] = c; }
    void putNumber(uint32_t value) noexcept {
        char digits[10];
        std::size_t n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n != 0) {
            put(digits[--n]);
        }
    }

    char text_[32];  // '%', five flags, two 10-digit amounts, '.', conversion, NUL
    std::size_t size_ = 0;
};

std::size_t written(int result, std::size_t room, char* out) noexcept {
    if (result < 0) {
        out[0] = '\0';  // nothing reliable was written
        return 0;
    }
    return std::min(std::size_t(result), room - 1);
}

int32_t signedWidth(const FormatArg& arg) noexcept {
    return int32_t(arg.signedValue());
}
int32_t unsignedWidth(const FormatArg& arg) noexcept {
    return int32_t(uint32_t(arg.unsignedValue()));
}
// A 64-bit width or precision counts by its low 32 bits.
int32_t signed64Width(const FormatArg& arg) noexcept {
    return int32_t(uint32_t(uint64_t(arg.signedValue())));
}

// Bounded writer for the renderings done here instead of by snprintf.
class Emitter {
public:
    Emitter(char* out, std::size_t room) noexcept : out_(out), limit_(room - 1) {}
    void fill(char c, uint64_t count) noexcept {
        const std::size_t k = std::size_t(std::min<uint64_t>(count, limit_ - n_));
        std::memset(out_ + n_, c, k);
        n_ += k;
    }
    void put(const char* text, std::size_t size) noexcept {
        const std::size_t k = std::min(size, limit_ - n_);
        std::memcpy(out_ + n_, text, k);
        n_ += k;
    }
    std::size_t finish() noexcept {
        out_[n_] = '\0';
        return n_;
    }

private:
    char* out_;
    std::size_t limit_;
    std::size_t n_ = 0;
};

// Digits right-aligned in out[24]; a constant base keeps the divisions cheap.
template <unsigned kBase>
std::size_t toDigits(uint64_t value, char (&out)[24], const char* digitSet) noexcept {
    std::size_t count = 0;
    do {
        out[sizeof out - ++count] = digitSet[value % kBase];
        value /= kBase;
    } while (value != 0);
    return count;
}

// Integers are rendered here, by printf's rules, and never reach snprintf:
// one snprintf call costs more than the rest of a message together, and a
// template's length modifier can then never make printf read a wrong-sized
// argument. A conversion reads the width its length modifier names on the
// 32-bit target, never more than the argument has: "ll" and "j" (and "L") read
// 64 bits; none, "l", "z" and "t" read 32; "h" and "hh" narrow as printf does.
// So "%1$x" of a 64-bit -5 prints fffffffb, as the 32-bit core's printf
// would, while a bare %1 gets its kind's "ll" and prints the whole value. Flags printf leaves
// undefined for a conversion ('#' on d, i, u and c; '0' and precision on c) are ignored, as the C
// runtimes do.
std::size_t printInteger(const FormatArg& arg, const FormatSpec& spec, char* out, std::size_t room,
                         bool wide, bool isSigned) noexcept {
    const char conversion = spec.conversion;
    wide = wide && (spec.length == "ll" || spec.length == "j" || spec.length == "L");
    // The value's bit pattern, read as the conversion reads it.
    uint64_t bits = isSigned ? uint64_t(arg.signedValue()) : arg.unsignedValue();
    if (!wide) {
        bits = uint32_t(bits);
    }
    const bool signedConversion = conversion == 'd' || conversion == 'i';
    if (spec.length == "hh") {
        bits = signedConversion ? uint64_t(int64_t(int8_t(bits))) : uint8_t(bits);
    } else if (spec.length == "h") {
        bits = signedConversion ? uint64_t(int64_t(int16_t(bits))) : uint16_t(bits);
    } else if (signedConversion && !wide) {
        bits = uint64_t(int64_t(int32_t(uint32_t(bits))));
    }
    const uint64_t width = spec.hasWidth ? uint64_t(uint32_t(spec.width)) : 0;
    const bool left = spec.flags & FormatSpec::kLeft;
    Emitter e(out, room);
    if (conversion == 'c') {
        const char c = char(uint8_t(bits));
        if (!left) {
            e.fill(' ', width > 1 ? width - 1 : 0);
        }
        e.put(&c, 1);
        if (left) {
            e.fill(' ', width > 1 ? width - 1 : 0);
        }
        return e.finish();
    }
    const bool negative = signedConversion && int64_t(bits) < 0;
    uint64_t magnitude = negative ? 0 - bits : bits;
    char digits[24];
    std::size_t count = 0;
    if (!(spec.hasPrecision && spec.precision == 0 && magnitude == 0)) {
        switch (conversion) {
            case 'o':
                count = toDigits<8>(magnitude, digits, "01234567");
                break;
            case 'x':
                count = toDigits<16>(magnitude, digits, "0123456789abcdef");
                break;
            case 'X':
                count = toDigits<16>(magnitude, digits, "0123456789ABCDEF");
                break;
            default:
                count = toDigits<10>(magnitude, digits, "0123456789");
                break;
        }
    }
    char prefix[2];
    std::size_t prefixSize = 0;
    if (negative) {
        prefix[prefixSize++] = '-';
    } else if (signedConversion && (spec.flags & FormatSpec::kPlus)) {
        prefix[prefixSize++] = '+';
    } else if (signedConversion && (spec.flags & FormatSpec::kSpace)) {
        prefix[prefixSize++] = ' ';
    }
    const bool alternate = spec.flags & FormatSpec::kAlternate;
    if (alternate && (conversion == 'x' || conversion == 'X') && magnitude != 0) {
        prefix[prefixSize++] = '0';
        prefix[prefixSize++] = conversion;
    }
    const uint64_t precision = spec.hasPrecision ? uint64_t(uint32_t(spec.precision)) : 0;
    uint64_t zeros = precision > count ? precision - count : 0;
    if (alternate && conversion == 'o' && zeros == 0 &&
        (count == 0 || digits[sizeof digits - count] != '0')) {
        zeros = 1;  // '#' makes an octal number start with 0
    }
    const uint64_t body = prefixSize + zeros + count;
    const uint64_t pad = width > body ? width - body : 0;
    const bool zeroPad = (spec.flags & FormatSpec::kZero) && !left && !spec.hasPrecision;
    if (!left && !zeroPad) {
        e.fill(' ', pad);
    }
    e.put(prefix, prefixSize);
    e.fill('0', zeros + (zeroPad ? pad : 0));
    e.put(digits + sizeof digits - count, count);
    if (left) {
        e.fill(' ', pad);
    }
    return e.finish();
}

std::size_t printSigned32(const FormatArg& a, const FormatSpec& s, char* out,
                          std::size_t room) noexcept {
    return printInteger(a, s, out, room, false, true);
}
std::size_t printUnsigned32(const FormatArg& a, const FormatSpec& s, char* out,
                            std::size_t room) noexcept {
    return printInteger(a, s, out, room, false, false);
}
std::size_t printSigned64(const FormatArg& a, const FormatSpec& s, char* out,
                          std::size_t room) noexcept {
    return printInteger(a, s, out, room, true, true);
}
std::size_t printUnsigned64(const FormatArg& a, const FormatSpec& s, char* out,
                            std::size_t room) noexcept {
    return printInteger(a, s, out, room, true, false);
}

std::size_t printDouble(const FormatArg& arg, const FormatSpec& spec, char* out,
                        std::size_t room) noexcept {
    const DoubleSpec printfSpec(spec, room);
    return written(std::snprintf(out, room, printfSpec.text(), arg.doubleValue()), room, out);
}

std::size_t printText(const FormatArg& arg, const FormatSpec& spec, char* out,
                      std::size_t room) noexcept {
    return printTextArg(arg.text(), spec, out, room);
}

constexpr FormatKind kSigned32{"dciouxX", "", signedWidth, printSigned32};
constexpr FormatKind kUnsigned32{"ucdioxX", "", unsignedWidth, printUnsigned32};
constexpr FormatKind kSigned64{"dciouxX", "ll", signed64Width, printSigned64};
constexpr FormatKind kUnsigned64{"ucdioxX", "ll", unsignedWidth, printUnsigned64};
constexpr FormatKind kCharacter{"cdiouxX", "", signedWidth, printSigned32};
constexpr FormatKind kDouble{"gaefGAEF", "", nullptr, printDouble};
constexpr FormatKind kText{"s", "", nullptr, printText};

}  // namespace

const FormatKind& FormatArg::signed32Kind() noexcept {
    return kSigned32;
}
const FormatKind& FormatArg::unsigned32Kind() noexcept {
    return kUnsigned32;
}
const FormatKind& FormatArg::signed64Kind() noexcept {
    return kSigned64;
}
const FormatKind& FormatArg::unsigned64Kind() noexcept {
    return kUnsigned64;
}
const FormatKind& FormatArg::characterKind() noexcept {
    return kCharacter;
}
const FormatKind& FormatArg::doubleKind() noexcept {
    return kDouble;
}
const FormatKind& FormatArg::textKind() noexcept {
    return kText;
}

FormatArg::FormatArg(const char* text) noexcept : kind_(&kText) {
    if (text == nullptr) {
        text = "(null)";
    }
    value_.text = {text, std::strlen(text)};
}

// Texts are copied here rather than through "%.*s": a string_view need not end
// in a NUL, and the result is what printf gives (the '0' flag does not apply).
std::size_t printTextArg(std::string_view text, const FormatSpec& spec, char* out,
                         std::size_t room) noexcept {
    if (room == 0) {
        return 0;
    }
    std::size_t body = text.size();
    if (spec.hasPrecision) {
        body = std::min(body, std::size_t(uint32_t(spec.precision)));
    }
    const uint64_t width = spec.hasWidth ? uint64_t(uint32_t(spec.width)) : 0;
    const uint64_t pad = width > body ? width - body : 0;
    const bool left = spec.flags & FormatSpec::kLeft;
    Emitter e(out, room);
    if (!left) {
        e.fill(' ', pad);
    }
    e.put(text.data(), body);
    if (left) {
        e.fill(' ', pad);
    }
    return e.finish();
}

namespace FormatDetail {
PlaceholderExtent scanPlaceholder(std::string_view tmpl, std::size_t percent, uint32_t counter,
                                  std::size_t argCount) noexcept {
    const Placeholder p = PlaceholderReader(tmpl, argCount).read(percent, counter);
    return {p.end, p.argument, p.bare, p.counterAfter};
}

bool appendExplicitPlaceholder(std::string& out, std::string_view tmpl, std::size_t percent,
                               uint32_t counter, std::size_t argCount) {
    const Placeholder p = PlaceholderReader(tmpl, argCount).read(percent, counter);
    if (p.bare || p.argument > argCount || (p.sequentialStar[0] != 0 && p.width.value > argCount) ||
        (p.sequentialStar[1] != 0 && p.precision.value > argCount)) {
        return false;
    }
    std::size_t at = percent + 1;
    out.push_back('%');
    if (!p.indexed) {
        out.append(std::to_string(p.argument)).push_back('$');
    }
    const std::size_t stars[] = {p.sequentialStar[0] ? percent + p.sequentialStar[0] : 0,
                                 p.sequentialStar[1] ? percent + p.sequentialStar[1] : 0};
    const uint32_t starArguments[] = {p.width.value, p.precision.value};
    for (int k = 0; k < 2; ++k) {
        if (stars[k] != 0) {
            out.append(tmpl.substr(at, stars[k] - at));
            out.append(std::to_string(starArguments[k])).push_back('$');
            at = stars[k];
        }
    }
    out.append(tmpl.substr(at, p.end - at));
    return true;
}
}  // namespace FormatDetail

std::size_t format(char* buffer, std::size_t size, std::string_view tmpl,
                   std::span<const FormatArg> args) noexcept {
    if (size == 0 || buffer == nullptr) {
        return 0;
    }
    const std::size_t limit = size - 1;
    const PlaceholderReader reader(tmpl, args.size());
    const char* const t = tmpl.data();
    std::size_t pos = 0;
    std::size_t i = 0;
    uint32_t counter = 1;
    while (i < tmpl.size() && pos < limit) {
        const void* found = std::memchr(t + i, '%', tmpl.size() - i);
        const std::size_t next =
            found ? std::size_t(static_cast<const char*>(found) - t) : tmpl.size();
        const std::size_t chunk = std::min(next - i, limit - pos);
        std::memcpy(buffer + pos, t + i, chunk);
        pos += chunk;
        i = next;
        if (found == nullptr || pos >= limit) {
            break;
        }
        if (i + 1 < tmpl.size() && t[i + 1] == '%') {
            buffer[pos++] = '%';
            i += 2;
            continue;
        }
        const Placeholder p = reader.read(i, counter);
        if (p.specLength > kSpecLimit || p.argument < 1 || p.argument > args.size()) {
            break;
        }
        FormatSpec spec;
        spec.flags = p.flags;
        spec.bare = p.bare;
        bool usable = true;
        auto resolve = [&](const Amount& amount, int64_t& value) {
            if (amount.source == Source::Digits) {
                value = std::min<int64_t>(amount.value, std::numeric_limits<int32_t>::max());
                return;
            }
            const auto width = amount.value >= 1 && amount.value <= args.size()
                                   ? args[amount.value - 1].kind().widthValue
                                   : nullptr;
            if (width == nullptr) {
                usable = false;
                return;
            }
            value = width(args[amount.value - 1]);
        };
        if (p.width.source != Source::None) {
            int64_t w = 0;
            resolve(p.width, w);
            if (w < 0) {
                spec.flags |= FormatSpec::kLeft;
                w = -w;
            }
            spec.hasWidth = true;
            spec.width = int32_t(std::min<int64_t>(w, std::numeric_limits<int32_t>::max()));
        }
        if (p.precision.source != Source::None) {
            int64_t v = 0;
            resolve(p.precision, v);
            spec.hasPrecision = v >= 0;
            spec.precision = spec.hasPrecision ? int32_t(v) : 0;
        }
        if (!usable) {
            break;
        }
        const FormatArg& arg = args[p.argument - 1];
        const FormatKind& kind = arg.kind();
        const bool accepted = !p.bare && p.conversion != '\0' &&
                              kind.conversions.find(p.conversion) != std::string_view::npos;
        spec.conversion = accepted                   ? p.conversion
                          : kind.conversions.empty() ? 's'
                                                     : kind.conversions[0];
        spec.length = p.bare ? kind.bareLength : p.length;
        // min() keeps a misbehaving kind of another module inside the buffer.
        pos += std::min(kind.print(arg, spec, buffer + pos, size - pos), limit - pos);
        i = p.end;
        counter = p.counterAfter;
    }
    buffer[pos] = '\0';
    return pos;
}

std::string formatText(std::string_view tmpl, std::span<const FormatArg> args) {
    char buffer[kFormatBufferSize];
    const std::size_t n = format(buffer, sizeof buffer, tmpl, args);
    return std::string(buffer, n);
}

}  // namespace Tarvik
