#include "codecs/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binding/property_store.h"
#include "binding/type_registry.h"
#include "tests/codecs/codec_test_support.h"

namespace Tarvik {
namespace {

using Testing::cat;
using Testing::keysAreTableRecords;
using Testing::treeText;

struct ReadCase {
    const char* input;
    const char* tree;
};

TEST(JsonRead, MapsEveryKind) {
    const ReadCase cases[] = {
        {"", "null"},
        {" \t\r\n ", "null"},
        {"null", "null"},
        {"true", "true"},
        {" false ", "false"},
        {"0", "u:0"},
        {"-0", "s:0"},
        {"-1", "s:-1"},
        {"4294967296", "u:4294967296"},
        {"-2147483649", "s:-2147483649"},
        {"18446744073709551615", "u:18446744073709551615"},
        {"18446744073709551616", "f:1.8446744073709552e+19"},
        {"-9223372036854775808", "s:-9223372036854775808"},
        {"-9223372036854775809", "f:-9.2233720368547758e+18"},
        {"1.0", "f:1"},
        {"1e2", "f:100"},
        {"-0.0", "f:-0"},
        {"0e0", "f:0"},
        // Numbers read correctly rounded, below the smallest double as zero.
        {"-2.374623746732768e47", "f:-2.3746237467327678e+47"},
        {"2.4703282292062328e-324", "f:4.9406564584124654e-324"},
        {"[1e-400,-1e-400,123.456e-789]", "[f:0,f:-0,f:0]"},
        {"1797693134862315708145274237317043567980705675258449965989174768031572607800285387605"
         "8955863276687817154045895351438246423432132688946418276846754670353751698604991057655"
         "1282076245490090389328944075868508455133942304583236903222948165808559332123348274797"
         "826204144723168738177180919299881250404026184124858368.4",
         "f:1.7976931348623157e+308"},
        {"\"\"", "\"\""},
        {"\"caf\\u00e9 \\ud83d\\ude00\"", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"\"x\\\"\"", "\"x\"\""},
        {"\"\\\\\"", "\"\\\""},
        {"\"\\\\u0000\"", "\"\\u0000\""},
        {"[null,1]", "[null,u:1]"},
        {"[[],{},[null]]", "[[],{},[null]]"},
        {"{\"b\":1,\"a\":2,\"B\":3}", "{B:u:3,a:u:2,b:u:1}"},
        {"{\"a\":null}", "{a:null}"},
        // A repeated member name addresses the same field again.
        {"{\"a\":1,\"a\":2}", "{a:u:2}"},
        {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", "{a:{x:u:1,y:u:2}}"},
        {"{\"a\":[1],\"a\":[2]}", "{a:[u:1,u:2]}"},
        {"{\"a\":1,\"a\":null}", "{a:u:1}"},
        {"{\"a\":[1],\"a\":{\"x\":1}}", "{a:{x:u:1}}"},
        {"{\"a\":{\"x\":1},\"a\":\"t\"}", "{a:\"t\"}"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.input);
        BindingResult result = readJson(c.input);
        ASSERT_TRUE(result.ok()) << result.errorMessage();
        EXPECT_EQ(treeText(result.value()), c.tree);
    }
}

// An object of many distinct names, some of them repeated, read in two parts
// under one repeated member name: the keys come out sorted and unique, and
// every repeat follows the rule of the table above (a later scalar replaces,
// a later object merges, a later array appends, a later null leaves the value).
TEST(JsonRead, ManyKeysStaySortedAndUnique) {
    constexpr uint32_t kCount = 40000;
    const auto nameOf = [](uint32_t i) { return std::to_string(i * 2654435761u); };
    std::map<std::string, std::string> model;  // name: treeText of its value
    std::string text = "{\"big\":{";
    for (uint32_t i = 0; i < kCount; ++i) {
        if (i == kCount / 2) {
            text += "},\"big\":{";
        } else if (i != 0) {
            text += ",";
        }
        // Every fifth member repeats a name from about half-way back (once each).
        const bool again = i % 5 == 4;
        const uint32_t k = i / 5;
        const uint32_t first = 5 * (k / 2) + (k % 2 == 0 ? 1 : 2);
        const std::string name = nameOf(again ? first : i);
        text += cat("\"", name, "\":");
        const std::string number = std::to_string(i);
        if (!again) {
            // Every third name holds an object, every third an array, the rest a number.
            switch (i % 3) {
                case 0:
                    text += cat("{\"x\":", number, "}");
                    model[name] = cat("{x:u:", number, "}");
                    break;
                case 1:
                    text += cat("[", number, "]");
                    model[name] = cat("[u:", number, "]");
                    break;
                default:
                    text += number;
                    model[name] = cat("u:", number);
                    break;
            }
            continue;
        }
        // A repeat, of the kind that the first value's kind makes interesting.
        std::string& value = model[name];
        if (first % 3 == 0) {
            text += cat("{\"y\":", number, "}");
            value = cat(value.substr(0, value.size() - 1), ",y:u:", number, "}");
        } else if (first % 3 == 1) {
            text += cat("[", number, "]");
            value = cat(value.substr(0, value.size() - 1), ",u:", number, "]");
        } else if (i % 2 == 0) {
            text += "null";
        } else {
            text += cat("\"s", number, "\"");
            value = cat("\"s", number, "\"");
        }
    }
    text += "}}";
    BindingResult result = readJson(text);
    ASSERT_TRUE(result.ok()) << result.errorMessage();
    const BindingProperty& big = result.value().findField("big");
    ASSERT_EQ(big.size(), model.size());
    auto expected = model.begin();
    for (auto [name, value] : big.fields()) {
        ASSERT_EQ(name.text(), expected->first);
        ASSERT_EQ(treeText(value), expected->second) << expected->first;
        ++expected;
    }
}

// Records of recurring shapes, read many times over in one document: the same
// names in another order, one left out or added, a name repeated (which may
// free a structure whose names an earlier record there had), a record of more
// names than one shape remembers, and nested records. Each one reads as it
// would alone.
TEST(JsonRead, RecurringShapesReadLikeAnyOther) {
    std::string many = "{";
    std::string manyTree = "{";
    for (int i = 0; i < 60; ++i) {
        const std::string name = cat("k", std::to_string(100 + (i * 37) % 60));
        many += cat(i == 0 ? "" : ",", "\"", name, "\":", std::to_string(i));
    }
    for (int i = 0; i < 60; ++i) {
        const int from = [&] {
            for (int j = 0; j < 60; ++j) {
                if (100 + (j * 37) % 60 == 100 + i) {
                    return j;
                }
            }
            return -1;
        }();
        manyTree +=
            cat(i == 0 ? "" : ",", "k", std::to_string(100 + i), ":u:", std::to_string(from));
    }
    many += "}";
    manyTree += "}";
    const ReadCase records[] = {
        {"{\"m\":1,\"b\":2,\"z\":3,\"a\":4}", "{a:u:4,b:u:2,m:u:1,z:u:3}"},
        {"{\"m\":1,\"z\":3,\"a\":4}", "{a:u:4,m:u:1,z:u:3}"},
        {"{\"m\":1,\"b\":2,\"z\":3,\"a\":4,\"c\":5}", "{a:u:4,b:u:2,c:u:5,m:u:1,z:u:3}"},
        {"{\"z\":3,\"m\":1,\"a\":4,\"b\":2}", "{a:u:4,b:u:2,m:u:1,z:u:3}"},
        {"{\"m\":1,\"b\":2,\"m\":5,\"a\":4}", "{a:u:4,b:u:2,m:u:5}"},
        {"{\"m\":{\"only\":1,\"x\":2},\"m\":7,\"b\":2}", "{b:u:2,m:u:7}"},
        {"{\"m\":{\"only\":1,\"x\":2},\"b\":{\"x\":1,\"\":2}}",
         "{b:{:u:2,x:u:1},m:{only:u:1,x:u:2}}"},
        {"{\"m\":[{\"b\":1,\"a\":2},{\"a\":3}],\"b\":{}}", "{b:{},m:[{a:u:2,b:u:1},{a:u:3}]}"},
        {"{\"m\":1,\"b\":2,\"z\":3,\"a\":4,\"m\":{}}", "{a:u:4,b:u:2,m:{},z:u:3}"},
    };
    // Each record kind ten times, interleaved so that every one follows each other.
    std::string text = "[";
    std::string tree = "[";
    constexpr std::size_t kKinds = std::size(records) + 1;
    for (std::size_t i = 0; i < 10 * kKinds; ++i) {
        const std::size_t kind = (i * 7 + i / kKinds) % kKinds;
        const bool isMany = kind == std::size(records);
        text += cat(i == 0 ? "" : ",", isMany ? many.c_str() : records[kind].input);
        tree += cat(i == 0 ? "" : ",", isMany ? manyTree.c_str() : records[kind].tree);
    }
    text += "]";
    tree += "]";
    BindingResult result = readJson(text);
    ASSERT_TRUE(result.ok()) << result.errorMessage();
    EXPECT_EQ(treeText(result.value()), tree);
    EXPECT_TRUE(keysAreTableRecords(result.value()));

    // The one structure holding a name goes with its repeated member name; the
    // next structure there gets that name anew.
    BindingResult again =
        readJson("[{},{},{},{},{},{},{},{},{\"m\":{\"gone\":1},\"m\":7},{\"m\":{\"gone\":1}}]");
    ASSERT_TRUE(again.ok()) << again.errorMessage();
    EXPECT_EQ(treeText(again.value()), "[{},{},{},{},{},{},{},{},{m:u:7},{m:{gone:u:1}}]");
    EXPECT_TRUE(keysAreTableRecords(again.value()));
}

// Arrays hold what their elements need: an array as long as the sibling
// before it takes that room at once, and one whose room its sibling or its
// growth got wrong gives the rest back. A copy, whose collections are
// exactly as long as they are, holds the bytes to compare with.
TEST(JsonRead, ArraysHoldNoRoom) {
    const auto run = [](const std::string& element, int count) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) {
            text += cat(i == 0 ? "" : ",", element);
        }
        return text + "]";
    };
    std::string ones = "[1";
    for (int i = 1; i < 1500; ++i) {
        ones += ",1";
    }
    ones += "]";
    const std::string texts[] = {
        run("[1.5,-2.5]", 20),                                   // coordinate pairs
        run(run("[1,2]", 9), 9),                                 // rings of pairs
        cat("[", ones, ",", run("[1]", 12).substr(1)),           // a long one, then short ones
        cat("[[1,2,3,4,5,6,7,8],", run("[8,9]", 10).substr(1)),  // fewer than the one before
        "[[1],[1,2,3,4,5],[[1,2]]]",                             // more, and short runs
    };
    const auto bytes = [](const BindingProperty& root) {
        const PropertyStore::Usage usage = root.store()->usage();
        return usage.inlineChunks + usage.pageChunks + usage.arenaChunks + usage.heapChunks;
    };
    for (const std::string& text : texts) {
        BindingResult result = readJson(text);
        ASSERT_TRUE(result.ok()) << result.errorMessage();
        const BindingProperty exact(result.value());
        ASSERT_TRUE(exact == result.value());
        EXPECT_EQ(bytes(result.value()), bytes(exact)) << text.substr(0, 60);
    }
}

TEST(JsonRead, EndsAtEmbeddedNul) {
    // The length counts 3 bytes for [1], 1 for the NUL and 7 for the rest. Without it the string
    // would stop at the NUL and the test would no longer cover anything behind it.
    const std::string text("[1]\0garbage", 11);
    BindingResult result = readJson(text);
    ASSERT_TRUE(result.ok()) << result.errorMessage();
    EXPECT_EQ(treeText(result.value()), "[u:1]");

    // A null pointer reads like the empty text: success with an Empty value.
    BindingResult none = readJson(static_cast<const char*>(nullptr));
    EXPECT_TRUE(none.ok());
    EXPECT_TRUE(none.value().isEmpty());
}

// Holds strings rather than C strings because the nesting test builds its inputs and messages at
// run time.
struct ErrorCase {
    std::string input;
    std::string message;
};

TEST(JsonRead, ReportsRapidJsonTextAndOffset) {
    const ErrorCase cases[] = {
        {"{} x", "Error: The document root must not be followed by other values. at offset 3."},
        {"1 2", "Error: The document root must not be followed by other values. at offset 2."},
        {"[1,]", "Error: Invalid value. at offset 3."},
        {"nul", "Error: Invalid value. at offset 3."},
        {"]", "Error: Invalid value. at offset 0."},
        {"[1", "Error: Missing a comma or ']' after an array element. at offset 2."},
        {"[1 2]", "Error: Missing a comma or ']' after an array element. at offset 3."},
        {"{1:1}", "Error: Missing a name for object member. at offset 1."},
        {"{\"a\" 1}", "Error: Missing a colon after a name of object member. at offset 5."},
        {"{\"a\":1 \"b\":2}", "Error: Missing a comma or '}' after an object member. at offset 7."},
        {"\"abc", "Error: Missing a closing quotation mark in string. at offset 4."},
        {"\"a\\x\"", "Error: Invalid escape character in string. at offset 2."},
        {"\"\\u12G4\"", "Error: Incorrect hex digit after \\u escape in string. at offset 1."},
        {"\"\\ud800\\u0041\"", "Error: The surrogate pair in string is invalid. at offset 1."},
        {"[1e400]", "Error: Number too big to be stored in double. at offset 1."},
        // RapidJSON lets these through as infinity; JSON has no such number.
        {"[1.8e308]", "Error: Number too big to be stored in double. at offset 1."},
        {"{\"a\": -18e307}", "Error: Number too big to be stored in double. at offset 6."},
        {"1.", "Error: Miss fraction part in number. at offset 2."},
        {"1e", "Error: Miss exponent in number. at offset 2."},
        {"[\"a\x01\"]", "Error: Invalid escape character in string. at offset 3."},
        // Strings hold no NUL: an escaped one is refused at its backslash.
        {"\"a\\u0000b\"", "Error: Null character in string. at offset 2."},
        {"\"\\u0000\"", "Error: Null character in string. at offset 1."},
        {"[\"\\\"\\u0000z\",\"\\n\"]", "Error: Null character in string. at offset 4."},
        {"\"\\\\\\u0000\"", "Error: Null character in string. at offset 3."},
        {"\"\\u0041\\u0000\"", "Error: Null character in string. at offset 7."},
        {"{\"k\\u0000x\":1}", "Error: Null character in string. at offset 3."},
        {"{\"a\":1,\"\\u0000\":1}", "Error: Null character in string. at offset 8."},
        {"[\"\\u0000\", \"\\u0000\", x]", "Error: Null character in string. at offset 2."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.input);
        BindingResult result = readJson(c.input);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.errorMessage(), c.message);
        // The partial tree is dropped: only {"error": message} is left.
        EXPECT_EQ(result.value().size(), 1u);
    }
}

