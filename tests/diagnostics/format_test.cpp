/*
 * Checks format(), the printf-like renderer with indexed and sequential placeholders, mostly by
 * comparing it with the C runtime's snprintf. Tables of cases go through walk() to run(), which
 * also checks the returned length, the terminator and the bytes after the buffer. Further tests
 * cover truncation, huge widths, templates that end inside a placeholder, and an argument kind
 * defined outside the formatter. Where the runtime's behaviour cannot serve as the reference, the
 * expected text is written out by hand.
 */
#include "diagnostics/format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/log.h"

namespace Tarvik {
namespace {

// Gives the C runtime's own result as the reference. The result ends at the first NUL, and text
// beyond 511 characters is cut, so expectations holding a NUL character cannot come from here.
QE_PRINTF_LIKE(1, 2) std::string cprintf(const char* fmt, ...) {
    char buffer[512];
    va_list list;
    va_start(list, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, list);
    va_end(list);
    return buffer;
}

// Formats into a buffer followed by 16 guard bytes, and returns the text by its reported length so
// that embedded NUL characters survive. The size must be at least 1, because the returned length
// has to be smaller than it.
std::string run(std::string_view tmpl, std::vector<FormatArg> args, std::size_t size = 512) {
    std::vector<char> buffer(size + 16, '\x7f');
    const std::size_t n = format(buffer.data(), size, tmpl, args);
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_LE(std::strlen(buffer.data()), n);  // "%c" of 0 writes a NUL character
    for (std::size_t i = size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], '\x7f') << "write past the buffer at " << i;
    }
    return std::string(buffer.data(), n);
}

// The expected text is a std::string because one case contains a NUL character in the middle. The
// template is just a pointer, so a caller that builds one must keep it alive until walk() returns.
struct Case {
    const char* tmpl;
    std::vector<FormatArg> args;
    std::string expected;
};

void walk(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(run(c.tmpl, c.args), c.expected);
    }
}

