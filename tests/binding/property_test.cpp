#include "binding/property.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "binding/property_store.h"

namespace Tarvik {
namespace {

// An enum value keeps the address of its TypeIdentity, so these constants sit at namespace scope,
// where they outlive every tree that refers to them.
constexpr TypeIdentity kColour{0x00C0FFEE};
constexpr TypeIdentity kShape{0x00005A9E};

// Writes each visitor call as one short line, so a walk reads as a list.
class RecordingVisitor : public PropertyVisitor {
public:
    std::vector<std::string> calls;

    bool visitNull() override { return add("null"); }
    bool visitBool(bool b) override { return add(b ? "bool true" : "bool false"); }
    bool visitSigned(int64_t n) override { return add("signed ", std::to_string(n)); }
    bool visitUnsigned(uint64_t n) override { return add("unsigned ", std::to_string(n)); }
    bool visitFloat(double d) override { return add("float ", std::to_string(d)); }
    bool visitString(const InternedString& s) override { return add("string ", s.text()); }
    bool visitBlob(const std::vector<uint8_t>& b) override {
        return add("blob ", std::to_string(b.size()));
    }
    bool visitEnum(const EnumValue& e) override {
        // The type's id is written in decimal, so kShape (0x5A9E) shows up as #23198 in the
        // expected lists.
        return add("enum ", std::to_string(e.number) + " #" + std::to_string(e.type->id));
    }
    bool startCollection(std::size_t n) override { return add("[", std::to_string(n)); }
    // Opening and closing lines mirror each other, "<0" and "0>", so a list shows whether the
    // calls are properly nested.
    bool beginElement(std::size_t i) override { return add("<", std::to_string(i)); }
    bool endElement(std::size_t i) override { return add(std::to_string(i) + ">"); }
    bool endCollection() override { return add("]"); }
    bool startStructure(std::size_t n) override { return add("{", std::to_string(n)); }
    bool key(const InternedString& s) override { return add("key ", s.text()); }
    bool endField(const InternedString& s) override { return add("end ", s.text()); }
    bool endStructure() override { return add("}"); }

private:
    // The overrides all answer with this true, under which a walk runs to its end. Both parts are
    // copied into the line before the call returns, so detail may view a temporary from
    // std::to_string.
    bool add(std::string_view what, std::string_view detail = {}) {
        std::string line(what);
        line += detail;
        calls.push_back(std::move(line));
        return true;
    }
};

// Prefix and number, built without the operator+ overloads that GCC 12's
// -O3 restrict warning trips on.
std::string numbered(std::string_view prefix, long long number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// Keeps the order in which fields() yields them, which is what the ordering tests compare. The
// names are copied, so the list stays good after the value changes.
std::vector<std::string> keysOf(const BindingProperty& value) {
    std::vector<std::string> keys;
    for (auto [name, field] : value.fields()) {
        keys.emplace_back(name.text());
    }
    return keys;
}

TEST(PropertyKinds, NamesByCode) {
    const char* expected[] = {"empty", "bool", "signed",     "unsigned",  "float", "string",
                              "blob",  "enum", "collection", "structure", "",      ""};
    for (uint32_t code = 0; code < std::size(expected); ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(propertyKindName(code), expected[code]);
    }
    EXPECT_EQ(propertyKindName(255u), "");
}

TEST(PropertyKinds, NestingDepthMessage) {
    // The reader gets the text with the limit filled in, while the constant still holds its %1
    // placeholder.
    EXPECT_EQ(nestingDepthMessage(), "Nesting depth exceeds the limit of 256.");
    EXPECT_STREQ(kNestingDepthMessage, "Nesting depth exceeds the limit of %1.");
}

TEST(PropertyScalars, NewRootAndScalarsNeedNoStore) {
    BindingProperty root;
    EXPECT_TRUE(root.isEmpty());
    EXPECT_EQ(root.size(), 0u);
    EXPECT_TRUE(root.isOwner());
    EXPECT_EQ(root.store(), nullptr);

    // Each setter replaces the kind before it. The payloads fit in the value itself, and the empty
    // text uses the shared sentinel record, so no store is created by the whole sequence.
    root.setBool(true);
    root.setSigned(-5);
    root.setUnsigned(5);
    root.setFloat(1.5);
    root.setString("");
    EXPECT_EQ(root.store(), nullptr);
    EXPECT_EQ(root.kind(), PropertyKind::String);
    EXPECT_EQ(root.size(), 0u);
    EXPECT_TRUE(root.asInternedString()->isSentinel());
}

// Each accessor yields the payload only for its own kind; other kinds give the
// default, with no conversion between kinds.
TEST(PropertyScalars, AccessorsAnswerOnlyTheirOwnKind) {
    const uint8_t bytes[] = {1, 2, 3};
    struct Case {
        const char* label;
        void (*set)(BindingProperty&);
        PropertyKind kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"bool", [](BindingProperty& v) { v.setBool(true); }, PropertyKind::Bool, 1},
        {"signed", [](BindingProperty& v) { v.setSigned(-7); }, PropertyKind::Signed, 1},
        {"unsigned", [](BindingProperty& v) { v.setUnsigned(7); }, PropertyKind::Unsigned, 1},
        {"float", [](BindingProperty& v) { v.setFloat(2.5); }, PropertyKind::Float, 1},
        {"string", [](BindingProperty& v) { v.setString("7"); }, PropertyKind::String, 1},
        {"blob",
         [](BindingProperty& v) {
             v.setBlob(std::vector<uint8_t>{1, 2, 3});
         },
         PropertyKind::Blob, 3},
        {"enum", [](BindingProperty& v) { v.setEnum(7, kColour); }, PropertyKind::Enum, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BindingProperty v;
        c.set(v);
        EXPECT_EQ(v.kind(), c.kind);
        // For a string or blob this is the length in bytes ("7" gives 1, the blob 3); the other
        // scalar kinds here count as 1.
        EXPECT_EQ(v.size(), c.size);
        EXPECT_EQ(v.asBool(false), c.kind == PropertyKind::Bool);
        EXPECT_EQ(v.asSigned(99), c.kind == PropertyKind::Signed ? -7 : 99);
        EXPECT_EQ(v.asUnsigned(99), c.kind == PropertyKind::Unsigned ? 7u : 99u);
        EXPECT_EQ(v.asFloat(9.0), c.kind == PropertyKind::Float ? 2.5 : 9.0);
        EXPECT_EQ(v.asString("none"), c.kind == PropertyKind::String ? "7" : "none");
        EXPECT_EQ(v.asEnum(EnumValue{-1, &kShape}).number, c.kind == PropertyKind::Enum ? 7 : -1);
        // It is 3 in every row: the blob case holds three bytes and the other kinds hand back the
        // three-byte default.
        EXPECT_EQ(v.asBlob(bytes).size(), 3u);
        EXPECT_EQ(v.blob() != nullptr, c.kind == PropertyKind::Blob);
    }
}

TEST(PropertyScalars, ExtremesSurviveTheirPayload) {
    BindingProperty v;
    v.setSigned(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(v.asSigned(), std::numeric_limits<int64_t>::min());
    v.setUnsigned(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(v.asUnsigned(), std::numeric_limits<uint64_t>::max());
    v.setFloat(-0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that it was kept. The default 1.0 has
    // that bit clear and would fail the check.
    EXPECT_TRUE(std::signbit(v.asFloat(1.0)));
    v.setFloat(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(v.asFloat()));
    v.setEnum(std::numeric_limits<int32_t>::min(), kShape);
    EXPECT_EQ(v.asEnum().number, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(v.asEnum().type, &kShape);
}

TEST(PropertyStrings, TextKeepsEveryByteAndEndsInNul) {
    // The length 4 is given because the text has a NUL inside: 'a', NUL, 'b', 0xFF. Without it the
    // string would end after "a".
    const std::string text("a\0b\xff", 4);
    BindingProperty v;
    v.setString(text);
    EXPECT_EQ(v.asString(), text);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v.asInternedString()->c_str()[4], '\0');
    EXPECT_EQ(v.asInternedString()->hash(), fnv1aHash(text));
    // The cast picks the pointer overload. A null pointer gives an empty string, not an empty
    // value: the kind is still String.
    v.setString(static_cast<const char*>(nullptr));
    EXPECT_EQ(v.kind(), PropertyKind::String);
    EXPECT_EQ(v.size(), 0u);
}

TEST(PropertyStrings, FnvHashVectors) {
    // Hashing no bytes leaves the FNV-1a 32-bit starting value, which the sentinel for the empty
    // text must report too.
    EXPECT_EQ(fnv1aHash(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1aHash("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1aHash("foobar"), 0xBF9CF968u);
    EXPECT_EQ(InternedString::sentinel().hash(), 0x811C9DC5u);
    EXPECT_EQ(InternedString::sentinel().referenceCount(), 0u);
}

TEST(PropertyStrings, InterningCountsReferencesPerTree) {
    BindingProperty root;
    root.element(0).setString("shared");
    root.element(1).setString("shared");
    PropertyStore* store = root.store();
    ASSERT_NE(store, nullptr);
    // A borrowed pointer: the record lives only as long as something in the tree refers to it, so
    // it must not be read once the second reset below has dropped the last reference.
    const InternedString* record = store->findString("shared");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(root.element(0).asInternedString(), record);
    EXPECT_EQ(root.element(1).asInternedString(), record);
    EXPECT_EQ(record->referenceCount(), 2u);
    EXPECT_EQ(store->stringCount(), 1u);

    root.element(0).reset();
    EXPECT_EQ(record->referenceCount(), 1u);
    EXPECT_EQ(root.element(1).asString(), "shared");
    root.element(1).reset();
    EXPECT_EQ(store->findString("shared"), nullptr);
    EXPECT_EQ(store->stringCount(), 0u);

    // Field names are references too, and the empty text never enters the table.
    root.element(2).field("name").setString("name");
    root.element(3).setString("");
    // The two references are the field's key and its value, which share one record because their
    // texts are equal.
    EXPECT_EQ(store->findString("name")->referenceCount(), 2u);
    EXPECT_EQ(store->stringCount(), 1u);
}

TEST(PropertyStrings, SetStringFromItsOwnText) {
    BindingProperty root;
    root.setString("abcdef");
    // The view passed in points into the very record this call replaces, so the new text has to be
    // taken before the old record is let go.
    root.setString(root.asString().substr(2));
    EXPECT_EQ(root.asString(), "cdef");

    // A long text (general-heap record) copied out of a field into its parent.
    const std::string longText(200, 'x');
    root.field("a").setString(longText);
    // Setting the root drops the structure that holds the source text. Afterwards the key "a" is
    // gone too, which leaves the long text as the only record in the store.
    root.setString(root.findField("a").asString());
    EXPECT_EQ(root.asString(), longText);
    EXPECT_EQ(root.store()->stringCount(), 1u);
}

TEST(PropertyCollections, ElementGrowsWithEmptyElements) {
    BindingProperty v;
    // Asking for index 5 of an empty value turns it into a collection of six, with indices 0 to 4
    // left empty.
    v.element(5).setSigned(5);
    ASSERT_EQ(v.kind(), PropertyKind::Collection);
    ASSERT_EQ(v.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(v.element(i).isEmpty()) << i;
        // Only a root owns its store. Even an element that was never set refers to its root's
        // store without owning it.
        EXPECT_FALSE(v.element(i).isOwner()) << i;
        EXPECT_EQ(v.element(i).store(), v.store()) << i;
    }
    EXPECT_EQ(v.element(5).asSigned(), 5);
    v.append().setBool(true);
    EXPECT_EQ(v.size(), 7u);
    EXPECT_TRUE(v.elements()[6].asBool());

    // Growth keeps every element's payload.
    for (int i = 0; i < 1000; ++i) {
        v.append().setString(numbered("item", i));
    }
    // Seven elements from above plus the thousand appended, so "item999" is at index 1006.
    EXPECT_EQ(v.size(), 1007u);
    EXPECT_EQ(v.element(5).asSigned(), 5);
    EXPECT_EQ(v.element(1006).asString(), "item999");
}

// Counts are 32 bits: an index or a room they cannot hold is refused as an
// allocation failure, and the collection stays as it was (an index of
// SIZE_MAX once wrapped its count to 0 and wrote past the chunk).
TEST(PropertyCollections, RefusesCountsPastTheLimit) {
    BindingProperty v;
    v.append().setSigned(7);
    const std::size_t tooMany[] = {SIZE_MAX, SIZE_MAX - 1, static_cast<std::size_t>(UINT32_MAX)};
    for (std::size_t index : tooMany) {
        EXPECT_THROW(v.element(index), std::bad_alloc) << index;
        EXPECT_EQ(v.size(), 1u) << index;
    }
    if constexpr (sizeof(std::size_t) > 4) {
        const std::size_t past = std::size_t{UINT32_MAX} + 1;
        EXPECT_THROW(v.reserve(past), std::bad_alloc);
        BindingProperty fresh;
        EXPECT_THROW(fresh.makeCollection(past), std::bad_alloc);
    }
    EXPECT_EQ(v.element(0).asSigned(), 7);
}

TEST(PropertyCollections, AppendAndReserveOnOtherKinds) {
    BindingProperty v;
    v.setBool(true);
    // Reserving is only a hint and leaves a bool as it is, whereas append() must have a collection
    // and so discards the bool.
    v.reserve(10);
    EXPECT_EQ(v.kind(), PropertyKind::Bool);
    v.append().setSigned(1);
    EXPECT_EQ(v.kind(), PropertyKind::Collection);
    EXPECT_EQ(v.size(), 1u);
}

TEST(PropertyCollections, ReadOnlyLookupsReturnTheSharedEmpty) {
    BindingProperty text;
    text.setString("abc");
    // The const reference selects the lookups that cannot change the value. The other overloads
    // create what is missing, and would replace the string.
    const BindingProperty& constText = text;
    EXPECT_EQ(&constText.element(0), &BindingProperty::sharedEmpty());
    EXPECT_EQ(&constText.findField("a"), &BindingProperty::sharedEmpty());
    EXPECT_EQ(text.asString(), "abc");

    BindingProperty list;
    list.element(1);
    const BindingProperty& constList = list;
    EXPECT_EQ(&constList.findField("a"), &BindingProperty::sharedEmpty());
    EXPECT_EQ(&constList.element(2), &BindingProperty::sharedEmpty());
    // Element 1 is empty as well, so only the address tells a real element from the shared empty
    // that a miss returns.
    EXPECT_EQ(&constList.element(1), &list.elements()[1]);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(BindingProperty::sharedEmpty().isEmpty());
}

TEST(PropertyStructures, MakeKeepsOnlyItsOwnKind) {
    BindingProperty s;
    s.field("a").setSigned(1);
    // Already a structure, so nothing is lost. The call to makeCollection() below meets another
    // kind and starts again from nothing.
    s.makeStructure();
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.findField("a").asSigned(), 1);
    s.makeCollection();
    EXPECT_EQ(s.kind(), PropertyKind::Collection);
    EXPECT_EQ(s.size(), 0u);

    BindingProperty c;
    c.element(2);
    c.makeCollection();
    EXPECT_EQ(c.size(), 3u);
    c.makeStructure();
    EXPECT_EQ(c.kind(), PropertyKind::Structure);
    EXPECT_EQ(c.size(), 0u);
}

TEST(PropertyStructures, KeysInUnsignedByteOrder) {
    struct Case {
        std::vector<std::string> inserted;
        std::vector<std::string> expected;
    };
    // Names compare as unsigned bytes: 'B' (0x42) comes before 'a' (0x61), and 0xFF comes last,
    // where a signed char would put it first. A shorter name precedes one it begins, "x" and
    // "x\0y" are two keys, and the repeated "x" adds no field.
    const Case cases[] = {
        {{"b", "a", "B"}, {"B", "a", "b"}},
        {{"\xff", "~", "A", "\x01"}, {"\x01", "A", "~", "\xff"}},
        {{"ab", "a", "abc", "aa"}, {"a", "aa", "ab", "abc"}},
        {{"x", std::string("x\0y", 3), "x"}, {"x", std::string("x\0y", 3)}},
        // Long names that agree for 8, 16 or more bytes.
        {{"profile_background_x\xff", "profile_background_xA", "profile_background_",
          "profile_backgroun", "profile_background_x", "0123456789abcdefa", "0123456789abcdefZ"},
         {"0123456789abcdefZ", "0123456789abcdefa", "profile_backgroun", "profile_background_",
          "profile_background_x", "profile_background_xA", "profile_background_x\xff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.front());
        BindingProperty s;
        for (const std::string& name : c.inserted) {
            // Each field holds its own name, so the lookups below show that a value still belongs
            // to its key after later inserts.
            s.field(name).setString(name);
        }
        EXPECT_EQ(keysOf(s), c.expected);
        for (const std::string& name : c.expected) {
            EXPECT_EQ(s.findField(name).asString(), name);
        }
    }
}

// The sort prefix is the first eight bytes, big-endian, zero-padded, for every
// length (short texts are read with overlapping loads).
TEST(PropertyStructures, SortPrefixOfEveryLength) {
    // Written as two literals because a hex escape takes in every hex digit after it: "\xffabcdef"
    // would be read as one oversized escape.
    const std::string text =
        "\x01\x80\xff"
        "abcdefghij";
    // Runs from 0 to 13 bytes. From 8 on the expected value no longer changes, since only the
    // first eight bytes count.
    for (std::size_t size = 0; size <= text.size(); ++size) {
        SCOPED_TRACE(size);
        uint64_t expected = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            // Bytes are shifted in from the left with zeros for those missing: size 2 gives
            // 0x0180000000000000. The cast keeps 0x80 and 0xFF from being sign-extended over the
            // bytes already placed.
            expected = (expected << 8) | (i < size ? static_cast<unsigned char>(text[i]) : 0u);
        }
        EXPECT_EQ(detail::textPrefix(std::string_view(text).substr(0, size)), expected);
    }
}

TEST(PropertyStructures, FieldInsertsOnceAndRemoves) {
    BindingProperty s;
    s.field("k").setSigned(1);
    s.field("k").setSigned(2);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.findField("k").asSigned(), 2);
    // field() inserts on a miss, so merely looking at "new" adds it; hasField() and findField()
    // leave the structure alone.
    EXPECT_TRUE(s.field("new").isEmpty());
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(s.hasField("new"));
    EXPECT_FALSE(s.hasField("old"));

    EXPECT_TRUE(s.removeField("k"));
    EXPECT_FALSE(s.removeField("k"));
    EXPECT_EQ(keysOf(s), std::vector<std::string>{"new"});
    // Removing the field also released its key, the last reference to that text, so the record
    // left the store.
    EXPECT_EQ(s.store()->findString("k"), nullptr);
}

// A second structure built from what placeField told about the first one's
// keys, in the same order, comes out the same; in a large structure too.
TEST(PropertyStructures, InsertFieldWherePlaceFieldPutTheKey) {
    const char* const names[] = {"m", "b", "z", "", "a", "q", "bb"};
    for (const std::size_t room : {std::size_t{0}, std::size_t{300}}) {
        SCOPED_TRACE(room);
        BindingProperty root;
        BindingProperty& first = root.field("first").makeStructure(room);
        BindingProperty& second = root.field("second").makeStructure(room);
        std::vector<BindingProperty::PlacedField> placed;
        for (const char* name : names) {
            placed.push_back(first.placeField(name));
            placed.back().value->setString(name);
        }
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (room == 0) {
                EXPECT_NE(placed[i].place, BindingProperty::PlacedField::kNoPlace);
            }
            second.insertField(placed[i].key, placed[i].place).setString(names[i]);
        }
        EXPECT_EQ(keysOf(second), keysOf(first));
        EXPECT_EQ(second, first);
        EXPECT_EQ(placed[0].key->referenceCount(), 4u);  // two keys, two values

        // A name met again: its field, no place.
        const BindingProperty::PlacedField again = first.placeField("q");
        EXPECT_EQ(again.value, placed[5].value);
        EXPECT_EQ(again.key, placed[5].key);
        EXPECT_EQ(again.place, BindingProperty::PlacedField::kNoPlace);

        // Every reference the keys took goes with the structures.
        first.reset();
        second.reset();
        EXPECT_EQ(root.store()->findString("m"), nullptr);
    }
}

// Many fields in a scrambled order: the structure grows through several
// capacities, inserts land at the front, middle and end, and keys share long
// prefixes. A reference taken at insertion must survive every later insert and
// removal of other fields.
TEST(PropertyStructures, ManyFieldsStaySortedAndReferencesHold) {
    constexpr int kCount = 300;
    BindingProperty s;
    std::vector<BindingProperty*> refs(kCount);
    for (int step = 0; step < kCount; ++step) {
        // Since 7919 shares no factor with 300, the products visit every index once in the order
        // 0, 119, 238, 57 and so on. The largest product is about 2.4 million and fits an int.
        int i = (step * 7919) % kCount;  // 7919 is prime: every index once
        // Half the names agree in their first 19 bytes, so the eight-byte sort prefix ties and the
        // later bytes have to decide their order.
        std::string name = numbered(i % 2 == 0 ? "shared_long_prefix_" : "k", 1000 + i);
        refs[i] = &s.field(name);
        refs[i]->setString(name);
    }
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kCount));
    std::vector<std::string> keys = keysOf(s);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        std::string name = numbered(i % 2 == 0 ? "shared_long_prefix_" : "k", 1000 + i);
        // Compares addresses: later inserts may rearrange the order of the fields but must not
        // move the values themselves.
        ASSERT_EQ(&s.findField(name), refs[i]);
        ASSERT_EQ(refs[i]->asString(), name);
    }
    for (int i = 0; i < kCount; i += 3) {
        ASSERT_TRUE(s.removeField(numbered(i % 2 == 0 ? "shared_long_prefix_" : "k", 1000 + i)));
    }
    // Indices 0, 3, ... 297 were removed, which is 300 / 3 rounded up, or 100, and leaves 200.
    // Their entries in refs now dangle and must not be used.
    EXPECT_EQ(s.size(), static_cast<std::size_t>(kCount - (kCount + 2) / 3));
    // Checks survivors only: an index with remainder 1 modulo 3 was never removed.
    for (int i = 1; i < kCount; i += 3) {
        std::string name = numbered(i % 2 == 0 ? "shared_long_prefix_" : "k", 1000 + i);
        ASSERT_EQ(&s.findField(name), refs[i]);
        ASSERT_EQ(refs[i]->asString(), name);
    }

    // A copy in another tree (its slots too large for the store's arena) compares equal.
    BindingProperty copy(s);
    EXPECT_TRUE(copy == s);
    EXPECT_EQ(keysOf(copy), keysOf(s));

    // Reserved room changes nothing visible, on a structure or on other kinds.
    BindingProperty r;
    r.reserveFields(10);
    EXPECT_TRUE(r.isEmpty());
    r.field("b").setSigned(2);
    // Taken before the larger reservation and another insert. Writing through it afterwards must
    // still reach the field "a".
    BindingProperty& a = r.field("a");
    r.reserveFields(40);
    r.field("c");
    a.setSigned(1);
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(r.findField("a").asSigned(), 1);
    EXPECT_EQ(r.findField("b").asSigned(), 2);
}

// Past a few hundred fields a structure appends names out of order and sorts
// them in at its next ordered read. Reads, copies and removals between the
// inserts must each see the keys sorted and unique, whether a name is new to
// the store or already held elsewhere in the tree (here as a string value),
// and whether it comes again.
TEST(PropertyStructures, LargeStructuresStaySortedThroughMixedUse) {
    constexpr uint32_t kCount = 6000;
    const auto nameOf = [](uint32_t i) { return numbered("n", (i * 2654435761u) % 100003); };
    BindingProperty root;
    BindingProperty& names = root.field("names");
    BindingProperty& s = root.field("fields");
    std::map<std::string, int64_t> model;
    std::map<std::string, uint32_t> heldAsValues;
    for (uint32_t i = 0; i < kCount; ++i) {
        if (i % 4 == 1) {
            names.append().setString(nameOf(i + 1));  // the next name, held before it is a key
            ++heldAsValues[nameOf(i + 1)];
        }
        const std::string name = nameOf(i % 9 == 8 ? i / 2 : i);  // every ninth comes again
        s.field(name).setSigned(i);
        model[name] = i;
        if (i % 1500 == 700) {
            // An ordered read, a copy and a removal half-way.
            std::vector<std::string> keys = keysOf(s);
            ASSERT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) ==
                        keys.end());
            ASSERT_EQ(keys.size(), model.size());
            BindingProperty copy(s);
            ASSERT_TRUE(copy == s);
            const std::string gone = model.begin()->first;
            ASSERT_TRUE(s.removeField(gone));
            ASSERT_FALSE(s.hasField(gone));
            model.erase(gone);
        }
    }
    ASSERT_EQ(s.size(), model.size());
    for (const auto& [name, number] : model) {
        ASSERT_EQ(s.findField(name).asSigned(-1), number) << name;
    }
    EXPECT_TRUE(s.findField("absent").isEmpty());
    std::vector<std::string> keys = keysOf(s);
    std::vector<std::string> expected;
    for (const auto& entry : model) {
        expected.push_back(entry.first);
    }
    EXPECT_EQ(keys, expected);
    // One record per text, referred to by its field and by the string values.
    for (const auto& entry : model) {
        ASSERT_EQ(s.store()->findString(entry.first)->referenceCount(),
                  1 + heldAsValues[entry.first]);
    }
}

// Room given back changes nothing visible: fields, their references and
// elements stay, and the store holds fewer bytes.
TEST(PropertyStructures, TrimRoomKeepsContent) {
    BindingProperty root;
    BindingProperty& s = root.field("s");
    std::vector<BindingProperty*> refs;
    for (int i = 0; i < 9; ++i) {
        refs.push_back(&s.field(numbered("f", i)));
        refs.back()->setSigned(i);
    }
    BindingProperty& c = root.field("c").makeCollection(40);
    c.append().setString("kept");
    const BindingProperty before(root);
    const auto bytes = [&] {
        const PropertyStore::Usage usage = root.store()->usage();
        return usage.inlineChunks + usage.pageChunks + usage.arenaChunks + usage.heapChunks;
    };
    const std::size_t held = bytes();
    s.trimRoom();
    c.trimRoom();
    root.field("n").setSigned(1);
    root.field("n").trimRoom();  // not a container: nothing happens
    EXPECT_LT(bytes(), held);
    root.removeField("n");
    EXPECT_TRUE(root == before);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(&s.findField(numbered("f", i)), refs[i]);
    }
    s.field("late").setSigned(9);  // and it grows again
    EXPECT_EQ(s.size(), 10u);
}

TEST(PropertyVisit, NestedTreeInSlotOrder) {
    BindingProperty root;
    root.field("list").element(0).setSigned(-1);
    root.field("list").element(1).field("z").setBool(false);
    // Creates the element without setting it; the walk reports it as "null" rather than leaving it
    // out.
    root.field("list").element(2);
    root.field("b").setBlob(std::vector<uint8_t>{1, 2});
    root.field("a").setEnum(3, kShape);
    root.field("B").setUnsigned(9);
    root.field("c").setString("s");

    RecordingVisitor visitor;
    root.visit(visitor);
    // Fields come in key order, not in the order they were set: B, a, b, c, list. Each start call
    // gives the number of entries, and each key or element is closed before the next one opens.
    const std::vector<std::string> expected = {
        "{5",        "key B", "unsigned 9", "end B",    "key a", "enum 3 #23198", "end a", "key b",
        "blob 2",    "end b", "key c",      "string s", "end c", "key list",      "[3",    "<0",
        "signed -1", "0>",    "<1",         "{1",       "key z", "bool false",    "end z", "}",
        "1>",        "<2",    "null",       "2>",       "]",     "end list",      "}"};
    EXPECT_EQ(visitor.calls, expected);
}

// The element count is re-read after each element.
TEST(PropertyVisit, CollectionGrownDuringTheWalk) {
    class Growing : public RecordingVisitor {
    public:
        BindingProperty* list = nullptr;
        bool endElement(std::size_t i) override {
            // Grows the list just once, after the first element; appending after each one would
            // keep the walk going without end.
            if (i == 0) {
                list->append().setSigned(2);
            }
            return RecordingVisitor::endElement(i);
        }
    };
    BindingProperty list;
    list.append().setSigned(1);
    Growing visitor;
    visitor.list = &list;
    list.visit(visitor);
    // The opening line still says 1 because it was sent before the append, though two elements
    // follow. A visitor cannot rely on the announced count if the list changes under it.
    const std::vector<std::string> expected = {"[1", "<0",       "signed 1", "0>",
                                               "<1", "signed 2", "1>",       "]"};
    EXPECT_EQ(visitor.calls, expected);
}

// Holds every kind but Signed, including an empty field, and uses "name" both as a key and as a
// nested string so that the tests can count two references to one record.
BindingProperty sampleTree() {
    BindingProperty root;
    root.field("name").setString("queue");
    root.field("ids").element(0).setUnsigned(420);
    root.field("ids").element(1).setUnsigned(440);
    root.field("ids").element(2).field("deep").setString("name");
    root.field("bytes").setBlob(std::vector<uint8_t>{0, 255});
    root.field("kind").setEnum(2, kColour);
    root.field("ratio").setFloat(0.25);
    root.field("off").setBool(false);
    root.field("none");
    return root;
}

TEST(PropertyCopy, DeepCopyReinternsInTheTargetTree) {
    BindingProperty source = sampleTree();
    BindingProperty target;
    // Gives the target content and a store of its own, so the test can see the old text released
    // and the new texts interned there instead of shared with the source.
    target.field("old").setString("gone");
    target = source;
    EXPECT_TRUE(target == source);
    EXPECT_NE(target.store(), source.store());
    EXPECT_EQ(target.store()->findString("old"), nullptr);
    EXPECT_EQ(target.findField("name").asInternedString(), target.store()->findString("queue"));
    EXPECT_EQ(source.store()->findString("name")->referenceCount(), 2u);  // key and value
    EXPECT_EQ(target.store()->findString("name")->referenceCount(), 2u);

    // Copying into an element of another tree; the copy is then independent.
    BindingProperty holder;
    holder.element(3) = source.findField("ids");
    // Changes the source after the copy; the holder must go on reading the old 420.
    source.field("ids").element(0).setUnsigned(1);
    EXPECT_EQ(holder.element(3).element(0).asUnsigned(), 420u);
    EXPECT_EQ(holder.element(3).store(), holder.store());
    EXPECT_FALSE(holder.element(3).isOwner());

    BindingProperty constructed(target);
    EXPECT_TRUE(constructed == target);
    EXPECT_TRUE(constructed.isOwner());
}

// Copies between a value and its own ancestor or descendant read intact data.
TEST(PropertyCopy, IntoOwnAncestorAndDescendant) {
    BindingProperty root = sampleTree();
    BindingProperty expected;
    expected = root.findField("ids");
    // The source lies inside the value being overwritten, so its content must be secured before
    // the old tree is released.
    root = root.findField("ids");
    EXPECT_TRUE(root == expected);

    BindingProperty nested = sampleTree();
    BindingProperty& self = nested.field("self");
    // Taken after "self" was created but before it was filled, so this copy has an empty "self".
    // The assignment must copy the tree in that same state, or the value would nest into itself
    // without end.
    BindingProperty before(nested);
    self = nested;
    EXPECT_TRUE(nested.findField("self") == before);
    EXPECT_TRUE(nested.findField("self").findField("self").isEmpty());
}

TEST(PropertyMove, RootsSwapTrees) {
    BindingProperty a = sampleTree();
    BindingProperty b;
    b.setString("b");
    PropertyStore* storeA = a.store();
    PropertyStore* storeB = b.store();
    // Between two roots the stores change hands and nothing is copied: b takes over a's tree,
    // while a is left empty with b's former store, whose texts have been released.
    b = std::move(a);
    EXPECT_EQ(b.store(), storeA);
    EXPECT_EQ(b.findField("name").asString(), "queue");
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.store(), storeB);
    EXPECT_EQ(storeB->stringCount(), 0u);

