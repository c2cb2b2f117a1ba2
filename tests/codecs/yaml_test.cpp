#include "codecs/yaml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/codecs/codec_test_support.h"

namespace Tarvik {
namespace {

// In expected, ~ is an empty value, u, s and f mark unsigned, signed and float numbers, and text
// stands in single quotes, while keys are bare.
struct ValueCase {
    std::string yaml;
    std::string expected;
};

void expectValues(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.yaml);
        BindingResult result = readYaml(c.yaml);
        // A failed ASSERT leaves the whole table, so the rows after it are not run; the calling
        // test itself goes on.
        ASSERT_TRUE(result.ok()) << result.errorMessage();
        EXPECT_EQ(treeText(result.value(), Testing::kSpacedTree), c.expected);
    }
}

struct ErrorCase {
    std::string yaml;
    std::string message;
};

void expectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.yaml);
        BindingResult result = readYaml(c.yaml);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.errorMessage(), c.message);
        EXPECT_EQ(result.value().size(), 1u) << "a failure holds only its message";
    }
}

TEST(YamlScalars, PlainScalarsResolveToNullNumberBoolOrString) {
    expectValues({
        {"", "~"},
        {"~", "~"},
        {"null", "~"},
        {"Null", "~"},
        {"NULL", "~"},
        {"nULL", "'nULL'"},
        {"42", "u42"},
        {"42.0", "u42"},
        {"5e0", "u5"},
        {"+7", "u7"},
        {"-1", "s-1"},
        {"-0", "s0"},
        {"0.5", "f0.5"},
        {".5", "f0.5"},
        {"-2.25", "f-2.25"},
        {"nan", "fnan"},
        {"0x10", "u16"},
        {"017", "u17"},
        {"1e-400", "u0"},
        {"1.5.3", "'1.5.3'"},
        {"12abc", "'12abc'"},
        // Overflow to infinity keeps the text, in both directions.
        {"1e400", "'1e400'"},
        {"-1e400", "'-1e400'"},
        {"inf", "'inf'"},
        // Integral but beyond 64 bits: kept as a Float rather than wrapped.
        {"1e19", "u10000000000000000000"},
        {"1e20", "f1e+20"},
        {"-1e19", "f-1e+19"},
        {"-9223372036854775808", "s-9223372036854775808"},
        // Decimal integers that fit 64 bits are exact, past the 53 bits of a double.
        {"9007199254740993", "u9007199254740993"},
        {"1234567890123456789", "u1234567890123456789"},
        {"18446744073709551615", "u18446744073709551615"},
        {"+18446744073709551615", "u18446744073709551615"},
        {"000018446744073709551615", "u18446744073709551615"},
        {"-9223372036854775807", "s-9223372036854775807"},
        {"18446744073709551616", "f1.8446744073709552e+19"},
        {"+", "'+'"},
        {"hello world", "'hello world'"},
    });
}

// Block scalars resolve like plain ones; their text may start with white space
// (an indentation indicator, a leading blank line), which strtod skips.
TEST(YamlScalars, LeadingWhiteSpaceOfABlockScalarIsSkippedForNumbersOnly) {
    // In the first row the indicator 1 makes one space indentation and leaves the other in the
    // text, while the dash strips the final newline; the text is " 5" and the value u5. With a
    // plain | the newline stays after the 5, so the number does not reach the end of the text and
    // the value is a string.
    expectValues({
        {"k: |1-\n  5", "{k: u5}"},
        {"k: |1-\n  -5", "{k: s-5}"},
        {"k: |1-\n  1.5", "{k: f1.5}"},
        {"k: |1-\n  0x10", "{k: u16}"},
        {"k: |1-\n  +7", "{k: u7}"},
        {"k: |-\n\n  42", "{k: u42}"},
        {"k: |-\n  42", "{k: u42}"},
        {"k: |1-\n \t5", "{k: u5}"},
        {"k: |1-\n\n\n    8", "{k: u8}"},
        {"k: >1-\n  5", "{k: u5}"},
        {"k: |1-\n  nan", "{k: fnan}"},
        // Everything else is unchanged: the number must still reach the end of the
        // text, and words match exactly.
        {"k: |\n  5\n", "{k: '5\n'}"},
        {"k: |1-\n  5 ", "{k: ' 5 '}"},
        {"k: |1-\n  - 5", "{k: ' - 5'}"},
        {"k: |1-\n  1e400", "{k: ' 1e400'}"},
        {"k: |1-\n  inf", "{k: ' inf'}"},
        {"k: |1-\n  null", "{k: ' null'}"},
        {"k: |1-\n  ~", "{k: ' ~'}"},
        {"k: |1-\n  true", "{k: ' true'}"},
        // Only white space: strtod reads no number, so nothing is consumed.
        {"k: |1-\n  ", "{k: ' '}"},
        {"k: |1-\n \t", "{k: '\t'}"},
        {"k: |+\n\n", "{k: '\n'}"},
        // Quoted, tagged as text, or a key: still a string.
        {"k: ' 5'", "{k: ' 5'}"},
        {"k: \"\\n42\"", "{k: '\n42'}"},
        {"k: \"\\t5\"", "{k: '\t5'}"},
        {"k: !!str |1-\n  5", "{k: ' 5'}"},
        {"? |1-\n  5\n: v", "{ 5: 'v'}"},
    });
}

