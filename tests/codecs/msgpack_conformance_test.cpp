// Runs the public MessagePack decoding suite read in place from the corpora
// folder: every encoding of every case must decode to the expected value.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/msgpack.h"

namespace Tarvik {
namespace {

namespace fs = std::filesystem;

// The environment variable wins over the macro of the same name, which the build must define as a
// path string. A variable that is set but empty counts as unset, so the macro still applies.
fs::path corporaDir() {
    const char* fromEnvironment = std::getenv("QE_CORPORA_DIR");
    return fromEnvironment && *fromEnvironment ? fs::path(fromEnvironment)
                                               : fs::path(QE_CORPORA_DIR);
}

// "c4-02-00-ff" as bytes; "" is no bytes.
std::vector<uint8_t> hexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    // A step of three covers two digits and their separator: "c4-02" gives 0xC4 at 0 and 0x02 at
    // 3, then stops at 6. Writing the bound as i + 1 keeps it from wrapping on empty text, as
    // size() - 1 would.
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The kind the reader's table gives a number by its type byte.
PropertyKind numberKind(uint8_t type) {
    if (type == 0xCA || type == 0xCB) {
        return PropertyKind::Float;
    }
    if (type >= 0xCC && type <= 0xCF) {
        return PropertyKind::Unsigned;
    }
    // What is left is 0xD0 to 0xD3 and the one-byte integers, so 0x05 is a Signed 5 while 0xCC
    // 0x05 is an Unsigned one.
    return PropertyKind::Signed;
}

// Compares a decoded value with the suite's expectation. Numbers at the root
// must have the kind their type byte gives; nested numbers must match by value.
void expectValue(const rapidjson::Value& expected, const BindingProperty& actual,
                 const char* bignum, uint8_t rootType, bool root) {
    // A null expectation with a bignum beside it is not nil: it falls through the type tests to
    // the number branch, where the decimal text is compared.
    if (expected.IsNull() && bignum == nullptr) {
        EXPECT_TRUE(actual.isEmpty()) << propertyKindName(actual.kind());
    } else if (expected.IsBool()) {
        ASSERT_TRUE(actual.is(PropertyKind::Bool));
        EXPECT_EQ(actual.asBool(), expected.GetBool());
    } else if (expected.IsString()) {
        ASSERT_TRUE(actual.is(PropertyKind::String));
        EXPECT_EQ(actual.asString(),
                  std::string_view(expected.GetString(), expected.GetStringLength()));
    } else if (expected.IsArray()) {
        ASSERT_TRUE(actual.is(PropertyKind::Collection));
        // Equal sizes must be settled before the loop indexes the actual elements. A failed ASSERT
        // leaves only this call, so an outer call still goes on to its next element.
        ASSERT_EQ(actual.size(), expected.Size());
        for (rapidjson::SizeType i = 0; i < expected.Size(); ++i) {
            expectValue(expected[i], actual.element(i), nullptr, 0, false);
        }
    } else if (expected.IsObject()) {
        ASSERT_TRUE(actual.is(PropertyKind::Structure));
        // With the counts equal, finding each expected name also rules out extra fields, as long
        // as the expected names are distinct.
        ASSERT_EQ(actual.size(), expected.MemberCount());
        for (const auto& member : expected.GetObject()) {
            const std::string_view name(member.name.GetString(), member.name.GetStringLength());
            ASSERT_TRUE(actual.hasField(name)) << name;
            expectValue(member.value, actual.findField(name), nullptr, 0, false);
        }
    } else {  // a number, or a bignum given as decimal text
        // No type byte is passed down below the root, so an Unsigned is compared as unsigned and
        // any other nested number has to be Signed.
        const PropertyKind kind = root                                ? numberKind(rootType)
                                  : actual.is(PropertyKind::Unsigned) ? PropertyKind::Unsigned
                                                                      : PropertyKind::Signed;
        ASSERT_EQ(propertyKindName(actual.kind()), propertyKindName(kind));
        switch (kind) {
            case PropertyKind::Float:
                EXPECT_EQ(actual.asFloat(), expected.IsNumber() ? expected.GetDouble()
                                                                : std::strtod(bignum, nullptr));
                break;
            case PropertyKind::Unsigned:
                // Bignum text is parsed as an integer because a double has only 53 bits of
                // precision and would round a value such as 18446744073709551615.
                EXPECT_EQ(actual.asUnsigned(),
                          bignum ? std::strtoull(bignum, nullptr, 10) : expected.GetUint64());
                break;
            default:
                EXPECT_EQ(actual.asSigned(),
                          bignum ? std::strtoll(bignum, nullptr, 10) : expected.GetInt64());
                break;
        }
    }
}

TEST(MsgPackConformance, DecodesEveryEncodingOfEveryCase) {
    const fs::path file = corporaDir() / "msgpack-test-suite" / "dist" / "msgpack-test-suite.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A missing suite fails only where CI is set; elsewhere the test is skipped, so a checkout
        // without the corpora still passes.
        if (std::getenv("CI") != nullptr) {
            FAIL() << "MessagePack test suite missing at " << file;
        }
        GTEST_SKIP() << "MessagePack test suite missing at " << file;
    }
    std::ostringstream text;
    text << in.rdbuf();
    rapidjson::Document suite;
    suite.Parse(text.str().c_str());
    ASSERT_FALSE(suite.HasParseError());
    ASSERT_TRUE(suite.IsObject());