    BindingProperty c(std::move(b));
    EXPECT_EQ(c.store(), storeA);
    EXPECT_TRUE(b.isEmpty());
    // Differs from move assignment: a constructor has no earlier store to give in exchange, so the
    // source is left with none.
    EXPECT_EQ(b.store(), nullptr);
}

TEST(PropertyMove, AcrossTreesCopiesAndEmptiesTheSource) {
    BindingProperty a = sampleTree();
    BindingProperty b;
    // A field cannot hand over its payload to a root with another store, so the content is copied
    // and the source then emptied. Its key stays in the structure.
    b = std::move(a.field("ids"));
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.element(2).findField("deep").asString(), "name");
    EXPECT_TRUE(a.findField("ids").isEmpty());
    EXPECT_TRUE(a.hasField("ids"));

    BindingProperty c = sampleTree();
    // Here the source is a whole root, but the target is a field bound to a's store, so this move
    // has to copy as well.
    a.field("taken") = std::move(c);
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(a.findField("taken").findField("name").asString(), "queue");
    EXPECT_EQ(a.findField("taken").store(), a.store());
}

TEST(PropertyMove, WithinOneTreeMovesThePayload) {
    BindingProperty root = sampleTree();
    const BindingProperty* deep = &root.field("ids").element(2);
    std::size_t strings = root.store()->stringCount();
    // Both calls return references into the same structure, so inserting "moved" must leave the
    // reference to "ids" good. Only the payload changes place, and the key "ids" remains with an
    // empty value.
    root.field("moved") = std::move(root.field("ids"));
    EXPECT_TRUE(root.findField("ids").isEmpty());
    EXPECT_EQ(&root.field("moved").element(2), deep);     // same array, not a copy
    EXPECT_EQ(root.store()->stringCount(), strings + 1);  // only the key "moved"

    // Taking a child's content into its parent.
    root = std::move(root.field("moved"));
    EXPECT_EQ(root.size(), 3u);
    EXPECT_EQ(root.element(0).asUnsigned(), 420u);

    // A value moved into its own descendant must not end up containing itself.
    BindingProperty tree;
    tree.field("x").field("y").setSigned(1);
    BindingProperty& x = tree.field("x");
    // The target lies inside the source. Emptying x removes the field that received the payload,
    // so x simply ends up empty.
    x.field("y") = std::move(x);
    EXPECT_TRUE(tree.findField("x").isEmpty());
}