// Each conversion specification, indexed and sequential, against the C runtime's own printf.
TEST(Format, SpecificationsMatchPrintf) {
    const double pi = 3.14159265358979;
    // Values are cut to the width that the modifier names: 65537 with hd gives 1, and the smallest
    // 64-bit integer with plain d gives 0 because its low half is zero. Here l, z and t mean 32
    // bits, while ll and j mean 64. Star amounts are cut to 32 bits as well, so 0x100000005 is
    // width 5 and 0xFFFFFFFF is -1, meaning left-aligned with width 1. With c just the low byte
    // remains: 0x141 prints as 0x41, "A".
    walk({
        // flags
        {"[%1$-6d]", {42}, cprintf("[%-6d]", 42)},
        {"[%1$+d][%1$ d]", {42}, cprintf("[%+d][% d]", 42, 42)},
        {"[%1$#o][%1$#x][%1$#X]", {255u}, cprintf("[%#o][%#x][%#X]", 255u, 255u, 255u)},
        {"[%1$08x]", {255u}, "[000000ff]"},
        {"[%1$+08d]", {-42}, cprintf("[%+08d]", -42)},
        {"[%1$#.3g]", {1.0}, cprintf("[%#.3g]", 1.0)},
        {"[% -+#0d]", {7}, "[+7]"},  // '+' beats ' ', '-' beats '0'
        // C keeps one 0 for "#" with o (mingw's printf writes none)
        {"[%+.0d][%.0x][%#.0o]", {0, 0u, 0u}, "[+][][0]"},
        {"[% 05d][%+05d][%05.3d]", {-42, 42, 7}, "[-0042][+0042][  007]"},
        {"[%-+8.3x][% u]", {255u, 7u}, "[0ff     ][7]"},  // '+' and ' ' only sign d and i
        {"[%1$lld][%1$llu][%1$d]",
         {std::numeric_limits<int64_t>::min()},
         "[-9223372036854775808][9223372036854775808][0]"},
        {"[%1$o][%1$X]",
         {std::numeric_limits<int32_t>::min()},
         cprintf("[%o][%X]", 0x80000000u, 0x80000000u)},
        // widths: digits, "*" sequential, "*N$", a negative "*" width left-aligns
        {"[%7d]", {-12}, cprintf("[%7d]", -12)},
        {"[%*d]", {6, 42}, cprintf("[%*d]", 6, 42)},
        {"[%*d]", {-6, 42}, cprintf("[%-6d]", 42)},
        {"[%1$*2$d]", {42, 5}, cprintf("[%5d]", 42)},
        {"[%*s|%s]", {4, "ab", "cd"}, cprintf("[%*s|%s]", 4, "ab", "cd")},
        {"[%*d]", {int64_t(0x100000005), 1}, cprintf("[%5d]", 1)},  // low 32 bits
        {"[%*d]", {'\x03', 1}, cprintf("[%3d]", 1)},
        {"[%*d]", {uint32_t(0xFFFFFFFF), 1}, cprintf("[%-1d]", 1)},
        // precisions: digits, ".", "*", ".*N$", a negative "*" precision is none
        {"[%.3d]", {7}, cprintf("[%.3d]", 7)},
        {"[%.d]", {0}, cprintf("[%.d]", 0)},
        {"[%.2f]", {pi}, cprintf("[%.2f]", pi)},
        {"[%10.4e]", {pi}, cprintf("[%10.4e]", pi)},
        {"[%.*f]", {3, pi}, cprintf("[%.*f]", 3, pi)},
        {"[%.*f]", {-3, pi}, cprintf("[%f]", pi)},
        {"[%1$.*2$f]", {pi, 1}, cprintf("[%.1f]", pi)},
        {"[%*.*f]", {9, 2, pi}, cprintf("[%*.*f]", 9, 2, pi)},
        {"[%.2s][%-5.1s][%5s]",
         {"abc", "xyz", "q"},
         cprintf("[%.2s][%-5.1s][%5s]", "abc", "xyz", "q")},
        {"[%.-2d]", {7}, cprintf("[%.2d]", 7)},  // '-' before precision digits is skipped
        // a conversion reads what its length modifier names on the 32-bit
        // target, never more than the argument holds
        {"[%1$lld]", {5}, "[5]"},
        {"[%1][%1$lld][%1$jx]", {int64_t(-5)}, "[-5][-5][fffffffffffffffb]"},
        {"[%1$d][%1$ld][%1$zu]", {int64_t(0x100000005)}, "[5][5][5]"},
        {"[%1$ld][%1$zd][%1$jd][%1$td]", {-5}, "[-5][-5][-5][-5]"},
        {"[%1$hd]", {65537}, cprintf("[%hd]", 65537)},
        {"[%1$hhx]", {0x1ff}, cprintf("[%hhx]", 0x1ff)},
        {"[%1$hu]", {int64_t(0x1FFFF)}, cprintf("[%hu]", 0x1FFFF)},
        {"[%1$x]", {int64_t(-5)}, "[fffffffb]"},
        {"[%1$lx]", {UINT64_MAX}, "[ffffffff]"},
        {"[%1$Lf][%1$lf]", {pi}, cprintf("[%f][%f]", pi, pi)},
        {"[%1$ls]", {"wide?"}, "[wide?]"},
        {"[%1$lc]", {'w'}, "[w]"},
        {"[%1$llc]", {int64_t(0x141)}, "[A]"},
    });
}

TEST(Format, EveryKindsConversionsMatchPrintf) {
    struct IntKind {
        const char* name;
        FormatArg arg;
        uint64_t bits;
    };
    // bits repeats the argument's value, sign-extended to 64 bits, so that the expectation can be
    // cut to 32 bits independently of FormatArg. For example, -5000000001 printed with d gives
    // -705032705.
    const IntKind kinds[] = {
        {"signed 32", FormatArg(int32_t(-1234)), uint64_t(int64_t(-1234))},
        {"unsigned 32", FormatArg(uint32_t(4000000001u)), 4000000001u},
        {"signed 64", FormatArg(int64_t(-5000000001)), uint64_t(int64_t(-5000000001))},
        {"unsigned 64", FormatArg(uint64_t(18000000000000000001u)), 18000000000000000001u},
        {"character", FormatArg('A'), 'A'},
    };
    for (const IntKind& k : kinds) {
        // The letters come from the kind itself, so a conversion added to a kind is tested here
        // without any change to this loop.
        for (char c : k.arg.kind().conversions) {
            SCOPED_TRACE(std::string(k.name) + " %" + c);
            const std::string tmpl = std::string("<%1$") + c + ">";
            char fmt[16];
            // with no length modifier the conversion reads 32 bits, as on the 32-bit target
            std::snprintf(fmt, sizeof fmt, "<%%%c>", c);
            char expected[64];
            // printf takes an int for these three and an unsigned for the others; passing the
            // matching type keeps the reference call well defined.
            if (c == 'c' || c == 'd' || c == 'i') {
                std::snprintf(expected, sizeof expected, fmt, int(uint32_t(k.bits)));
            } else {
                std::snprintf(expected, sizeof expected, fmt, unsigned(uint32_t(k.bits)));
            }
            EXPECT_EQ(run(tmpl, {k.arg}), expected);
        }
    }
    // 1e-310 is subnormal, and -2.5e300 with f needs 309 characters, which is why the buffer below
    // is larger than the one for integers.
    const double values[] = {0.1, -2.5e300, 1e-310, 123456789.0};
    for (double v : values) {
        for (char c : FormatArg(v).kind().conversions) {
            SCOPED_TRACE(std::string("double %") + c + " of " + std::to_string(v));
            const char fmt[] = {'<', '%', c, '>', '\0'};
            char expected[512];
            std::snprintf(expected, sizeof expected, fmt, v);
            EXPECT_EQ(run(std::string("<%1$") + c + ">", {v}), expected);
        }
    }
    EXPECT_EQ(FormatArg("t").kind().conversions, "s");
}

