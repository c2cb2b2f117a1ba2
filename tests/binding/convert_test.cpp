/*
 * Exercises conversion in both directions between BindingProperty trees and native C++ values:
 * assignNative writes a tree into a native object, and buildValue makes a tree from one. Both take
 * a TypeRegistry, which the fixture fills with an enum and several structures before a test body
 * runs. Small factory functions make the inputs, and tables of rows pair an input with the native
 * value or the message expected. Scalars come first, then structures, containers and optionals,
 * then the build direction with a round trip that joins the two. Messages are mostly compared as
 * whole strings, so rewording one in the converters means changing the expectations here too.
 */
#include "binding/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

// The gaps between the values are needed: 4, 7 and 9 serve as numbers with no enumerator. Red is
// 0, which is also the neutral value that a failed assignment stores.
enum class Colour : int32_t { Red = 0, Green = 3, Blue = 5 };
enum class Shade : int32_t { Dark = 0 };  // never registered

// The defaults matter to the container tests, where an Empty element must come out equal to
// Point{}.
struct Point {
    int32_t x = 0;  // required
    int32_t y = 0;
    std::string label;
    Colour colour = Colour::Red;
    // Lets EXPECT_EQ compare whole structures, so a member added here joins those checks without
    // further code.
    bool operator==(const Point&) const = default;
};

// Has a member for each kind of nesting: structure, vector of structures, map, optional, free-form
// tree and vector of numbers. The order of registration, not the order here, decides which bad
// field is reported first.
struct Outer {
    Point point;
    std::vector<Point> points;
    std::map<std::string, std::string> names;
    std::optional<Point> maybe;
    // Takes an input of any shape, because the native type is itself a tree.
    BindingProperty extra;
    std::vector<int32_t> numbers;
    bool operator==(const Outer&) const = default;
};

// Its one field is registered with kFieldOmitDefault, so a default Quiet builds to a structure
// without fields. Defaults::inner relies on that to be left out in turn.
struct Quiet {
    int32_t q = 0;
};

// Each member starts at the value that kFieldOmitDefault leaves out, so a test changes one member
// and expects one key.
struct Defaults {
    bool flag = false;
    int32_t number = 0;
    double real = 0.0;
    std::string text;
    std::vector<int32_t> list;
    Colour colour = Colour::Red;
    std::optional<int32_t> maybe;
    Quiet inner;
};

// Stays out of the registry in all the tests, to reach the messages for structures without a
// record.
struct Unregistered {
    int32_t a = 0;
};

// Registered by the one test that uses it, under a repeated field name. The two members let that
// test tell which registration supplied the value.
struct Twice {
    int32_t first = 1;
    int32_t second = 2;
};

// Signed and unsigned are separate kinds of property, with separate names in messages, so the same
// number needs two factories.
BindingProperty signedValue(int64_t n) {
    BindingProperty v;
    v.setSigned(n);
    return v;
}
BindingProperty unsignedValue(uint64_t n) {
    BindingProperty v;
    v.setUnsigned(n);
    return v;
}
BindingProperty floatValue(double d) {
    BindingProperty v;
    v.setFloat(d);
    return v;
}
BindingProperty boolValue(bool b) {
    BindingProperty v;
    v.setBool(b);
    return v;
}
BindingProperty text(std::string_view s) {
    BindingProperty v;
    v.setString(s);
    return v;
}
// The type tag defaults to Colour. Rows that pass Shade's identity show where the tag matters
// (enum to string) and where the number alone decides (enum to enum).
BindingProperty enumValue(int32_t n, const TypeIdentity& type = StaticType<Colour>::identity()) {
    BindingProperty v;
    v.setEnum(n, type);
    return v;
}
// The bytes are arbitrary: the rows that use a blob expect it to be refused for its kind.
BindingProperty blob() {
    BindingProperty v;
    const uint8_t bytes[] = {1, 2};
    v.setBlob(bytes);
    return v;
}
BindingProperty collection() {
    BindingProperty v;
    v.makeCollection();
    return v;
}
// A structure without fields is a different input from an Empty property: one is reported as the
// wrong kind, the other as a missing value.
BindingProperty structure() {
    BindingProperty v;
    v.makeStructure();
    return v;
}
// Writing through field() turns a fresh property into a structure, so makeStructure is not needed.
// The label and colour are left absent, which shows what happens to members the input lacks.
BindingProperty pointValue(int64_t x, int64_t y) {
    BindingProperty v;
    v.field("x").setSigned(x);
    v.field("y").setSigned(y);
    return v;
}

// Returns the names in the order fields() yields them, so comparing the result checks order as
// well as presence.
std::vector<std::string> keysOf(const BindingProperty& value) {
    std::vector<std::string> keys;
    for (auto [name, field] : value.fields()) {
        // Makes an owned string from the name, so the list stays valid after the property is gone.
        keys.emplace_back(name.text());
    }
    return keys;
}

// GoogleTest constructs a new fixture for each test, so a type that one test adds to the registry
// is not seen by the others.
class Convert : public ::testing::Test {
protected:
    Convert() {
        // The registered name appears in messages ("7 is not a valid Colour enumeration value"),
        // and the enumerator names are what text inputs must match.
        registry.addEnum<Colour>("Colour")
            .value("Red", Colour::Red)
            .value("Green", Colour::Green)
            .value("Blue", Colour::Blue);
        // The order is part of what the tests check: y is converted before label, so a bad y is
        // reported first, and label must stay at index 2 for the direct converter call in
        // BuildStructuresAndRoundTrip.
        registry.addStruct<Point>("Point")
            .field("x", &Point::x, kFieldRequired)
            .field("y", &Point::y)
            .field("label", &Point::label)
            .field("colour", &Point::colour);
        // None of these fields is required, so inputs may leave any of them out. Keep points ahead
        // of numbers: the "first bad field wins" row depends on it.
        registry.addStruct<Outer>("Outer")
            .field("point", &Outer::point)
            .field("points", &Outer::points)
            .field("names", &Outer::names)
            .field("maybe", &Outer::maybe)
            .field("extra", &Outer::extra)
            .field("numbers", &Outer::numbers);
        registry.addStruct<Quiet>("Quiet").field("q", &Quiet::q, kFieldOmitDefault);
        // With the flag on each field, a default object builds to a structure with no keys at all.
        registry.addStruct<Defaults>("Defaults")
            .field("flag", &Defaults::flag, kFieldOmitDefault)
            .field("number", &Defaults::number, kFieldOmitDefault)
            .field("real", &Defaults::real, kFieldOmitDefault)
            .field("text", &Defaults::text, kFieldOmitDefault)
            .field("list", &Defaults::list, kFieldOmitDefault)
            .field("colour", &Defaults::colour, kFieldOmitDefault)
            .field("maybe", &Defaults::maybe, kFieldOmitDefault)
            .field("inner", &Defaults::inner, kFieldOmitDefault);
    }

