#include "codecs/msgpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/codecs/codec_test_support.h"

namespace Tarvik {
namespace {

using Testing::cat;
using Testing::keysAreTableRecords;
using Testing::treeText;

using Bytes = std::vector<uint8_t>;

// In tree, s:, u: and f: mark signed, unsigned and float numbers, and members appear in name order
// rather than input order. The stop field is the offset just past the root value, or the input
// size when the input ends early.
struct ReadCase {
    Bytes bytes;
    const char* tree;
    std::size_t stop;
};

TEST(MsgPackRead, DecodesEveryTypeByte) {
    const ReadCase cases[] = {
        {{}, "null", 0},
        {{0x05}, "s:5", 1},
        {{0x7F}, "s:127", 1},
        {{0xCC, 0x05}, "u:5", 2},
        {{0xFF}, "s:-1", 1},
        {{0xE0}, "s:-32", 1},
        {{0xD0, 0xFF}, "s:-1", 2},
        {{0xD1, 0xFF, 0xFE}, "s:-2", 3},
        {{0xD2, 0x80, 0x00, 0x00, 0x00}, "s:-2147483648", 5},
        {{0xD3, 0x80, 0, 0, 0, 0, 0, 0, 0}, "s:-9223372036854775808", 9},
        {{0xD3, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "s:9223372036854775807", 9},
        {{0xCD, 0xFF, 0xFE}, "u:65534", 3},
        {{0xCE, 0xFF, 0xFF, 0xFF, 0xFF}, "u:4294967295", 5},
        {{0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "u:18446744073709551615", 9},
        {{0xCA, 0x3F, 0x80, 0x00, 0x00}, "f:1", 5},
        {{0xCA, 0xBF, 0x00, 0x00, 0x00}, "f:-0.5", 5},
        {{0xCB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, "f:0.10000000000000001", 9},
        {{0xC0}, "null", 1},
        {{0xC2}, "false", 1},
        {{0xC3}, "true", 1},
        {{0xC4, 0x00}, "blob:", 2},
        {{0xC4, 0x02, 0x00, 0xFF}, "blob:00ff", 4},
        {{0xC5, 0x00, 0x01, 0x61}, "blob:61", 4},
        {{0xC6, 0x00, 0x00, 0x00, 0x01, 0x61}, "blob:61", 6},
        {{0xA0}, "\"\"", 1},
        {{0xA3, 'a', 'b', 'c'}, "\"abc\"", 4},
        {{0xD9, 0x01, 'a'}, "\"a\"", 3},
        {{0xDA, 0x00, 0x01, 'a'}, "\"a\"", 4},
        {{0xDB, 0x00, 0x00, 0x00, 0x01, 'a'}, "\"a\"", 6},
        {{0x90}, "[]", 1},
        {{0x80}, "{}", 1},
        {{0x93, 0x01, 0xC0, 0xA1, 'x'}, "[s:1,null,\"x\"]", 5},
        {{0xDC, 0x00, 0x01, 0x02}, "[s:2]", 4},
        {{0xDD, 0x00, 0x00, 0x00, 0x01, 0x02}, "[s:2]", 6},
        {{0x81, 0xA1, 'a', 0xC3}, "{a:true}", 4},
        {{0xDE, 0x00, 0x01, 0xA1, 'a', 0xC0}, "{a:null}", 6},
        {{0xDF, 0x00, 0x00, 0x00, 0x01, 0xD9, 0x01, 'a', 0x01}, "{a:s:1}", 9},
        {{0x82, 0xA1, 'b', 0x01, 0xA1, 'a', 0x02}, "{a:s:2,b:s:1}", 7},
        {{0x81, 0xA3, 'a', 0x00, 'b', 0x01}, "{a:s:1}", 6},
        {{0x91, 0x91, 0x81, 0xA1, 'k', 0x90}, "[[{k:[]}]]", 6},
        // Reading stops once the root is complete; the caller sees the rest.
        {{0x01, 0x02}, "s:1", 1},
        {{0x90, 0x01}, "[]", 1},
        {{0x81, 0xA1, 'a', 0x01, 0xC1}, "{a:s:1}", 4},
        // A repeated key addresses the same field again.
        {{0x82, 0xA1, 'a', 0x01, 0xA1, 'a', 0x02}, "{a:s:2}", 7},
        {{0x82, 0xA1, 'a', 0x01, 0xA1, 'a', 0xC0}, "{a:s:1}", 7},
        {{0x82, 0xA1, 'a', 0x81, 0xA1, 'x', 0x01, 0xA1, 'a', 0x81, 0xA1, 'y', 0x02},
         "{a:{x:s:1,y:s:2}}",
         13},
        {{0x82, 0xA1, 'a', 0x93, 0x01, 0x02, 0x03, 0xA1, 'a', 0x91, 0x09}, "{a:[s:9,s:2,s:3]}", 11},
        {{0x82, 0xA1, 'a', 0x91, 0x01, 0xA1, 'a', 0x81, 0xA1, 'x', 0x02}, "{a:{x:s:2}}", 11},
        // Numbers in arrays and short members, each beside a longer form.
        {{0x93, 0xCB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x7F, 0xCC, 0x80}, "[f:1,s:127,u:128]", 13},
        {{0x83, 0xA1, 'a', 0xA2, 'x', 'y', 0xA1, 'b', 0x05, 0xA1,
          'c',  0xCB, 0,   0,    0,   0,   0,    0,   0,    0},
         "{a:\"xy\",b:s:5,c:f:0}",
         20},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.tree);
        std::size_t stop = 99;
        BindingResult result = readMsgPack(c.bytes.data(), c.bytes.size(), stop);
        ASSERT_TRUE(result.ok()) << result.errorMessage();
        EXPECT_EQ(treeText(result.value()), c.tree);
        EXPECT_EQ(stop, c.stop);
    }

    std::size_t stop = 99;
    BindingResult none = readMsgPack(nullptr, 0, stop);
    EXPECT_TRUE(none.ok());
    EXPECT_TRUE(none.value().isEmpty());
    EXPECT_EQ(stop, 0u);
}

struct ErrorCase {
    Bytes bytes;
    std::string message;
};

// Positions in messages count from 1: the bad byte at offset 2 of 0x92 0x01 0xC1 is position 3.
std::string invalidAt(std::size_t position) {
    return cat("Invalid MessagePack data at position ", std::to_string(position), ".");
}

// A member name ends at its first NUL, wherever it lies in names of every
// length the word-at-a-time search and the library search cover.
TEST(MsgPackRead, CutsNamesAtEveryNulPosition) {
    for (std::size_t size = 1; size <= 20; ++size) {
        // The last round, nul == size, puts no NUL in the name, so the whole name has to survive;
        // the first one must give an empty name.
        for (std::size_t nul = 0; nul <= size; ++nul) {
            SCOPED_TRACE(cat("size ", std::to_string(size), ", NUL at ", std::to_string(nul)));
            std::string name;
            for (std::size_t i = 0; i < size; ++i) {
                name.push_back(i == nul ? '\0' : static_cast<char>('a' + i));
            }
            Bytes bytes = {0x81, 0xD9, static_cast<uint8_t>(size)};
            bytes.insert(bytes.end(), name.begin(), name.end());
            bytes.push_back(0x01);
            BindingResult result = readMsgPack(bytes.data(), bytes.size());
            ASSERT_TRUE(result.ok());
            // For size 5 and NUL at 2 the bytes are "ab", NUL, "de" and the name must be "ab".
            // Even an empty name counts as a member, hence the size of 1 below.
            const std::string expected = name.substr(0, std::min(nul, size));
            ASSERT_EQ(result.value().size(), 1u);
            EXPECT_EQ((*result.value().fields().begin()).name.text(), expected);
        }
    }
}

// Maps of recurring shapes, read many times over in one document: the same
// keys in another order, one left out, a key repeated (also one that frees a
// map whose keys an earlier map there had), a key that a NUL cuts to an
// earlier one, and nested maps. Each one reads as it would alone.
TEST(MsgPackRead, RecurringShapesReadLikeAnyOther) {
    const auto key = [](std::string_view name) {
        Bytes bytes = {static_cast<uint8_t>(0xA0 | name.size())};
        bytes.insert(bytes.end(), name.begin(), name.end());
        return bytes;
    };
    // A map of members, each a key and its encoded value.
    const auto map = [&](std::vector<std::pair<std::string_view, Bytes>> members) {
        Bytes bytes = {static_cast<uint8_t>(0x80 | members.size())};
        for (const auto& [name, value] : members) {
            const Bytes encoded = key(name);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
            bytes.insert(bytes.end(), value.begin(), value.end());
        }
        return bytes;
    };
    using namespace std::string_view_literals;
    const std::pair<Bytes, const char*> records[] = {
        {map({{"m", {1}}, {"b", {2}}, {"z", {3}}, {"a", {4}}}), "{a:s:4,b:s:2,m:s:1,z:s:3}"},
        {map({{"m", {1}}, {"z", {3}}, {"a", {4}}}), "{a:s:4,m:s:1,z:s:3}"},
        {map({{"z", {3}}, {"m", {1}}, {"a", {4}}, {"b", {2}}}), "{a:s:4,b:s:2,m:s:1,z:s:3}"},
        {map({{"m", {1}}, {"b", {2}}, {"m", {5}}, {"a", {4}}}), "{a:s:4,b:s:2,m:s:5}"},
        {map({{"m\0b"sv, {1}}, {"b", {2}}, {"m", {5}}}), "{b:s:2,m:s:5}"},
        {map({{"m", map({{"only", {1}}, {"x", {2}}})}, {"m", {7}}, {"b", {2}}}), "{b:s:2,m:s:7}"},
        {map({{"m", map({{"only", {1}}, {"x", {2}}})}, {"b", map({{"x", {1}}, {"", {2}}})}}),
         "{b:{:s:2,x:s:1},m:{only:s:1,x:s:2}}"},
    };
    constexpr std::size_t kKinds = std::size(records);
    Bytes bytes = {0xDC, 0x00, static_cast<uint8_t>(10 * kKinds)};
    std::string tree = "[";
    for (std::size_t i = 0; i < 10 * kKinds; ++i) {
        const auto& [record, text] = records[(i * 5 + i / kKinds) % kKinds];
        bytes.insert(bytes.end(), record.begin(), record.end());
        tree += cat(i == 0 ? "" : ",", text);
    }
    tree += "]";
    std::size_t stop = 0;
    BindingResult result = readMsgPack(bytes.data(), bytes.size(), stop);
    ASSERT_TRUE(result.ok()) << result.errorMessage();
    EXPECT_EQ(stop, bytes.size());
    EXPECT_EQ(treeText(result.value()), tree);
    EXPECT_TRUE(keysAreTableRecords(result.value()));

    // The one map holding a key goes with its repeated key; the next map there
    // gets that key anew.
    Bytes again = {0x9A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    for (const Bytes& record :
         {map({{"m", map({{"gone", {1}}})}, {"m", {7}}}), map({{"m", map({{"gone", {1}}})}})}) {
        again.insert(again.end(), record.begin(), record.end());
    }
    BindingResult reread = readMsgPack(again.data(), again.size());
    ASSERT_TRUE(reread.ok()) << reread.errorMessage();
    EXPECT_EQ(treeText(reread.value()), "[{},{},{},{},{},{},{},{},{m:s:7},{m:{gone:s:1}}]");
    EXPECT_TRUE(keysAreTableRecords(reread.value()));
}

TEST(MsgPackRead, ReportsEveryError) {
    const std::string truncated = "Invalid MessagePack data. ";
    const std::string keys = " Map keys must be strings.";
    std::vector<ErrorCase> cases = {
        {{0xCC}, truncated + "8-bit integer value at position 1 is truncated."},
        {{0xCD, 0x01}, truncated + "16-bit integer value at position 1 is truncated."},
        {{0xCE, 0x00, 0x00, 0x00}, truncated + "32-bit integer value at position 1 is truncated."},
        {{0xCF, 0x00}, truncated + "64-bit integer value at position 1 is truncated."},
        {{0xD0}, truncated + "8-bit integer value at position 1 is truncated."},
        {{0xD3, 0x00}, truncated + "64-bit integer value at position 1 is truncated."},
        {{0xCA, 0x3F, 0x80}, truncated + "32-bit integer value at position 1 is truncated."},
        {{0xCB, 0x3F}, truncated + "64-bit integer value at position 1 is truncated."},
        {{0xD9}, truncated + "8-bit integer value at position 1 is truncated."},
        {{0xDC, 0x00}, truncated + "16-bit integer value at position 1 is truncated."},
        {{0xDF, 0x00}, truncated + "32-bit integer value at position 1 is truncated."},
        {{0x91, 0xC6, 0x00}, truncated + "32-bit integer value at position 2 is truncated."},
        {{0xA5, 'a', 'b'}, truncated + "String of size 5 at position 1 is truncated."},
        {{0xD9, 0x05, 'a'}, truncated + "String of size 5 at position 2 is truncated."},
        {{0xDB, 0xFF, 0xFF, 0xFF, 0xFF},
         truncated + "String of size 4294967295 at position 5 is truncated."},
        {{0xC4, 0x02, 0x00}, truncated + "Raw bytes of size 2 at position 2 are truncated."},
        {{0xC6, 0xFF, 0xFF, 0xFF, 0xFF},
         truncated + "Raw bytes of size 4294967295 at position 5 are truncated."},
        {{0x81, 0x01, 0x02}, invalidAt(2) + keys},
        {{0x81, 0xC0}, invalidAt(2) + keys},
        {{0x81, 0xC4, 0x01, 'a', 0x01}, invalidAt(2) + keys},
        {{0x82, 0xA1, 'a', 0x01, 0x90}, invalidAt(5) + keys},
        {{0x81, 0xD9}, truncated + "8-bit integer value at position 2 is truncated."},
        {{0x81, 0xA5, 'a'}, truncated + "String of size 5 at position 2 is truncated."},
        {{0x92, 0x01, 0xC1}, invalidAt(3)},
        {{0x81, 0xA1, 'a', 0xD4, 0x01, 0x10}, invalidAt(4)},
        {{0x92, 0x01, 0xCB, 0x3F, 0xF0},
         truncated + "64-bit integer value at position 3 is truncated."},
        {{0x81, 0xA1, 'a', 0xA3, 'x'}, truncated + "String of size 3 at position 4 is truncated."},
        // Scalars cut short as member values and elements.
        {{0x81, 0xA1, 'a', 0xCE, 0x00, 0x00, 0x00},
         truncated + "32-bit integer value at position 4 is truncated."},
        {{0x81, 0xA1, 'a', 0xCD, 0x00},
         truncated + "16-bit integer value at position 4 is truncated."},
        {{0x81, 0xA1, 'a', 0xD9}, truncated + "8-bit integer value at position 4 is truncated."},
        {{0x81, 0xA1, 'a', 0xD9, 0x03, 'x'},
         truncated + "String of size 3 at position 5 is truncated."},
        {{0x92, 0x01, 0xCE, 0x01}, truncated + "32-bit integer value at position 3 is truncated."},
        {{0x91, 0xA2, 'x'}, truncated + "String of size 2 at position 2 is truncated."},
        // Input that ends inside open containers: the innermost one is named, at its header.
        {{0x93, 0x01, 0x02}, truncated + "Array of size 3 at position 0 is truncated."},
        {{0x91}, truncated + "Array of size 1 at position 0 is truncated."},
        {{0xDC, 0x00, 0x02, 0x01}, truncated + "Array of size 2 at position 0 is truncated."},
        {{0xDD, 0xFF, 0xFF, 0xFF, 0xFF},
         truncated + "Array of size 4294967295 at position 0 is truncated."},
        {{0xDD, 0x00, 0x00, 0xDC, 0x00, 0x01},
         truncated + "Array of size 56320 at position 0 is truncated."},
        {{0x81, 0xA1, 'a'}, truncated + "Map of size 1 at position 0 is truncated."},
        {{0x82, 0xA1, 'a', 0x01}, truncated + "Map of size 2 at position 0 is truncated."},
        {{0xDE, 0x00, 0x01}, truncated + "Map of size 1 at position 0 is truncated."},
        {{0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA1, 'a', 0x01},
         truncated + "Map of size 4294967295 at position 0 is truncated."},
        {{0x82, 0xA1, 'a', 0x91}, truncated + "Array of size 1 at position 3 is truncated."},
        {{0x92, 0x01, 0xDE, 0x00, 0x03, 0xA1, 'k', 0x90},
         truncated + "Map of size 3 at position 2 is truncated."},
        // An array reopened through a repeated key.
        {{0x82, 0xA1, 'a', 0x91, 0x01, 0xA1, 'a', 0x92, 0x05},
         truncated + "Array of size 2 at position 7 is truncated."},
    };
    for (uint8_t type : {0xC1, 0xC7, 0xC8, 0xC9, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8}) {
        cases.push_back({{type, 0x01, 0x02, 0x03}, invalidAt(1)});
    }
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        BindingResult result = readMsgPack(c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.errorMessage(), c.message);
        // The partial tree is dropped: only {"error": message} is left.
        EXPECT_EQ(result.value().size(), 1u);
    }
}

TEST(MsgPackRead, RefusesNestingPastTheLimit) {
    Bytes deepest(kMaxNestingDepth, 0x91);
    deepest.push_back(0x01);
    BindingResult ok = readMsgPack(deepest.data(), deepest.size());
    ASSERT_TRUE(ok.ok()) << ok.errorMessage();

    // Maps count too, and huge announced counts do not get past the check.
    Bytes mixed;
    for (std::size_t i = 0; i < kMaxNestingDepth; ++i) {
        const Bytes level = i % 2 ? Bytes{0x81, 0xA1, 'k'} : Bytes{0xDD, 0xFF, 0xFF, 0xFF, 0xFF};
        mixed.insert(mixed.end(), level.begin(), level.end());
    }
    mixed.push_back(0x80);
    // The same with the short forms, each container inside the other.
    Bytes fixed;
    for (std::size_t i = 0; i < kMaxNestingDepth; ++i) {
        const Bytes level = i % 2 ? Bytes{0x81, 0xA1, 'k'} : Bytes{0x91};
        fixed.insert(fixed.end(), level.begin(), level.end());
    }
    fixed.push_back(0x90);
    const std::string limit =
        cat(" Nesting depth exceeds the limit of ", std::to_string(kMaxNestingDepth), ".");
    Bytes tooDeep(kMaxNestingDepth + 1, 0x91);
    const ErrorCase cases[] = {
        {tooDeep, invalidAt(kMaxNestingDepth + 1) + limit},
        {mixed, invalidAt(mixed.size()) + limit},
        {fixed, invalidAt(fixed.size()) + limit},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        BindingResult result = readMsgPack(c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.errorMessage(), c.message);
        EXPECT_EQ(result.value().size(), 1u);
    }
}

}  // namespace
}  // namespace Tarvik