TEST(JsonRead, RefusesNestingPastTheLimit) {
    // Exactly as many arrays as the limit allows, all closed again, must still be read; the cases
    // below go one level further.
    const std::string deepest =
        std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
    BindingResult ok = readJson(deepest);
    ASSERT_TRUE(ok.ok()) << ok.errorMessage();

    // Each turn adds 5 bytes and one open object, so the text ends with the limit used up and the
    // array put after it is the first level too many.
    std::string objects;
    for (std::size_t i = 0; i < kMaxNestingDepth; ++i) {
        objects += "{\"k\":";
    }
    // Takes the limit from the constant, so the expected messages follow when it is changed.
    auto message = [](std::size_t offset) {
        return cat("Error: Nesting depth exceeds the limit of ", std::to_string(kMaxNestingDepth),
                   ". at offset ", std::to_string(offset), ".");
    };
    // The offset is that of the bracket opening the level that is refused. With n as the limit,
    // that is byte n in the first row and n + 2 after two spaces. The 100000 brackets of the
    // second row must be reported at that early bracket, however many follow.
    const ErrorCase cases[] = {
        {std::string(kMaxNestingDepth + 1, '['), message(kMaxNestingDepth)},
        {cat("  ", std::string(100000, '[')), message(kMaxNestingDepth + 2)},
        {cat(objects, "[1]}"), message(objects.size())},
    };
    for (const ErrorCase& c : cases) {
        // Only the first 16 bytes go into the trace, since one input is over 100000 bytes long.
        SCOPED_TRACE(c.input.substr(0, 16));
        BindingResult result = readJson(c.input);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.errorMessage(), c.message);
        EXPECT_EQ(result.value().size(), 1u);
    }
}