// Where the C runtime's printf is not C's, the renderer follows C. mingw's signs
// unsigned decimals for the ' ' flag, and gives no digit at all for a 0 in "%#.0o",
// where C keeps one.
bool runtimeDeparts(const std::string& flags, char conversion, std::string_view printed) {
#if defined(__MINGW32__)
    const bool digits = printed.find_first_of("0123456789") != std::string_view::npos;
    return (conversion == 'u' && flags.find(' ') != std::string::npos) ||
           (conversion == 'o' && flags.find('#') != std::string::npos && !digits);
#else
    (void)flags, (void)conversion, (void)printed;
    return false;
#endif
}

// Integers are rendered without snprintf; every combination of flags, width,
// precision, narrowing modifier and conversion must still be what printf gives.
TEST(Format, IntegerRenderingMatchesPrintfAcrossFlags) {
    const char* const widths[] = {"", "1", "5", "25"};
    const char* const precisions[] = {"", ".", ".0", ".3", ".22"};
    const char* const lengths[] = {"", "h", "hh", "ll"};
    const int64_t values[] = {0, 1, -1, 255, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    std::size_t checked = 0;
    // Each bit of flagSet turns on one character of "-+ 0#", which covers all 32 subsets; 5, for
    // example, gives "-" and the space.
    for (unsigned flagSet = 0; flagSet < 32; ++flagSet) {
        std::string flags;
        for (unsigned bit = 0; bit < 5; ++bit) {
            if (flagSet & (1u << bit)) {
                flags += "-+ 0#"[bit];
            }
        }
        for (const char* width : widths) {
            for (const char* precision : precisions) {
                for (const char* length : lengths) {
                    for (char c : std::string_view("diuoxXc")) {
                        if (c == 'c' && (*precision || *length)) {
                            continue;  // undefined for printf itself
                        }
                        const std::string spec = flags + width + precision + length;
                        for (int64_t v : values) {
                            // Decides the kind of the argument as well as the reference: values
                            // outside 32 bits are passed as 64-bit arguments, the others as 32-bit
                            // ones.
                            const bool wide = v < INT32_MIN || v > INT32_MAX;
                            // "ll" reads 64 bits only from an argument that has them;
                            // anything else reads 32, as on the 32-bit target
                            const bool ll = wide && std::string_view(length) == "ll";
                            // Any "ll" is removed here and put back below just for wide values.
                            // For 255 the reference is plain "%d" with an int, while the tested
                            // template keeps "ll" and so shows that a 32-bit argument is not read
                            // as 64 bits.
                            const std::string narrowed =
                                flags + width + precision + (ll || *length == 'l' ? "" : length);
                            const std::string fmt = "<%" + narrowed + (ll ? "ll" : "") + c + ">";
                            // The longest number is 22 octal digits plus a prefix and the largest
                            // width is 25, so no result comes near 128 bytes.
                            char expected[128];
                            const bool isSigned = c == 'd' || c == 'i' || c == 'c';
                            int n;  // "%c" of 0 writes a NUL, so the length comes from here
                            if (ll && isSigned) {
                                n = std::snprintf(expected, sizeof expected, fmt.c_str(),
                                                  (long long)v);
                            } else if (ll) {
                                n = std::snprintf(expected, sizeof expected, fmt.c_str(),
                                                  (unsigned long long)v);
                            } else if (isSigned) {
                                // Keeps the low 32 bits and reads them as signed: INT64_MAX
                                // becomes -1 and INT64_MIN becomes 0.
                                n = std::snprintf(expected, sizeof expected, fmt.c_str(),
                                                  int(uint32_t(v)));
                            } else {
                                n = std::snprintf(expected, sizeof expected, fmt.c_str(),
                                                  unsigned(v));
                            }
                            if (runtimeDeparts(flags, c,
                                               std::string_view(expected, std::size_t(n)))) {
                                continue;
                            }
                            const FormatArg arg = wide ? FormatArg(v) : FormatArg(int32_t(v));
                            const std::string tmpl = "<%1$" + spec + c + ">";
                            // Both sides carry an explicit length, so the NUL that "%c" writes for
                            // 0 is compared too. ASSERT stops at the first mismatch instead of
                            // repeating it for thousands of combinations.
                            ASSERT_EQ(run(tmpl, {arg}), std::string(expected, std::size_t(n)))
                                << tmpl << " of " << v;
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // Guards against a skip rule that quietly empties the test. Without skips there are 123904
    // comparisons: 6 conversions x 5 precisions x 4 lengths x 4 widths x 32 flag sets x 8 values,
    // plus 1024 for c.
    EXPECT_GT(checked, 60000u);
}

// A bare %N uses the kind's default conversion (with "ll" for 64-bit kinds);
// a conversion the kind does not accept falls back to that default.
TEST(Format, DefaultsAndRejectedConversions) {
    const std::string text = "text";
    // A rejected letter is consumed but the rest of the specification still applies: "%1$5s" of
    // 0.5 prints as "%5g" would. A char prints as a character, whereas an unsigned char of 200
    // prints as a number. A string_view is cut at its own length, so "view!" with length 4 loses
    // the mark.
    walk({
        {"%1", {-5}, "-5"},
        {"%1", {4000000000u}, "4000000000"},
        {"%1", {int64_t(-5)}, "-5"},
        {"%1", {UINT64_MAX}, "18446744073709551615"},
        {"%1", {'x'}, "x"},
        {"%1", {0.1}, cprintf("%g", 0.1)},
        {"%1 %2 %3", {"c", std::string_view("view!", 4), text}, "c view text"},
        {"%1", {true}, "1"},
        {"%1", {(unsigned char)200}, "200"},
        {"%1", {1.5f}, "1.5"},
        {"%1", {static_cast<const char*>(nullptr)}, "(null)"},
        {"%1$q", {"abc"}, "abc"},
        {"%1$d|%1$p", {"abc"}, "abc|abc"},
        {"%1$s", {2.5}, "2.5"},
        {"%1$5s", {0.5}, cprintf("%5g", 0.5)},
        {"%1$f", {7}, "7"},
        {"%1$s", {int64_t(-7)}, "-7"},
        {"%1$s", {'z'}, "z"},
        {"%1$n|%1$hn", {7}, "7|7"},  // %n never reaches printf
        {"%1$%", {7}, "7"},
        {"<%1$c>", {0}, std::string("<\0>", 3)},  // printf's own rule: a NUL character
    });
}

TEST(Format, IndexesCounterAndText) {
    // Ten arguments holding 11 to 110 make index 10 valid, so "%10" can be read as an index here
    // and as a width when there is one argument.
    std::vector<FormatArg> ten;
    for (int i = 1; i <= 10; ++i) {
        ten.emplace_back(i * 11);
    }
    // A number after "%" is an index if that many arguments exist, and otherwise a width. In
    // "%3$d" with two arguments, 3 is therefore the width, "$" is taken as the conversion and
    // falls back to text, and "d" is printed literally. Indexed placeholders leave the sequential
    // counter alone, so "%1$s %s %s" prints a a b.
    walk({
        {"100%% done", {}, "100% done"},
        {"%%1 %%%1", {"x"}, "%1 %x"},
        {"%2 and %1", {"a", "b"}, "b and a"},
        {"%1s", {"a"}, "as"},
        {"%1$s %s %s", {"a", "b"}, "a a b"},
        {"%2$s %s", {"a", "b"}, "b a"},
        {"%s %1 %s", {"a", "b"}, "a a b"},
        {"%*d %d", {3, 7, 9}, "  7 9"},
        {"[%10]", {"x"}, "[         x"},  // %10 with one argument: width 10, "]" converts
        {"[%10]", ten, "[110]"},          // ... with ten: argument 10
        {"[%1$5d]", {42}, "[   42]"},
        {"[%3$d]", {"a", "b"}, "[  ad]"},  // 3 > n: width 3, '$' converts, "d" is text
        {"tail %", {7}, "tail 7"},         // the template may end inside a placeholder
        {"tail %1$-4", {7}, "tail 7   "},
        {"unicode \xC3\xA9 %1", {"\xE2\x82\xAC"}, "unicode \xC3\xA9 \xE2\x82\xAC"},
    });
}

TEST(Format, UnusablePlaceholderStopsOutput) {
    const std::string s58(57, '0');
    // A star amount that is text or a double, or whose index is 0 or beyond the list, ends the
    // output at that point: text already written stays, and the rest of the template is not
    // printed. The index prefix does not count towards the length limit: "%1$", 57 zeros and "d"
    // make 61 characters and still print. The templates built here are temporaries that live until
    // walk() returns.
    walk({
        {"a%*db", {"text", 1}, "a"},
        {"a%.*fb", {"text", 1.0}, "a"},
        {"a%*db", {2.0, 1}, "a"},
        {"a%*5$db", {1, 2}, "a"},
        {"a%*0$db", {1, 2}, "a"},
        {"a%1$*3$db", {1, 2}, "a"},
        {"a%s b%s c%s d", {"x", "y"}, "ax by c"},
        {"a%*db", {3}, "a"},  // the width takes the only argument
        {"x%1y", {}, "x"},
        {"%", {}, ""},
        // 59 characters of printf specification print, 60 stop
        {("a%" + s58 + "db").c_str(), {5}, "a5b"},
        {("a%" + s58 + "0db").c_str(), {5}, "a"},
        {("a%1$" + s58 + "db").c_str(), {5}, "a5b"},
    });
}

TEST(Format, TruncatesAtTheBuffer) {
    const std::string long_text(5000, 'x');
    // Overlong arguments and overlong literal text are cut alike, to one character less than the
    // size.
    EXPECT_EQ(run("%1", {long_text}, 4096), std::string(4095, 'x'));
    EXPECT_EQ(run(long_text, {}, 4096), std::string(4095, 'x'));
    EXPECT_EQ(formatText("%1!", long_text).size(), kFormatBufferSize - 1);
    struct Cut {
        const char* tmpl;
        std::vector<FormatArg> args;
        std::size_t size;
        std::string expected;
    };
    // Truncation applies to the padded result: 42 in width 8 shows three spaces in a buffer of 4,
    // but "42 " when left-aligned. A size of 1 leaves room for the terminator alone.
    const Cut cuts[] = {
        {"abcdef", {}, 4, "abc"},    {"ab%1", {"xyz123"}, 5, "abxy"}, {"%1$8d", {42}, 4, "   "},
        {"%1$-8d|", {42}, 4, "42 "}, {"%1$e", {1.0}, 3, "1."},        {"abc%%", {}, 4, "abc"},
        {"%1", {"x"}, 1, ""},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(run(c.tmpl, c.args, c.size), c.expected);
    }
    // With size 0 even the terminator must not be written. run() cannot check this, because it
    // requires a length below the size.
    char untouched[2] = {'q', 'q'};
    EXPECT_EQ(format(untouched, 0, "abc", {}), 0u);
    EXPECT_EQ(untouched[0], 'q');
}

// Widths and precisions are capped so "%999999999d" costs no time; the visible
// text must be what printf would give uncapped.
TEST(Format, HugeAmountsKeepTheVisibleText) {
    struct Huge {
        const char* tmpl;
        const char* printfFormat;  // the same with a large but affordable amount
        int i;
        double d;
        const char* s;
    };
    // An amount of 300000 already goes far beyond both buffer sizes, so the visible start is the
    // same as for the larger one. With width and precision together the reference width stays the
    // larger of the two, so that padding still comes first. The last width has 20 digits and does
    // not fit in 64 bits, so reading it must not wrap around.
    const Huge cases[] = {
        {"%999999999d", "%300000d", 5, 0, nullptr},
        {"%-999999999d|", "%-300000d|", 5, 0, nullptr},
        {"%+0999999999d", "%+0300000d", 5, 0, nullptr},
        {"%.999999999d", "%.300000d", -5, 0, nullptr},
        {"%.999999999f", "%.300000f", 0, 0.1, nullptr},
        {"%.999999999e", "%.300000e", 0, 1e-300, nullptr},
        {"%#.999999999g", "%#.300000g", 0, 1.0 / 3, nullptr},
        {"%.999999999a", "%.300000a", 0, 0.1, nullptr},
        {"%999999999.999999999f", "%900000.300000f", 0, 2.5, nullptr},
        {"%-999999999.999999999f|", "%-900000.300000f|", 0, 2.5, nullptr},
        {"%99999999999999999999s", "%300000s", 0, 0, "abc"},
    };
    for (std::size_t size : {16u, 1500u}) {
        for (const Huge& h : cases) {
            SCOPED_TRACE(std::string(h.tmpl) + " in " + std::to_string(size));
            std::string expected(size, '\0');
            // The reference format's conversion letter selects the argument type; neither d nor s
            // is in this set.
            const bool isDouble = std::strpbrk(h.printfFormat, "aefg") != nullptr;
            const FormatArg arg = h.s ? FormatArg(h.s) : isDouble ? FormatArg(h.d) : FormatArg(h.i);
            if (h.s) {
                std::snprintf(expected.data(), size, h.printfFormat, h.s);
            } else if (isDouble) {
                std::snprintf(expected.data(), size, h.printfFormat, h.d);
            } else {
                std::snprintf(expected.data(), size, h.printfFormat, h.i);
            }
            // snprintf wrote at most size - 1 characters; this drops the terminator and the unused
            // rest of the string.
            expected.resize(std::strlen(expected.c_str()));
            EXPECT_EQ(run(h.tmpl, {arg}, size), expected);
        }
    }
    // The smallest int has no positive counterpart in 32 bits, so its magnitude as a left-aligning
    // width cannot be found by plain negation.
    EXPECT_EQ(run("%*d", {std::numeric_limits<int32_t>::min(), 5}, 8), "5      ");
}

TEST(Format, ReadsNothingPastTheTemplate) {
    // Exact-size heap copies, so the sanitizer sees any read beyond the view.
    const char* const templates[] = {"x%1$0", "%", "%1$", "%*", "%.*", "%1$hh", "%%", "a%1"};
    for (const char* t : templates) {
        SCOPED_TRACE(t);
        const std::size_t n = std::strlen(t);
        // Holds exactly n characters with no terminator, so that code relying on a NUL would read
        // outside the allocation.
        std::unique_ptr<char[]> copy(new char[n]);
        std::memcpy(copy.get(), t, n);
        EXPECT_EQ(run(std::string_view(copy.get(), n), {255, 3}), run(t, {255, 3}));
    }
    // The view ends after "%1$0" although "8x" follows in memory. Reading on would give 000000ff
    // instead of 255.
    EXPECT_EQ(run(std::string_view("%1$08x", 4), {255}), "255");  // "%1$0": flag, no width
}

// Another module's kind: a version that prints as text.
struct Version {
    uint32_t major, minor, patch;
};
// Builds the version text and leaves width, alignment and precision to printTextArg, so a
// precision cuts it like any string: "%1$.4s" gives "18.0". The cast relies on this kind being
// paired with a Version pointer, as formatArgOf does.
std::size_t printVersion(const FormatArg& arg, const FormatSpec& spec, char* out,
                         std::size_t room) noexcept {
    const auto* v = static_cast<const Version*>(arg.object());
    // Three 10-digit numbers, two dots and the terminator need 33 bytes, so this cannot truncate.
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%u.%u.%u", v->major, v->minor, v->patch);
    return printTextArg(std::string_view(text, std::size_t(n)), spec, out, room);
}
constexpr FormatKind kVersionKind{"s", "", nullptr, printVersion};
// Lets a Version be passed straight to formatText. The argument carries the address of v, so v
// must outlive the formatting.
FormatArg formatArgOf(const Version& v) {
    return FormatArg(kVersionKind, &v);
}

TEST(Format, OtherModulesAddKinds) {
    const Version v{18, 0, 2};
    EXPECT_EQ(formatText("core %1, plugin %2", v, "x"), "core 18.0.2, plugin x");
    // This kind accepts s alone, so the "d" falls back to it while the width and left alignment
    // still apply.
    EXPECT_EQ(formatText("[%1$-8d][%1$.4s]", v), "[18.0.2  ][18.0]");
    EXPECT_EQ(formatText("a%*sb", v, "x"), "a");  // not usable as a width
    EXPECT_EQ(formatText("no arguments"), "no arguments");
}

}  // namespace
}  // namespace Tarvik