    std::size_t decoded = 0;
    std::size_t refused = 0;
    for (const auto& group : suite.GetObject()) {
        for (const auto& testCase : group.value.GetArray()) {
            const bool extension = testCase.HasMember("ext") || testCase.HasMember("timestamp");
            const char* bignum =
                testCase.HasMember("bignum") ? testCase["bignum"].GetString() : nullptr;
            for (const auto& encoding : testCase["msgpack"].GetArray()) {
                const std::string hex = encoding.GetString();
                SCOPED_TRACE(std::string(group.name.GetString()).append(" ").append(hex));
                const std::vector<uint8_t> bytes = hexBytes(hex);
                std::size_t stop = 0;
                BindingResult result = readMsgPack(bytes.data(), bytes.size(), stop);
                // Extension types are refused at their first byte, hence position 1 in the
                // message.
                if (extension) {
                    ++refused;
                    ASSERT_FALSE(result.ok());
                    EXPECT_EQ(result.errorMessage(), "Invalid MessagePack data at position 1.");
                    continue;
                }
                ++decoded;
                ASSERT_TRUE(result.ok()) << result.errorMessage();
                EXPECT_EQ(stop, bytes.size());
                if (testCase.HasMember("binary")) {
                    const std::vector<uint8_t> expected = hexBytes(testCase["binary"].GetString());
                    ASSERT_TRUE(result.value().is(PropertyKind::Blob));
                    const auto blob = result.value().asBlob();
                    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), expected);
                    continue;
                }
                // The suite names the expected value by its kind, and the first key found decides.
                // A case with both number and bignum passes the text along, and integers are then
                // compared with the text.
                for (const char* key : {"nil", "bool", "number", "string", "array", "map"}) {
                    if (testCase.HasMember(key)) {
                        expectValue(testCase[key], result.value(), bignum, bytes[0], true);
                        break;
                    }
                }
                // A case with only a bignum has no JSON value to hand over, so a null one is
                // passed and the text decides.
                if (!testCase.HasMember("number") && bignum != nullptr) {
                    expectValue(rapidjson::Value(), result.value(), bignum, bytes[0], true);
                }
            }
        }
    }
    // Floors on both counts keep an empty or reshaped suite from passing without checking
    // anything.
    EXPECT_GT(decoded, 150u);
    EXPECT_GT(refused, 20u);
}

}  // namespace
}  // namespace Tarvik
