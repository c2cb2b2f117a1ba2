/*
 * Checks fieldTemplate(), which turns a template with named fields into a positional one plus a
 * set of named values, and fieldTemplateText(), which prints that result. Each test hands a table
 * to walk(), which compares the positional template, the recorded fields and the final text. The
 * tables cover naming, alternatives, hidden fields, escapes, and fields mixed with ordinary %
 * placeholders.
 */
#include "diagnostics/field_template.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Tarvik {

// Lets gtest show a TemplateArg in failure messages. It stands outside the unnamed namespace
// because gtest finds it by argument-dependent lookup. The kind is printed too, so a signed 3 and
// an unsigned 3 can be told apart.
void PrintTo(const TemplateArg& a, std::ostream* os) {
    *os << "kind " << int(a.kind()) << ": ";
    switch (a.kind()) {
        case TemplateArg::Kind::Bool:
            *os << a.boolValue();
            break;
        case TemplateArg::Kind::Signed:
            *os << a.signedValue();
            break;
        case TemplateArg::Kind::Unsigned:
            *os << a.unsignedValue();
            break;
        case TemplateArg::Kind::Double:
            *os << a.doubleValue();
            break;
        case TemplateArg::Kind::Text:
            *os << '"' << a.text() << '"';
            break;
    }
}

namespace {

using Fields = std::vector<std::pair<std::string, TemplateArg>>;

struct Case {
    const char* tmpl;
    std::vector<TemplateArg> args;
    const char* positional;
    Fields fields;
    const char* text;  // the positional template formatted with the arguments
};

void walk(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        const FieldTemplate filled = fieldTemplate(c.tmpl, c.args);
        EXPECT_EQ(filled.positional, c.positional);
        // Order counts in this comparison: recorded fields come out sorted by name, so the tables
        // list them that way and not in template order.
        EXPECT_EQ(Fields(filled.fields.begin(), filled.fields.end()), c.fields);
        // The positional template refers to arguments by number, so it needs the same full list
        // again, including values that were hidden or replaced by an alternative.
        EXPECT_EQ(fieldTemplateText(filled, c.args), c.text);
    }
}

TEST(FieldTemplate, NamesTextsAndConversions) {
    // A conversion after ":" moves into the placeholder, so {count:05d} becomes %1$05d. A field
    // without an argument writes nothing and records nothing, but the text around it stays: three
    // fields with no arguments leave just their two spaces. An unclosed field disappears with its
    // text.
    walk({
        {"Error response for {method} {url}: {error}",
         {"GET", "/qor-login/v1/session", "timeout"},
         "Error response for %1 %2: %3",
         {{"error", "timeout"}, {"method", "GET"}, {"url", "/qor-login/v1/session"}},
         "Error response for GET /qor-login/v1/session: timeout"},
        {"{count:05d} left", {int64_t(7)}, "%1$05d left", {{"count", int64_t(7)}}, "00007 left"},
        {"{ratio:.2f}|{n:x}",
         {0.125, uint64_t(255)},
         "%1$.2f|%2$x",
         {{"n", uint64_t(255)}, {"ratio", 0.125}},
         "0.12|ff"},
        {"{flag}/{on}", {false, true}, "%1/%2", {{"flag", false}, {"on", true}}, "0/1"},
        {"{}-{}", {"a", "b"}, "%1-%2", {}, "a-b"},
        {"{a} {a}", {"x", "y"}, "%1 %2", {{"a", "y"}}, "x y"},  // a later field replaces
        {"{a}{b}", {"x"}, "%1", {{"a", "x"}}, "x"},
        {"{a} {b} {c}", {}, "  ", {}, "  "},
        {"{unclosed", {"x"}, "", {}, ""},
    });
}

TEST(FieldTemplate, TypedNames) {
    // The suffix follows the argument's kind, and signed and unsigned share _int. Names already
    // ending in a type-like word, such as at_time, from_ip and id_long, keep their form; c_int_x
    // has one in the middle and still gets _str.
    walk({
        {"{#n}", {true}, "%1", {{"n_bool", true}}, "1"},
        {"{#n}", {int64_t(-3)}, "%1", {{"n_int", int64_t(-3)}}, "-3"},
        {"{#n}", {uint64_t(3)}, "%1", {{"n_int", uint64_t(3)}}, "3"},
        {"{#n}", {1.5}, "%1", {{"n_float", 1.5}}, "1.5"},
        {"{#n}", {"s"}, "%1", {{"n_str", "s"}}, "s"},
        {"{#at_time}{#from_ip}{#id_long}",
         {int64_t(1), "10.0.0.1", int64_t(2)},
         "%1%2%3",
         {{"at_time", int64_t(1)}, {"from_ip", "10.0.0.1"}, {"id_long", int64_t(2)}},
         "110.0.0.12"},
        {"{#a_b}{#c_int_x}", {"v", "w"}, "%1%2", {{"a_b_str", "v"}, {"c_int_x_str", "w"}}, "vw"},
        {"{n_bool}", {int64_t(1)}, "%1", {{"n_bool", int64_t(1)}}, "1"},  // "#" asks for it
        {"{#}", {true}, "%1", {{"_bool", true}}, "1"},
    });
}