    // Walks rows of (input, expected native value, expected message); "" means success. Each
    // row starts from `before`, so failing rows show the neutral value being stored.
    template <class T>
    struct Row {
        // Shown through SCOPED_TRACE when a check fails, since the rows share the same EXPECT
        // lines.
        const char* label;
        BindingProperty input;
        T expected;
        std::string message;
    };
    template <class T>
    void checkAssign(const std::vector<Row<T>>& rows, const T& before) {
        for (const Row<T>& row : rows) {
            SCOPED_TRACE(row.label);
            T native = before;
            // The name "field" is what the expected messages quote.
            BindingResult result = assignNative(native, row.input, "field", registry);
            EXPECT_EQ(result.errorMessage(), row.message);
            // The flag and the text must agree: a result is ok exactly when its message is empty.
            EXPECT_EQ(result.ok(), row.message.empty());
            // Checked for failing rows too. An int32 row that starts from 42 and is given "abc"
            // must end at 0; a value still at 42 would mean that the converter returned without
            // storing.
            EXPECT_EQ(native, row.expected);
        }
    }

    TypeRegistry registry;
};

// The tail of the message, put after "Value " and the input as given. It starts with a space of
// its own, so the input " 1" yields "Value  1 for 'field'" with two spaces after "Value".
constexpr const char* kBoolFormat =
    " for 'field' of type bool is in an incorrect format. Options are \"true\", \"false\", "
    "\"1\", \"0\".";

TEST_F(Convert, AssignBool) {
    // Ends in a space because each row adds the name of the input's kind and a full stop.
    const std::string invalid =
        "Couldn't assign value to 'field' of type bool because the input is of an invalid type ";
    // Starts from true so that the false stored by failing rows can be told from no store. Text
    // must match one of four spellings exactly, without trimming or folding of case.
    checkAssign<bool>(
        {
            {"bool", boolValue(false), false, ""},
            {"text 1", text("1"), true, ""},
            {"text true", text("true"), true, ""},
            {"text 0", text("0"), false, ""},
            {"text false", text("false"), false, ""},
            {"case matters", text("TRUE"), false, std::string("Value TRUE") + kBoolFormat},
            {"no white space", text(" 1"), false, std::string("Value  1") + kBoolFormat},
            {"empty text", text(""), false, std::string("Value ") + kBoolFormat},
            {"empty", BindingProperty(), false, "A value for 'field' is required."},
            {"signed", signedValue(1), false, invalid + "signed."},
            {"unsigned", unsignedValue(1), false, invalid + "unsigned."},
            {"float", floatValue(1), false, invalid + "float."},
            {"blob", blob(), false, invalid + "blob."},
            {"enum", enumValue(3), false, invalid + "enum."},
            {"collection", collection(), false, invalid + "collection."},
            {"structure", structure(), false, invalid + "structure."},
        },
        true);
    // The table starts from true, where storing true would look the same as storing nothing, so
    // this case starts from false.
    bool native = false;
    EXPECT_TRUE(assignNative(native, boolValue(true), "field", registry).ok());
    EXPECT_TRUE(native);
}

TEST_F(Convert, AssignInt32) {
    const std::string invalid =
        "Couldn't assign value to 'field' of type int32 because the input is of an invalid type ";
    // Takes the input as it should be shown. Floats are shown with six significant digits, so
    // 2147483647.5 appears as 2.14748e+09.
    const auto range = [](std::string_view shown) {
        return "Value " + std::string(shown) + " for 'field' of type int32 is out of range";
    };
    const auto format = [](std::string_view shown) {
        return "Value " + std::string(shown) +
               " for 'field' of type int32 is in an incorrect format";
    };
    // Text follows the C prefixes: "0x10" gives 16, "010" gives 8, and "08" is malformed because 8
    // is not an octal digit. Empty text counts as 0, but white space alone is malformed; leading
    // white space is skipped and trailing is refused. Floats drop their fraction, yet the range
    // applies to the value before that: 2147483647.5 is refused although its whole part fits. A
    // malformed text is reported as such even when its digits also overflow.
    checkAssign<int32_t>(
        {
            {"signed", signedValue(-5), -5, ""},
            {"signed min", signedValue(-2147483648LL), -2147483647 - 1, ""},
            {"signed past max", signedValue(2147483648LL), 0, range("2147483648")},
            {"unsigned max", unsignedValue(2147483647u), 2147483647, ""},
            {"unsigned past max", unsignedValue(2147483648u), 0, range("2147483648")},
            {"float truncates", floatValue(3.9), 3, ""},
            {"negative float truncates", floatValue(-3.9), -3, ""},
            {"float at max", floatValue(2147483647.0), 2147483647, ""},
            {"float past max", floatValue(2147483647.5), 0, range("2.14748e+09")},
            {"float nan", floatValue(std::numeric_limits<double>::quiet_NaN()), 0, range("nan")},
            {"float infinity", floatValue(std::numeric_limits<double>::infinity()), 0,
             range("inf")},
            {"hex text", text("0x10"), 16, ""},
            {"negative hex text", text("-0X10"), -16, ""},
            {"octal text", text("010"), 8, ""},
            {"empty text", text(""), 0, ""},
            {"leading white space", text(" \t12"), 12, ""},
            {"plus sign", text("+7"), 7, ""},
            {"trailing space", text("12 "), 0, format("12 ")},
            {"not a number", text("abc"), 0, format("abc")},
            {"only white space", text("  "), 0, format("  ")},
            {"bad octal digit", text("08"), 0, format("08")},
            {"decimal point", text("1.5"), 0, format("1.5")},
            {"text past max", text("2147483648"), 0, range("2147483648")},
            {"text overflows 64 bits", text("99999999999999999999"), 0,
             range("99999999999999999999")},
            {"format before range", text("99999999999999999999x"), 0,
             format("99999999999999999999x")},
            {"enum", enumValue(5), 5, ""},
            {"empty", BindingProperty(), 0, "A value for 'field' is required."},
            {"bool", boolValue(true), 0, invalid + "bool."},
            {"blob", blob(), 0, invalid + "blob."},
            {"collection", collection(), 0, invalid + "collection."},
            {"structure", structure(), 0, invalid + "structure."},
        },
        42);

    // A text is counted, not NUL-terminated: an embedded NUL is a remaining character.
    int32_t native = 42;
    // The explicit length of 3 keeps the NUL in the view; built from the literal alone, the view
    // would stop after "12" and the text would be valid.
    BindingResult result =
        assignNative(native, text(std::string_view("12\0", 3)), "field", registry);
    EXPECT_FALSE(result.ok());
    // Compares just the part before the NUL, so the check does not depend on how the rest of the
    // message is shown.
    EXPECT_EQ(result.errorMessage().substr(0, 8), "Value 12");
    EXPECT_EQ(native, 0);
}

