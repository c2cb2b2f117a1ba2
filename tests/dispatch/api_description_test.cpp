/*
 * Builds a host API table from a small type registry and reads it back the way a host would,
 * through plain records, counts and next links. SetUp registers the types and events first and
 * builds the table last; the tests of that fixture only read the result. They check that fields,
 * enumerators, tags and payloads are described by numbers and names, with null for an absent list
 * and an empty string for an absent name. The last two tests need no fixture and cover codes out
 * of range and an empty registry.
 */
#include "dispatch/api_description.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "binding/type_registry.h"

namespace Tarvik::Testing {
namespace {

// Packed boundary records: their members are compared by value, never bound to references.
template <class T>
T val(T value) {
    // Test macros take their arguments by reference, and a packed member may be misaligned; the
    // copy is an ordinary aligned object.
    return value;
}

// Order by name (Amber, Dark, Light), by number (Light, Dark, Amber) and of declaration all
// differ, so a list sorted the wrong way cannot pass by chance.
enum class Shade : int32_t { Dark = 2, Light = 1, Amber = 3 };
struct Leaf {
    int32_t weight = 0;
};
// The members cover a string, an enum, a vector of structs, a map with enum values and a property,
// so the field records show both simple and element types.
struct Tree {
    std::string name;
    Shade shade = Shade::Light;
    std::vector<Leaf> leaves;
    std::map<std::string, Shade> shades;
    BindingProperty extra;
};
struct Hollow {};

// A registry with an enum, two structs (one referring to the others through enum, vector and
// map fields), a struct without fields and two events, one of them with an unregistered
// payload.
class DescriptionTable : public ::testing::Test {
protected:
    void SetUp() override {
        registry.addEnum<Shade>("Shade")
            .tags({"one", "two"})
            .value("Dark", Shade::Dark, "dark")
            .value("Light", Shade::Light)
            .value("Amber", Shade::Amber);
        registry.addStruct<Leaf>("Leaf").description("a leaf").field("weight", &Leaf::weight);
        // Passed as the second descriptor of shade below, it makes the table describe that enum
        // field as a string.
        TypeDescriptor asText{TypeCode::String};
        registry.addStruct<Tree>("Tree")
            .nameSpace("Garden")
            .field("name", &Tree::name, kFieldNoFlags, "its name")
            .field("shade", &Tree::shade, kFieldNoFlags, "", asText)
            .field("leaves", &Tree::leaves)
            .field("shades", &Tree::shades)
            .field("extra", &Tree::extra);
        registry.addStruct<Hollow>("Hollow");
        registry.beginEvent("OnTree", StaticType<Tree>::identity())
            .setDescription("tree changed")
            .addTags({"hclient"});
        // int is not registered here, so the event is listed but its payload has no type name.
        registry.beginEvent("OnNothing", StaticType<int>::identity());
        table.build(registry);
    }

    // Follows the next links instead of the count, so it ends only if the last link is null.
    // Returns null for an unknown name, which callers assert against before reading.
    const QeHostTypeRecord* type(const char* name) const {
        for (const QeHostTypeRecord* t = table.description()->types; t != nullptr; t = t->next) {
            if (std::string_view(t->name) == name) {
                return t;
            }
        }
        return nullptr;
    }