TEST(PropertyEquality, KindsAndPayloads) {
    BindingProperty a = sampleTree();
    BindingProperty b = sampleTree();
    EXPECT_TRUE(a == b);
    b.field("ids").element(1).setSigned(440);  // same number, other kind
    EXPECT_FALSE(a == b);

    BindingProperty nan1;
    BindingProperty nan2;
    nan1.setFloat(std::nan(""));
    nan2.setFloat(-std::nan(""));
    // Unlike the built-in comparison of doubles, two NaNs count as equal here whatever their sign.
    // Otherwise a tree holding a NaN would differ from its own copy.
    EXPECT_TRUE(nan1 == nan2);

    BindingProperty e1;
    BindingProperty e2;
    e1.setEnum(1, kColour);
    e2.setEnum(1, kShape);
    // The number alone is not enough: enums of different types differ even when both hold 1.
    EXPECT_FALSE(e1 == e2);
}

TEST(BindingResultTest, NewResultIsEmptyAndOk) {
    BindingResult result;
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(result.value().isEmpty());
    EXPECT_EQ(result.errorMessage(), "");
}

TEST(BindingResultTest, FailureDropsALargeStructure) {
    BindingResult result;
    for (int i = 0; i < 500; ++i) {
        // Builds 500 fields, each a collection of four with one text at the end, so that the
        // failure has a large tree to release.
        result.value().field(numbered("f", i)).element(3).setString("v");
    }
    // Replaces the whole value with a structure that has the single field "error", so anything a
    // caller built before the failure is lost.
    result.setError("Something failed.");
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.failed());
    ASSERT_EQ(result.value().kind(), PropertyKind::Structure);
    EXPECT_EQ(keysOf(result.value()), std::vector<std::string>{"error"});
    EXPECT_EQ(result.errorMessage(), "Something failed.");
    // The two texts left are the key "error" and the message; the 500 field names and the shared
    // "v" have been released.
    EXPECT_EQ(result.value().store()->stringCount(), 2u);

    // The message may come from the result itself.
    result.setError(result.errorMessage().substr(10));
    // "Something " is ten characters long, so the part from offset 10 is "failed.". The view
    // pointed into the message being replaced, which must be read before it is dropped.
    EXPECT_EQ(result.errorMessage(), "failed.");
}