std::unique_ptr<char[]> exactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// White space is skipped in words where a whole word lies before the end:
// every run length of every kind, before a token, before a byte that is not
// white space, and at the end of the text.
TEST(JsonRead, WhiteSpaceRunsOfEveryLength) {
    const std::string kinds[] = {" ", "\n", "\r", "\t", " \t\r\n"};
    for (const std::string& kind : kinds) {
        for (std::size_t length = 0; length <= 19; ++length) {
            std::string space;
            while (space.size() < length) {
                space += kind;
            }
            space.resize(length);
            SCOPED_TRACE(testing::PrintToString(space));

            BindingResult value =
                readJson(exactCopy("[" + space + "1," + space + "2" + space + "]").get());
            ASSERT_TRUE(value.ok()) << value.errorMessage();
            EXPECT_EQ(value.value().size(), 2u);
            EXPECT_EQ(value.value().element(1).asUnsigned(), 2u);

            BindingResult trailing = readJson(exactCopy("{\"a\":" + space + "true" + space).get());
            EXPECT_EQ(trailing.errorMessage(),
                      "Error: Missing a comma or '}' after an object member. at offset " +
                          std::to_string(9 + 2 * length) + ".");

            BindingResult stray = readJson(exactCopy("[1" + space + "\x01]").get());
            EXPECT_EQ(stray.errorMessage(),
                      "Error: Missing a comma or ']' after an array element. at offset " +
                          std::to_string(2 + length) + ".");
        }
    }
}