TEST_F(Convert, AssignUnsigned) {
    // Takes the type name as well, because the 32-bit and the 64-bit tables share it.
    const auto range = [](std::string_view shown, std::string_view type) {
        return "Value " + std::string(shown) + " for 'field' of type " + std::string(type) +
               " is out of range";
    };
    // A minus sign in text is out of range whatever follows, so even "-0" fails, while the float
    // -0.0 is accepted as 0. The float -0.5 is refused although dropping its fraction would give
    // 0. Enum inputs carry a signed number, so -1 fails the range as a signed property does. "0x"
    // without digits is malformed, not zero.
    checkAssign<uint32_t>(
        {
            {"signed", signedValue(7), 7, ""},
            {"negative signed", signedValue(-1), 0, range("-1", "uint32")},
            {"unsigned max", unsignedValue(4294967295u), 4294967295u, ""},
            {"unsigned past max", unsignedValue(4294967296u), 0, range("4294967296", "uint32")},
            {"float truncates", floatValue(3.9), 3, ""},
            {"negative zero", floatValue(-0.0), 0, ""},
            {"negative float", floatValue(-0.5), 0, range("-0.5", "uint32")},
            {"float nan", floatValue(std::nan("")), 0, range("nan", "uint32")},
            {"hex text", text("0xFFFFFFFF"), 4294967295u, ""},
            {"minus text", text("-1"), 0, range("-1", "uint32")},
            {"minus zero text", text("-0"), 0, range("-0", "uint32")},
            {"minus after space", text(" -1"), 0, range(" -1", "uint32")},
            {"text past max", text("4294967296"), 0, range("4294967296", "uint32")},
            {"prefix only", text("0x"), 0,
             "Value 0x for 'field' of type uint32 is in an incorrect format"},
            {"enum", enumValue(5), 5, ""},
            {"negative enum", enumValue(-1), 0, range("-1", "uint32")},
            {"structure", structure(), 0,
             "Couldn't assign value to 'field' of type uint32 because the input is of an "
             "invalid type structure."},
        },
        42u);
    // strtoull would negate " -1" into the largest 64-bit number.
    checkAssign<uint64_t>(
        {
            {"minus after space", text(" -1"), 0, range(" -1", "uint64")},
            {"text max", text("18446744073709551615"), 18446744073709551615u, ""},
            {"text overflows", text("18446744073709551616"), 0,
             range("18446744073709551616", "uint64")},
        },
        42u);
}

// Both ends of every integer width, from numbers and from text.
template <class T>
void checkBounds(const TypeRegistry& registry, std::string_view typeName) {
    // Eight widths run the same checks, so the trace has to name the type that failed.
    SCOPED_TRACE(std::string(typeName));
    using Limits = std::numeric_limits<T>;
    const auto range = [&](std::string_view shown) {
        return "Value " + std::string(shown) + " for 'field' of type " + std::string(typeName) +
               " is out of range";
    };
    // A type local to this function, because a free function template has no access to the
    // fixture's protected Row.
    struct Row {
        BindingProperty input;
        T expected;
        std::string message;
    };
    // Both limits must pass exactly. For int8 the rows hold 127 and -128, each as a number and as
    // text; for unsigned types the minimum is 0 and goes in as a signed property, which must also
    // be accepted.
    std::vector<Row> rows = {
        {unsignedValue(static_cast<uint64_t>(Limits::max())), Limits::max(), ""},
        {text(std::to_string(Limits::max())), Limits::max(), ""},
        {signedValue(static_cast<int64_t>(Limits::min())), Limits::min(), ""},
        {text(std::to_string(Limits::min())), Limits::min(), ""},
    };
    // Narrower types leave room for one more in 64 bits: int8 gives 128 and uint32 gives
    // 4294967296. For uint64 the sum would wrap to 0 and test nothing.
    if constexpr (sizeof(T) < 8) {
        const uint64_t pastMax = static_cast<uint64_t>(Limits::max()) + 1;
        rows.push_back({unsignedValue(pastMax), 0, range(std::to_string(pastMax))});
        rows.push_back({text(std::to_string(pastMax)), 0, range(std::to_string(pastMax))});
    }
    // For int8 this is -129. The 64-bit case must stay out, since subtracting from the int64
    // minimum is signed overflow, which is undefined.
    if constexpr (std::is_signed_v<T> && sizeof(T) < 8) {
        const int64_t pastMin = static_cast<int64_t>(Limits::min()) - 1;
        rows.push_back({signedValue(pastMin), 0, range(std::to_string(pastMin))});
        rows.push_back({text(std::to_string(pastMin)), 0, range(std::to_string(pastMin))});
    }
    // Unsigned types get no row for one below the minimum above, so -1 takes that place, at 64
    // bits as well.
    if constexpr (!std::is_signed_v<T>) {
        rows.push_back({signedValue(-1), 0, range("-1")});
    }
    for (const Row& row : rows) {
        // Differs from each expected value, which is a limit of the type or 0, so a missing store
        // shows up.
        T native = 1;
        BindingResult result = assignNative(native, row.input, "field", registry);
        EXPECT_EQ(result.errorMessage(), row.message);
        EXPECT_EQ(native, row.expected);
    }
}

