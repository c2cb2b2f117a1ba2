/*
 * Tests how the texts, value entries and body of a host request become argument values, and how
 * the outcome of a call is written back to the host. The helpers that decode and split text come
 * first, then header, path and query binding, value entries and the body, and finally
 * bindArguments, which runs these steps in turn on one set of values. Most of the tests share a
 * Fixture whose arguments, locations and values are parallel lists. A CallContext accompanies each
 * binding call; it keeps the failure message and limits how far index paths may grow collections.
 * Bound values are mostly compared as JSON, which shows whether a text was decoded or kept as a
 * string.
 */
#include "dispatch/arguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "binding/host_memory.h"
#include "binding/host_object.h"
#include "codecs/json.h"

namespace Tarvik {
namespace {

// ---------------------------------------------------------------------------
// Texts

TEST(PercentDecode, Table) {
    // Both members are views with a length, so a decoded NUL byte can be part of the expected text
    // instead of ending it.
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // Decoding is a single pass. In "%41%2b+b" the escaped plus stays a plus while the bare one
    // becomes a space, giving "A+ b". In "%%41" the first percent sign takes the next two
    // characters with it, so "%%4" is copied and "1" follows; the inner "%41" is not decoded. For
    // the same reason the plus in "%+ab" is kept.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%41%2b+b", "A+ b"},
        {"+%2B+", " + "},
        {"%e9%C3", "\xe9\xc3"},
        {std::string_view("%00x", 4), std::string_view("\0x", 2)},
        // A "%" with fewer than two characters after it is dropped; the rest stays.
        {"%", ""},
        {"%4", "4"},
        {"abc%", "abc"},
        {"a%2", "a2"},
        // Two characters that are not both hex digits: all three kept, consumed together.
        {"%zz", "%zz"},
        {"%4z1", "%4z1"},
        {"%%41", "%%41"},
        {"%+ab", "%+ab"},
        {"%2", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(percentDecode(c.input), c.expected);
    }
}

TEST(QueryString, Table) {
    struct Case {
        std::string_view query;
        TextMap expected;
    };
    // The query is split at "&" and then at the first "=", and decoded after that, so
    // "%61%3D=x%26y" gives the name "a=" and the value "x&y". An empty piece still produces an
    // entry with an empty name, which is why an empty query is not an empty map. On a repeated
    // name the later value replaces the earlier one.
    const Case cases[] = {
        {"", {{"", ""}}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"flag", {{"flag", ""}}},
        {"a=1&", {{"a", "1"}, {"", ""}}},
        {"&&", {{"", ""}}},
        {"a==b", {{"a", "=b"}}},
        {"a=", {{"a", ""}}},
        {"=v", {{"", "v"}}},
        {"%61%3D=x%26y", {{"a=", "x&y"}}},
        {"q=%41%2b+b", {{"q", "A+ b"}}},
        {"ids.0=1&ids.1=2", {{"ids.0", "1"}, {"ids.1", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query));
        EXPECT_EQ(parseQueryString(c.query), c.expected);
    }
}

TEST(QueryString, OfPathReadsAfterTheFirstQuestionMark) {
    // A path without a question mark gives no entries, while "/a?" gives one with an empty name.
    // The difference matters later, because binding rejects the empty name as an unknown argument.
    EXPECT_TRUE(queryOfPath("/a/b").empty());
    EXPECT_EQ(queryOfPath("/a?"), (TextMap{{"", ""}}));
    EXPECT_EQ(queryOfPath("/a?x=1?y=2&z"), (TextMap{{"x", "1?y=2"}, {"z", ""}}));
}

// ---------------------------------------------------------------------------
// A function with one argument of each kind binding treats differently.

enum Arg : std::size_t { kId, kIds, kFlag, kName, kPoint, kObj, kHdr, kBody, kOpt, kExtra };

// One function with ten arguments plus the state of one call. The position of each argument equals
// its Arg enumerator, so the add() calls below must stay in that order or the tests would look at
// the wrong value.
struct Fixture {
    Fixture() {
        function.name = "GetThing";
        // Appends to the arguments and the locations together, which keeps the two lists the same
        // length and in step.
        auto add = [&](const char* name, TypeCode code, ArgumentLocation location,
                       bool optional = false) {
            ArgumentRecord argument;
            argument.name = name;
            // Hashes the exact spelling with fnv1aHash, the same way the registry test expects a
            // declared argument to be hashed.
            argument.nameHash = fnv1aHash(name);
            argument.optional = optional;
            argument.type.code = code;
            function.arguments.push_back(std::move(argument));
            locations.push_back(location);
        };
        add("id", TypeCode::Int32, ArgumentLocation::Path);
        add("ids", TypeCode::Vector, ArgumentLocation::Any);
        add("flag", TypeCode::Bool, ArgumentLocation::Any);
        add("name", TypeCode::String, ArgumentLocation::Any);
        add("point", TypeCode::Struct, ArgumentLocation::Any);
        add("obj", TypeCode::Object, ArgumentLocation::Query);
        add("hdr", TypeCode::String, ArgumentLocation::Header);
        add("body", TypeCode::Object, ArgumentLocation::Body);
        // Differs from "flag" by being optional, which changes its starting value from false to
        // empty.
        add("opt", TypeCode::Bool, ArgumentLocation::Any, true);
        add("extra", TypeCode::Map, ArgumentLocation::Any);
        // Has to come last: the starting values are derived from the finished argument list, one
        // for each argument.
        values = initialArgumentValues(function);
    }

    RouteArguments route() const { return {function, locations}; }
    bool bind(std::string_view name, std::string_view text,
              ArgumentLocation location = ArgumentLocation::Query) {
        // Repeated calls on one Fixture share the context and the values, so a failure, the growth
        // already paid for and earlier values carry over to the next call.
        return bindSourceValue(context, route(), values, name, text, location);
    }
    // An argument that received nothing is written as an empty text, not as null.
    std::string json(Arg argument) const { return writeJson(values[argument]); }

    FunctionRecord function;
    std::vector<ArgumentLocation> locations;
    CallContext context;
    std::vector<BindingProperty> values;
};

// A plain bool that is not supplied reads as false, while an optional one stays empty, so a
// handler can still tell "not given" from false.
TEST(InitialValues, NonOptionalBoolsAreFalseOthersEmpty) {
    Fixture f;
    ASSERT_EQ(f.values.size(), f.function.arguments.size());
    EXPECT_EQ(f.json(kFlag), "false");
    EXPECT_TRUE(f.values[kOpt].isEmpty());
    EXPECT_TRUE(f.values[kIds].isEmpty());
}

// ---------------------------------------------------------------------------
// Headers

TEST(Headers, MapAndBoundValues) {
    Fixture f;
    // Covers a repeated name, a null name, a null value, a name in the wrong case and a header for
    // an argument that does not take headers.
    const QeHostHeaderEntry entries[] = {
        {"ids", "[1]"}, {"Name", "upper"}, {"hdr", "h"},      {"obj", "query-only"},
        {"ids", "[2]"}, {nullptr, "x"},    {"flag", nullptr}, {"point", "{}"},
    };
    TextMap headers = buildHeaderMap(entries, std::size(entries));
    EXPECT_EQ(headers.at("ids"), "[2]");  // the later entry replaces
    // A null name is stored under the empty text, and a null value becomes an empty value, as the
    // next check shows.
    EXPECT_EQ(headers.at(""), "x");
    EXPECT_EQ(headers.at("flag"), "");
    // A null array gives an empty map whatever count comes with it.
    EXPECT_TRUE(buildHeaderMap(nullptr, 3).empty());

    // Lower-cased argument names, compared exactly: "Name" supplies nothing for "name";
    // "obj" is a query argument, so its header is not looked up.
    std::vector<BoundText> bound = headerBoundValues(f.route(), headers);
    std::vector<std::pair<std::string, std::string>> got;
    for (const BoundText& b : bound) {
        got.emplace_back(b.name, b.value);
    }
    // The result follows the declaration order of the arguments, not the order of the headers or
    // of the map. The empty "flag" is kept, since binding turns an empty value for a bool into
    // true.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"ids", "[2]"}, {"flag", ""}, {"point", "{}"}, {"hdr", "h"}}));
}

// The argument name is lower-cased for the lookup, but the header map is searched as received.
// "summonerIds" therefore finds "summonerids" and not a header spelled like itself.
TEST(Headers, MixedCaseArgumentMatchesLowerCaseHeaderOnly) {
    FunctionRecord function;
    function.name = "GetQorQueueEligibilityV3Eligibility";
    function.arguments.resize(1);
    function.arguments[0].name = "summonerIds";
    function.arguments[0].type.code = TypeCode::Vector;
    std::vector<ArgumentLocation> locations{ArgumentLocation::Header};
    RouteArguments route{function, locations};
    const QeHostHeaderEntry lower[] = {{"summonerids", "[1,2]"}};
    const QeHostHeaderEntry camel[] = {{"summonerIds", "[1,2]"}};
    ASSERT_EQ(headerBoundValues(route, buildHeaderMap(lower, 1)).size(), 1u);
    // The bound name keeps the declared spelling. Source binding compares names exactly, so a
    // lower-cased name would be rejected there as unknown.
    EXPECT_EQ(headerBoundValues(route, buildHeaderMap(lower, 1))[0].name, "summonerIds");
    EXPECT_TRUE(headerBoundValues(route, buildHeaderMap(camel, 1)).empty());
}

// ---------------------------------------------------------------------------
// Source binding

TEST(SourceBinding, ValuesAndMessages) {
    // A row is one name and text pair bound at one location, with either the resulting JSON of one
    // argument or the exact failure message.
    struct Case {
        std::string_view name;
        std::string_view text;
        ArgumentLocation location;
        Arg argument;               // whose value is checked on success
        std::string_view expected;  // its JSON, or the failure message
        bool fails;
    };
    // The location says where the text came from. An argument declared Any accepts all three of
    // these; one declared with a specific location accepts that one and fails otherwise, even when
    // the name carries an index path, as in "id.0".
    const auto Q = ArgumentLocation::Query;
    const auto P = ArgumentLocation::Path;
    const auto H = ArgumentLocation::Header;
    // Parts after a dot address elements. A part that starts with a digit is an index, in decimal,
    // hex after 0x, or octal after a leading 0: "ids.010" is element 8 with eight nulls before it,
    // and "ids.08" fails because 8 is no octal digit. Other parts are field names, so "point.a.b"
    // builds nested maps while "point.0.b" builds a list holding a map. Values stored through a
    // path stay text, even "[1]".
    const Case cases[] = {
        // Plain values: containers sniff their text, everything else stays a string.
        {"ids", "[1,2]", Q, kIds, "[1,2]", false},
        {"ids", "  [1]", Q, kIds, "[1]", false},
        {"ids", "---\n- 3", Q, kIds, "[3]", false},
        {"ids", "\x92\x01\x02", Q, kIds, "[1,2]", false},
        {"ids", "\x91\x01\x02", Q, kIds, "[1]", false},  // trailing bytes are not checked
        {"ids", "1,2", Q, kIds, "\"1,2\"", false},
        {"point", "{\"x\":1}", Q, kPoint, "{\"x\":1}", false},
        {"obj", "[true]", Q, kObj, "[true]", false},
        {"name", "[1]", Q, kName, "\"[1]\"", false},
        {"id", "7", P, kId, "\"7\"", false},
        {"hdr", "v", H, kHdr, "\"v\"", false},
        // Empty values.
        {"flag", "", Q, kFlag, "true", false},
        {"opt", "", Q, kOpt, "true", false},
        {"ids", "", Q, kIds, "[]", false},
        {"point", "", Q, kPoint, "{}", false},
        {"obj", "", Q, kObj, "{}", false},
        {"name", "", Q, kName, "Expected value for argument 'name'.", true},
        {"id", "", P, kId, "Expected value for argument 'id'.", true},
        {"extra", "", Q, kExtra, "Expected value for argument 'extra'.", true},
        // Names and locations.
        {"", "", Q, kId, "Unknown argument '' for 'GetThing'.", true},
        {"nope.0", "1", Q, kId, "Unknown argument 'nope' for 'GetThing'.", true},
        {"Ids", "1", Q, kId, "Unknown argument 'Ids' for 'GetThing'.", true},
        {"obj", "1", P, kObj, "Argument 'obj' for 'GetThing' was specified in an invalid location.",
         true},
        {"id.0", "1", Q, kId, "Argument 'id' for 'GetThing' was specified in an invalid location.",
         true},
        {"hdr", "1", Q, kHdr, "Argument 'hdr' for 'GetThing' was specified in an invalid location.",
         true},
        // Index paths.
        {"ids.0", "1", Q, kIds, "[\"1\"]", false},
        {"ids.0", "[1]", Q, kIds, "[\"[1]\"]", false},  // container flag clear at the leaf
        {"ids.2", "x", Q, kIds, "[null,null,\"x\"]", false},
        {"ids.0x3", "x", Q, kIds, "[null,null,null,\"x\"]", false},
        {"ids.0X1", "x", Q, kIds, "[null,\"x\"]", false},
        {"ids.010", "x", Q, kIds, "[null,null,null,null,null,null,null,null,\"x\"]", false},
        {"ids.0", "", Q, kIds, "[\"\"]", false},
        {"point.x", "1", Q, kPoint, "{\"x\":\"1\"}", false},
        {"point.a.b", "2", Q, kPoint, "{\"a\":{\"b\":\"2\"}}", false},
        {"point.0.b", "2", Q, kPoint, "[{\"b\":\"2\"}]", false},
        {"point.", "2", Q, kPoint, "{\"\":\"2\"}", false},
        {"name.x", "2", Q, kName, "{\"x\":\"2\"}", false},
        {"ids.1a", "1", Q, kIds, "Index 1a is in an incorrect format", true},
        {"ids.08", "1", Q, kIds, "Index 08 is in an incorrect format", true},
        {"ids.0x", "1", Q, kIds, "Index 0x is in an incorrect format", true},
        {"ids.0xg", "1", Q, kIds, "Index 0xg is in an incorrect format", true},
        {"ids.1-", "1", Q, kIds, "Index 1- is in an incorrect format", true},
        {"ids.0.1x", "1", Q, kIds, "Index 1x is in an incorrect format", true},
        {"ids.2147483648", "1", Q, kIds, "Index 2147483648 is out of range", true},
        {"ids.0x80000000", "1", Q, kIds, "Index 0x80000000 is out of range", true},
        {"ids.99999999999999999999999", "1", Q, kIds,
         "Index 99999999999999999999999 is out of range", true},
        // Below 2^31 but past the call's growth budget.
        {"ids.2147483647", "1", Q, kIds, "Index 2147483647 is out of range", true},
        {"ids.4096", "1", Q, kIds, "Index 4096 is out of range", true},
        {"point.a.4096", "1", Q, kPoint, "Index 4096 is out of range", true},
        // Decoder failures.
        {"point", "{bad", Q, kPoint,
         "Couldn't deserialize JSON value for parameter 'point' of 'GetThing': Error: Missing a "
         "name for object member. at offset 1.",
         true},
        {"ids", "\x91\xc1", Q, kIds,
         "Couldn't deserialize MessagePack value for parameter 'ids' of 'GetThing': Invalid "
         "MessagePack data at position 2.",
         true},
        {"ids", "---\n[1", Q, kIds,
         "Couldn't deserialize YAML value for parameter 'ids' of 'GetThing': YAML parser error: "
         "did not find expected ',' or ']'. At line: 2 col: 0",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + std::string(c.text));
        // A new Fixture for each row, because a recorded failure or spent growth would otherwise
        // affect the rows that follow.
        Fixture f;
        bool bound = f.bind(c.name, c.text, c.location);
        EXPECT_EQ(bound, !c.fails);
        // The return value and the state of the context must agree, so a caller may rely on
        // either.
        EXPECT_EQ(f.context.failed(), c.fails);
        if (c.fails) {
            EXPECT_EQ(f.context.message(), c.expected);
        } else {
            EXPECT_EQ(f.json(c.argument), c.expected);
        }
    }
}

// A content type that is given settles the format, and the container flag then plays no part.
// Without one, the text is examined if the flag is set and kept as a string if it is clear.
TEST(DecodeTextValue, ContentTypeDecidesBeforeSniffing) {
    struct Case {
        std::string_view contentType;
        bool container;
        std::string_view text;
        std::string_view expected;  // JSON of the target
    };
    // Type names match in any case. With no type and the flag set, "\x05" stays text: it is a
    // complete MessagePack integer, but not a container, so examining the text does not select
    // that decoder. In the indented YAML row the marker is found behind the spaces, yet the
    // decoder reads the text from its start, where an indented "---" is ordinary content, and the
    // two lines fold into one string.
    const Case cases[] = {
        {"application/octet-stream", true, "[1]", "\"WzFd\""},  // a blob, written as Base64
        {"APPLICATION/X-MSGPACK", false, "\x05", "5"},
        {"application/x-msgpack-ext", false, "\xc3", "true"},
        {"application/json", false, "17", "17"},
        {"text/x-yaml", false, "a: 1", "{\"a\":1}"},
        {"text/plain", true, R"({"a":1})", R"("{\"a\":1}")"},  // given a type, no sniffing
        {"", false, "[1]", "\"[1]\""},
        {"", true, "\x05", "\"\\u0005\""},
        // The whole text is read, so an indented marker is plain YAML text.
        {"", true, "  ---\n- 1", R"("--- - 1")"},
        {"", true, "---\n- 1", "[1]"},
        {"", true, "\t[1]", "\"\\t[1]\""},  // only spaces are skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contentType) + " " + std::string(c.text));
        CallContext context;
        BindingProperty target;
        // Starts with a value so that a decoder which reports success without writing its result
        // is caught.
        target.setString("before");
        EXPECT_TRUE(decodeTextValue(context, target, c.text, c.contentType, c.container, "a", "F"));
        EXPECT_EQ(writeJson(target), c.expected);
    }
    // A failed decode leaves the target as it was.
    CallContext context;
    BindingProperty target;
    target.setString("before");
    EXPECT_FALSE(decodeTextValue(context, target, "{", "application/json", false, "a", "F"));
    EXPECT_EQ(context.message(),
              "Couldn't deserialize JSON value for parameter 'a' of 'F': Error: Missing a name for "
              "object member. at offset 1.");
    // Decoding must not write into the target until it has succeeded; otherwise a half-read value
    // would replace the earlier one.
    EXPECT_EQ(target.asString(), "before");
}

TEST(SourceBinding, IndexPathBudgetCoversTheWholeCall) {
    Fixture f;
    // Index 4095 in an empty list creates 4096 elements, which uses the whole budget in one step.
    ASSERT_TRUE(f.bind("ids.4095", "x"));
    EXPECT_EQ(f.values[kIds].size(), 4096u);
    ASSERT_TRUE(f.bind("ids.10", "y"));  // an existing element costs nothing
    // The budget is spent: no argument may grow further in this call.
    EXPECT_FALSE(f.bind("point.0", "x"));
    EXPECT_EQ(f.context.message(), "Index 0 is out of range");

    // Nested indices pay for every level, so a short name cannot multiply into gigabytes.
    Fixture n;
    // The outer list grows to 2048 elements and the inner one by another 2048, together exactly
    // 4096. The next call finds the outer element in place, but needs one more inner element and
    // fails.
    ASSERT_TRUE(n.bind("point.2047.2047", "x"));
    EXPECT_FALSE(n.bind("point.2047.2048", "x"));
    EXPECT_EQ(n.context.message(), "Index 2048 is out of range");

    // A collection made long by a decoded value may be addressed anywhere; growing it past
    // its end is paid for.
    std::string big = "[0";
    // Builds a JSON list of 5000 zeros, longer than the budget. Elements that come from a decoded
    // value are not charged.
    for (int i = 1; i < 5000; ++i) {
        big += ",0";
    }
    big += "]";
    Fixture g;
    ASSERT_TRUE(g.bind("ids", big));
    // The element exists already, so replacing it costs nothing, although its index is above 4096.
    ASSERT_TRUE(g.bind("ids.4999", "last"));
    EXPECT_EQ(g.values[kIds].element(4999).asString(), "last");
    // Grows the list from 5000 to 5001 elements and pays for one, which leaves 4095.
    ASSERT_TRUE(g.bind("ids.5000", "next"));
    // Index 9096 needs 9097 elements, 4096 more than the 5001 present and one more than the budget
    // still holds.
    EXPECT_FALSE(g.bind("ids.9096", "x"));
    EXPECT_EQ(g.context.message(), "Index 9096 is out of range");
    // A refused index leaves the list at its earlier length; the cost is checked before the list
    // grows.
    EXPECT_EQ(g.values[kIds].size(), 5001u);
}

TEST(SourceBinding, LaterValuesBuildOnEarlierOnes) {
    Fixture f;
    ASSERT_TRUE(f.bind("ids", "[1]"));
    // Adds to the list decoded just before. The decoded 1 remains a number while the indexed 2 is
    // stored as text, hence the mixed list below.
    ASSERT_TRUE(f.bind("ids.1", "2"));
    EXPECT_EQ(f.json(kIds), "[1,\"2\"]");
    ASSERT_TRUE(f.bind("point.x", "1"));
    ASSERT_TRUE(f.bind("point.y", "2"));
    EXPECT_EQ(f.json(kPoint), "{\"x\":\"1\",\"y\":\"2\"}");
    // An empty value makes a fresh container.
    ASSERT_TRUE(f.bind("point", ""));
    EXPECT_EQ(f.json(kPoint), "{}");
}

TEST(SourceBinding, DeepIndexPathStopsAtTheNestingLimit) {
    // Builds a path with exactly kMaxNestingDepth field parts, which must still bind. One more
    // part must fail with the shared nesting message.
    std::string name = "point";
    for (std::size_t i = 0; i < kMaxNestingDepth; ++i) {
        name += ".a";
    }
    Fixture f;
    EXPECT_TRUE(f.bind(name, "leaf"));
    name += ".a";
    // Uses its own Fixture, so the refusal comes from the longer path alone and not from the leaf
    // stored by the first bind.
    Fixture g;
    EXPECT_FALSE(g.bind(name, "leaf"));
    EXPECT_EQ(g.context.message(), nestingDepthMessage());
}

TEST(SourceBinding, OrderHeadersPathQueryAndFirstFailureWins) {
    Fixture f;
    std::vector<BoundText> headers{{"name", "from-header"}};
    // The name "name" comes from all three sources with different values, so the value that
    // remains shows which source was bound last.
    TextMap captures{{"id", "5"}, {"name", "from-path"}};
    TextMap query{{"name", "from-query"}, {"flag", ""}};
    bindSources(f.context, f.route(), f.values, headers, captures, query);
    ASSERT_FALSE(f.context.failed()) << f.context.message();
    // Headers are bound first, then path captures, then the query. Each replaces what came before,
    // so the query value is left.
    EXPECT_EQ(f.json(kName), "\"from-query\"");
    EXPECT_EQ(f.json(kId), "\"5\"");
    EXPECT_EQ(f.json(kFlag), "true");

    // Query values bind in name order; the first unknown name ends binding.
    Fixture g;
    // The map is sorted, so "aaa" is reached before "name" and "zzz" whatever order they are
    // written in. Its failure ends binding and "name" stays empty.
    bindSources(g.context, g.route(), g.values, {}, {},
                TextMap{{"zzz", "1"}, {"aaa", "2"}, {"name", "x"}});
    EXPECT_EQ(g.context.message(), "Unknown argument 'aaa' for 'GetThing'.");
    EXPECT_TRUE(g.values[kName].isEmpty());

    // A path capture for a query-only argument.
    Fixture h;
    // Captures are held to the declared location as well: "obj" accepts query values, so a path
    // capture of that name is refused.
    bindSources(h.context, h.route(), h.values, {}, TextMap{{"obj", "1"}}, {});
    EXPECT_EQ(h.context.message(),
              "Argument 'obj' for 'GetThing' was specified in an invalid location.");

    // Nothing happens on a call that already failed.
    Fixture k;
    // With a failure already recorded, the call must neither bind values nor replace the first
    // message.
    k.context.fail("earlier");
    bindSources(k.context, k.route(), k.values, {}, {}, TextMap{{"name", "x"}});
    EXPECT_EQ(k.context.message(), "earlier");
    EXPECT_TRUE(k.values[kName].isEmpty());
}

// ---------------------------------------------------------------------------
// Value entries

QeHostValueEntry entry(const char* name, uint32_t type, uint64_t number) {
    // The zeroed entry leaves unused members at 0. Passing a null name makes the entry positional.
    QeHostValueEntry e{};
    e.name = name;
    setHostObjectNumber(e.value, type, number);
    return e;
}

TEST(ValueEntries, NamedPositionalAndUnknown) {
    // Positional entries skip one argument per path capture.
    Fixture f;
    // The first entry has no name and stands at position 0; with one capture it goes to argument
    // 1, "ids". The second is matched by its name, so its position does not matter.
    const QeHostValueEntry entries[] = {entry(nullptr, QE_HOST_SIGNED, 4),
                                        entry("name", QE_HOST_BOOL, 1)};
    bindValueEntries(f.context, f.route(), f.values, entries, 2, 1);
    ASSERT_FALSE(f.context.failed()) << f.context.message();
    // The value is stored as it came, a number in a Vector argument and, below, a bool in a String
    // argument. Binding does not check it against the declared type.
    EXPECT_EQ(f.json(kIds), "4");
    EXPECT_EQ(f.json(kName), "true");

    struct Case {
        std::vector<QeHostValueEntry> entries;
        std::size_t captures;
        std::string_view message;
    };
    // Entry names are matched whole and in exact case, so "ids.0" is not read as an index path. In
    // the row with nine captures the first entry lands on argument 9, the last one, and the second
    // on 10, which does not exist. For an entry of unknown type the message uses the name of the
    // argument, even when the entry has none.
    const Case cases[] = {
        {{entry("ids.0", QE_HOST_SIGNED, 1)}, 0, "Unknown argument 'ids.0' for 'GetThing'."},
        {{entry("IDS", QE_HOST_SIGNED, 1)}, 0, "Unknown argument 'IDS' for 'GetThing'."},
        {{entry(nullptr, QE_HOST_SIGNED, 1), entry(nullptr, QE_HOST_SIGNED, 1)},
         9,
         "Unknown argument '10' for 'GetThing'."},
        {{entry(nullptr, 99, 0)},
         0,
         "Couldn't assign value to 'id' of type object because the input is of an incompatible "
         "type ''."},
        {{entry("point", 99, 0)},
         0,
         "Couldn't assign value to 'point' of type object because the input is of an "
         "incompatible type ''."},
        // The first failure ends the walk.
        {{entry("nope", QE_HOST_SIGNED, 1), entry("other", QE_HOST_SIGNED, 1)},
         0,
         "Unknown argument 'nope' for 'GetThing'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message));
        Fixture g;
        bindValueEntries(g.context, g.route(), g.values, c.entries.data(),
                         static_cast<uint32_t>(c.entries.size()), c.captures);
        EXPECT_EQ(g.context.message(), c.message);
    }

    // Runs the entries that bound successfully above against a context that has already failed;
    // the old message must stay and no value may be stored.
    Fixture k;
    k.context.fail("earlier");
    bindValueEntries(k.context, k.route(), k.values, entries, 2, 1);
    EXPECT_EQ(k.context.message(), "earlier");
    EXPECT_TRUE(k.values[kName].isEmpty());
}

TEST(ValueEntries, RouteWithCaptureSendsPositionZeroToTheNextArgument) {
    FunctionRecord function;
    function.name = "GetXById";
    function.arguments.resize(2);
    function.arguments[0].name = "id";
    function.arguments[1].name = "n";
    // The path capture fills argument 0, so with one capture the first positional entry belongs to
    // argument 1.
    std::vector<ArgumentLocation> locations{ArgumentLocation::Path, ArgumentLocation::Any};
    RouteArguments route{function, locations};
    const QeHostValueEntry entries[] = {entry(nullptr, QE_HOST_SIGNED, 3),
                                        entry(nullptr, QE_HOST_SIGNED, 4)};
    CallContext context;
    std::vector<BindingProperty> values = initialArgumentValues(function);
    bindValueEntries(context, route, values, entries, 1, 1);
    EXPECT_FALSE(context.failed());
    EXPECT_EQ(values[1].asSigned(), 3);
    // The second entry is now at position 1 and maps to argument 2, past the end of the two
    // arguments. The message gives that computed number because there is no name to show.
    bindValueEntries(context, route, values, entries, 2, 1);
    EXPECT_EQ(context.message(), "Unknown argument '2' for 'GetXById'.");
}

// ---------------------------------------------------------------------------
// Body

TEST(Body, ContentTypes) {
    // The body is a std::string and not a C string because some rows contain a NUL in the middle.
    struct Case {
        const char* contentType;
        std::string body;
        uint32_t length;  // the length field; UINT32_MAX means body.size()
        std::string_view expected;
        bool fails;
    };
    // Stands for "the whole body" and is replaced by the real size before the call. Rows with a
    // smaller number check that bytes behind the given length are left alone.
    const uint32_t kAll = UINT32_MAX;
    // Parameters after ";" are ignored, case does not matter, and a "+json" suffix counts as JSON.
    // Unlike decodeTextValue, the body step refuses "text/x-yaml". MessagePack has to fill the
    // given length exactly: in 92 01 02 03 04 the list ends after three bytes, so length 5 reports
    // extra data and length 3 succeeds. An empty JSON body is accepted and leaves the argument
    // empty.
    const Case cases[] = {
        {"application/json", "{\"a\":1}", kAll, "{\"a\":1}", false},
        {"application/json; charset=utf-8", "[1]", kAll, "[1]", false},
        {"Application/JSON", "[2]", kAll, "[2]", false},
        {"application/vnd.api+json", "{\"b\":2}", kAll, "{\"b\":2}", false},
        {"APPLICATION/X-YAML", "a: 1", kAll, "{\"a\":1}", false},
        {"application/x-yaml", "- x", kAll, "[\"x\"]", false},
        {"application/x-msgpack", "\x92\x01\x02", kAll, "[1,2]", false},
        {"application/x-msgpack-ext", "\x91\x05", kAll, "[5]", false},
        // JSON and YAML end at the first NUL, and never read past the length.
        {"application/json", std::string("[1]\0xyz", 7), kAll, "[1]", false},
        {"application/json", "[1]garbage", 3, "[1]", false},
        {"application/x-yaml", std::string("a: 1\0: :", 8), kAll, "{\"a\":1}", false},
        {"application/json", "", kAll, "", false},
        {"application/x-msgpack", "\x92\x01\x02\x03\x04", kAll,
         "Extra MessgePack data found in body", true},
        {"application/x-msgpack", "\x92\x01\x02\x03\x04", 3, "[1,2]", false},
        {"application/x-msgpack", "\x91\xc1", kAll, "Invalid MessagePack data at position 2.",
         true},
        {"application/json", "{bad", kAll, "Error: Missing a name for object member. at offset 1.",
         true},
        {"text/plain", "x", kAll, "Unsupported body content type", true},
        {"text/x-yaml", "a: 1", kAll, "Unsupported body content type", true},
        {"", "x", kAll, "Unsupported body content type", true},
        {nullptr, "x", kAll, "Unsupported body content type", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contentType ? c.contentType : "(null)") + " " + c.body);
        // A new Fixture keeps the failure of one row from being seen by the next.
        Fixture f;
        uint32_t length = c.length == kAll ? static_cast<uint32_t>(c.body.size()) : c.length;
        bindBody(f.context, f.route(), f.values, c.contentType,
                 reinterpret_cast<const uint8_t*>(c.body.data()), length);
        EXPECT_EQ(f.context.failed(), c.fails);
        if (c.fails) {
            EXPECT_EQ(f.context.message(), c.expected);
        } else {
            EXPECT_EQ(f.json(kBody), c.expected);
        }
    }
}

// Unlike the other binding steps, the body is still processed after a failure. A body that binds
// leaves the earlier message in place, while one that fails puts its own message over it.
TEST(Body, ReplacesEarlierFailureOnlyWhenItFails) {
    const uint8_t good[] = {'[', '1', ']'};
    Fixture f;
    f.context.fail("earlier");
    bindBody(f.context, f.route(), f.values, "application/json", good, 3);
    EXPECT_EQ(f.context.message(), "earlier");

    Fixture g;
    g.context.fail("earlier");
    bindBody(g.context, g.route(), g.values, "text/plain", good, 3);
    EXPECT_EQ(g.context.message(), "Unsupported body content type");
}

TEST(Body, IgnoredWithoutBodyArgumentOrBody) {
    FunctionRecord function;
    function.name = "F";
    function.arguments.resize(1);
    function.arguments[0].name = "a";
    // No argument has the Body location, so the body is skipped before its content type is looked
    // at; "text/plain" would otherwise fail.
    std::vector<ArgumentLocation> locations{ArgumentLocation::Any};
    CallContext context;
    std::vector<BindingProperty> values(1);
    const uint8_t body[] = {'x'};
    bindBody(context, {function, locations}, values, "text/plain", body, 1);
    EXPECT_FALSE(context.failed());

    Fixture f;
    // A null body pointer means there is no body, even with a length of 5 and an unsupported type.
    bindBody(f.context, f.route(), f.values, "text/plain", nullptr, 5);
    EXPECT_FALSE(f.context.failed());
}

TEST(Body, OnlyTheFirstBodyArgumentReceivesIt) {
    FunctionRecord function;
    function.name = "F";
    function.arguments.resize(2);
    function.arguments[0].name = "a";
    function.arguments[1].name = "b";
    // Two arguments claim the body. The search ends at the first, and the second keeps its
    // starting value.
    std::vector<ArgumentLocation> locations{ArgumentLocation::Body, ArgumentLocation::Body};
    CallContext context;
    std::vector<BindingProperty> values(2);
    const uint8_t body[] = {'7'};
    bindBody(context, {function, locations}, values, "application/json", body, 1);
    EXPECT_EQ(values[0].asUnsigned(), 7u);
    EXPECT_TRUE(values[1].isEmpty());
}

// ---------------------------------------------------------------------------
// All steps of one request

TEST(BindArguments, WholeRequest) {
    Fixture f;
    const QeHostHeaderEntry headers[] = {{"hdr", "h"}};
    const char* values[] = {"point"};
    // Names "point" and holds the bool true, written by hand in the type and a members. The entry
    // replaces what is stored for the argument without regard to its declared Struct type.
    QeHostValueEntry entries[1] = {};
    entries[0].name = values[0];
    entries[0].value.type = QE_HOST_BOOL;
    entries[0].value.a = 1;
    const char body[] = "{\"from\":\"body\"}";
    QeHostRequest request{};
    request.method = QE_METHOD_GET;
    // "flag" has no value and becomes true, the two ids build a list, and the escaped text for
    // "obj" decodes to {"k":1}.
    request.path = "/thing/5?ids.0=1&ids.1=2&flag&obj=%7B%22k%22%3A1%7D";
    request.headers = headers;
    request.headerCount = 1;
    request.values = entries;
    request.valueCount = 1;
    request.contentType = "application/json";
    request.body = reinterpret_cast<const uint8_t*>(body);
    // Leaves out the terminating NUL that the array of the literal includes.
    request.bodyLength = sizeof(body) - 1;
    // Captures are handed in by the caller; the "5" in the path text is not what fills "id".
    TextMap captures{{"id", "5"}};
    std::vector<BindingProperty> bound = bindArguments(f.context, f.route(), request, captures);
    ASSERT_FALSE(f.context.failed()) << f.context.message();
    ASSERT_EQ(bound.size(), f.function.arguments.size());
    // Still text although "id" is declared Int32; binding stores what the source supplied and does
    // not convert it to the declared type.
    EXPECT_EQ(writeJson(bound[kId]), "\"5\"");
    EXPECT_EQ(writeJson(bound[kIds]), "[\"1\",\"2\"]");
    EXPECT_EQ(writeJson(bound[kFlag]), "true");
    EXPECT_EQ(writeJson(bound[kObj]), "{\"k\":1}");
    EXPECT_EQ(writeJson(bound[kHdr]), "\"h\"");
    EXPECT_EQ(writeJson(bound[kPoint]), "true");
    EXPECT_EQ(writeJson(bound[kBody]), "{\"from\":\"body\"}");
    // No source mentioned the optional bool, so it is still empty and is written as an empty text.
    EXPECT_EQ(writeJson(bound[kOpt]), "");

    // A trailing "&" names the empty argument; a value entry after it is not read.
    Fixture g;
    request.path = "/thing/5?flag&";
    // The request still carries its valid body. Binding that body does not clear the failure from
    // the query, so the message about the empty name is the one left.
    bound = bindArguments(g.context, g.route(), request, captures);
    EXPECT_EQ(g.context.message(), "Unknown argument '' for 'GetThing'.");
    EXPECT_TRUE(bound[kPoint].isEmpty());
}

TEST(BindArguments, BodyWinsOverNamedEntryForTheSameArgument) {
    Fixture f;
    // Offers 1 for the argument that also receives the request body, so the final value shows
    // which step runs later.
    QeHostValueEntry entries[1] = {entry("body", QE_HOST_SIGNED, 1)};
    const char body[] = "[9]";
    QeHostRequest request{};
    request.path = "/thing/1";
    request.values = entries;
    request.valueCount = 1;
    request.contentType = "application/json";
    request.body = reinterpret_cast<const uint8_t*>(body);
    request.bodyLength = 3;
    std::vector<BindingProperty> bound = bindArguments(f.context, f.route(), request, {});
    EXPECT_FALSE(f.context.failed());
    // The body is bound after the value entries and replaces the 1.
    EXPECT_EQ(writeJson(bound[kBody]), "[9]");
}

// ---------------------------------------------------------------------------
// Response

// Reads a field of a packed record as a value: gtest would bind a reference to it, which a
// packed field cannot give.
template <class T>
T packed(T field) {
    return field;
}

// A stream that counts how often it is closed.
struct FakeStream {
    int closes = 0;
    // Reports success with no bytes and nothing to follow, so the stream is at its end on the
    // first read.
    static uint8_t QE_CALL read(void*, void*, uint32_t* length, uint8_t* more) {
        *length = 0;
        *more = 0;
        return 1;
    }
    static void QE_CALL close(void* object) { ++static_cast<FakeStream*>(object)->closes; }
    // Hands out its own address as the stream object, and close() counts through that pointer. A
    // FakeStream therefore has to outlive the context or response holding the stream; the tests
    // declare it before the context for that reason.
    BodyStream stream(uint32_t size = 10) {
        return BodyStream{this, &FakeStream::read, &FakeStream::close, size};
    }
};

// Used both to register the type and to tag the value, which is how writeResponse can find the
// enumerator's name for a stored number.
constexpr TypeIdentity kColorIdentity{0x00C0FFEE, "#00C0FFEE", "Color"};

TEST(Response, SuccessCopiesEverythingAndReleaseFreesIt) {
    TypeRegistry registry;
    registry.beginType("Color", 4, kColorIdentity, true).addEnumerator("Red", 1);
    FakeStream stream;
    CallContext context;
    BindingProperty& value = context.result().value();
    value.field("color").setEnum(1, kColorIdentity);
    // Writing element 1 of an empty list also creates element 0 in front of it.
    value.field("list").element(1).setString("x");
    context.setFlag(1);
    context.setCode(2);
    context.setStatus(201);
    context.setText("done");
    context.addHeader("X-One", "1");
    context.addHeader("X-Two", "");
    context.setBodyStream(stream.stream(42));

    QeHostResponse response{};
    writeResponse(response, context, &registry);
    EXPECT_EQ(packed(response.result.failed), 0);
    EXPECT_EQ(packed(response.result.error), nullptr);
    ASSERT_EQ(packed(response.result.value.type), QE_HOST_MAP);
    // For a map, b is the number of entries and a holds the address of the entry array as an
    // integer, so it has to be cast back before use.
    ASSERT_EQ(packed(response.result.value.b), 2u);
    const auto* fields = reinterpret_cast<const QeHostMapEntry*>(response.result.value.a);
    EXPECT_STREQ(fields[0].key, "color");
    // The enum leaves as text and not as the number 1: the registry supplied "Red", copied into a
    // string that the response owns.
    ASSERT_EQ(packed(fields[0].value.type), QE_HOST_STRING_OWNED);
    EXPECT_STREQ(reinterpret_cast<const char*>(fields[0].value.a), "Red");
    EXPECT_EQ(packed(response.flag), 1);
    EXPECT_EQ(packed(response.code), 2u);
    EXPECT_EQ(packed(response.status), 201u);
    EXPECT_STREQ(response.text, "done");
    ASSERT_EQ(packed(response.headerCount), 2u);
    EXPECT_STREQ(response.headers[0].name, "X-One");
    EXPECT_STREQ(response.headers[0].value, "1");
    EXPECT_STREQ(response.headers[1].name, "X-Two");
    EXPECT_STREQ(response.headers[1].value, "");
    EXPECT_EQ(packed(response.stream), &stream);
    EXPECT_EQ(packed(response.read), &FakeStream::read);
    EXPECT_EQ(packed(response.close), &FakeStream::close);
    EXPECT_EQ(packed(response.streamSize), 42u);
    EXPECT_EQ(packed(response.reserved), 0u);
    EXPECT_EQ(packed(response.release), &releaseResponse);
    // writeResponse moves the stream out of the context. If the context kept it, its destructor
    // would close a stream that the host is still to read.
    EXPECT_FALSE(context.hasBodyStream());

    response.release(&response);
    // Release zeroes the whole record, stream and release pointer included. Comparing raw bytes
    // works because a packed record has no padding.
    QeHostResponse zero{};
    EXPECT_EQ(std::memcmp(&response, &zero, sizeof(response)), 0);
    // The stream went to the response: neither the context nor the release closed it.
    EXPECT_EQ(stream.closes, 0);
    // After the handover, closing is the job of whoever received the response, a part the test
    // takes here.
    FakeStream::close(&stream);
}

TEST(Response, FailureCarriesMessageAndNoValue) {
    FakeStream stream;
    CallContext context;
    // A result that was stored before the failure must not reach the host; the value type is
    // expected to be QE_HOST_NONE.
    context.result().value().setString("partial");
    context.setBodyStream(stream.stream());
    context.fail("Unknown argument '' for 'F'.");
    EXPECT_EQ(stream.closes, 1);  // failing the call destroys the stream
    context.setCode(7);

    QeHostResponse response{};
    // The registry may be null here, as a failed call passes on no value whose enumerators would
    // need names.
    writeResponse(response, context, nullptr);
    EXPECT_EQ(packed(response.result.failed), 1);
    EXPECT_STREQ(response.result.error, "Unknown argument '' for 'F'.");
    EXPECT_EQ(packed(response.result.value.type), QE_HOST_NONE);
    EXPECT_EQ(packed(response.code), 0u);  // only 1 to 3 are passed on
    EXPECT_EQ(packed(response.status), 0u);
    // Compares addresses: without a text, the response points at one shared empty string and not
    // at a copy of its own.
    EXPECT_EQ(packed(response.text), emptyResponseText());
    EXPECT_EQ(packed(response.headers), nullptr);
    EXPECT_EQ(packed(response.headerCount), 0u);
    EXPECT_EQ(packed(response.read), nullptr);
    EXPECT_EQ(packed(response.stream), nullptr);
    releaseResponse(&response);
    // Release sets the pointers it has dealt with to null, and that is what makes a second release
    // do nothing.
    EXPECT_EQ(packed(response.result.error), nullptr);
    EXPECT_EQ(packed(response.text), nullptr);
    EXPECT_STREQ(emptyResponseText(), "");  // the shared text survived the release
    releaseResponse(&response);             // releasing twice is harmless
    releaseResponse(nullptr);
}

TEST(CallContextStream, ClosedExactlyOnceWhenNeverHandedOver) {
    FakeStream first;
    FakeStream second;
    {
        // The inner scope destroys the context before the final counts are read, so a close made
        // by its destructor is included.
        CallContext context;
        context.setBodyStream(first.stream());
        // Closing on every replacement would leave the context holding a stream that is already
        // closed, so the same stream object has to be recognised.
        context.setBodyStream(first.stream());  // the same stream again is not closed
        EXPECT_EQ(first.closes, 0);
        context.setBodyStream(second.stream());
        EXPECT_EQ(first.closes, 1);
    }
    // The second stream was still held when the context ended, so the destructor closed it. The
    // first, closed on replacement, must not be closed again.
    EXPECT_EQ(second.closes, 1);
    EXPECT_EQ(first.closes, 1);
}

}  // namespace
}  // namespace Tarvik