// Strings are scanned in runs up to the byte that ends one: every run length
// next to every kind of stop must decode, or fail at the stop, as before, in
// values and member names alike.
TEST(JsonRead, StringRunsEndAtEveryStop) {
    struct Stop {
        std::string source;   // what follows the run inside the string
        std::string decoded;  // what it decodes to ("" with an error)
        std::string error;    // the message, with %u for the stop's offset
    };
    const Stop stops[] = {
        {"\"", "", ""},
        {"\\\"z\"", "\"z", ""},
        {"\\n\\u00e9\"", "\n\xc3\xa9", ""},
        {"\xc3\xa9\xff\"", "\xc3\xa9\xff", ""},
        {" \x7f\"", " \x7f", ""},
        {"\x1f\"", "", "Error: Invalid escape character in string. at offset %u."},
        {"\\u0000\"", "", "Error: Null character in string. at offset %u."},
        {"", "", "Error: Missing a closing quotation mark in string. at offset %u."},
    };
    // Past two blocks of sixteen bytes and two words on either word size;
    // each text in a heap block of its exact size, so a read past its NUL is
    // seen by the address sanitizer.
    for (std::size_t length = 0; length <= 35; ++length) {
        const std::string run(length, 'r');
        for (const Stop& stop : stops) {
            for (const bool isKey : {false, true}) {
                const std::string rest = stop.error.empty() ? (isKey ? ":1}" : "]") : "";
                const std::string text = (isKey ? "{\"" : "[\"") + run + stop.source + rest;
                SCOPED_TRACE(text);
                BindingResult result = readJson(exactCopy(text).get());
                if (stop.error.empty()) {
                    ASSERT_TRUE(result.ok()) << result.errorMessage();
                    const BindingProperty& read = result.value();
                    if (isKey) {
                        ASSERT_EQ(read.size(), 1u);
                        EXPECT_EQ((*read.fields().begin()).name.text(), run + stop.decoded);
                    } else {
                        EXPECT_EQ(read.element(0).asString(), run + stop.decoded);
                    }
                } else {
                    const std::string offset = std::to_string(2 + length);
                    std::string message = stop.error;
                    message.replace(message.find("%u"), 2, offset);
                    EXPECT_EQ(result.errorMessage(), message);
                }
            }
        }
    }
}