TEST_F(Convert, AssignIntegerBoundsOfEveryWidth) {
    checkBounds<int8_t>(registry, "int8");
    checkBounds<uint8_t>(registry, "uint8");
    checkBounds<int16_t>(registry, "int16");
    checkBounds<uint16_t>(registry, "uint16");
    checkBounds<int32_t>(registry, "int32");
    checkBounds<uint32_t>(registry, "uint32");
    checkBounds<int64_t>(registry, "int64");
    checkBounds<uint64_t>(registry, "uint64");

    // 200 does not fit an int8, and the message shows the input as it came.
    int8_t small = 0;
    // The native type holds 8 bits, but the message must print 200 and not the -56 that a narrowed
    // copy would show.
    EXPECT_EQ(assignNative(small, unsignedValue(200), "field", registry).errorMessage(),
              "Value 200 for 'field' of type int8 is out of range");

    // Floats at the 64-bit edges never reach an undefined conversion.
    int64_t wide = 1;
    // This is 2 to the power 63, one above the int64 maximum. The maximum itself has no exact
    // double, because doubles just below this point are 1024 apart; it rounds up to this very
    // value. A test for "greater than the maximum as a double" would therefore let it through.
    EXPECT_EQ(
        assignNative(wide, floatValue(9223372036854775808.0), "field", registry).errorMessage(),
        "Value 9.22337e+18 for 'field' of type int64 is out of range");
    EXPECT_EQ(assignNative(wide, floatValue(1e30), "field", registry).errorMessage(),
              "Value 1e+30 for 'field' of type int64 is out of range");
    // The minimum is a power of two, so the double is exact and must be accepted. The two ends
    // therefore need different comparisons.
    EXPECT_TRUE(assignNative(wide, floatValue(-9223372036854775808.0), "field", registry).ok());
    EXPECT_EQ(wide, std::numeric_limits<int64_t>::min());
    uint64_t uwide = 1;
    // The same edge for uint64: 2 to the power 64, to which the maximum rounds when turned into a
    // double.
    EXPECT_EQ(
        assignNative(uwide, floatValue(18446744073709551616.0), "field", registry).errorMessage(),
        "Value 1.84467e+19 for 'field' of type uint64 is out of range");
    // The largest double below 2 to the power 64, which is 2048 less. It must pass and keep its
    // exact value.
    EXPECT_TRUE(assignNative(uwide, floatValue(18446744073709549568.0), "field", registry).ok());
    EXPECT_EQ(uwide, 18446744073709549568u);
    // One below the int64 minimum, given as text. The digits are well formed, so the answer is
    // range and not format.
    EXPECT_EQ(assignNative(wide, text("-9223372036854775809"), "field", registry).errorMessage(),
              "Value -9223372036854775809 for 'field' of type int64 is out of range");
}

TEST_F(Convert, AssignFloating) {
    const std::string invalid =
        "Couldn't assign value to 'field' of type double because the input is of an invalid "
        "type ";
    const auto range = [](std::string_view shown) {
        return "Value " + std::string(shown) + " for 'field' of type double is out of range";
    };
    const auto format = [](std::string_view shown) {
        return "Value " + std::string(shown) +
               " for 'field' of type double is in an incorrect "
               "format";
    };
    // Infinity is out of range whether it comes as a number or as text, and so are texts too large
    // or too small for a double, such as 1e400 and 1e-400. Hexadecimal floats are read: "0x1p3" is
    // 1 times 2 to the third, or 8. As with integers, empty text is 0, leading white space is
    // skipped and trailing white space is malformed.
    checkAssign<double>(
        {
            {"signed", signedValue(-5), -5.0, ""},
            {"unsigned", unsignedValue(7), 7.0, ""},
            {"float", floatValue(1.5), 1.5, ""},
            {"largest", floatValue(std::numeric_limits<double>::max()),
             std::numeric_limits<double>::max(), ""},
            {"infinity", floatValue(-std::numeric_limits<double>::infinity()), 0.0, range("-inf")},
            {"text", text("1.5"), 1.5, ""},
            {"text with exponent", text("-2.5e3"), -2500.0, ""},
            {"leading white space", text(" 2.5"), 2.5, ""},
            {"trailing space", text("2.5 "), 0.0, format("2.5 ")},
            {"comma is not a decimal point", text("1,5"), 0.0, format("1,5")},
            {"hex float", text("0x1p3"), 8.0, ""},
            {"leading dot", text(".5"), 0.5, ""},
            {"double sign", text("--5"), 0.0, format("--5")},
            {"empty text", text(""), 0.0, ""},
            {"not a number", text("abc"), 0.0, format("abc")},
            {"overflow", text("1e400"), 0.0, range("1e400")},
            {"underflow", text("1e-400"), 0.0, range("1e-400")},
            {"infinite text", text("inf"), 0.0, range("inf")},
            {"enum", enumValue(3), 3.0, ""},
            {"empty", BindingProperty(), 0.0, "A value for 'field' is required."},
            {"bool", boolValue(true), 0.0, invalid + "bool."},
            {"collection", collection(), 0.0, invalid + "collection."},
        },
        42.0);
    // Loss of precision is accepted, excess magnitude is not. 16777217 is 2 to the power 24 plus
    // 1, which a float cannot hold, so it rounds to 16777216 without an error; 1e39 and 3.5e38 lie
    // beyond the largest float, about 3.4e38.
    checkAssign<float>(
        {
            {"float", floatValue(0.5), 0.5f, ""},
            {"lowest", floatValue(-3.4e38), -3.4e38f, ""},
            {"past float", floatValue(1e39), 0.0f,
             "Value 1e+39 for 'field' of type float is out of range"},
            {"text past float", text("3.5e38"), 0.0f,
             "Value 3.5e38 for 'field' of type float is out of range"},
            {"signed rounds", signedValue(16777217), 16777216.0f, ""},
        },
        42.0f);

    // NaN is a float value and is kept.
    for (const BindingProperty& input : {floatValue(std::nan("")), text("nan")}) {
        double native = 1.0;
        EXPECT_TRUE(assignNative(native, input, "field", registry).ok());
        // NaN is unequal to itself, so the EXPECT_EQ in checkAssign could not confirm it.
        EXPECT_TRUE(std::isnan(native));
    }
}