TEST(YamlScalars, WordTablesAreExactAndCaseSensitive) {
    for (const char* word :
         {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
        // One table per word: a wrong word then ends only its own call, and the loop goes on to
        // the next.
        expectValues({{word, "true"}});
    }
    for (const char* word :
         {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
        expectValues({{word, "false"}});
    }
    expectValues(
        {{"tRUE", "'tRUE'"}, {"yES", "'yES'"}, {"oN", "'oN'"}, {"nO", "'nO'"}, {"yess", "'yess'"}});
}

TEST(YamlScalars, QuotedScalarsAreAlwaysStrings) {
    // Quotes switch off resolution altogether: '' is an empty string, whereas an empty document is
    // an empty value.
    expectValues({
        {"'yes'", "'yes'"},
        {"\"On\"", "'On'"},
        {"'42'", "'42'"},
        {"\"-1.5\"", "'-1.5'"},
        {"'~'", "'~'"},
        {"''", "''"},
        {"\"null\"", "'null'"},
    });
}

TEST(YamlScalars, TagsChooseTheKind) {
    // Under !!int the prefix picks the base, so 017 is 15 and -0x10 is -16, and quoting the digits
    // makes no difference. !!float keeps a float even for 1, which resolves to u1 when plain.
    expectValues({
        {"!!str 123", "'123'"},
        {"!!str yes", "'yes'"},
        {"!!str ~", "'~'"},
        {"!!int 42", "u42"},
        {"!!int '42'", "u42"},
        {"!!int 0x1F", "u31"},
        {"!!int 017", "u15"},
        {"!!int -0x10", "s-16"},
        {"!!int -5", "s-5"},
        {"!!int 18446744073709551615", "u18446744073709551615"},
        {"!!float 1", "f1"},
        {"!!float -2.5", "f-2.5"},
        {"!!float '1e3'", "f1000"},
        {"!!bool yes", "true"},
        {"!!bool OFF", "false"},
        // No boolean word: the target is left as it was.
        {"!!bool maybe", "~"},
        {"a: 1\na: !!bool maybe", "{a: u1}"},
    });
}

TEST(YamlScalars, TagAndConversionErrors) {
    // The accepted integers run from the signed minimum to the unsigned maximum, so
    // 18446744073709551615 passes and one more is out of range. Characters left after the digits,
    // as in -12x, are a format error. A !! tag is reported in its expanded form, !custom as
    // written.
    expectErrors({
        {"!!int abc", "Value abc for 'yaml' of type int64_t is in an incorrect format"},
        {"!!int -12x", "Value -12x for 'yaml' of type int64_t is in an incorrect format"},
        {"!!int 18446744073709551616",
         "Value 18446744073709551616 for 'yaml' of type int64_t is out of range"},
        {"!!int -9223372036854775809",
         "Value -9223372036854775809 for 'yaml' of type int64_t is out of range"},
        {"!!float abc", "Value abc for 'yaml' of type double is in an incorrect format"},
        {"!!float 1e400", "Value 1e400 for 'yaml' of type double is out of range"},
        {"!custom x", "Unsupported YAML tag '!custom'."},
        {"! x", "Unsupported YAML tag '!'."},
        {"a: [1, !!timestamp 2001-12-14]", "Unsupported YAML tag 'tag:yaml.org,2002:timestamp'."},
    });
}

TEST(YamlContainers, MappingsAndSequencesBuildTheTree) {
    // A key without a value still creates its field, holding an empty value, and an empty element
    // keeps its place in a sequence.
    expectValues({
        {"a: 1\nb: [x, 'y', ~]\nc:\n  d: -2\n  e: {}\n",
         "{a: u1, b: ['x', 'y', ~], c: {d: s-2, e: {}}}"},
        {"- - 1\n  - 2\n- []\n- k: v\n", "[[u1, u2], [], {k: 'v'}]"},
        // Keys are texts, never resolved.
        {"1: x\nyes: w\n~: z\n", "{1: 'x', yes: 'w', ~: 'z'}"},
        {"!!str k: v", "{k: 'v'}"},
        // An empty key is a key like any other: its value still lands under it.
        {"\"\": 1\nb: 2", "{: u1, b: u2}"},
        {"a:\nb: 2", "{a: ~, b: u2}"},
    });
}

TEST(YamlContainers, RepeatedKeysAddressTheSameField) {
    // Mappings merge and sequences grow at the end: [1] then [2] gives [1, 2], where the
    // MessagePack reader would overwrite element 0. A scalar replaces what was there, and an
    // explicit ~ clears it, which nil in MessagePack does not.
    expectValues({
        {"a: 1\na: 2", "{a: u2}"},
        {"a: {x: 1}\na: {y: 2}", "{a: {x: u1, y: u2}}"},
        {"a: [1]\na: [2]", "{a: [u1, u2]}"},
        {"a: [1]\na: 5", "{a: u5}"},
        {"a: {x: 1}\na: ~", "{a: ~}"},
    });
}

// A sequence takes its likely sibling's length as its first room: shorter, longer and empty
// siblings, keys that differ or repeat, and aliased sequences must read as they are.
TEST(YamlContainers, SiblingSequencesOfOtherLengthsReadAsTheyAre) {
    expectValues({
        {"- [1, 2]\n- [3, 4, 5]\n- [6]\n- []\n- [7, 8]",
         "[[u1, u2], [u3, u4, u5], [u6], [], [u7, u8]]"},
        {"- a: [1, 2, 3]\n  b: [4]\n- a: [5]\n  b: [6, 7]\n- b: []\n  a: [8, 9, 10, 11]",
         "[{a: [u1, u2, u3], b: [u4]}, {a: [u5], b: [u6, u7]}, {a: [u8, u9, u10, u11], b: []}]"},
        {"a: [1, 2, 3]\nb: [4]\na: [5]", "{a: [u1, u2, u3, u5], b: [u4]}"},
        {"- &p [1, 2, 3]\n- *p\n- [4]\n- *p", "[[u1, u2, u3], [u1, u2, u3], [u4], [u1, u2, u3]]"},
        {"- [[1, 2], [3]]\n- [[4], [5, 6, 7]]", "[[[u1, u2], [u3]], [[u4], [u5, u6, u7]]]"},
    });
}

TEST(YamlContainers, KeyPositionErrorsCarryTheirPosition) {
    // Positions count from 1 and point at the start of the offending node, its tag included: in
    // {!!int 5: x} that is column 2.
    expectErrors({
        {"[a]: 1", "Unexpected start of sequence. At line: 1 col: 1"},
        {"x: 1\n? [a]\n: 1", "Unexpected start of sequence. At line: 2 col: 3"},
        {"{{a: 1}: 2}", "Unexpected start of mapping. At line: 1 col: 2"},
        {"{!!int 5: x}",
         "Invalid mapping key. Only string scalar keys are allowed. At line: 1 col: 2"},
        {"a: 1\n!!bool yes: 2",
         "Invalid mapping key. Only string scalar keys are allowed. At line: 2 col: 1"},
    });
}

TEST(YamlAnchors, AliasesCopyTheAnchoredNode) {
    // An alias in key position is replaced by its text, so with &k on the key x, the line "*k : 2"
    // writes to x again and the later value wins.
    expectValues({
        {"a: &x {b: [1, 2]}\nc: *x", "{a: {b: [u1, u2]}, c: {b: [u1, u2]}}"},
        {"- &s hi\n- *s\n- *s", "['hi', 'hi', 'hi']"},
        {"- &n ~\n- *n", "[~, ~]"},
        // An anchored key marks its text.
        {"&k name: 1\nother: *k", "{name: u1, other: 'name'}"},
        // As a key, an alias names the field by the anchored text.
        {"a: &k key\n*k : 2", "{a: 'key', key: u2}"},
        {"&k x: 1\n*k : 2", "{x: u2}"},
        // The target holds the anchored node: the node is copied out first.
        {"a: {b: &x 1}\na: *x", "{a: u1}"},
        // Anchors on sibling and nested nodes resolve each to its own node.
        {"- [&p 1, &q 2]\n- [*q, *p]", "[[u1, u2], [u2, u1]]"},
        {"a:\n  b:\n    - &x 1\n    - c: &y {d: 2}\n  e: *y\nf: [*x, *y]",
         "{a: {b: [u1, {c: {d: u2}}], e: {d: u2}}, f: [u1, {d: u2}]}"},
        // An alias to the very node it replaces keeps it.
        {"a: &x [1]\na: *x", "{a: [u1]}"},
    });
}

TEST(YamlAnchors, CopiesAreIndependent) {
    BindingResult result = readYaml("a: &x {b: [1, 2]}\nc: *x");
    ASSERT_TRUE(result.ok()) << result.errorMessage();
    // Writing through a must not show up under c; a shared node would turn both lists into [9, 2].
    result.value().field("a").field("b").element(0).setUnsigned(9);
    EXPECT_EQ(treeText(result.value(), Testing::kSpacedTree),
              "{a: {b: [u9, u2]}, c: {b: [u1, u2]}}");
}

TEST(YamlAnchors, AnchorAndAliasErrors) {
    // Anchors on keys and on values share one set of names, and an alias sees only anchors before
    // it. An alias is cyclic while its node is still open, even when it is one of that node's own
    // keys. In the last row the alias resolves, but to the number 5, which cannot name a field.
    expectErrors({
        {"a: &x 1\nb: &x 2", "Duplicate occurrence of anchor \"x\". At line: 2 col: 4"},
        {"&x a: 1\nb: &x [1]", "Duplicate occurrence of anchor \"x\". At line: 2 col: 4"},
        {"a: *x\nb: &x 1", "Undefined alias encountered: \"x\". At line: 1 col: 4"},
        {"&x [a, *x]", "Cannot deserialize cyclic aliases. Alias \"x\". At line: 1 col: 8"},
        {"&m {a: {b: *m}}", "Cannot deserialize cyclic aliases. Alias \"m\". At line: 1 col: 12"},
        {"a: &m\n  *m : 1", "Cannot deserialize cyclic aliases. Alias \"m\". At line: 2 col: 3"},
        // A mapping reopened by a repeated key is still being read.
        {"a: &x {c: 1}\na:\n  d: *x",
         "Cannot deserialize cyclic aliases. Alias \"x\". At line: 3 col: 6"},
        {"a: &n 5\n*n : 2",
         "Invalid mapping key. Only string scalar keys are allowed. At line: 2 col: 1"},
    });
}

std::string nested(int depth, const std::string& inner) {
    // nested(2, "1") is "[[1]]". The depth must not be negative, since the cast would turn it into
    // a huge length.
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(YamlLimits, NestingDepthIsBounded) {
    const int limit = static_cast<int>(kMaxNestingDepth);
    BindingResult deepest = readYaml(nested(limit, "1"));
    ASSERT_TRUE(deepest.ok()) << deepest.errorMessage();
    const BindingProperty* node = &deepest.value();
    // Stepping down one element at a time shows that all limit levels were built, with the number
    // directly inside the last.
    for (int i = 0; i < limit; ++i) {
        ASSERT_TRUE(node->is(PropertyKind::Collection));
        node = &node->element(0);
    }
    EXPECT_EQ(treeText(*node, Testing::kSpacedTree), "u1");

    // The outer sequence is one level, the brackets around the alias 11 and the anchored node
    // limit - 10, which comes to limit + 2. With 9 brackets, as in the accepted case below, the
    // sum is exactly limit.
    std::string tooDeepAlias =
        std::string("- &x ") + nested(limit - 10, "") + "\n- " + nested(11, "*x") + "\n";
    expectErrors({
        {nested(limit + 1, "1"), nestingDepthMessage()},
        {std::string(100000, '['), nestingDepthMessage()},
        // A copy placed deeper than its anchor would cross the limit too.
        {tooDeepAlias, nestingDepthMessage()},
    });
    expectValues(
        {{std::string("- &x ") + nested(limit - 10, "") + "\n- " + nested(9, "*x") + "\n",
          std::string("[") + nested(limit - 10, "") + ", " + nested(limit - 1, "") + "]"}});
}

TEST(YamlLimits, AliasExpansionHasABudget) {
    const std::string twoCopies = "a: &a [1, 2]\nb: [*a, *a]";
    // Each copy of [1, 2] costs three nodes, the sequence and its two elements, so two copies need
    // exactly 6. A budget of 5 covers the first copy and fails at the second alias.
    BindingResult enough = readYaml(twoCopies, 6);
    ASSERT_TRUE(enough.ok()) << enough.errorMessage();
    EXPECT_EQ(treeText(enough.value(), Testing::kSpacedTree),
              "{a: [u1, u2], b: [[u1, u2], [u1, u2]]}");
    BindingResult over = readYaml(twoCopies, 5);
    EXPECT_EQ(over.errorMessage(),
              "YAML aliases expand to more than 5 nodes. Alias \"a\". At line: 2 col: 9");

    // Nine levels of ten aliases each would copy about 10^9 nodes.
    std::string laughs = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    // Each level lists ten aliases to the level before it, so a copy of a0 is 11 nodes, of a1 111,
    // of a2 1111 and so on.
    for (int level = 1; level <= 9; ++level) {
        std::string ref = std::string("*a") + std::to_string(level - 1);
        laughs.append("a")
            .append(std::to_string(level))
            .append(": &a")
            .append(std::to_string(level))
            .append(" [")
            .append(ref);
        for (int i = 1; i < 10; ++i) {
            laughs.append(", ").append(ref);
        }
        laughs += "]\n";
    }
    BindingResult bomb = readYaml(laughs);
    EXPECT_FALSE(bomb.ok());
    EXPECT_EQ(bomb.errorMessage(),
              "YAML aliases expand to more than 1000000 nodes. Alias \"a4\". At line: 6 col: 45");
}

TEST(YamlDocuments, OneDocumentOnly) {
    // What counts is the value, not the document: an explicit ~ still leaves room for a second
    // document, while [] in the error table is already a value and does not.
    expectValues({
        {"--- a\n...\n", "'a'"},
        {"---\n", "~"},
        // The first document held nothing, so the second is the value.
        {"~\n--- b", "'b'"},
        // Anchors belong to their document.
        {"--- &x ~\n--- [&x 1, *x]", "[u1, u1]"},
    });
    expectErrors({
        {"--- a\n--- b", "Multi-document YAML is not supported."},
        {"[]\n--- b", "Multi-document YAML is not supported."},
        {"--- &x ~\n--- *x", "Undefined alias encountered: \"x\". At line: 2 col: 5"},
    });
}

TEST(YamlParser, ParserErrorsAreRelayedWithLibyamlPositions) {
    // Relayed positions count from 0, unlike the reader's own: in "a: b: c" the second colon is at
    // column 4.
    expectErrors({
        {"a: [1, 2", "YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0"},
        {"a: b: c",
         "YAML parser error: mapping values are not allowed in this context. At line: 0 col: 4"},
        {"\xff", "YAML parser error: invalid leading UTF-8 octet. At line: 0 col: 0"},
        {"a: 1\n\tb: 2",
         "YAML parser error: found a tab character that violates indentation. At line: 1 col: 0"},
    });
    // Only the given bytes are read: what follows is not part of the text.
    BindingResult cut = readYaml(std::string_view("[1, 2]garbage", 6));
    // The view covers just the 6 characters of [1, 2]; a reader that ran on to the terminating NUL
    // would meet "garbage" and fail here.
    ASSERT_TRUE(cut.ok()) << cut.errorMessage();
    EXPECT_EQ(treeText(cut.value(), Testing::kSpacedTree), "[u1, u2]");
}

}  // namespace
}  // namespace Tarvik