struct WriteCase {
    const char* name;
    BindingProperty value;
    const char* compact;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// read the test therefore goes on with the error tree. The text is a C string, so it ends at its
// first NUL.
BindingProperty fromJson(const char* text) {
    BindingResult result = readJson(text);
    EXPECT_TRUE(result.ok()) << text << ": " << result.errorMessage();
    return std::move(result.value());
}

TEST(JsonWrite, CompactTokens) {
    // Applies a setter to a fresh value and returns it, so that a table row can build its tree in
    // place.
    auto make = [](auto setter) {
        BindingProperty value;
        setter(value);
        return value;
    };
    // Names go in as b, a, B and must be written as B, a, b. Asking for field B without setting it
    // is enough to create the member, which is written as null.
    BindingProperty inserted;
    inserted.field("b").setUnsigned(1);
    inserted.field("a").setUnsigned(2);
    inserted.field("B");
    // Addressing element 2 of an empty value also creates elements 0 and 1; they stay Empty and
    // are written as null.
    BindingProperty elements;
    elements.element(2).setBool(true);

    const WriteCase cases[] = {
        {"empty root", BindingProperty(), ""},
        {"true", make([](BindingProperty& v) { v.setBool(true); }), "true"},
        {"false", make([](BindingProperty& v) { v.setBool(false); }), "false"},
        {"signed", make([](BindingProperty& v) { v.setSigned(-5); }), "-5"},
        {"int64 min",
         make([](BindingProperty& v) { v.setSigned(std::numeric_limits<int64_t>::min()); }),
         "-9223372036854775808"},
        {"uint64 max",
         make([](BindingProperty& v) { v.setUnsigned(std::numeric_limits<uint64_t>::max()); }),
         "18446744073709551615"},
        {"float one", make([](BindingProperty& v) { v.setFloat(1.0); }), "1.0"},
        {"float zero", make([](BindingProperty& v) { v.setFloat(0.0); }), "0.0"},
        {"float minus zero", make([](BindingProperty& v) { v.setFloat(-0.0); }), "-0.0"},
        {"float shortest", make([](BindingProperty& v) { v.setFloat(0.1); }), "0.1"},
        {"float large", make([](BindingProperty& v) { v.setFloat(1e300); }), "1e300"},
        {"float small", make([](BindingProperty& v) { v.setFloat(-1.5e-7); }), "-1.5e-7"},
        {"nan", make([](BindingProperty& v) { v.setFloat(std::nan("")); }), "null"},
        {"infinity in array", make([](BindingProperty& v) {
             v.append().setFloat(-std::numeric_limits<double>::infinity());
             v.append().setUnsigned(1);
         }),
         "[null,1]"},
        {"escaping",
         make([](BindingProperty& v) { v.setString("\"\\/\b\f\n\r\t\x01\x1f\x7f \xc3\xa9"); }),
         "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001F\x7f \xc3\xa9\""},
        {"escaped member name", make([](BindingProperty& v) { v.field("a\"\n").setSigned(1); }),
         "{\"a\\\"\\n\":1}"},
        {"members by key", std::move(inserted), "{\"B\":null,\"a\":2,\"b\":1}"},
        {"empty elements", std::move(elements), "[null,null,true]"},
        {"empty containers", fromJson("{\"a\":[],\"b\":{},\"c\":[{}]}"),
         "{\"a\":[],\"b\":{},\"c\":[{}]}"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeJson(c.value), c.compact);
        // An empty line break must give the compact form too, not a pretty form with indents but
        // no breaks.
        EXPECT_EQ(writeJson(c.value, nullptr, ""), c.compact);
    }
}

TEST(JsonWrite, BlobsAsBase64) {
    // The lengths cover every padding case: none for 3 and 6 bytes, one sign for 2 bytes, two for
    // 1 and 4. The values reach both special characters of the standard alphabet: FB EF BE splits
    // into four groups of 111110, which is 62 or +, and FF starts with 111111, which is 63 or /.
    const struct {
        std::vector<uint8_t> bytes;
        const char* json;
    } cases[] = {
        {{}, "\"\""},
        {{'a', 'b', 'c'}, "\"YWJj\""},
        {{0xFF}, "\"/w==\""},
        {{0x00, 0x01}, "\"AAE=\""},
        {{0xFB, 0xEF, 0xBE, 0x00}, "\"++++AA==\""},
        {{'h', 'e', 'l', 'l', 'o', '!'}, "\"aGVsbG8h\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        BindingProperty value;
        value.setBlob(std::span<const uint8_t>(c.bytes));
        EXPECT_EQ(writeJson(value), c.json);
    }
}

TEST(JsonWrite, EnumsByRegisteredName) {
    // EnumValue takes the identity by address, so the identities are static and outlive the values
    // that point to them. Shape is left out of the registry on purpose for a case below.
    static constexpr TypeIdentity kColor{0x00C0104E, "#00C0104E", "Color"};
    static constexpr TypeIdentity kShape{0x005A49E0, "#005A49E0", "Shape"};
    TypeRegistry registry;
    // Blue is added before Azure for the same number, so the expected Azure can only come from
    // name order and not from the order of adding.
    registry.beginType("Color", 4, kColor, true)
        .addEnumerator("Red", 0)
        .addEnumerator("Blue", -2)
        .addEnumerator("Azure", -2);

    // Where no name is found the plain number is written. The Shape row uses 0, which is Red in
    // Color, to show that the type decides and not the number alone.
    const struct {
        int32_t number;
        const TypeIdentity* type;
        const TypeRegistry* registry;
        const char* json;
    } cases[] = {
        {0, &kColor, &registry, "\"Red\""},
        {-2, &kColor, &registry, "\"Azure\""},  // first name in name order
        {7, &kColor, &registry, "7"},           // number without a name
        {0, &kShape, &registry, "0"},           // type not registered
        {-2, &kColor, nullptr, "-2"},           // no registry
        {5, nullptr, &registry, "5"},           // no type identity
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        BindingProperty value;
        value.setEnum(EnumValue{c.number, c.type});
        EXPECT_EQ(writeJson(value, c.registry), c.json);
    }
}

TEST(JsonWrite, PrettyWithAnyLineBreak) {
    // The members are given out of order, and the output must have them sorted. Each level indents
    // by 4 spaces, empty containers stay on one line, and the line break inside the string stays
    // an escape whatever break is used between lines.
    BindingProperty value = fromJson("{\"k\":[1,2],\"e\":[],\"o\":{},\"s\":\"a\\nb\"}");
    const struct {
        const char* lineBreak;
        const char* json;
    } cases[] = {
        {"\n",
         "{\n    \"e\": [],\n    \"k\": [\n        1,\n        2\n    ],\n    \"o\": {},\n"
         "    \"s\": \"a\\nb\"\n}"},
        {"\r\n",
         "{\r\n    \"e\": [],\r\n    \"k\": [\r\n        1,\r\n        2\r\n    ],\r\n"
         "    \"o\": {},\r\n    \"s\": \"a\\nb\"\r\n}"},
        {"<br>",
         "{<br>    \"e\": [],<br>    \"k\": [<br>        1,<br>        2<br>    ],<br>"
         "    \"o\": {},<br>    \"s\": \"a\\nb\"<br>}"},
    };
    // The break is inserted as given; the third row uses one that is not white space, which a
    // writer that handled only newline characters would fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineBreak);
        EXPECT_EQ(writeJson(value, nullptr, c.lineBreak), c.json);
    }

    // Without a container there is nowhere to put a break, so a scalar looks the same as in
    // compact form and an Empty root still gives no text.
    BindingProperty scalar;
    scalar.setUnsigned(3);
    EXPECT_EQ(writeJson(scalar, nullptr, "\r\n"), "3");
    EXPECT_EQ(writeJson(BindingProperty(), nullptr, "\r\n"), "");
}

// Every way a number's text can reach the reader gives the correctly rounded
// double: std::from_chars is the reference.
TEST(JsonRead, NumbersAreCorrectlyRounded) {
    // Each text has a point or an exponent, since a plain integer within 64 bits would not be read
    // as Float. The first two lie exactly between two doubles and go to the one with the even
    // significand: 9007199254740993 to ...992 and 9007199254740995 to ...996.
    std::vector<std::string> texts = {
        "9007199254740993.0",
        "9007199254740995.0",
        "0.9007199254740993e16",
        "4.35",
        "0.30000000000000004",
        "1.7976931348623157e308",
        "2.2250738585072014e-308",
        "2.2250738585072011e-308",
        "4.9406564584124654e-324",
        "-65.613616999999977",
        "43.420273000000009",
        "123456789012345678901234567890e-10",
        "0.000000000000000000000000000001",
        "1e22",
        "1e23",
        "8.98846567431158e307",
        "0.1e-5",
        "12345678901234567890.5",
    };
    // A linear congruential generator with a fixed start, so failures can be repeated. The low
    // bits of such a generator have short periods; the shift drops 17 of them because the callers
    // take small remainders.
    uint64_t state = 0x243F6A8885A308D3u;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 17;
    };
    for (int i = 0; i < 40000; ++i) {
        std::string text = next() % 4 == 0 ? "-" : "";
        // Mostly 1 to 19 digits, and about one time in eight a range up to 26, so that some
        // numbers have more digits than 64 bits can hold.
        const int digits = 1 + static_cast<int>(next() % (next() % 8 == 0 ? 26 : 19));
        const int point = static_cast<int>(next() % static_cast<uint64_t>(digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d != 0) {
                text += '.';
            }
            // The first digit is 1 to 9 because JSON allows no leading zeros.
            text += static_cast<char>('0' + (d == 0 ? 1 + next() % 9 : next() % 10));
        }
        // With point at 0 or at digits the loop has placed no decimal point. Adding .5 gives every
        // text a fraction: three digits with point 1 look like 1.23, with point 0 or 3 like 123.5.
        if (point == 0 || point == digits) {
            text += ".5";
        }
        if (next() % 2 == 0) {
            // Exponents run from -40 to 39, which keeps the generated numbers well inside the
            // range of double, so the reference conversion reports no error.
            text += cat("e", std::to_string(static_cast<int>(next() % 80) - 40));
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        double expected = 0;
        ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec,
                  std::errc());
        BindingResult result = readJson(text);
        ASSERT_TRUE(result.ok()) << result.errorMessage();
        ASSERT_TRUE(result.value().is(PropertyKind::Float));
        // Comparing bits instead of values also tells minus zero from zero, which compare equal as
        // doubles.
        ASSERT_EQ(std::bit_cast<uint64_t>(result.value().asFloat()),
                  std::bit_cast<uint64_t>(expected));
    }
}