TEST_F(Convert, AssignString) {
    // An enum becomes its registered name, looked up by the type tag it carries: 3 tagged Colour
    // gives "Green". The number 9 has no name and Shade has no registration, so both fail, with a
    // message that gives no type name. Other scalars are not turned into text, and a failure
    // replaces "prior" with an empty string.
    checkAssign<std::string>(
        {
            {"text", text("abc"), "abc", ""},
            {"empty text", text(""), "", ""},
            {"enum by name", enumValue(3), "Green", ""},
            {"enum without a name", enumValue(9), "",
             "9 is not a valid enumeration value for 'field'."},
            {"enum of an unregistered type", enumValue(0, StaticType<Shade>::identity()), "",
             "0 is not a valid enumeration value for 'field'."},
            {"numbers are not text", signedValue(5), "",
             "Couldn't assign value to 'field' because the input is not a string."},
            {"bool", boolValue(true), "",
             "Couldn't assign value to 'field' because the input is not a string."},
            {"empty", BindingProperty(), "", "A value for 'field' is required."},
        },
        std::string("prior"));
}

TEST_F(Convert, AssignEnum) {
    // Text that is neither a name nor a number gets this message too: "3x" is not reported as a
    // format error.
    const auto notValid = [](std::string_view shown) {
        return std::string(shown) + " is not a valid Colour enumeration value for 'field'.";
    };
    const std::string invalid =
        "Couldn't assign value to 'field' of enum type because the input is of an invalid type ";
    // A number must match a registered enumerator. 4294967299 is 2 to the power 32 plus 3, so
    // narrowing it to 32 bits before the lookup would turn it into 3 and accept it as Green. An
    // enum input is judged by its number alone, so 3 tagged Shade is accepted. Text may be a name,
    // matched by case, or a number in decimal or hexadecimal.
    checkAssign<Colour>(
        {
            {"signed", signedValue(3), Colour::Green, ""},
            {"unsigned", unsignedValue(5), Colour::Blue, ""},
            {"unknown number", unsignedValue(7), Colour::Red, notValid("7")},
            {"negative number", signedValue(-1), Colour::Red, notValid("-1")},
            {"no low-32-bit wrap", signedValue(4294967299LL), Colour::Red, notValid("4294967299")},
            {"name", text("Green"), Colour::Green, ""},
            {"name is case-sensitive", text("green"), Colour::Red, notValid("green")},
            {"number text", text("3"), Colour::Green, ""},
            {"hex number text", text("0x5"), Colour::Blue, ""},
            {"unknown number text", text("7"), Colour::Red, notValid("7")},
            {"bad number text", text("3x"), Colour::Red, notValid("3x")},
            {"enum of another type", enumValue(3, StaticType<Shade>::identity()), Colour::Green,
             ""},
            {"unknown enum", enumValue(9), Colour::Red, notValid("9")},
            {"empty", BindingProperty(), Colour::Red, "A value for 'field' is required."},
            {"float", floatValue(3.0), Colour::Red, invalid + "float."},
            {"bool", boolValue(true), Colour::Red, invalid + "bool."},
            {"collection", collection(), Colour::Red, invalid + "collection."},
        },
        Colour::Blue);

    Shade shade = Shade::Dark;
    // Shade declares 0 as Dark, but without a registration no number is valid, and the message
    // says "enum" where the type name would stand.
    EXPECT_EQ(assignNative(shade, signedValue(0), "field", registry).errorMessage(),
              "0 is not a valid enum enumeration value for 'field'.");
}