    // Declared before the table, so it is destroyed after it.
    TypeRegistry registry;
    HostApiTable table;
};

TEST_F(DescriptionTable, ListsAreArraysChainedInRegistryOrderWithNullLastLinks) {
    const QeHostApiDescription& description = *table.description();
    // Nothing registers a function, so the list is null and its count 0.
    EXPECT_EQ(val(description.functions), nullptr);
    EXPECT_EQ(val(description.functionCount), 0u);
    ASSERT_EQ(val(description.typeCount), 4u);
    ASSERT_EQ(val(description.eventCount), 2u);

    const char* names[] = {"Shade", "Leaf", "Tree", "Hollow"};
    for (uint32_t i = 0; i < description.typeCount; ++i) {
        SCOPED_TRACE(names[i]);
        const QeHostTypeRecord& record = description.types[i];
        EXPECT_STREQ(record.name, names[i]);
        // The records can be reached by index and by link, and both ways must agree: record 0
        // links to the address of record 1, and record 3 links to null.
        EXPECT_EQ(val(record.next),
                  i + 1 < description.typeCount ? &description.types[i + 1] : nullptr);
    }
    EXPECT_EQ(val(description.events[0].next), &description.events[1]);
    EXPECT_EQ(val(description.events[1].next), nullptr);
}

TEST_F(DescriptionTable, EnumHasEnumeratorsInNameOrderAndNoFields) {
    const QeHostTypeRecord* shade = type("Shade");
    ASSERT_NE(shade, nullptr);
    EXPECT_EQ(val(shade->fields), nullptr);
    // For an enum, memberCount counts the enumerators.
    EXPECT_EQ(val(shade->memberCount), 3u);
    EXPECT_EQ(val(shade->size), sizeof(Shade));
    ASSERT_EQ(val(shade->tagCount), 2u);
    EXPECT_STREQ(shade->tags[0], "one");
    EXPECT_STREQ(shade->tags[1], "two");

    struct Expected {
        const char* name;
        int32_t number;
        const char* description;
    };
    // Registered as Dark, Light, Amber but listed by name. A missing description comes out as an
    // empty string, not null.
    const Expected expected[] = {{"Amber", 3, ""}, {"Dark", 2, "dark"}, {"Light", 1, ""}};
    const QeHostEnumeratorRecord* enumerator = shade->enumerators;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(enumerator, nullptr);
        EXPECT_STREQ(enumerator->name, e.name);
        EXPECT_EQ(val(enumerator->number), e.number);
        EXPECT_STREQ(enumerator->description, e.description);
        enumerator = enumerator->next;
    }
    // The chain must end right after the third enumerator, in step with memberCount.
    EXPECT_EQ(enumerator, nullptr);
}

TEST_F(DescriptionTable, FieldsCarryOffsetsCodesAndReferredTypeNames) {
    const QeHostTypeRecord* tree = type("Tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->nameSpace, "Garden");
    EXPECT_EQ(val(tree->size), sizeof(Tree));
    EXPECT_EQ(val(tree->enumerators), nullptr);
    EXPECT_EQ(val(tree->tags), nullptr);
    EXPECT_EQ(val(tree->tagCount), 0u);
    ASSERT_EQ(val(tree->memberCount), 5u);

    // Offsets are measured on a real object, so the expected numbers follow the platform's own
    // sizes for strings, vectors and maps.
    const Tree probe;
    auto offset = [&](const void* member) {
        return static_cast<uint32_t>(static_cast<const char*>(member) -
                                     reinterpret_cast<const char*>(&probe));
    };
    struct Expected {
        const char* name;
        const char* description;
        uint32_t offset;
        uint32_t code;
        // Only containers have an element code: leaves is 15 with element 17 and names Leaf,
        // shades is 19 with element 16 and names Shade, the type of the map's values. The other
        // fields have 0 and an empty type name.
        uint32_t elementCode;
        const char* typeName;
    };
    const Expected expected[] = {
        {"name", "its name", offset(&probe.name), 12, 0, ""},
        {"shade", "", offset(&probe.shade), 12, 0, ""},  // described by its second descriptor
        {"leaves", "", offset(&probe.leaves), 15, 17, "Leaf"},
        {"shades", "", offset(&probe.shades), 19, 16, "Shade"},
        {"extra", "", offset(&probe.extra), 13, 0, ""},
    };
    const QeHostFieldRecord* field = tree->fields;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(field, nullptr);
        EXPECT_STREQ(field->name, e.name);
        EXPECT_STREQ(field->description, e.description);
        EXPECT_EQ(val(field->offset), e.offset);
        EXPECT_EQ(val(field->typeCode), e.code);
        EXPECT_EQ(val(field->elementTypeCode), e.elementCode);
        EXPECT_STREQ(field->typeName, e.typeName);
        EXPECT_EQ(val(field->lastByte), 0u);
        field = field->next;
    }
    // Five fields were read, so a link that is not null here would mean the chain is longer than
    // memberCount says.
    EXPECT_EQ(field, nullptr);

    const QeHostTypeRecord* leaf = type("Leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(leaf->description, "a leaf");
    ASSERT_EQ(val(leaf->memberCount), 1u);
    EXPECT_EQ(val(leaf->fields->next), nullptr);
    EXPECT_EQ(val(leaf->fields->typeCode), 6u);
}

// A host tells an enum from a struct by which list is set, but here both are null, so it must not
// assume that one exists.
TEST_F(DescriptionTable, StructWithoutFieldsHasNeitherList) {
    const QeHostTypeRecord* hollow = type("Hollow");
    ASSERT_NE(hollow, nullptr);
    EXPECT_EQ(val(hollow->fields), nullptr);
    EXPECT_EQ(val(hollow->enumerators), nullptr);
    EXPECT_EQ(val(hollow->memberCount), 0u);
}

TEST_F(DescriptionTable, EventsNameTheirPayloadTypeOrNothing) {
    const QeHostEventRecord& tree = table.description()->events[0];
    EXPECT_STREQ(tree.name, "OnTree");
    EXPECT_STREQ(tree.payloadTypeName, "Tree");
    EXPECT_STREQ(tree.description, "tree changed");
    EXPECT_STREQ(tree.nameSpace, "");
    // Asserted before tags[0] is read, since an event without tags has a null array, as the second
    // event shows.
    ASSERT_EQ(val(tree.tagCount), 1u);
    EXPECT_STREQ(tree.tags[0], "hclient");

    const QeHostEventRecord& nothing = table.description()->events[1];
    EXPECT_STREQ(nothing.name, "OnNothing");
    EXPECT_STREQ(nothing.payloadTypeName, "");
    EXPECT_EQ(val(nothing.tags), nullptr);
}

TEST(DescriptionHelpers, CodesOutsideTheTableAreZero) {
    struct Case {
        uint32_t code;
        uint32_t host;
    };
    // Codes 1 and 19 map to themselves, and 19 is the last one known. Code 20 and the largest
    // 32-bit value lie beyond it and must give 0 instead of being used as an index.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{19, 19}, Case{20, 0}, Case{0xFFFFFFFFu, 0}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(hostTypeCode(static_cast<TypeCode>(c.code)), c.host);
    }
    // A struct descriptor whose type was not registered yet names nothing.
    EXPECT_STREQ(hostTypeName(TypeDescriptor{TypeCode::Struct, TypeCode::None, nullptr}), "");
}

// The lists are null rather than pointers to empty arrays, so a loop over the next links ends
// before its first step.
TEST(DescriptionTableRebuild, AnEmptyRegistryGivesEmptyLists) {
    TypeRegistry registry;
    HostApiTable table;
    table.build(registry);
    EXPECT_EQ(val(table.description()->types), nullptr);
    EXPECT_EQ(val(table.description()->typeCount), 0u);
    EXPECT_EQ(val(table.description()->events), nullptr);
    EXPECT_EQ(val(table.description()->eventCount), 0u);
}

}  // namespace
}  // namespace Tarvik::Testing