TEST(JsonWrite, FloatsReadBackExactly) {
    uint64_t bits = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        // All 64 bits are used as the pattern of a double, so the numbers spread over the whole
        // exponent range and both signs rather than over a few magnitudes.
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double number;
        std::memcpy(&number, &bits, sizeof number);
        // NaN and the infinities are written as null and cannot come back as numbers.
        if (!std::isfinite(number)) {
            continue;
        }
        BindingProperty value;
        value.setFloat(number);
        const std::string text = writeJson(value);
        BindingResult again = readJson(text);
        ASSERT_TRUE(again.ok()) << text << ": " << again.errorMessage();
        // The comparison is exact, with no tolerance: the text must have enough digits to single
        // out this double.
        ASSERT_EQ(again.value().asFloat(), number) << text;
    }
}

TEST(JsonWrite, ReadsBackEqual) {
    const char* documents[] = {
        "{\"a\":[1,-2,3.5,\"x\",true,false,{}],\"b\":{\"c\":[[],[0.0]]},\"d\":\"\\u0001\\\"\"}",
        "[18446744073709551615,-9223372036854775808,1e-300,5e-324,1.7976931348623157e308]",
        "[\"\xf0\x9f\x98\x80\",\"\\/\",\"\\ud83d\\ude00\"]",
    };
    // Trees are compared, not texts, because the writer may choose another spelling: \/ in the
    // third document is read as a plain slash and written without the backslash.
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        BindingProperty first = fromJson(document);
        for (const char* lineBreak : {static_cast<const char*>(nullptr), "\n", "\r\n"}) {
            BindingProperty again = fromJson(writeJson(first, nullptr, lineBreak).c_str());
            EXPECT_TRUE(again == first) << treeText(again) << " vs " << treeText(first);
        }
    }
}

