/*
 * Checks how C++ types get readable names and ids, and how a registry turns them into type, field,
 * enumerator, event and function records. Each registry test builds its own TypeRegistry, while
 * the identities from StaticType are shared by the whole program and compared by address.
 * Registration order matters throughout: the first record under a name is kept, and a field or
 * event can only refer to a type that is already registered. Later tests read the records back by
 * name, id or identity, and one passes them on to the value conversion in both directions.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "binding/static_type.h"
#include "binding/type_registry.h"

namespace Tarvik {
namespace {

// The fixed underlying type lets the enumerator test form Availability{3}, a value with no
// enumerator here, and register names for it.
enum class Availability : int32_t { Available = 0, PlatformDisabled = 1, Other = 2 };

struct Leaf {
    int32_t value = 0;
};

// Each member brings out a different descriptor shape: scalar, enum, vector of structs, map,
// optional, free-form value, nested containers and nested struct. A change to a member's type must
// be matched in the expected rows of the field adder test.
struct Record {
    int32_t count = 0;
    Availability availability = Availability::Available;
    std::vector<Leaf> leaves;
    std::map<std::string, std::string> names;
    std::optional<uint16_t> port;
    BindingProperty any;
    std::vector<std::vector<int64_t>> grid;
    std::map<std::string, std::vector<Availability>> lists;
    Leaf leaf;
};

struct LateUser {
    Leaf leaf;  // registered before Leaf: keeps a null type reference
};

TEST(TypeCodes, NamesByCode) {
    // The position is the type code, so 6 reads "int32" and 19 reads "map". Code 0 and code 20,
    // one past the last named code, both give an empty name.
    const char* expected[] = {"",         "bool",   "int8",  "uint8",  "int16", "uint16",
                              "int32",    "uint32", "int64", "uint64", "float", "double",
                              "string",   "object", "blob",  "vector", "enum",  "struct",
                              "callback", "map",    ""};
    for (uint32_t code = 0; code < std::size(expected); ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(typeCodeName(code), expected[code]);
    }
    // The largest 32-bit code must also give the empty name, so the lookup has to check its bounds
    // for values far past the table.
    EXPECT_EQ(typeCodeName(0xFFFFFFFFu), "");
}

TEST(StaticTypes, ReadableNames) {
    struct Row {
        std::string_view actual;
        std::string_view expected;
    };
    // Aliases and qualifiers must not show: long long reads "int64" even where int64_t is a plain
    // long, and a const reference reads as the type it refers to. Compilers spell an unnamed
    // namespace differently, so Leaf is compared only after its last "::", and the enum vector
    // only by its first seven characters, "vector<".
    const Row rows[] = {
        {StaticType<bool>::name(), "bool"},
        {StaticType<int8_t>::name(), "int8"},
        {StaticType<uint8_t>::name(), "uint8"},
        {StaticType<int16_t>::name(), "int16"},
        {StaticType<uint16_t>::name(), "uint16"},
        {StaticType<int32_t>::name(), "int32"},
        {StaticType<uint32_t>::name(), "uint32"},
        {StaticType<int64_t>::name(), "int64"},
        {StaticType<uint64_t>::name(), "uint64"},
        {StaticType<long long>::name(), "int64"},
        {StaticType<float>::name(), "float"},
        {StaticType<double>::name(), "double"},
        {StaticType<std::string>::name(), "string"},
        {StaticType<void>::name(), "void"},
        {StaticType<const std::vector<std::string>&>::name(), "vector<string>"},
        {StaticType<std::map<std::string, std::optional<uint16_t>>>::name(),
         "map<string, optional<uint16>>"},
        {StaticType<Leaf>::name().substr(StaticType<Leaf>::name().rfind("::") + 2), "Leaf"},
        {StaticType<std::vector<Availability>>::name().substr(0, 7), "vector<"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(row.actual, row.expected);
    }
    EXPECT_NE(StaticType<Leaf>::name().find("Tarvik::"), std::string_view::npos);
    EXPECT_EQ(std::string_view(StaticType<Leaf>::identity().name), StaticType<Leaf>::name());
}

TEST(StaticTypes, IdentitiesAreDistinctAndWrittenAsHex) {
    const TypeIdentity* identities[] = {
        &StaticType<bool>::identity(),
        &StaticType<int32_t>::identity(),
        &StaticType<uint32_t>::identity(),
        &StaticType<std::string>::identity(),
        &StaticType<Leaf>::identity(),
        &StaticType<Record>::identity(),
        &StaticType<Availability>::identity(),
        &StaticType<std::vector<Leaf>>::identity(),
        &StaticType<std::optional<Leaf>>::identity(),
    };
    // Equal ids would collapse in the set, so its final size matches the number of identities only
    // if no two types share an id.
    std::set<uint32_t> ids;
    for (const TypeIdentity* identity : identities) {
        SCOPED_TRACE(identity->name);
        // The text needs ten bytes: the hash sign, eight hex digits and the terminator.
        char expected[16];
        std::snprintf(expected, sizeof expected, "#%08X", identity->id);
        EXPECT_STREQ(identity->text, expected);
        EXPECT_FALSE(identity->isNone());
        ids.insert(identity->id);
    }
    EXPECT_EQ(ids.size(), std::size(identities));
    // Stable: the same type always yields the same record and id.
    EXPECT_EQ(&StaticType<const Leaf&>::identity(), &StaticType<Leaf>::identity());
    // Short values are padded with zeros to eight digits: 42 is 2A in hex and becomes #0000002A.
    EXPECT_STREQ(StaticTypeDetail::idText(42).chars, "#0000002A");
    EXPECT_STREQ(StaticTypeDetail::idText(0xDEADBEEF).chars, "#DEADBEEF");
    // void has no record of its own; it shares the reserved identity that stands for no type,
    // which is why the addresses are compared.
    EXPECT_EQ(&StaticType<void>::identity(), &kNoTypeIdentity);
    EXPECT_STREQ(kNoTypeIdentity.text, "#00000000");
}

TEST(Registry, FirstRegistrationOfANameWins) {
    TypeRegistry registry;
    TypeBuilder first = registry.beginType("E", 4, StaticType<Availability>::identity(), true);
    EXPECT_FALSE(first.exists());
    first.addEnumerator("Available", 0).addTags({"hclient"}).setDescription("first");

    // Size, identity and enum flag all differ from the first call, so anything the second call
    // overwrote would show in the checks below.
    TypeBuilder second = registry.beginType("E", 8, StaticType<Leaf>::identity(), false);
    EXPECT_TRUE(second.exists());
    EXPECT_EQ(second.record(), first.record());
    // The builder points at the same record as the first one, yet its calls must change nothing,
    // because the name already existed when it was made.
    second.addEnumerator("Later", 5).addTags({"other"}).setDescription("second").setNameSpace("x");

    const TypeRecord* record = registry.typeByName("E");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isEnum);
    EXPECT_EQ(record->size, 4u);
    ASSERT_EQ(record->enumerators.size(), 1u);
    EXPECT_EQ(record->enumerators.begin()->first, "Available");
    EXPECT_EQ(record->tags, std::vector<std::string>{"hclient"});
    EXPECT_EQ(record->description, "first");
    EXPECT_EQ(record->nameSpace, "");
    EXPECT_EQ(record->registry, &registry);
    // The second registration's identity was not entered either.
    EXPECT_EQ(registry.typeByIdentity(StaticType<Leaf>::identity()), nullptr);

    // The typed form behaves the same, fields included.
    registry.addStruct<Leaf>("Leaf").field("value", &Leaf::value);
    StructBuilder<Leaf> again = registry.addStruct<Leaf>("Leaf");
    // Both calls are dropped, the new name "extra" as well as the repeated "value", so the record
    // still has one field.
    again.field("value", &Leaf::value).field("extra", &Leaf::value);
    EXPECT_TRUE(again.exists());
    EXPECT_EQ(registry.typeByName("Leaf")->fields.size(), 1u);
}

TEST(Registry, LookupsByNameIdAndIdentity) {
    TypeRegistry registry;
    registry.addStruct<Leaf>("Leaf").field("value", &Leaf::value);
    // A type without an identity is still a full record: it is found by name and counted in the
    // snapshot, but has no entry under an id.
    registry.beginType("Nothing", 0, kNoTypeIdentity, false);

    const TypeRecord* leaf = registry.typeByName("Leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->id, StaticType<Leaf>::id());
    EXPECT_EQ(leaf->identity, &StaticType<Leaf>::identity());
    EXPECT_EQ(leaf->size, sizeof(Leaf));
    EXPECT_EQ(registry.typeById(StaticType<Leaf>::id()), leaf);
    EXPECT_EQ(registry.typeByIdentity(StaticType<Leaf>::identity()), leaf);

    // The reserved identity indexes by name only.
    EXPECT_NE(registry.typeByName("Nothing"), nullptr);
    EXPECT_EQ(registry.typeById(kNoTypeIdentity.id), nullptr);
    EXPECT_EQ(registry.typeByIdentity(kNoTypeIdentity), nullptr);

    EXPECT_EQ(registry.typeByName("leaf"), nullptr);
    EXPECT_EQ(registry.typeById(12345), nullptr);
    const std::vector<const TypeRecord*> types = registry.snapshotTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0], leaf);
}

TEST(Registry, EnumeratorLookups) {
    TypeRegistry registry;
    // "B" and "A" both number 3: the name in byte order ("A") names the number.
    registry.addEnum<Availability>("Availability")
        .value("Available", Availability::Available)
        .value("B", Availability{3})
        .value("A", Availability{3})
        .value("a", Availability::Other)
        .value("Available", Availability::PlatformDisabled, "renumbered");
    const TypeIdentity& identity = StaticType<Availability>::identity();
    const TypeRecord* record = registry.typeByIdentity(identity);
    ASSERT_NE(record, nullptr);

    EXPECT_STREQ(registry.enumeratorName(identity, 3), "A");
    EXPECT_STREQ(registry.enumeratorName(identity, 2), "a");
    // A repeated name takes the later number and description.
    EXPECT_STREQ(registry.enumeratorName(identity, 1), "Available");
    EXPECT_EQ(record->enumerators.at("Available").description, "renumbered");
    // Renumbering Available to 1 also removes its old number, so 0 no longer has a name.
    EXPECT_EQ(registry.enumeratorName(identity, 0), nullptr);
    EXPECT_EQ(registry.enumeratorName(StaticType<Leaf>::identity(), 3), nullptr);
    EXPECT_EQ(registry.enumeratorName(kNoTypeIdentity, 3), nullptr);

    EXPECT_TRUE(registry.enumHasNumber(record, 3));
    EXPECT_FALSE(registry.enumHasNumber(record, 0));
    // A null record is a valid argument for both enum queries and gives false or no value, so the
    // result of a failed type lookup can be passed straight in.
    EXPECT_FALSE(registry.enumHasNumber(nullptr, 3));
    EXPECT_EQ(registry.enumNumberOfName(record, "a"), 2);
    EXPECT_EQ(registry.enumNumberOfName(record, "A"), 3);
    EXPECT_EQ(registry.enumNumberOfName(record, "available"), std::nullopt);
    EXPECT_EQ(registry.enumNumberOfName(nullptr, "A"), std::nullopt);

    std::vector<std::string> order;
    for (const auto& [name, enumerator] : record->enumerators) {
        order.push_back(name);
        EXPECT_EQ(enumerator.owner, record);
    }
    // The map is ordered by byte value, so capitals come before small letters and "a" is last,
    // although it was registered before the second Available.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "Available", "B", "a"}));
}

TEST(Registry, FieldAddersSupplyDescriptorsAndOffsets) {
    TypeRegistry registry;
    // The enum and Leaf must be registered before Record, because each field looks up its type
    // reference at the moment it is added.
    registry.addEnum<Availability>("Availability").value("Available", Availability::Available);
    registry.addStruct<Leaf>("Leaf").field("value", &Leaf::value);
    const TypeRecord* availability = registry.typeByName("Availability");
    const TypeRecord* leaf = registry.typeByName("Leaf");

    const TypeDescriptor second{TypeCode::String};
    registry.addStruct<Record>("Record")
        .field("count", &Record::count, kFieldRequired, "how many")
        .field("availability", &Record::availability)
        .field("leaves", &Record::leaves, kFieldOmitDefault)
        .field("names", &Record::names)
        .field("port", &Record::port, kFieldNoFlags, {}, second)
        .field("any", &Record::any)
        .field("grid", &Record::grid)
        .field("lists", &Record::lists)
        .field("leaf", &Record::leaf);
    const TypeRecord* record = registry.typeByName("Record");
    ASSERT_NE(record, nullptr);

    // Record is not standard-layout, so offsetof is out; measure on an object.
    const Record probe;
    // Gives the distance in bytes from the start of probe. The argument must be a member of probe
    // itself, taken by reference; a copy would yield a meaningless distance.
    const auto at = [&probe](const auto& member) {
        return static_cast<std::size_t>(reinterpret_cast<const char*>(&member) -
                                        reinterpret_cast<const char*>(&probe));
    };
    struct Row {
        const char* name;
        std::size_t offset;
        TypeDescriptor type;
        const TypeIdentity& identity;
    };
    // A descriptor holds a code, one element code and a type reference. For grid it stops at
    // vector of vector and the int64 is not recorded, while lists still refers to Availability
    // through its inner vector. An optional is described by its content, so port is a plain
    // uint16, and only the native identity keeps the optional.
    const Row rows[] = {
        {"count", at(probe.count), {TypeCode::Int32}, StaticType<int32_t>::identity()},
        {"availability",
         at(probe.availability),
         {TypeCode::Enum, {}, availability},
         StaticType<Availability>::identity()},
        {"leaves",
         at(probe.leaves),
         {TypeCode::Vector, TypeCode::Struct, leaf},
         StaticType<std::vector<Leaf>>::identity()},
        {"names",
         at(probe.names),
         {TypeCode::Map, TypeCode::String},
         StaticType<std::map<std::string, std::string>>::identity()},
        {"port",
         at(probe.port),
         {TypeCode::UInt16},
         StaticType<std::optional<uint16_t>>::identity()},
        {"any", at(probe.any), {TypeCode::Object}, StaticType<BindingProperty>::identity()},
        {"grid",
         at(probe.grid),
         {TypeCode::Vector, TypeCode::Vector},
         StaticType<std::vector<std::vector<int64_t>>>::identity()},
        {"lists",
         at(probe.lists),
         {TypeCode::Map, TypeCode::Vector, availability},
         StaticType<std::map<std::string, std::vector<Availability>>>::identity()},
        {"leaf", at(probe.leaf), {TypeCode::Struct, {}, leaf}, StaticType<Leaf>::identity()},
    };
    // The loop pairs rows and fields by index, in the order of the field calls, so a differing
    // count must stop the test here.
    ASSERT_EQ(record->fields.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const FieldRecord& field = record->fields[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(field.name, row.name);
        EXPECT_EQ(field.nameHash, fnv1aHash(row.name));
        EXPECT_EQ(field.offset, row.offset);
        EXPECT_EQ(field.type, row.type);
        EXPECT_EQ(field.nativeIdentity, &row.identity);
        EXPECT_EQ(field.owner, record);
        EXPECT_EQ(field.lastByte, 0u);
        EXPECT_NE(field.converter, nullptr);
    }
    EXPECT_EQ(record->fields[0].flags, kFieldRequired);
    EXPECT_EQ(record->fields[0].description, "how many");
    EXPECT_EQ(record->fields[2].flags, kFieldOmitDefault);
    EXPECT_EQ(record->fields[4].secondType, second);
    EXPECT_EQ(record->fields[1].secondType, TypeDescriptor{});

    // With a type reference the registered name is used; without one, the name of the code, as in
    // the bare struct and enum descriptors below.
    EXPECT_EQ(descriptorTypeName(record->fields[1].type), "Availability");
    EXPECT_EQ(descriptorTypeName(record->fields[2].type), "vector");
    EXPECT_EQ(descriptorElementTypeName(record->fields[2].type), "Leaf");
    EXPECT_EQ(descriptorElementTypeName(record->fields[3].type), "string");
    EXPECT_EQ(descriptorElementTypeName(record->fields[0].type), "");
    EXPECT_EQ(descriptorTypeName({TypeCode::Struct}), "struct");
    EXPECT_EQ(descriptorTypeName({TypeCode::Enum}), "enum");
    EXPECT_EQ(describeType<void>(registry), TypeDescriptor{});
}

TEST(Registry, TypeRegisteredAfterItsFieldStaysUnresolved) {
    TypeRegistry registry;
    registry.addStruct<LateUser>("LateUser").field("leaf", &LateUser::leaf);
    registry.addStruct<Leaf>("Leaf").field("value", &Leaf::value);
    // Registering Leaf afterwards does not go back to fill in the reference, so the descriptor
    // keeps the struct code alone.
    const FieldRecord& field = registry.typeByName("LateUser")->fields[0];
    EXPECT_EQ(field.type, (TypeDescriptor{TypeCode::Struct}));

    LateUser native;
    native.leaf.value = 4;
    BindingResult built = buildValue(native, registry);
    EXPECT_EQ(built.errorMessage(),
              "Couldn't convert native value because it's an unregistered structure.");

    BindingProperty input;
    // The input has the right shape for LateUser, so the assignment can fail only because of the
    // unresolved reference. The native value must then stay 4 and not become 1.
    input.field("leaf").field("value").setSigned(1);
    BindingResult assigned = assignNative(native, input, kWholeValueName, registry);
    EXPECT_EQ(assigned.errorMessage(),
              "Couldn't assign value to 'leaf' because the input is an unregistered structure "
              "or not a structure at all.");
    EXPECT_EQ(native.leaf.value, 4);
}

TEST(Registry, EventsAndFunctionsKeepTheirFirstRecord) {
    TypeRegistry registry;
    registry.addStruct<Leaf>("Leaf").field("value", &Leaf::value);

    EventBuilder first = registry.beginEvent("OnCallback", StaticType<Leaf>::identity());
    EXPECT_FALSE(first.exists());
    first.setDescription("Fired when a callback is invoked.").addTags({"$builtin"});
    EventBuilder second = registry.beginEvent("OnCallback", StaticType<Record>::identity());
    EXPECT_TRUE(second.exists());
    second.setDescription("other").addTags({"x"});
    // Record is not registered here, so the event is created all the same but its payload type is
    // null.
    registry.beginEvent("OnUnknownPayload", StaticType<Record>::identity());

    const EventRecord* event = registry.eventByName("OnCallback");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->payloadType, registry.typeByName("Leaf"));
    EXPECT_EQ(event->description, "Fired when a callback is invoked.");
    EXPECT_EQ(event->tags, std::vector<std::string>{"$builtin"});
    EXPECT_EQ(registry.eventByName("OnUnknownPayload")->payloadType, nullptr);
    EXPECT_EQ(registry.eventByName("OnMissing"), nullptr);
    ASSERT_EQ(registry.snapshotEvents().size(), 2u);
    EXPECT_EQ(registry.snapshotEvents()[0], event);

    // Functions come back as the record itself plus a flag, with no builder to drop later writes.
    // A caller has to look at the flag before filling the record in, or it would change the one
    // already kept.
    auto [function, exists] = registry.beginFunction("GetThing");
    EXPECT_FALSE(exists);
    function->description = "kept";
    auto [again, existsAgain] = registry.beginFunction("GetThing");
    EXPECT_TRUE(existsAgain);
    EXPECT_EQ(again, function);
    EXPECT_EQ(registry.functionByName("GetThing"), function);
    EXPECT_EQ(function->registry, &registry);
    EXPECT_EQ(registry.functionByName("GetOther"), nullptr);
    EXPECT_EQ(registry.snapshotFunctions(), std::vector<const FunctionRecord*>{function});
}

}  // namespace
}  // namespace Tarvik