TEST_F(Convert, AssignStructureErrors) {
    BindingProperty missingX = structure();
    missingX.field("y").setSigned(1);
    BindingProperty emptyX = pointValue(1, 2);
    // Leaves the key "x" in place with an Empty value. A required field treats that the same as an
    // absent key.
    emptyX.field("x").reset();
    // Key order meets "label" before "y"; registration order meets "y" first.
    BindingProperty twoBad = pointValue(1, 2);
    // Both fields are wrong for their types, so the message reveals which one was converted first.
    twoBad.field("y").setString("abc");
    twoBad.field("label").setSigned(5);

    const std::string missing =
        "Couldn't assign value to '<value>' of type Point because the input structure doesn't "
        "have required field 'x'.";
    const std::string notStructure =
        "Couldn't assign value to '<value>' of type Point because the input not a structure.";
    // Has no expected native value or success flag, because each row fails.
    struct Row {
        const char* label;
        BindingProperty input;
        std::string message;
    };
    const Row rows[] = {
        {"empty", BindingProperty(), "A value for '<value>' is required."},
        {"collection", collection(), notStructure},
        {"text", text("x"), notStructure},
        {"required field absent", missingX, missing},
        {"required field empty", emptyX, missing},
        {"first field in registration order", twoBad,
         "Value abc for 'y' of type int32 is in an incorrect format"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The values differ from Point's defaults, so a member that was reset would be noticed.
        // The checks below leave out x and y, because the twoBad row gets as far as both of them
        // before it fails.
        Point native{7, 8, "keep", Colour::Blue};
        // kWholeValueName appears as '<value>' in messages, standing for the root, which has no
        // field name.
        BindingResult result = assignNative(native, row.input, kWholeValueName, registry);
        EXPECT_EQ(result.errorMessage(), row.message);
        EXPECT_FALSE(result.ok());
        // Fields after the failing one are not touched.
        EXPECT_EQ(native.label, "keep");
        EXPECT_EQ(native.colour, Colour::Blue);
    }

    Unregistered unregistered;
    // The input is a valid structure, so the failure comes from the native type having no record.
    // Nor is there a type name to print.
    EXPECT_EQ(assignNative(unregistered, structure(), kWholeValueName, registry).errorMessage(),
              "Couldn't assign value to '<value>' because the input is an unregistered "
              "structure or not a structure at all.");
}

TEST_F(Convert, AssignStructureKeepsAbsentFields) {
    BindingProperty input = pointValue(1, 2);
    // A key that matches no registered field is ignored and is not an error.
    input.field("unknown").setString("ignored");
    Point native{7, 8, "keep", Colour::Blue};
    BindingResult result = assignNative(native, input, kWholeValueName, registry);
    EXPECT_TRUE(result.ok()) << result.errorMessage();
    // The label and colour keep what the object held before the call; they do not go back to
    // Point's defaults.
    EXPECT_EQ(native, (Point{1, 2, "keep", Colour::Blue}));
}

TEST_F(Convert, RecordOfTheWrongSizeIsNeverWalked) {
    // Another registration took Point's identity with a different size: converting Point
    // through it would read the wrong memory, so it counts as unregistered.
    TypeRegistry other;
    // Registers under Point's own identity, so a lookup by identity alone would succeed. The size
    // is what has to reveal the mismatch.
    other.beginType("Point", sizeof(Point) + 8, StaticType<Point>::identity(), false);
    Point native;
    EXPECT_EQ(assignNative(native, pointValue(1, 2), kWholeValueName, other).errorMessage(),
              "Couldn't assign value to '<value>' because the input is an unregistered "
              "structure or not a structure at all.");
    // Building needs the same check, since it would read members through the wrong record.
    EXPECT_EQ(buildValue(native, other).errorMessage(),
              "Couldn't convert native value because it's an unregistered structure.");
}

TEST_F(Convert, NestedErrorsNameTheContainer) {
    // Starts from an input that converts without error and lets the row spoil it, so the reported
    // message can be traced to that change. The change runs last, after the parts it edits exist.
    const auto outerWith = [](const std::function<void(BindingProperty&)>& change) {
        BindingProperty outer;
        outer.field("point") = pointValue(1, 1);
        BindingProperty& points = outer.field("points");
        points.append() = pointValue(1, 1);
        points.append() = pointValue(2, 2);
        outer.field("names").field("a").setString("A");
        change(outer);
        return outer;
    };
    struct Row {
        const char* label;
        BindingProperty input;
        std::string message;
    };
    // An element or a map entry is reported under its container's name, without index or key: the
    // bad entry "b" reads as 'names'. A field inside an element uses its own name, so a bad y in
    // points[1] reads as 'y'. The "numbers" row writes element 2 of a field that did not exist;
    // that creates the collection, and the two Empty elements before it cause no error.
    const Row rows[] = {
        {"vector not a collection",
         outerWith([](BindingProperty& v) { v.field("points").setSigned(1); }),
         "Couldn't assign value to 'points' of type vector because the input not a collection."},
        {"element lacks a required field",
         outerWith([](BindingProperty& v) { v.field("points").element(1).removeField("x"); }),
         "Couldn't assign value to 'points' of type Point because the input structure doesn't "
         "have required field 'x'."},
        {"element field malformed",
         outerWith([](BindingProperty& v) { v.field("points").element(1).field("y") = text("z"); }),
         "Value z for 'y' of type int32 is in an incorrect format"},
        {"element not a structure",
         outerWith([](BindingProperty& v) { v.field("points").element(0).setBool(true); }),
         "Couldn't assign value to 'points' of type Point because the input not a structure."},
        {"map not a structure",
         outerWith([](BindingProperty& v) { v.field("names").makeCollection(); }),
         "Couldn't assign value to 'names' of type map because the input not a structure."},
        {"map entry not a string",
         outerWith([](BindingProperty& v) { v.field("names").field("b").setSigned(2); }),
         "Couldn't assign value to 'names' because the input is not a string."},
        {"vector element malformed",
         outerWith([](BindingProperty& v) { v.field("numbers").element(2).setString("x"); }),
         "Value x for 'numbers' of type int32 is in an incorrect format"},
        {"nested structure malformed",
         outerWith([](BindingProperty& v) { v.field("point").field("colour").setSigned(4); }),
         "4 is not a valid Colour enumeration value for 'colour'."},
        {"first bad field wins", outerWith([](BindingProperty& v) {
             // Numbers is spoiled first and also sorts before points by name, yet points is
             // reported, because fields are converted in registration order.
             v.field("numbers").setSigned(1);
             v.field("points").setSigned(1);
         }),
         "Couldn't assign value to 'points' of type vector because the input not a collection."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A new object for each row, so nothing carries over from an earlier failure.
        Outer native;
        BindingResult result = assignNative(native, row.input, kWholeValueName, registry);
        EXPECT_EQ(result.errorMessage(), row.message);
    }
}

TEST_F(Convert, ContainersStartCleared) {
    // Empty elements leave default elements; Empty map fields are skipped.
    BindingProperty input;
    BindingProperty& points = input.field("points");
    // Writing element 2 extends the collection to three, with elements 0 and 1 left Empty.
    points.element(2) = pointValue(3, 4);
    input.field("names").field("a").setString("A");
    // Asking for the field is enough to create it, with an Empty value.
    input.field("names").field("b");
    Outer native;
    // Old content that must disappear: a vector is replaced, unlike a plain structure, which keeps
    // members the input lacks.
    native.points = {Point{9, 9, "old", Colour::Blue}};
    native.names = {{"old", "gone"}};
    BindingResult result = assignNative(native, input, kWholeValueName, registry);
    ASSERT_TRUE(result.ok()) << result.errorMessage();
    // The two Empty elements yield Point{} although x is a required field: an Empty element is
    // skipped before its fields are examined.
    EXPECT_EQ(native.points, (std::vector<Point>{Point{}, Point{}, Point{3, 4, "", Colour::Red}}));
    EXPECT_EQ(native.names, (std::map<std::string, std::string>{{"a", "A"}}));

    // After an earlier failure a vector and a map are still cleared, scalars get their neutral
    // value, structures stay untouched, and the first message stays.
    BindingResult failed;
    // From here on each call receives a result that has already failed, which is the state a later
    // field meets after an earlier one went wrong.
    failed.setError("first");
    std::vector<int32_t> numbers{1, 2};
    // The input is a structure, which a vector would normally refuse, but the message must remain
    // "first".
    assignNative(failed, numbers, input, "numbers", registry);
    std::map<std::string, std::string> names{{"k", "v"}};
    // The input here is a valid map, so the empty map expected below comes from the earlier
    // failure and not from bad data.
    assignNative(failed, names, input.field("names"), "names", registry);
    int32_t number = 5;
    assignNative(failed, number, text("oops"), "number", registry);
    std::string label = "keep";
    assignNative(failed, label, text("new"), "label", registry);
    Point point{1, 2, "keep", Colour::Blue};
    // The values 5 and 6 would convert without trouble; they must not arrive, since the result had
    // failed before the call.
    assignNative(failed, point, pointValue(5, 6), "point", registry);
    EXPECT_TRUE(numbers.empty());
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(number, 0);
    EXPECT_EQ(label, "");
    EXPECT_EQ(point, (Point{1, 2, "keep", Colour::Blue}));
    EXPECT_EQ(failed.errorMessage(), "first");
}

// Decoders hand over a result whose own value is the input; failing that result resets the
// input's tree, so no converter may read the input after a failure.
TEST_F(Convert, InputInsideTheResultItFails) {
    // Large enough to spill out of the store's inline blocks, so the reset gives pages back.
    BindingResult names;
    for (int i = 0; i < 400; ++i) {
        names.value().field("k" + std::to_string(i)).setString("v" + std::to_string(i));
    }
    // Sorts before the keys that start with "k", so a walk in key order fails here with 400
    // entries still ahead. Going on with that walk would read a tree that has been reset.
    names.value().field("a").setSigned(1);
    std::map<std::string, std::string> map;
    // The result and the input are the same tree here, which is the case under test.
    assignNative(names, map, names.value(), "names", registry);
    EXPECT_EQ(names.errorMessage(),
              "Couldn't assign value to 'names' because the input is not a string.");

    BindingResult points;
    points.value().append() = pointValue(1, 2);
    // The bad element sits between two good ones, so one has been converted and another is still
    // waiting when the reset happens.
    points.value().append().setString("bad");
    points.value().append() = pointValue(3, 4);
    std::vector<Point> vector;
    assignNative(points, vector, points.value(), "points", registry);
    EXPECT_EQ(points.errorMessage(),
              "Couldn't assign value to 'points' of type Point because the input not a "
              "structure.");

    BindingResult outer;
    // Point is the first registered field of Outer, so the failure comes while the points
    // collection is still unread.
    outer.value().field("point").setBool(true);
    outer.value().field("points").append() = pointValue(1, 2);
    Outer native;
    assignNative(outer, native, outer.value(), kWholeValueName, registry);
    EXPECT_EQ(outer.errorMessage(),
              "Couldn't assign value to 'point' of type Point because the input not a "
              "structure.");
}

TEST_F(Convert, AssignOptionalAndAnyValue) {
    std::optional<Point> maybe = Point{1, 2, "keep", Colour::Blue};
    // Empty clears an optional and succeeds, where a plain scalar or structure would report that a
    // value is required.
    BindingResult empty = assignNative(maybe, BindingProperty(), kWholeValueName, registry);
    EXPECT_TRUE(empty.ok());
    EXPECT_FALSE(maybe.has_value());

    // In place: members the input lacks keep their values, as in a plain structure field.
    maybe = Point{1, 2, "keep", Colour::Blue};
    EXPECT_TRUE(assignNative(maybe, pointValue(5, 6), kWholeValueName, registry).ok());
    EXPECT_EQ(maybe, (Point{5, 6, "keep", Colour::Blue}));

    // A failed conversion leaves the optional without a value, whereas a plain Point would keep
    // its members.
    BindingResult bad = assignNative(maybe, text("no"), kWholeValueName, registry);
    EXPECT_EQ(bad.errorMessage(),
              "Couldn't assign value to '<value>' of type Point because the input not a "
              "structure.");
    EXPECT_FALSE(maybe.has_value());

    std::optional<int32_t> number;
    // Starts without a value, so one has to be created, and the text goes through the int32 rules.
    EXPECT_TRUE(assignNative(number, text("12"), kWholeValueName, registry).ok());
    EXPECT_EQ(number, 12);

    // Any value: a deep copy into the field's own tree, prior content dropped.
    BindingProperty input;
    input.field("extra").field("deep").append().setString("copied");
    Outer outer;
    // Must be gone afterwards: the copy replaces the tree and does not merge with it.
    outer.extra.field("old").setBool(true);
    ASSERT_TRUE(assignNative(outer, input, kWholeValueName, registry).ok());
    EXPECT_EQ(outer.extra, input.findField("extra"));
    EXPECT_FALSE(outer.extra.hasField("old"));
    // Equal content is not enough: separate stores show that the field does not share the input's
    // tree.
    EXPECT_NE(outer.extra.store(), input.store());

    std::vector<BindingProperty> list;
    BindingProperty items;
    items.append().setSigned(1);
    // Adds an Empty element. In a vector of BindingProperty it remains as an Empty entry, so
    // positions are kept.
    items.append();
    items.append().setString("x");
    ASSERT_TRUE(assignNative(list, items, kWholeValueName, registry).ok());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], signedValue(1));
    EXPECT_TRUE(list[1].isEmpty());
    EXPECT_EQ(list[2], text("x"));
}