// "?" writes its text instead of an empty value and records nothing; "!"
// records without printing and trims the white space before it.
TEST(FieldTemplate, AlternativesAndHidden) {
    // Empty text, false and zero, -0.0 included, select the alternative. A replaced or hidden
    // field still uses up its argument, so the next one is %2. When "!" and "?" meet on an empty
    // value, the alternative wins: the spaces before it stay and nothing is recorded.
    walk({
        {"{a?none}", {""}, "none", {}, "none"},
        {"{a?none}", {"x"}, "%1", {{"a", "x"}}, "x"},
        {"[{b?off}][{i?zero}][{u?zero}][{d?zero}]",
         {false, int64_t(0), uint64_t(0), 0.0},
         "[off][zero][zero][zero]",
         {},
         "[off][zero][zero][zero]"},
        {"[{d?zero}][{b?off}]", {-0.0, true}, "[zero][%2]", {{"b", true}}, "[zero][1]"},
        {"x  {h!}", {"hidden"}, "x", {{"h", "hidden"}}, "x"},
        {"x \t\n{h!} y", {int64_t(1)}, "x y", {{"h", int64_t(1)}}, "x y"},
        {"x  {h!?gone}", {""}, "x  gone", {}, "x  gone"},
        {"a {h!} {b}", {"1", "2"}, "a %2", {{"b", "2"}, {"h", "1"}}, "a 2"},
        {"{?empty}", {0.0}, "empty", {}, "empty"},
    });
}

TEST(FieldTemplate, EscapesBracesAndPlaceholders) {
    // Ordinary placeholders take arguments as well, so a field after "%s" is the second, after
    // "%2" the third, and after "%*d" the third, since the star takes one. After "%3$5s" no fourth
    // argument exists and the field vanishes. "%%" takes none. In "{{{a}}}" the outer pairs become
    // single braces around the field.
    walk({
        {"{{literal}} a}b", {}, "{literal} a}b", {}, "{literal} a}b"},
        {"{{{a}}}", {"x"}, "{%1}", {{"a", "x"}}, "{x}"},
        {"{a\\}b\\:c}", {"x"}, "%1", {{"a}b:c", "x"}}, "x"},
        {"{a?x\\?y\\!}", {""}, "x?y!", {}, "x?y!"},
        {"{a{b}", {"x"}, "%1", {{"ab", "x"}}, "x"},
        {"pre {a\\", {"x"}, "pre ", {}, "pre "},  // a trailing backslash ends the template
        {"100%% {p}", {"done"}, "100%% %1", {{"p", "done"}}, "100% done"},
        {"%s {a}", {"x", "y"}, "%s %2", {{"a", "y"}}, "x y"},
        {"%3$5s {a}", {"x", "y", "z"}, "%3$5s ", {}, "    z "},
        {"%2 {a}", {"x", "y", "z"}, "%2 %3", {{"a", "z"}}, "y z"},
        {"%*d {a}", {int64_t(3), int64_t(4), "z"}, "%*d %3", {{"a", "z"}}, "  4 z"},
        {"%{a}", {"x", "y"}, "%{a}", {}, "xa}"},  // "%{" is a placeholder of its own
    });
}

// A field's %N does not move format()'s sequential counter, so a counting
// placeholder after a field names its arguments: it prints what was counted.
TEST(FieldTemplate, CountingPlaceholderAfterFieldKeepsItsArgument) {
    // Stars are numbered before the value they apply to: in the second case 6 and 1 are arguments
    // 2 and 3, and 2.25 is argument 4. An explicit index moves the filler's count on, so "%s"
    // after "%2$s" is argument 3.
    walk({
        {"{a} %s {b}", {"x", "y", "z"}, "%1 %2$s %3", {{"a", "x"}, {"b", "z"}}, "x y z"},
        {"{a} %-*.*f|", {"x", 6, 1, 2.25}, "%1 %4$-*2$.*3$f|", {{"a", "x"}}, "x 2.2   |"},
        {"{a} %1$*s|", {"x", 3, "y"}, "%1 %1$*2$s|", {{"a", "x"}}, "x   x|"},
        {"{a} %2$s %s", {"x", "y", "z"}, "%1 %2$s %3$s", {{"a", "x"}}, "x y z"},
        {"{a} %9d", {"x", "y"}, "%1 %2$9d", {{"a", "x"}}, "x         y"},
        {"{a} %s", {"x"}, "%1 %s", {{"a", "x"}}, "x x"},  // no second argument to name
    });
}

// A bare "%N" right before a digit or "$" would be read back as another
// placeholder ("{n}5" as %15); the filler spells it out instead.
TEST(FieldTemplate, PlaceholderBeforeDigitStaysSeparate) {
    // What matters is the character that ends up next in the output, not in the template: the 0
    // may come from an alternative, or the 1 may move up when a hidden field trims its space. The
    // spelled-out letter is the kind's default, here d, g, s or u. An ordinary "%1" is respelled
    // in the same way.
    walk({
        {"{n}5 items", {int64_t(7)}, "%1$d5 items", {{"n", int64_t(7)}}, "75 items"},
        {"{price}$", {1.5}, "%1$g$", {{"price", 1.5}}, "1.5$"},
        {"{a}{b?0}", {"x", ""}, "%1$s0", {{"a", "x"}}, "x0"},
        {"{a} {h!}1", {uint64_t(2), "h"}, "%1$u1", {{"a", uint64_t(2)}, {"h", "h"}}, "21"},
        {"{a:}2", {"x"}, "%1$s2", {{"a", "x"}}, "x2"},
        {"%1{a?9}", {"x", int64_t(0)}, "%1$s9", {}, "x9"},
        {"{a}x5", {"v"}, "%1x5", {{"a", "v"}}, "vx5"},
    });
}

}  // namespace
}  // namespace Tarvik
