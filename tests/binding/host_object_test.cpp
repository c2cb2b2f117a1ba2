/*
 * Exercises the exchange format between BindingProperty trees and HostObject records, in which a
 * type code says how the two words a and b are read: as a number, or as an address and a count.
 * The tests export values with toHostObject, read records back with fromHostObject, and compare
 * the tree, the record fields or the exact error text. Small builders make borrowed records over
 * stack memory. Guard structs release exported records and results, because an ASSERT may leave a
 * test at many points. The last tests call the free functions directly to check which parts they
 * release and what they reset.
 */
#include "binding/host_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "binding/host_memory.h"
#include "binding/type_registry.h"

namespace Tarvik {
namespace {

constexpr TypeIdentity kQueueState{0x00AB0001, "#00AB0001", "QueueState"};

// Frees the object however a test leaves it.
struct OwnedObject {
    // Zeroed at the start, so the destructor has a defined record to work on even when a test ends
    // before anything was exported into it.
    HostObject object{};
    ~OwnedObject() { freeHostObject(object); }
};

// The same guard for a result: a failed import leaves an error text there that has to be released
// on each way out of the test.
struct OwnedResult {
    HostResult result{};
    ~OwnedResult() { freeHostResult(result); }
};

// Reads a as the address and b as the length in bytes. The view owns nothing, so it must not be
// used after the object has been freed.
std::string_view textOf(const HostObject& object) {
    return {reinterpret_cast<const char*>(object.a), static_cast<std::size_t>(object.b)};
}

// The record points at the caller's characters, which must outlive it. The length leaves out the
// closing NUL, and text must not be null because strlen reads it.
HostObject borrowedText(const char* text) {
    HostObject object{};
    object.type = QE_HOST_STRING_BORROWED;
    object.a = reinterpret_cast<uintptr_t>(text);
    object.b = std::strlen(text);
    return object;
}

// Goes through setHostObjectNumber since a 64-bit number may need both words. Signed values are
// passed as their 64-bit two's complement pattern.
HostObject numberObject(uint32_t type, uint64_t number) {
    HostObject object{};
    setHostObjectNumber(object, type, number);
    return object;
}

// Serves texts, blobs, arrays and maps alike, since all four keep an address in a and a count in
// b. The count is in items, not bytes, and a null address is let through so that tests can build
// such records.
template <typename T>
HostObject arrayObject(uint32_t type, T* items, std::size_t count) {
    HostObject object{};
    object.type = type;
    object.a = reinterpret_cast<uintptr_t>(items);
    object.b = count;
    return object;
}

TEST(HostObjectTypes, NamesByCode) {
    // The index is the type code. Codes 5 and 6 share the name "string" and 7 and 8 share "blob",
    // while 0 and the first code past the end, 11, read as an empty name.
    const char* expected[] = {"",       "bool", "signed", "unsigned",   "float",     "string",
                              "string", "blob", "blob",   "collection", "structure", ""};
    for (uint32_t code = 0; code < std::size(expected); ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(hostObjectTypeName(code), expected[code]);
    }
    EXPECT_EQ(hostObjectTypeName(0xFFFFFFFFu), "");
}

TEST(HostObjectTypes, NumbersLaidIntoTheWords) {
    HostObject object = numberObject(QE_HOST_SIGNED, static_cast<uint64_t>(int64_t{-2}));
    EXPECT_EQ(hostObjectNumber(object), static_cast<uint64_t>(int64_t{-2}));
    // As 64 bits, -2 is 0xFFFFFFFFFFFFFFFE. With 4-byte words the low half goes to a and the high
    // half to b; with 8-byte words a holds it all and b stays 0. The unary plus hands the macro a
    // temporary copy instead of a reference to the field.
    if (sizeof(uintptr_t) == 4) {
        EXPECT_EQ(+object.a, uintptr_t{0xFFFFFFFEu});
        EXPECT_EQ(+object.b, uintptr_t{0xFFFFFFFFu});
    } else {
        EXPECT_EQ(+object.a, static_cast<uintptr_t>(-2));
        EXPECT_EQ(+object.b, 0u);
    }
    // A double by its bytes: low four in a, high four in b with 4-byte words.
    BindingProperty value;
    value.setFloat(1.0);
    OwnedObject out;
    ASSERT_TRUE(toHostObject(value, out.object));
    EXPECT_EQ(+out.object.type, uint32_t{QE_HOST_FLOAT});
    // The IEEE 754 pattern of 1.0: sign 0, biased exponent 1023 (0x3FF) and a zero fraction. A
    // conversion by value instead of by bytes would give 1 here.
    EXPECT_EQ(hostObjectNumber(out.object), 0x3FF0000000000000u);
}

// Every kind out and back: the type code it takes and the value it reads back as.
TEST(HostObjectConversion, RoundTripForEveryKind) {
    struct Case {
        const char* label;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*build)(BindingProperty&);
        uint32_t type;
    };
    const Case cases[] = {
        {"empty", [](BindingProperty&) {}, QE_HOST_NONE},
        {"bool", [](BindingProperty& v) { v.setBool(true); }, QE_HOST_BOOL},
        {"false", [](BindingProperty& v) { v.setBool(false); }, QE_HOST_BOOL},
        {"signed", [](BindingProperty& v) { v.setSigned(std::numeric_limits<int64_t>::min()); },
         QE_HOST_SIGNED},
        {"unsigned",
         [](BindingProperty& v) { v.setUnsigned(std::numeric_limits<uint64_t>::max()); },
         QE_HOST_UNSIGNED},
        {"float", [](BindingProperty& v) { v.setFloat(-1.25e300); }, QE_HOST_FLOAT},
        {"string", [](BindingProperty& v) { v.setString("h\xc3\xa9llo"); }, QE_HOST_STRING_OWNED},
        {"empty string", [](BindingProperty& v) { v.setString(""); }, QE_HOST_STRING_OWNED},
        {"blob",
         [](BindingProperty& v) {
             // The inner zero bytes show that a blob's length comes from its count and is not cut
             // at a NUL as a string's is.
             v.setBlob(std::vector<uint8_t>{0, 1, 0, 255});
         },
         QE_HOST_BLOB_OWNED},
        {"empty blob", [](BindingProperty& v) { v.setBlob(std::vector<uint8_t>{}); },
         QE_HOST_BLOB_OWNED},
        {"collection",
         [](BindingProperty& v) {
             // Index 1 is never set, so the array has a gap: an empty element that must come back
             // as empty for the comparison to hold.
             v.element(0).setSigned(1);
             v.element(2).element(1).setString("deep");
         },
         QE_HOST_ARRAY},
        {"empty collection", [](BindingProperty& v) { v.makeCollection(); }, QE_HOST_ARRAY},
        {"structure",
         [](BindingProperty& v) {
             // Includes a field whose name is the empty text, which has to survive as a real key
             // beside the nested ones.
             v.field("z").field("y").setUnsigned(3);
             v.field("a").element(1).setBool(true);
             v.field("").setString("unnamed");
         },
         QE_HOST_MAP},
        {"empty structure", [](BindingProperty& v) { v.makeStructure(); }, QE_HOST_MAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BindingProperty value;
        c.build(value);
        OwnedObject out;
        ASSERT_TRUE(toHostObject(value, out.object));
        EXPECT_EQ(+out.object.type, c.type);
        OwnedResult errors;
        BindingProperty back;
        // The target starts with other content, so the comparison also proves that an import
        // replaces what was there, even when the record is of type QE_HOST_NONE.
        back.setString("previous content");
        ASSERT_TRUE(fromHostObject(errors.result, back, out.object, "<value>"));
        EXPECT_EQ(+errors.result.failed, 0);
        EXPECT_TRUE(back == value);
    }
}

TEST(HostObjectConversion, StructureEntriesInKeyOrderWithOwnedKeys) {
    BindingProperty value;
    // Inserted as "b" then "a": the entries below come out as "a", "b" because a structure keeps
    // its fields sorted by name, not by insertion.
    value.field("b").setSigned(1);
    value.field("a").setString("x");
    OwnedObject out;
    ASSERT_TRUE(toHostObject(value, out.object));
    ASSERT_EQ(+out.object.type, uint32_t{QE_HOST_MAP});
    ASSERT_EQ(+out.object.b, 2u);
    // The entries belong to out.object and are gone once its guard frees it, so the pointer is
    // good only inside this test.
    const auto* entries = reinterpret_cast<const HostMapEntry*>(out.object.a);
    EXPECT_STREQ(entries[0].key, "a");
    EXPECT_EQ(+entries[0].keyOwned, 1);
    EXPECT_EQ(+entries[0].value.type, uint32_t{QE_HOST_STRING_OWNED});
    EXPECT_EQ(+entries[0].value.b, 1u);
    EXPECT_EQ(textOf(entries[0].value), "x");
    EXPECT_STREQ(entries[1].key, "b");
    EXPECT_EQ(+entries[1].value.type, uint32_t{QE_HOST_SIGNED});
    EXPECT_EQ(hostObjectNumber(entries[1].value), 1u);
}

TEST(HostObjectConversion, StringIsCutAtItsFirstNul) {
    BindingProperty value;
    // The explicit length 5 is needed, as a view made from the bare literal would itself stop at
    // the NUL. The export keeps "ab" and drops the rest, so such a text does not survive a round
    // trip whole.
    value.setString(std::string_view("ab\0cd", 5));
    OwnedObject out;
    ASSERT_TRUE(toHostObject(value, out.object));
    EXPECT_EQ(+out.object.b, 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(out.object.a), "ab");
}

TEST(HostObjectConversion, EnumByNameWhenTheRegistryKnowsIt) {
    TypeRegistry registry;
    registry.beginType("QueueState", 4, kQueueState, true)
        .addEnumerator("Open", 1)
        .addEnumerator("Closed", -3);
    struct Case {
        int32_t number;
        const TypeRegistry* registry;
        uint32_t type;
        const char* name;  // for type 6
    };
    // The name is used only if a registry is passed and it has an enumerator for the number.
    // Without a registry, or for 7, which was not added, the number goes out as a signed value.
    const Case cases[] = {
        {-3, nullptr, QE_HOST_SIGNED, nullptr},
        {-3, &registry, QE_HOST_STRING_OWNED, "Closed"},
        {1, &registry, QE_HOST_STRING_OWNED, "Open"},
        {7, &registry, QE_HOST_SIGNED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        BindingProperty value;
        value.setEnum(c.number, kQueueState);
        OwnedObject out;
        ASSERT_TRUE(toHostObject(value, out.object, c.registry));
        EXPECT_EQ(+out.object.type, c.type);
        if (c.name != nullptr) {
            EXPECT_EQ(textOf(out.object), c.name);
        } else {
            // The stored word is unsigned, so -3 reads as 0xFFFFFFFFFFFFFFFD until it is cast back
            // to a signed 64-bit number.
            EXPECT_EQ(static_cast<int64_t>(hostObjectNumber(out.object)), c.number);
        }
    }
}

TEST(HostObjectImport, BorrowedRecordsAndNullTexts) {
    char text[] = "borrowed";
    uint8_t bytes[] = {9, 8, 7};
    // Zeroing also sets keyOwned to 0, which marks the literal keys as not belonging to the
    // record.
    HostMapEntry entries[3] = {};
    entries[0].key = "t";
    entries[0].value = borrowedText(text);
    entries[1].key = "b";
    entries[1].value = arrayObject(QE_HOST_BLOB_BORROWED, bytes, 3);
    entries[2].key = nullptr;  // reads as the name ""
    // A null address is accepted here because the count is 0, and it reads as an empty string. A
    // null address with a count above 0 is an error, as EachErrorSetsTheResult shows.
    entries[2].value = arrayObject(QE_HOST_STRING_BORROWED, static_cast<char*>(nullptr), 0);
    // Kept out of an OwnedObject on purpose: freeing a map releases its entry array, and this one
    // lies on the stack.
    HostObject map = arrayObject(QE_HOST_MAP, entries, 3);

    OwnedResult errors;
    BindingProperty value;
    ASSERT_TRUE(fromHostObject(errors.result, value, map, "body"));
    EXPECT_EQ(value.findField("t").asString(), "borrowed");
    ASSERT_EQ(value.findField("b").asBlob().size(), 3u);
    EXPECT_EQ(value.findField("b").asBlob()[2], 7);
    EXPECT_EQ(value.findField("").kind(), PropertyKind::String);
    EXPECT_EQ(value.findField("").size(), 0u);
}

TEST(HostObjectImport, RepeatedKeyKeepsTheLaterValueWhole) {
    HostObject longList[] = {numberObject(QE_HOST_UNSIGNED, 1), numberObject(QE_HOST_UNSIGNED, 2),
                             numberObject(QE_HOST_UNSIGNED, 3)};
    HostObject shortList[] = {numberObject(QE_HOST_UNSIGNED, 9)};
    HostMapEntry entries[3] = {};
    entries[0].key = "k";
    entries[0].value = arrayObject(QE_HOST_ARRAY, longList, 3);
    entries[1].key = "k";
    entries[1].value = arrayObject(QE_HOST_ARRAY, shortList, 1);
    entries[2].key = "s";
    entries[2].value = borrowedText("x");
    OwnedResult errors;
    BindingProperty value;
    ASSERT_TRUE(fromHostObject(errors.result, value, arrayObject(QE_HOST_MAP, entries, 3), "m"));
    // Three entries give two fields. The second "k" replaces the first one whole; merging by index
    // would leave 9, 2, 3 instead of the single 9 expected below.
    EXPECT_EQ(value.size(), 2u);
    ASSERT_EQ(value.findField("k").size(), 1u);
    EXPECT_EQ(value.findField("k").element(0).asUnsigned(), 9u);
}

TEST(HostObjectImport, EachErrorSetsTheResult) {
    HostObject unknown{};
    // The first code past the named ones. Its type name is the empty text, which is why the
    // messages below end in ''.
    unknown.type = 11;
    HostObject list[] = {numberObject(QE_HOST_SIGNED, 1), unknown, numberObject(QE_HOST_SIGNED, 3)};

    struct Case {
        const char* label;
        HostObject object;
        const char* message;
    };
    // A bad element is reported under the name given for the outermost value, 'payload', with no
    // index, so the first two rows share one message.
    const Case cases[] = {
        {"type 11", unknown,
         "Couldn't assign value to 'payload' of type object because the input is of an "
         "incompatible type ''."},
        {"inside an array", arrayObject(QE_HOST_ARRAY, list, 3),
         "Couldn't assign value to 'payload' of type object because the input is of an "
         "incompatible type ''."},
        {"blob at null", arrayObject(QE_HOST_BLOB_BORROWED, static_cast<uint8_t*>(nullptr), 4),
         "Couldn't assign value to 'payload' of type object because the input announces 4 items "
         "at a null address."},
        {"array at null", arrayObject(QE_HOST_ARRAY, static_cast<HostObject*>(nullptr), 2),
         "Couldn't assign value to 'payload' of type object because the input announces 2 items "
         "at a null address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OwnedResult errors;
        // An earlier value in the result is freed by the error (ASan would see a leak).
        BindingProperty earlier;
        earlier.setString("earlier");
        ASSERT_TRUE(toHostObject(earlier, errors.result.value));
        BindingProperty target;
        EXPECT_FALSE(fromHostObject(errors.result, target, c.object, "payload"));
        EXPECT_EQ(+errors.result.failed, 1);
        ASSERT_NE(+errors.result.error, nullptr);
        EXPECT_STREQ(errors.result.error, c.message);
        EXPECT_EQ(+errors.result.value.type, uint32_t{QE_HOST_NONE});
    }

    // The first failing element stops the import: the elements before it stay.
    OwnedResult errors;
    BindingProperty target;
    EXPECT_FALSE(fromHostObject(errors.result, target, arrayObject(QE_HOST_ARRAY, list, 3), "p"));
    // Element 0 was read, element 1 was created before its record was refused and stays empty, and
    // element 2 was never reached. After a false return the target therefore holds a partial
    // value.
    EXPECT_EQ(target.size(), 2u);
    EXPECT_EQ(target.element(0).asSigned(), 1);
    EXPECT_TRUE(target.element(1).isEmpty());
}

TEST(HostObjectImport, NestingDepthLimit) {
    for (std::size_t depth : {kMaxNestingDepth, kMaxNestingDepth + 1}) {
        SCOPED_TRACE(depth);
        // depth arrays, each holding the next; the innermost holds a bool.
        std::vector<HostObject> chain(depth + 1);
        for (std::size_t i = 0; i < depth; ++i) {
            // Each record keeps the address of the next one. This works only because the vector
            // got its full size beforehand and never reallocates.
            chain[i] = arrayObject(QE_HOST_ARRAY, &chain[i + 1], 1);
        }
        chain[depth].type = QE_HOST_BOOL;
        chain[depth].a = 1;
        OwnedResult errors;
        BindingProperty target;
        bool ok = fromHostObject(errors.result, target, chain[0], "deep");
        // The limit counts arrays, not the bool inside them: 256 nested arrays pass and 257 fail.
        if (depth == kMaxNestingDepth) {
            EXPECT_TRUE(ok);
            const BindingProperty* inner = &target;
            for (std::size_t i = 0; i < depth; ++i) {
                inner = &inner->element(0);
            }
            EXPECT_TRUE(inner->asBool());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(errors.result.error, "Nesting depth exceeds the limit of 256.");
        }
    }
}

TEST(HostObjectFree, OwnedPartsOnlyAndZeroed) {
    // Borrowed texts and unowned keys sit on the stack: freeing them would be
    // reported by the sanitizers.
    char borrowed[] = "stack text";
    char stackKey[] = "key";
    // Arrays a record owns must come from hostAllocate, since freeHostObject gives them back to
    // the host's allocator. The text in element 0 is borrowed and the one in element 1 is owned,
    // so one walk meets both.
    auto* elements = static_cast<HostObject*>(hostAllocate(2 * sizeof(HostObject)));
    elements[0] = borrowedText(borrowed);
    BindingProperty owned;
    owned.setString("owned");
    ASSERT_TRUE(toHostObject(owned, elements[1]));
    auto* entries = static_cast<HostMapEntry*>(hostAllocate(2 * sizeof(HostMapEntry)));
    // The last member is keyOwned: 0 leaves stackKey alone, while the 1 in the next entry hands
    // ownedKey over to the record.
    entries[0] = HostMapEntry{stackKey, arrayObject(QE_HOST_ARRAY, elements, 2), 0};
    char* ownedKey = hostCopyText("own");
    entries[1] = HostMapEntry{ownedKey, numberObject(QE_HOST_SIGNED, 5), 1};
    HostObject map = arrayObject(QE_HOST_MAP, entries, 2);

    freeHostObject(map);
    EXPECT_EQ(+map.type, 0u);
    EXPECT_EQ(+map.a, 0u);
    EXPECT_EQ(+map.b, 0u);
    EXPECT_STREQ(borrowed, "stack text");
    EXPECT_STREQ(stackKey, "key");
}

TEST(HostObjectFree, ResultErrorReplacesValueAndEarlierError) {
    HostResult result{};
    BindingProperty value;
    // Index 3 makes an array of three empty elements and an owned text, so dropping the value has
    // to free nested parts as well as the array.
    value.element(3).setString("in the value");
    ASSERT_TRUE(toHostObject(value, result.value));
    // The first error releases the exported value, and the second has only the earlier error text
    // to release.
    setHostResultError(result, "first");
    setHostResultError(result, "second");
    EXPECT_EQ(+result.failed, 1);
    EXPECT_STREQ(result.error, "second");
    EXPECT_EQ(+result.value.type, 0u);
    freeHostResult(result);
    EXPECT_EQ(+result.error, nullptr);
    EXPECT_EQ(+result.failed, 0);
}

}  // namespace
}  // namespace Tarvik
