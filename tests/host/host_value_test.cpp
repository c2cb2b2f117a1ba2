/*
 * Checks that HostValue trees convert to QeHostObject and back unchanged, and that a document
 * store reports the right change, path and event name. The conversion tests obtain an object from
 * toHostObject or build one by hand, import it with fromHostObject, then compare the value or the
 * exact error text. Importing leaves the source object alone, so a test that owns one releases it
 * with freeHostObject. sampleTree supplies a shared value that both the round trip and the layout
 * test rely on.
 */
#include "host/host_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/document_store.h"

namespace Tarvik::Host {
namespace {

// The order and number of entries matter: the layout test reads them by position and expects
// exactly 8. The blob passes its length of 3 because its first byte is NUL, which would otherwise
// end the text at once.
HostValue sampleTree() {
    return HostValue::map({{"flag", true},
                           {"signed", int64_t{-5}},
                           {"unsigned", uint64_t{0xFFFFFFFFFFFFFFFFu}},
                           {"float", 2.5},
                           {"text", "héllo"},
                           {"bytes", HostValue::blob(std::string("\0\1\2", 3))},
                           {"list", HostValue::array({1, HostValue(), HostValue::map()})},
                           {"none", HostValue()}});
}

TEST(HostValueTest, EveryKindSurvivesTheTripThroughAHostObject) {
    const std::vector<HostValue> values = {HostValue(),
                                           HostValue(false),
                                           HostValue(int64_t{-9000000000}),
                                           HostValue(uint64_t{1} << 63),
                                           HostValue(-0.125),
                                           HostValue(""),
                                           HostValue::blob(""),
                                           HostValue::array(),
                                           sampleTree()};
    for (const HostValue& value : values) {
        SCOPED_TRACE(value.toString());
        QeHostObject object{};
        ASSERT_TRUE(toHostObject(value, object));
        HostValueImport back = fromHostObject(object);
        // Freeing comes before the comparison, so the imported value passes only if it holds its
        // own copies of text, bytes and children.
        freeHostObject(object);
        ASSERT_TRUE(back.ok()) << back.error;
        EXPECT_EQ(back.value, value);
        // Freeing must also reset the type to 0. The unary plus hands the macro a temporary copy
        // instead of a reference to the field.
        EXPECT_EQ(+object.type, 0u);
    }
}

TEST(HostValueTest, HostObjectsUseTheDocumentedCodesAndOwnership) {
    QeHostObject object{};
    ASSERT_TRUE(toHostObject(sampleTree(), object));
    ASSERT_EQ(+object.type, QE_HOST_MAP);
    ASSERT_EQ(+object.b, 8u);
    // For a map, word a carries the address of the entry array and word b the number of entries.
    const auto* entries = reinterpret_cast<const QeHostMapEntry*>(object.a);
    // Entries keep the order they were given in; every key is owned.
    const uint32_t expected[] = {QE_HOST_BOOL,  QE_HOST_SIGNED,       QE_HOST_UNSIGNED,
                                 QE_HOST_FLOAT, QE_HOST_STRING_OWNED, QE_HOST_BLOB_OWNED,
                                 QE_HOST_ARRAY, QE_HOST_NONE};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(entries[i].key);
        EXPECT_EQ(+entries[i].value.type, expected[i]);
        EXPECT_EQ(+entries[i].keyOwned, 1);
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(entries[4].value.a), "héllo");
    // The length is counted in bytes without the closing NUL, so a two-byte é makes it 6 for five
    // letters.
    EXPECT_EQ(+entries[4].value.b, std::strlen("héllo"));
    // Signed numbers travel as their two's complement bits: -5 reads back as 0xFFFFFFFFFFFFFFFB.
    EXPECT_EQ(hostObjectNumber(entries[1].value), static_cast<uint64_t>(int64_t{-5}));
#if QE_POINTER_BYTES == 4
    // Low word first, then the high word.
    EXPECT_EQ(+entries[1].value.a, 0xFFFFFFFBu);
    EXPECT_EQ(+entries[1].value.b, 0xFFFFFFFFu);
#else
    // With wider pointers the whole number fits in word a, which leaves b at zero.
    EXPECT_EQ(+entries[1].value.b, 0u);
#endif
    freeHostObject(object);
}

TEST(HostValueTest, ImportRefusesBrokenObjectsWithAMessage) {
    QeHostObject unknown{11, 0, 0};
    // The nonzero count is what makes a null pointer an error; the depth test imports an array
    // with a null pointer and zero entries successfully.
    QeHostObject nullArray{QE_HOST_ARRAY, 0, 3};
    QeHostObject nullMap{QE_HOST_MAP, 0, 1};
    QeHostObject nullBlob{QE_HOST_BLOB_BORROWED, 0, 2};
    const struct {
        const QeHostObject* object;
        const char* message;
    } cases[] = {
        {&unknown, "Unknown host object type 11"},
        {&nullArray, "Array with a null pointer and 3 entries"},
        {&nullMap, "Map with a null pointer and 1 entries"},
        {&nullBlob, "Blob with a null pointer and 2 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(fromHostObject(*c.object).error, c.message);
    }
}

TEST(HostValueTest, ImportStopsAtTheDepthLimit) {
    // kMaxHostValueDepth arrays nest fine; one more is refused.
    std::vector<QeHostObject> chain(kMaxHostValueDepth + 1);
    // The vector has its full size before this loop because each element stores the address of the
    // next, and growing it could move them.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        chain[i] = {QE_HOST_ARRAY, reinterpret_cast<uintptr_t>(&chain[i + 1]), 1};
    }
    chain.back() = {QE_HOST_ARRAY, 0, 0};
    // From chain[0] there are 513 nested arrays, from chain[1] exactly 512. The message spells out
    // the limit, so this text must change along with kMaxHostValueDepth.
    EXPECT_EQ(fromHostObject(chain[0]).error, "Host object nested deeper than 512 levels");
    EXPECT_TRUE(fromHostObject(chain[1]).ok());
}

TEST(HostValueTest, BorrowedPartsAreReadButNeverFreed) {
    char text[] = "borrowed";
    char key[] = "k";
    // The length word of 99 is deliberately longer than the 8 letters of the text, and the final 0
    // marks the key as not owned.
    QeHostMapEntry entry{key, {QE_HOST_STRING_BORROWED, reinterpret_cast<uintptr_t>(text), 99}, 0};
    // The entry array comes from malloc because freeHostObject releases it, while the key and text
    // stay in local arrays that must not be freed.
    auto* entries = static_cast<QeHostMapEntry*>(std::malloc(sizeof entry));
    std::memcpy(entries, &entry, sizeof entry);
    QeHostObject map{QE_HOST_MAP, reinterpret_cast<uintptr_t>(entries), 1};
    HostValueImport imported = fromHostObject(map);
    // The text ends at its NUL, whatever the length word says.
    EXPECT_EQ(imported.value, HostValue::map({{"k", "borrowed"}}));
    freeHostObject(map);  // frees the entry array only
    EXPECT_STREQ(text, "borrowed");
    EXPECT_STREQ(key, "k");
}

TEST(HostValueTest, MapLookupsSeeTheLastEntryOfAName) {
    // Building a map keeps both entries of a repeated name. Setting that name afterwards leaves a
    // single entry, as the comparison with a one-entry map shows.
    HostValue value = HostValue::map({{"a", 1}, {"a", 2}});
    EXPECT_EQ(*value.find("a"), HostValue(2));
    value.set("a", 3);
    EXPECT_EQ(value, HostValue::map({{"a", 3}}));
    EXPECT_EQ(value.find("b"), nullptr);
}

// Empty path groups are dropped, and a leading slash makes no difference. The summoner path stops
// after three groups, losing the 7, while the namespaces path goes on to five, so only the x of
// Mox/Gate/x is lost.
TEST(DocumentStoreTest, EventNamesFollowThePathGroups) {
    const struct {
        const char* uri;
        const char* name;
    } cases[] = {
        {"/qor-game-queues/v1/queues", "OnJsonApiEvent_qor-game-queues_v1_queues"},
        {"/qor-summoner/v1/summoners/7", "OnJsonApiEvent_qor-summoner_v1_summoners"},
        {"qor-summoner/v1/current-summoner", "OnJsonApiEvent_qor-summoner_v1_current-summoner"},
        {"/qor-platform-config/v1/namespaces/MoxLobby",
         "OnJsonApiEvent_qor-platform-config_v1_namespaces_MoxLobby"},
        {"/qor-platform-config/v1/namespaces/Mox/Gate/x",
         "OnJsonApiEvent_qor-platform-config_v1_namespaces_Mox_Gate"},
        {"//a//b", "OnJsonApiEvent_a_b"},
        {"", "OnJsonApiEvent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(eventNameForUri(c.uri), c.name);
    }
}

TEST(DocumentStoreTest, ChangesReportTheEventTheyRaise) {
    DocumentStore store;
    EXPECT_EQ(store.put("/a", HostValue::map({{"x", 1}})), ResourceChange::Create);
    // Patching merges into the stored map, so x survives beside the new y, whereas put stores a
    // whole value. On a path with nothing stored, patch reports Create, even for a plain number.
    EXPECT_EQ(store.patch("/a", HostValue::map({{"y", 2}})), ResourceChange::Update);
    EXPECT_EQ(*store.get("/a"), HostValue::map({{"x", 1}, {"y", 2}}));
    EXPECT_EQ(store.patch("/b", HostValue(5)), ResourceChange::Create);
    EXPECT_EQ(store.put("/b", HostValue(6)), ResourceChange::Update);
    EXPECT_TRUE(store.remove("/b"));
    // The second removal returns false because nothing is left under the path.
    EXPECT_FALSE(store.remove("/b"));
    EXPECT_EQ(store.get("/b"), nullptr);
    // A stored path gains its leading slash and loses the query.
    EXPECT_EQ(resourcePath("x/y?z=1"), "/x/y");
    EXPECT_EQ(resourceEventPayload("/a", ResourceChange::Delete, {}),
              HostValue::map({{"uri", "/a"}, {"eventType", "Delete"}, {"data", HostValue()}}));
}

}  // namespace
}  // namespace Tarvik::Host