TEST_F(Convert, BuildNativeValues) {
    BindingProperty any;
    any.field("k").setString("v");
    // Given in reverse, though std::map sorts by key, so the expected tree lists "a" first.
    std::map<std::string, int32_t> map{{"b", 2}, {"a", 1}};
    BindingProperty expectedMap;
    expectedMap.field("a").setSigned(1);
    expectedMap.field("b").setSigned(2);
    BindingProperty expectedList;
    expectedList.append().setSigned(1);
    expectedList.append().setSigned(2);
    BindingProperty expectedBools;
    expectedBools.append().setBool(true);
    expectedBools.append().setBool(false);

    struct Row {
        const char* label;
        BindingResult built;
        BindingProperty expected;
    };
    // Signed and unsigned natives give different kinds whatever their width. 1.5 and -2.25 are
    // exact in binary, so the float rows can be compared for equality. A string ends at its first
    // NUL: the five characters "ab", NUL, "cd" build to "ab". An optional without a value builds
    // to Empty, and one with a value builds to that value with no wrapper.
    const Row rows[] = {
        {"bool", buildValue(true, registry), boolValue(true)},
        {"int8", buildValue(int8_t{-5}, registry), signedValue(-5)},
        {"uint16", buildValue(uint16_t{65535}, registry), unsignedValue(65535)},
        {"int64 min", buildValue(std::numeric_limits<int64_t>::min(), registry),
         signedValue(std::numeric_limits<int64_t>::min())},
        {"uint64 max", buildValue(std::numeric_limits<uint64_t>::max(), registry),
         unsignedValue(std::numeric_limits<uint64_t>::max())},
        {"float", buildValue(1.5f, registry), floatValue(1.5)},
        {"double", buildValue(-2.25, registry), floatValue(-2.25)},
        {"string", buildValue(std::string("abc"), registry), text("abc")},
        {"string up to NUL", buildValue(std::string("ab\0cd", 5), registry), text("ab")},
        {"enum", buildValue(Colour::Green, registry), enumValue(3)},
        {"any value", buildValue(any, registry), any},
        {"vector", buildValue(std::vector<int32_t>{1, 2}, registry), expectedList},
        {"vector of bool", buildValue(std::vector<bool>{true, false}, registry), expectedBools},
        {"map", buildValue(map, registry), expectedMap},
        {"optional without value", buildValue(std::optional<int32_t>(), registry),
         BindingProperty()},
        {"optional with value", buildValue(std::optional<int32_t>(7), registry), signedValue(7)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_TRUE(row.built.ok());
        EXPECT_EQ(row.built.value(), row.expected);
    }
    // Looks at the type tag itself, which must refer to Colour's static identity object;
    // converting an enum to its name depends on that tag.
    EXPECT_EQ(buildValue(Colour::Blue, registry).value().asEnum().type,
              &StaticType<Colour>::identity());
}

TEST_F(Convert, BuildStructuresAndRoundTrip) {
    Outer outer;
    outer.point = {1, 2, "p", Colour::Green};
    // The empty label and the colour Red are defaults on purpose. Point's fields lack the omit
    // flag, so the label is still expected in the output.
    outer.points = {Point{3, 4, "", Colour::Red}, Point{5, 6, "q", Colour::Blue}};
    outer.names = {{"x", "X"}};
    outer.extra.append().setFloat(0.5);
    outer.numbers = {7, -8};
    BindingResult built = buildValue(outer, registry);
    ASSERT_TRUE(built.ok()) << built.errorMessage();
    const BindingProperty& value = built.value();
    // The keys come out sorted by name, not in the registration order of point, points, names,
    // maybe, extra, numbers.
    EXPECT_EQ(keysOf(value),
              (std::vector<std::string>{"extra", "maybe", "names", "numbers", "point", "points"}));
    // Without the omit-default flag an absent optional is written as Empty, a zero as 0.
    EXPECT_TRUE(value.findField("maybe").isEmpty());
    EXPECT_EQ(value.findField("points").element(0).findField("x"), signedValue(3));
    EXPECT_EQ(value.findField("points").element(0).findField("label"), text(""));
    EXPECT_EQ(value.findField("point").findField("colour"), enumValue(3));

    Outer back;
    BindingResult assigned = assignNative(back, value, kWholeValueName, registry);
    ASSERT_TRUE(assigned.ok()) << assigned.errorMessage();
    // Holds because each built form is also accepted as input: Empty clears the optional, and the
    // enum value returns as its enumerator.
    EXPECT_EQ(back, outer);

    // The field converter's own build writes into the result's value.
    const FieldRecord& label = registry.typeByName("Point")->fields[2];
    BindingResult field;
    // The address passed is that of the member itself and not of the Point, so the caller has
    // already found the field.
    label.converter->build(field, &outer.point.label, label.type.type, registry);
    EXPECT_EQ(field.value(), text("p"));

    // An unregistered structure anywhere fails the whole build with one message.
    BindingResult unregistered = buildValue(std::vector<Unregistered>(2), registry);
    EXPECT_EQ(unregistered.errorMessage(),
              "Couldn't convert native value because it's an unregistered structure.");
    // The failed result holds a single "error" key, with nothing of a partly built vector.
    EXPECT_EQ(keysOf(unregistered.value()), std::vector<std::string>{"error"});
}

TEST_F(Convert, OmitDefaultLeavesOutDefaults) {
    struct Row {
        const char* label;
        // Applied to a fresh Defaults, so each row departs from the defaults in one member at
        // most.
        std::function<void(Defaults&)> change;
        std::vector<std::string> keys;
    };
    // A value is left out if it equals its default: -0.0 compares equal to 0 and goes, while NaN
    // equals nothing and stays. A string of one NUL is cut there to empty text and goes. A list
    // with a single 0 stays, since a list counts as default when it has no elements. An optional
    // holding 0 is left out just like one without a value. The inner structure stays once it has a
    // field to show.
    const Row rows[] = {
        {"all defaults", [](Defaults&) {}, {}},
        {"true", [](Defaults& d) { d.flag = true; }, {"flag"}},
        {"non-zero", [](Defaults& d) { d.number = -1; }, {"number"}},
        {"negative zero", [](Defaults& d) { d.real = -0.0; }, {}},
        {"nan is not zero", [](Defaults& d) { d.real = std::nan(""); }, {"real"}},
        {"text", [](Defaults& d) { d.text = "x"; }, {"text"}},
        {"text of a NUL", [](Defaults& d) { d.text = std::string(1, '\0'); }, {}},
        {"element", [](Defaults& d) { d.list = {0}; }, {"list"}},
        {"enumerator", [](Defaults& d) { d.colour = Colour::Green; }, {"colour"}},
        {"optional zero", [](Defaults& d) { d.maybe = 0; }, {}},
        {"optional value", [](Defaults& d) { d.maybe = 4; }, {"maybe"}},
        {"structure with a field", [](Defaults& d) { d.inner.q = 1; }, {"inner"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Defaults native;
        row.change(native);
        BindingResult built = buildValue(native, registry);
        ASSERT_TRUE(built.ok()) << built.errorMessage();
        // With no fields left the result is still a structure, not an Empty property.
        EXPECT_TRUE(built.value().is(PropertyKind::Structure));
        EXPECT_EQ(keysOf(built.value()), row.keys);
    }
}

// Structures build their fields in name order; a name registered twice falls
// back to registration order, where the later registration wins.
TEST_F(Convert, BuildWithARepeatedFieldNameKeepsTheLastRegistration) {
    // The three registrations make "z" appear twice, with the omit flag on the first alone.
    registry.addStruct<Twice>("Twice")
        .field("z", &Twice::first, kFieldOmitDefault)
        .field("m", &Twice::second)
        .field("z", &Twice::second);
    // The first "z" is left out as a default, then made again by the second.
    BindingResult built = buildValue(Twice{0, 2}, registry);
    ASSERT_TRUE(built.ok()) << built.errorMessage();
    // Both names appear once and in sorted order, even though the fields were visited as z, m, z.
    EXPECT_EQ(keysOf(built.value()), (std::vector<std::string>{"m", "z"}));
    EXPECT_EQ(built.value().findField("z").asSigned(), 2);
    EXPECT_EQ(built.value().findField("m").asSigned(), 2);
}

}  // namespace
}  // namespace Tarvik