// Output far beyond one buffer chunk: the whole must be its parts joined, and
// read back equal.
TEST(JsonWrite, LongOutputIsItsPartsJoined) {
    BindingProperty document;
    for (int i = 0; i < 400; ++i) {
        BindingProperty& element = document.append();
        switch (i % 3) {
            // The strings grow from 0 to 399 letters, and each ends in bytes that need escaping or
            // must pass unchanged, so these land at many different positions in the output buffer.
            case 0:
                element.setString(std::string(static_cast<std::size_t>(i), 'a' + i % 26) +
                                  "\"\\\n\x01\x1f\x7f\xc3\xa9" + std::to_string(i));
                break;
            case 1:
                element.setFloat(i * 1234.5678901234567);
                break;
            default:
                // Here i is at least 2, so the value is negative and reads back as Signed. A
                // Signed 0 would come back as Unsigned and break the comparison at the end.
                element.field("k" + std::to_string(i)).setSigned(-i);
                break;
        }
    }
    std::string joined = "[";
    for (const BindingProperty& element : document.elements()) {
        // The size is 1 only while nothing but the opening bracket is there, so the first element
        // gets no comma.
        joined += (joined.size() > 1 ? "," : "") + writeJson(element);
    }
    joined += "]";
    const std::string whole = writeJson(document);
    // Keeps the test meaningful: if the document shrank to 32768 bytes or less, it might no longer
    // reach past the buffer chunks it is meant to cross.
    ASSERT_GT(whole.size(), 32u * 1024u);
    EXPECT_EQ(whole, joined);
    for (const char* lineBreak : {static_cast<const char*>(nullptr), "\n", "\r\n"}) {
        SCOPED_TRACE(lineBreak == nullptr ? "compact" : lineBreak);
        EXPECT_TRUE(fromJson(writeJson(document, nullptr, lineBreak).c_str()) == document);
    }
}

}  // namespace
}  // namespace Tarvik