TEST(BindingResultTest, MessageReadsEmptyUnlessAString) {
    BindingResult result;
    // Fills the field by hand without setError(). The reader looks for a string in the field
    // "error" and gives an empty text for any other kind.
    result.value().field("error").setSigned(3);
    EXPECT_EQ(result.errorMessage(), "");
    // The value itself is now a string that happens to read "error". With no structure there is no
    // such field, so the message is empty.
    result.value().setString("error");
    EXPECT_EQ(result.errorMessage(), "");
}

TEST(BindingResultTest, CopyCarriesTheFlag) {
    BindingResult failed;
    failed.setError("bad");
    BindingResult copy(failed);
    EXPECT_FALSE(copy.ok());
    EXPECT_EQ(copy.errorMessage(), "bad");

    BindingResult assigned;
    assigned.value().setSigned(1);
    // Assignment brings both the value and the flag across, replacing the number that was set on a
    // result still in order.
    assigned = failed;
    EXPECT_FALSE(assigned.ok());
    EXPECT_EQ(assigned.errorMessage(), "bad");

    BindingResult other;
    other.setErrorFrom(failed);
    EXPECT_EQ(other.errorMessage(), "bad");
    // Resets the flag and the value together, so the result can be used again as if new.
    other.clear();
    EXPECT_TRUE(other.ok());
    EXPECT_TRUE(other.value().isEmpty());
}

}  // namespace
}  // namespace Tarvik
