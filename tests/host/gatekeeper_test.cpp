// End to end: the gatekeeper path of the built plugin (group evaluation, the backend query
// and its merge, the self-eligibility cache), loaded by the reference host, with the
// gatekeeper simulator behind the host's service proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core_host.h"
#include "host/gatekeeper_simulator.h"
#include "host/plugin_documents.h"
#include "host/service_proxy_room.h"
#include "tests/eligibility/gatekeeper_record.h"
#include "tests/host/answer_text.h"

namespace Tarvik::Host {
namespace {

using Testing::idList;
using Testing::summary;

// Runs eligibility requests through the loaded plugin and compares each answer, written as one
// line of text, with an exact expected string. The fixture fills the documents the plugin reads,
// starts the module, sends v2 or v3 calls and then inspects the simulator's recorded queries and
// the host's log. Scripted replies replace the simulated answer for upcoming queries, in the order
// the queries are sent, so a test arranges them just before its calls. Changes to documents after
// the start need runPending() before the next request, unless a yield delivers them.
constexpr QeApiVersion kCore{18, 0, 0};
constexpr uint64_t kMe = 1001;
constexpr uint64_t kFriend = 2002;
constexpr uint64_t kOther = 3003;
// Counted by whole-message equality in linesWith(), so the text has to match the plugin's log line
// to the letter. The number of these lines is how the cache tests tell a rebuild from a cached
// answer.
constexpr const char* kRebuildLine =
    "Queue Eligibility configuration: self eligibility is dirty, rebuilding";

// Sets only what the tests vary. The remaining fields keep the document's defaults, which is why
// the merge test sees an argument of 0 for the champion restriction on queue 400.
QueueDocument queue(int32_t id, uint32_t minLevel = 0, int32_t maxGroup = 5) {
    QueueDocument document;
    document.id = id;
    document.minLevel = minLevel;
    document.maximumParticipantListSize = maxGroup;
    return document;
}

// The limits here come back as restriction arguments: a maxLevel of 500 is reported as
// playerMaxLevelRestriction=500. The 20 required champions match the count client() gives kMe, so
// by default kMe passes at level 30.
QueueDocument rankedQueue(int32_t id, uint32_t minLevel, int32_t maxGroup) {
    QueueDocument document = queue(id, minLevel, maxGroup);
    document.type = "RANKED_SOLO_5x5";
    document.isRanked = true;
    document.maxLevel = 500;
    document.championsRequiredToPlay = 20;
    return document;
}

// The premade sizes leave out 4 while the maximum is 5. A group of four therefore passes the
// maximum and fails the premade rule, and a group of six fails the maximum.
QueueDocument flexQueue() {
    QueueDocument document = rankedQueue(440, 30, 5);
    document.type = "RANKED_FLEX_SR";
    document.allowablePremadeSizes = {1, 2, 3, 5};
    return document;
}

// The availability text is the one difference from queue(). The plugin answers such a queue with
// QueueDisabled by itself and leaves it out of backend queries.
QueueDocument disabledQueue(int32_t id) {
    QueueDocument document = queue(id);
    document.queueAvailability = "PlatformDisabled";
    return document;
}

// 400 normal, 420 ranked solo (level 30, two at most), 440 flex, 450 ARAM, 830 switched off.
std::vector<QueueDocument> standardQueues() {
    return {queue(400), rankedQueue(420, 30, 2), flexQueue(), queue(450), disabledQueue(830)};
}

// Ids run upwards from 1000 without gaps, so a position in the list gives the id: a count of 45
// ends at 1044.
std::vector<QueueDocument> manyQueues(int32_t count) {
    std::vector<QueueDocument> queues;
    for (int32_t i = 0; i < count; ++i) {
        queues.push_back(queue(1000 + i));
    }
    return queues;
}

// Shortens the scripted records to summoner, queue, reason and, where a test needs it, the
// remaining milliseconds.
constexpr Tarvik::Testing::GatekeeperRecordMaker<GatekeeperRecord> record;

// Read once before and once after a request, this brackets the moment at which the plugin turned a
// remaining time into a timestamp. It has to be the steady clock, because the expiries are
// compared with it directly.
uint64_t steadyMillis() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Gives each test its own host, documents, proxy and simulator. Several tests call TearDown() and
// SetUp() themselves to get a fresh set for each round of a loop, so both have to work repeatedly
// within one test and leave the fixture in a state the framework's own final TearDown() can
// handle.
class GatekeeperTest : public ::testing::Test {
protected:
    // The order follows the constructor arguments: documents and proxy need the host, and the
    // simulator needs both host and proxy. The plugin is loaded here but not entered, which leaves
    // a test free to arrange documents before start().
    void SetUp() override {
        host_ = std::make_unique<CoreHost>();
        docs_ = std::make_unique<PluginDocuments>(*host_);
        proxy_ = std::make_unique<ServiceProxyRoom>(*host_);
        gatekeeper_ = std::make_unique<GatekeeperSimulator>(*host_, *proxy_);
        std::string error;
        ASSERT_TRUE(host_->load(QE_PLUGIN_PATH, &error)) << error;
    }
    void TearDown() override {
        // The module stays null when a test ends before start() has entered it. Resetting the
        // pointer after shutdown keeps a later TearDown() from shutting the same module down
        // twice.
        if (module_ != nullptr) {
            module_->shutdown();
            module_ = nullptr;
        }
        // A scripted reply may still be on its way from another thread, so the threads are joined
        // before the simulator and the host go away. Faults are read after shutdown and join, so
        // those raised while stopping count as well.
        proxy_->joinThreads();
        EXPECT_EQ(host_->faults(), std::vector<std::string>{});
        // Released in reverse order of creation, since the later objects were built on references
        // to the earlier ones.
        gatekeeper_.reset();
        proxy_.reset();
        docs_.reset();
        host_.reset();
    }

    // kMe logged in at level 30, kFriend at 20, kOther at 40; switches on; shutdown law
    // closing nothing.
    void client(const std::vector<QueueDocument>& queues) {
        docs_->loggedIn(kMe);
        docs_->setPracticeGameEnabled(true);
        docs_->setQueues(queues);
        docs_->setCurrentSummoner(kMe, 30);
        docs_->setSummoner(kMe, 30);
        docs_->setSummoner(kFriend, 20);
        docs_->setSummoner(kOther, 40);
        docs_->setChampionCounts(kMe, {20, 0, 0, 0});
        docs_->setDisabledQueues({});
    }
    // Pending work is run before entering and again after init(), so the module has received the
    // arranged documents before the first request. The log is cleared last, which lets tests count
    // lines from their own calls without startup noise.
    void start() {
        host_->runPending();
        std::string error;
        module_ = host_->enter(kCore, &error);
        ASSERT_NE(module_, nullptr) << error;
        ASSERT_TRUE(module_->init());
        host_->runPending();
        host_->clearLog();
    }
    // For tests with no special startup state. A test that must change a document before the
    // module starts calls client() and start() separately.
    void started(const std::vector<QueueDocument>& queues = standardQueues()) {
        client(queues);
        start();
    }

    // Puts the two lists into the query string in the caller's order, duplicates included. The
    // problem field is expected to be empty even when the call fails; an error answer is reported
    // through failed and error, which answer() turns into text.
    CallResult v3(const std::vector<uint64_t>& summoners, const std::vector<int32_t>& queues) {
        CallRequest request;
        request.method = QE_METHOD_GET;
        request.path = "/qor-queue-eligibility/v3/eligibility?summonerIds=" + idList(summoners) +
                       "&queueIds=" + idList(queues);
        CallResult result = module_->call(request);
        EXPECT_EQ(result.problem, "");
        return result;
    }
    // Sends the same two lists as v3() in a JSON body, so one expected string can serve both
    // versions.
    CallResult v2(const std::vector<uint64_t>& summoners, const std::vector<int32_t>& queues) {
        CallRequest request;
        request.method = QE_METHOD_POST;
        request.path = "/qor-queue-eligibility/v2/eligibility";
        request.contentType = "application/json";
        request.body =
            "{\"summonerIds\":" + idList(summoners) + ",\"queueIds\":" + idList(queues) + "}";
        CallResult result = module_->call(request);
        EXPECT_EQ(result.problem, "");
        return result;
    }
    // The answer's summary, or "failed: " and the error text.
    std::string answer(const CallResult& result) {
        // Folding failure and success into one string lets table-driven cases state either outcome
        // in the same column.
        return result.failed ? "failed: " + result.error : summary(result.value);
    }

    // Compares the whole message, not a part of it, and counts since the last clearLog().
    std::size_t linesWith(const std::string& text) const {
        std::size_t count = 0;
        for (const LogLine& line : host_->logLines()) {
            count += line.message == text ? 1 : 0;
        }
        return count;
    }
    // Keeps the order of logging. In these tests, level 1 carries oddities the plugin copes with,
    // such as an unmapped reason, and level 2 carries failed requests.
    std::vector<std::string> linesAt(int32_t level) const {
        std::vector<std::string> lines;
        for (const LogLine& line : host_->logLines()) {
            if (line.level == level) {
                lines.push_back(line.message);
            }
        }
        return lines;
    }
    // One entry for each backend query since the last clearQueries(), in sending order, so both
    // the split and an early stop are visible: {20, 20} means a third chunk was not sent.
    std::vector<std::size_t> chunkSizes() const {
        std::vector<std::size_t> sizes;
        for (const GatekeeperQuery& query : gatekeeper_->queries()) {
            sizes.push_back(query.queueIds.size());
        }
        return sizes;
    }

    std::unique_ptr<CoreHost> host_;
    std::unique_ptr<PluginDocuments> docs_;
    std::unique_ptr<ServiceProxyRoom> proxy_;
    std::unique_ptr<GatekeeperSimulator> gatekeeper_;
    // Obtained from the host in start() and not owned here: TearDown() calls shutdown() and drops
    // the pointer instead of deleting it.
    LoadedModule* module_ = nullptr;
};

// ---------------------------------------------------------------------------
// The group evaluation

TEST_F(GatekeeperTest, GroupAnswersFromTheSimulatedService) {
    started();
    // This ban is not tied to a queue, so it appears both in the 450 case and in the 440 case that
    // include kOther. The duration of 0 gives no remaining time.
    gatekeeper_->ban(kOther, 0);
    struct Case {
        const char* name;
        std::vector<uint64_t> summoners;
        std::vector<int32_t> queues;
        std::string expected;
    };
    // The order of the rows matters, because the checks after the loop address the recorded
    // queries by position. Repeating kMe makes a group and so avoids the self cache. Expected
    // answers are sorted by queue id, whatever order was asked: {420, 400} gives 400 first.
    const Case cases[] = {
        {"friend below the ranked level; three over the solo queue's size",
         {kMe, kFriend, kFriend},
         {420, 400},
         "400 yes | 420 no TeamMaxSizeRestriction{teamMaxSizeRestriction=2}[1001,2002,2002] "
         "PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002,2002]"},
        {"queue closed locally and unknown ones are never asked",
         {kMe, kFriend},
         {999, 830, 450},
         "450 yes | 830 no QueueDisabled | 999 no QueueUnsupported"},
        {"a ban on every queue, in the backend's summoner order",
         {kOther, kMe},
         {450},
         "450 no PlayerBannedRestriction[3003]"},
        {"premade rule of 440 after the merge: four is not allowed",
         {kMe, kMe, kMe, kMe},
         {440},
         "440 no TeamSizeRestriction{teamSizeRestriction=4}"},
        {"440 above its largest premade: the backend's max-size answer stands alone",
         {kMe, kMe, kMe, kMe, kMe, kMe},
         {440},
         "440 no TeamMaxSizeRestriction{teamMaxSizeRestriction=5}[1001,1001,1001,1001,1001,"
         "1001]"},
        {"440 with an allowed premade size",
         {kMe, kOther, kOther},
         {440},
         "440 no PlayerBannedRestriction[3003,3003]"},
        {"no summoner at all: n = 0 for 440's rule",
         {},
         {440, 400},
         "400 yes | 440 no TeamSizeRestriction{teamSizeRestriction=0}"},
        {"no queue at all", {kMe, kFriend}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(v3(c.summoners, c.queues)), c.expected);
    }
    // Each request carries the exclusions; closed queues stay home.
    const auto queries = gatekeeper_->queries();
    // Eight cases produce seven queries, as the last one names no queue and needs no backend.
    // Index 1 is thus the case with closed and unknown queues, and index 6 the one without
    // summoners.
    ASSERT_EQ(queries.size(), 7u);
    // Queue ids are sent in ascending order although 420 was asked first, while summoners keep
    // their order and their duplicates.
    EXPECT_EQ(queries[0].payload,
              "{\"queueIds\":[400,420],\"queueRestrictionsToExclude\":[\"QUEUE_DODGER\","
              "\"LEAVER_BENCHED\",\"LEAVER_BENCHER_TAINTED_WARNING\"],\"summonerIds\":[1001,"
              "2002,2002]}");
    EXPECT_EQ(queries[1].queueIds, (std::vector<int32_t>{450}));
    EXPECT_EQ(queries[6].summonerIds, std::vector<uint64_t>{});
}

// The first call names two summoners and takes the group route; the second names just the
// logged-in one and takes the cache route.
TEST_F(GatekeeperTest, V2TakesTheSameRoutesAsV3) {
    started();
    EXPECT_EQ(answer(v2({kFriend, kMe}, {420, 400})),
              "400 yes | 420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002]");
    EXPECT_EQ(answer(v2({kMe}, {450, 420})), "420 yes | 450 yes");
    EXPECT_EQ(gatekeeper_->queryCount(), 2u);  // the group, then the self rebuild
}

// Runs with groups of two and five to show that the chunk size depends on the number of queues,
// not on the summoners: 45 queues split into 20, 20 and 5 both times.
TEST_F(GatekeeperTest, FortyFiveQueuesGoInThreeChunksAndStopAtTheFirstFailure) {
    for (std::size_t group : {2u, 5u}) {
        SCOPED_TRACE(group);
        // The framework has already run SetUp() once, so each round first tears down what is
        // there. This also drops the log lines and queries of the previous group size, which the
        // exact comparisons below rely on.
        TearDown();
        SetUp();
        started(manyQueues(45));
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < 45; ++i) {
            ids.push_back(1000 + i);
        }
        const std::vector<uint64_t> summoners(group, kFriend);
        // Queue 1044 is the last id of the third chunk. Seeing its restriction at index 44 proves
        // that the results of the last chunk are merged in as well.
        gatekeeper_->addRestriction(kFriend, "BINGE_PREVENTION", 0, 1044);
        CallResult result = v3(summoners, ids);
        ASSERT_FALSE(result.failed) << result.error;
        ASSERT_EQ(result.value.items().size(), 45u);
        EXPECT_EQ(summary(HostValue::array({result.value.items()[44]})),
                  "1044 no PlayerBingeRestriction" + idList(summoners));
        EXPECT_EQ(chunkSizes(), (std::vector<std::size_t>{20, 20, 5}));
        EXPECT_EQ(linesAt(1), std::vector<std::string>{
                                  "Querying eligibility for 45 queues, unexpected configuration"});
        // The first chunk covers 1000 to 1019, so the second has to begin at 1020, with nothing
        // skipped or asked twice.
        EXPECT_EQ(gatekeeper_->queries()[1].queueIds.front(), 1020);

        gatekeeper_->clearQueries();
        // The first chunk gets a normal answer and the second an error. The third is then not
        // sent, and the results of the first are not returned as a partial answer.
        gatekeeper_->script(GatekeeperScript::simulate());
        gatekeeper_->script(GatekeeperScript::error("Gatekeeper is down"));
        EXPECT_EQ(answer(v3(summoners, ids)),
                  "failed: Failed to get gatekeeper restrictions : Gatekeeper is down");
        EXPECT_EQ(chunkSizes(), (std::vector<std::size_t>{20, 20}));
        EXPECT_EQ(linesAt(2), std::vector<std::string>{
                                  "Failed to get gatekeeper restrictions : Gatekeeper is down"});
    }
}

// Feeds scripted records so that their order and mix are known exactly. Records with the same
// resulting code and queue become one restriction listing their summoners in order of arrival: on
// 400 the friend's record comes before kMe's, giving [2002,1001], although the two reasons differ.
TEST_F(GatekeeperTest, MergeKeepsOneRestrictionPerCodeAndQueue) {
    started();
    const uint64_t start = steadyMillis();
    gatekeeper_->script(GatekeeperScript::records({
        record(kMe, 420, "MIN_LEVEL_RESTRICTED", 60000),
        record(kFriend, 420, "MIN_LEVEL_RESTRICTED", 5),  // joins the first: its time is not kept
        record(kFriend, 420, "QUEUE_DODGER", 1000),       // mapped, then dropped
        record(kMe, 420, "ALREADY_IN_GAME"),
        record(kMe, 400, "LEAVER_BENCHED"),
        record(kMe, 400, "LEAVER_BENCHER_TAINTED_WARNING"),
        record(kFriend, 400, "MIN_CHAMPIONS_RESTRICTED_NO_FREE"),
        record(kMe, 400, "MIN_CHAMPIONS_RESTRICTED"),
        record(kMe, 777, "PLAYER_BANNED"),    // queue not asked: dropped
        record(kMe, 420, "SOME_NEW_REASON"),  // outside the table
        record(kFriend, 420, "SOME_NEW_REASON"),
        record(kMe, 420, "MAX_LEVEL_RESTRICTED", -20),
    }));
    CallResult result = v3({kMe, kFriend}, {400, 420});
    const uint64_t end = steadyMillis();
    EXPECT_EQ(answer(result),
              "400 no PlayerAvailableChampionRestriction{playerAvailableChampionRestriction=0}"
              "[2002,1001] | 420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}"
              "[1001,2002] UnknownRestriction[1001,2002] "
              "PlayerMaxLevelRestriction{playerMaxLevelRestriction=500}[1001]");
    // Warnings are written per record, not per merged restriction: the two records with the
    // unmapped reason log two lines but end up in one UnknownRestriction. The record for 777 logs
    // its missing details even though it is dropped from the answer.
    EXPECT_EQ(linesAt(1), (std::vector<std::string>{
                              "Unable to provide eligibility restriction arguments because queue "
                              "details were not available: 777",
                              "Unable to map gatekeeper reason: SOME_NEW_REASON",
                              "Unable to map gatekeeper reason: SOME_NEW_REASON",
                          }));
    ASSERT_FALSE(result.failed);
    const HostValue& restrictions = *result.value.items()[1].find("restrictions");
    // The first record's 60000 ms decide the expiry, not the 5 ms of the one that joined it. With
    // a start of 5000 and an end of 5007, the value must lie between 65000 and 65007.
    const uint64_t expiry = restrictions.items()[0].find("expiredTimestamp")->asUnsigned();
    EXPECT_GE(expiry, start + 60000);
    EXPECT_LE(expiry, end + 60000);
    EXPECT_EQ(restrictions.items()[1].find("expiredTimestamp")->asUnsigned(), 0u);
    // This restriction came with -20 ms remaining. A negative time yields 0, the same value as a
    // record without a time.
    EXPECT_EQ(restrictions.items()[2].find("expiredTimestamp")->asUnsigned(), 0u);
}

// Covers an ordinary time, the largest one, none at all and the smallest positive one in a single
// answer, at indexes 0 to 3 of the restrictions. The group has two members, so queue 420's size
// limit adds nothing to the list.
TEST_F(GatekeeperTest, ExpiryFollowsTheHostsSteadyClock) {
    started();
    constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
    gatekeeper_->ban(kFriend, 60000);
    gatekeeper_->rankedRestriction(kFriend, kHuge);
    gatekeeper_->addRestriction(kFriend, "TIER_DELTA_RESTRICTED", 1, 420);
    const uint64_t start = steadyMillis();
    CallResult result = v3({kFriend, kOther}, {420});
    const uint64_t end = steadyMillis();
    ASSERT_FALSE(result.failed) << result.error;
    EXPECT_EQ(summary(result.value),
              "420 no PlayerBannedRestriction[2002] PlayerRankedSuspensionRestriction[2002] "
              "PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002] "
              "TeamDivisionRestriction[2002]");
    const auto& restrictions = result.value.items()[0].find("restrictions")->items();
    auto expiry = [&](std::size_t i) {
        return restrictions[i].find("expiredTimestamp")->asUnsigned();
    };
    EXPECT_GE(expiry(0), start + 60000);
    EXPECT_LE(expiry(0), end + 60000);
    // No wrap-around for a time no product of nanoseconds could hold.
    EXPECT_GE(expiry(1), static_cast<uint64_t>(kHuge) + start);
    EXPECT_LE(expiry(1), static_cast<uint64_t>(kHuge) + end);
    EXPECT_EQ(expiry(2), 0u);
    EXPECT_GE(expiry(3), start + 1);
}

// The same dodge is tried with the simulator honouring the exclusions and then ignoring them. Both
// answers are "450 yes", so simulate() is run again on the recorded query to show that the record
// was absent the first time and present the second.
TEST_F(GatekeeperTest, DodgesAreLeftOutByTheServiceOrDroppedByThePlugin) {
    started();
    gatekeeper_->queueDodge(kFriend, 300000);
    EXPECT_EQ(answer(v3({kMe, kFriend}, {450})), "450 yes");
    EXPECT_EQ(gatekeeper_->simulate(gatekeeper_->queries().back()).size(), 0u);
    gatekeeper_->setHonourExclusions(false);
    EXPECT_EQ(answer(v3({kMe, kFriend}, {450})), "450 yes");
    const auto reported = gatekeeper_->simulate(gatekeeper_->queries().back());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].reason, "QUEUE_DODGER");
    EXPECT_EQ(reported[0].remainingMillis, 300000);

    // What the service says of a queue that is switched off (the plugin never asks).
    GatekeeperQuery query;
    query.queueIds = {830, 12345};
    query.summonerIds = {kMe, kFriend};
    const auto closed = gatekeeper_->simulate(query);
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[0].reason, "QUEUE_STATE_NOT_ON");
    EXPECT_EQ(closed[1].reason, "QUEUE_STATE_NOT_ON");
    EXPECT_EQ(closed[2].reason, "QUEUE_DODGER");
}

TEST_F(GatekeeperTest, ShutdownLawClosesBeforeTheGatekeeper) {
    // The law's list replaces the empty one from client() before the module starts, so this test
    // does not use started().
    client(standardQueues());
    docs_->setDisabledQueues({420, 830});
    start();
    // The minor restriction names the logged-in kMe, although kMe is not in the group. Queue 420
    // shows no level restriction for the friend at level 20, because a queue closed locally is not
    // put to the backend. On 830 both local reasons appear, QueueDisabled first.
    EXPECT_EQ(answer(v3({kFriend, kOther}, {400, 420, 830})),
              "400 yes | 420 no PlayerMinorRestriction[1001] | 830 no QueueDisabled "
              "PlayerMinorRestriction[1001]");
    ASSERT_EQ(gatekeeper_->queryCount(), 1u);
    EXPECT_EQ(gatekeeper_->queries()[0].queueIds, std::vector<int32_t>{400});

    // Everything closed locally: no backend call at all.
    gatekeeper_->clearQueries();
    EXPECT_EQ(answer(v3({kFriend, kOther}, {420})), "420 no PlayerMinorRestriction[1001]");
    EXPECT_EQ(gatekeeper_->queryCount(), 0u);
}

// Each way of failing has to give the same text on the group route and on the self route. The
// expected text is compared as a prefix, so a message whose tail is not fixed can still be
// checked.
TEST_F(GatekeeperTest, EveryFailureOfThePath) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
        // Empty means the full log text is not pinned down; the loop then checks only that exactly
        // one line was logged at level 2.
        std::vector<std::string> errors;
    };
    const std::string deserialize = "Failed to deserialize response payload \"" +
                                    std::string(GatekeeperSimulator::kUndecodablePayload) +
                                    "\" to a ";
    const Case cases[] = {
        {"backend error text",
         [this] { gatekeeper_->script(GatekeeperScript::error("Timed out")); },
         "failed: Failed to get gatekeeper restrictions : Timed out",
         {"Failed to get gatekeeper restrictions : Timed out"}},
        {"undecodable answer",
         [this] { gatekeeper_->script(GatekeeperScript::undecodable()); },
         "failed: Failed to get gatekeeper restrictions : " + deserialize,
         {}},
        {"an answer that is not a list",
         [this] {
             gatekeeper_->script(GatekeeperScript::answer("{\"reason\":\"PLAYER_BANNED\"}"));
         },
         "failed: Failed to get gatekeeper restrictions : Failed to deserialize response "
         "payload \"{\"reason\":\"PLAYER_BANNED\"}\" to a ",
         {}},
        {"the login plugin refuses the call",
         [this] {
             // The request to the login plugin is part of each backend query, so its refusal
             // surfaces as a gatekeeper failure. The status 503 does not appear in the text, just
             // the message.
             host_->onRequest(kUuidRequestPath,
                              [](const Request&) { return Answer::failure("Not logged in", 503); });
         },
         "failed: Failed to get gatekeeper restrictions : Error response for POST "
         "/qor-login/v1/service-proxy-uuid-requests: Not logged in",
         {"Failed to get gatekeeper restrictions : Error response for POST "
          "/qor-login/v1/service-proxy-uuid-requests: Not logged in"}},
        {"disabled-queue list unreadable",
         [this] {
             // Installed after the module has started and still effective, which shows that the
             // list is read while a request is evaluated and not just once at startup.
             host_->onRequest(PluginDocuments::kDisabledQueuesPath,
                              [](const Request&) { return Answer::failure("No law here", 404); });
         },
         "failed: Failed to get kr shutdown disabled queues: Error response for GET "
         "/qor-kr-shutdown-law/v1/disabled-queues: No law here",
         {"Failed to get kr shutdown disabled queues: Error response for GET "
          "/qor-kr-shutdown-law/v1/disabled-queues: No law here"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced request handlers and a dirty or filled cache would carry over into the next
        // case, so each case starts from a new fixture.
        TearDown();
        SetUp();
        started();
        c.arrange();
        // Both paths: a group, and the self rebuild (which keeps failing and stays dirty).
        for (std::vector<uint64_t> summoners :
             {std::vector<uint64_t>{kMe, kFriend}, std::vector<uint64_t>{kMe}}) {
            SCOPED_TRACE(summoners.size());
            if (summoners.size() == 1) {
                // A scripted reply serves one query and the group call has used it up. Without
                // arranging it again, the self rebuild would get a normal simulated answer and
                // succeed.
                c.arrange();
            }
            host_->clearLog();
            const std::string got = answer(v3(summoners, {400, 420}));
            EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
            if (!c.errors.empty()) {
                EXPECT_EQ(linesAt(2), c.errors);
            } else {
                EXPECT_EQ(linesAt(2).size(), 1u);
            }
        }
    }
}

// Leaves out client() so that no queue list exists at first. Even a request for no queues fails,
// so the availability check comes before the shortcut for an empty list. The state is not treated
// as an error: nothing is logged at level 2.
TEST_F(GatekeeperTest, UnavailableUntilTheFirstQueueList) {
    docs_->loggedIn(kMe);
    docs_->setDisabledQueues({});
    start();
    EXPECT_EQ(answer(v3({kMe}, {420})), "failed: UNAVAILABLE");
    EXPECT_EQ(answer(v3({kMe, kFriend}, {420})), "failed: UNAVAILABLE");
    EXPECT_EQ(answer(v3({kMe}, {})), "failed: UNAVAILABLE");
    EXPECT_EQ(gatekeeper_->queryCount(), 0u);
    EXPECT_EQ(linesAt(2), std::vector<std::string>{});

    docs_->setQueues(standardQueues());
    host_->runPending();
    EXPECT_EQ(answer(v3({kMe}, {420})), "420 yes");
    EXPECT_EQ(answer(v3({kMe}, {})), "");
}

TEST_F(GatekeeperTest, TheSwitchRoutesBetweenLocalRulesAndTheGatekeeper) {
    started();
    // client() does not set these documents. They are in place before the first step, so that from
    // then on the steps differ in the switch alone.
    docs_->setQueueShutdown(420, false);
    docs_->setQueueShutdown(450, false);
    docs_->setChampionInventory(kMe, ChampionDocument{{}, false, false, true}, 20);
    struct Step {
        const char* name;
        // No value and a null value are different steps: the first leaves the document untouched,
        // while HostValue() stores a null, which has to count as switched on.
        std::optional<HostValue> gatekeeperSwitch;  // none: left as it is
        std::size_t backendCalls;
        std::string expected;
    };
    const Step steps[] = {
        {"on at start",
         {},
         1,
         "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002]"
         " | 450 yes"},
        {"off: local rules, the order of EvaluateLocal", HostValue(false), 0,
         "420 no PlayerLevelRestriction{playerLevelRestriction=30}[2002] | 450 yes"},
        {"on again", HostValue(true), 1,
         "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002] | 450 yes"},
        {"off again", HostValue(false), 0,
         "420 no PlayerLevelRestriction{playerLevelRestriction=30}[2002] | 450 yes"},
        {"null", HostValue(), 1,
         "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002] | 450 yes"},
    };
    // The restriction name tells which route answered: PlayerMinLevelRestriction comes from the
    // backend, PlayerLevelRestriction from the local rules. Clearing the queries makes the count
    // belong to one step, 1 or 0.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.gatekeeperSwitch) {
            docs_->setGatekeeperEnabled(*step.gatekeeperSwitch);
            host_->runPending();
        }
        gatekeeper_->clearQueries();
        EXPECT_EQ(answer(v3({kFriend, kMe}, {450, 420})), step.expected);
        EXPECT_EQ(gatekeeper_->queryCount(), step.backendCalls);
    }
}

TEST_F(GatekeeperTest, EveryReplyTimingGivesTheSameAnswer) {
    started();
    // The other thread's reply may take long on a loaded machine; the trace keeps its start.
    host_->setRecordCapacity(kUnboundedRecords);
    const std::string expected =
        "400 yes | 420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002]";
    struct Timing {
        const char* name;
        ReplyTiming timing;
        std::size_t yields;
    };
    const Timing timings[] = {
        {"during the POST", ReplyTiming::duringPost(), 0},
        {"next yield", ReplyTiming::nextYield(), 1},
        {"after three yields", ReplyTiming::afterYields(3), 3},
        // Started at the first yield, so the reply cannot land before the await has begun.
        {"from another thread", ReplyTiming::otherThread(std::chrono::microseconds(2000), 1), 0},
    };
    for (const Timing& t : timings) {
        SCOPED_TRACE(t.name);
        gatekeeper_->script(GatekeeperScript::simulate(t.timing));
        host_->clearTrace();
        const std::size_t before = host_->yieldCount();
        EXPECT_EQ(answer(v3({kMe, kFriend}, {420, 400})), expected);
        if (t.yields > 0 || t.timing.kind == ReplyTiming::Kind::DuringPost) {
            EXPECT_EQ(host_->yieldCount() - before, t.yields);
        }
        const auto waits = host_->waitTrace();
        if (t.timing.kind == ReplyTiming::Kind::DuringPost) {
            EXPECT_EQ(waits, std::vector<std::string>{});  // ready at once: no core call
        } else {
            ASSERT_FALSE(waits.empty());
            EXPECT_EQ(waits.front().rfind("beginWait Wait: future<", 0), 0u) << waits.front();
            EXPECT_EQ(waits.back(), "endWait");
        }
        proxy_->joinThreads();
    }
}

// The outer query posts first and takes the reply after three yields; the nested one takes the
// reply after one. The inner call therefore finishes first, and the two different answers show
// that each reply reached its own request.
TEST_F(GatekeeperTest, OverlappingQueriesWhoseRepliesArriveInReverseOrder) {
    started();
    gatekeeper_->script(GatekeeperScript::simulate(ReplyTiming::afterYields(3)));
    gatekeeper_->script(GatekeeperScript::simulate(ReplyTiming::afterYields(1)));
    std::optional<CallResult> inner;
    std::vector<std::string> order;
    bool nested = false;
    host_->onYield([&](std::size_t) {
        if (!nested) {
            // Set before the nested call, because that call yields too and re-enters this handler.
            // Setting it afterwards would nest without end.
            nested = true;
            inner = v3({kOther, kOther, kOther}, {420, 450});
            order.push_back("inner");
        }
    });
    CallResult outer = v3({kFriend, kMe}, {420, 400});
    order.push_back("outer");
    // The handler refers to local variables of this test, so it is removed before they go out of
    // scope.
    host_->onYield(nullptr);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
    EXPECT_EQ(answer(*inner),
              "420 no TeamMaxSizeRestriction{teamMaxSizeRestriction=2}[3003,3003,3003] | 450 yes");
    EXPECT_EQ(answer(outer),
              "400 yes | 420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[2002]");
    EXPECT_EQ(gatekeeper_->queryCount(), 2u);
}

// ---------------------------------------------------------------------------
// The self-eligibility cache

TEST_F(GatekeeperTest, SelfQueriesAnswerFromTheCache) {
    started();
    // Hits the ranked queues 420 and 440 but not 400 or 450, so later answers from the cache can
    // be told apart by queue.
    gatekeeper_->rankedRestriction(kMe, 0);
    EXPECT_EQ(answer(v3({kMe}, {450, 420})),
              "420 no PlayerRankedSuspensionRestriction[1001] | 450 yes");
    EXPECT_EQ(linesWith(kRebuildLine), 1u);
    // The rebuild asked about every stored queue that is still open, in stored order.
    ASSERT_EQ(gatekeeper_->queryCount(), 1u);
    EXPECT_EQ(gatekeeper_->queries()[0].queueIds, (std::vector<int32_t>{400, 420, 440, 450}));
    EXPECT_EQ(gatekeeper_->queries()[0].summonerIds, std::vector<uint64_t>{kMe});

    // Cached from now on, whatever the backend would say, for any subset or unknown queue.
    gatekeeper_->clearPenalties();
    const struct {
        std::vector<int32_t> queues;
        std::string expected;
    } cases[] = {
        {{420}, "420 no PlayerRankedSuspensionRestriction[1001]"},
        {{830, 440, 440},
         "440 no PlayerRankedSuspensionRestriction[1001] | 440 no "
         "PlayerRankedSuspensionRestriction[1001] | 830 no QueueDisabled"},
        {{999, 400}, "400 yes | 999 no QueueUnsupported"},
        {{}, ""},
    };
    // Duplicates in the request are answered twice from the cache, as with 440. Both versions are
    // asked each time and the query count stays at 1, so they share one cache.
    for (const auto& c : cases) {
        EXPECT_EQ(answer(v3({kMe}, c.queues)), c.expected);
        EXPECT_EQ(answer(v2({kMe}, c.queues)), c.expected);
    }
    EXPECT_EQ(gatekeeper_->queryCount(), 1u);
    EXPECT_EQ(linesWith(kRebuildLine), 1u);
    // Twice the logged-in summoner is a group.
    EXPECT_EQ(answer(v3({kMe, kMe}, {420})), "420 yes");
    EXPECT_EQ(gatekeeper_->queryCount(), 2u);
}

// Asks twice after each change. One query for the first build and one for the rebuild make two; a
// cache that stayed dirty would make three.
TEST_F(GatekeeperTest, OneRebuildAfterEachKindOfChange) {
    struct Case {
        const char* name;
        // Receives the documents as an argument, because each round replaces the fixture's objects
        // before the change is applied.
        std::function<void(PluginDocuments&)> change;
        std::string expected;  // the self answer for 420 and 450 after the change
    };
    const Case cases[] = {
        {"player level",
         [](PluginDocuments& d) {
             d.setCurrentSummoner(kMe, 12);
             d.setSummoner(kMe, 12);
         },
         "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[1001] | 450 yes"},
        {"champion counts",
         [](PluginDocuments& d) {
             d.setChampionCounts(kMe, {25, 1, 0, 0});
         },
         "420 yes | 450 yes"},
        {"available queue ids",
         [](PluginDocuments& d) {
             auto queues = standardQueues();
             // Index 3 is queue 450 in the standard list. Closing it changes the set of available
             // ids, which is what makes the cache dirty here.
             queues[3] = disabledQueue(450);
             d.setQueues(queues);
         },
         "420 yes | 450 no QueueDisabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        started();
        EXPECT_EQ(answer(v3({kMe}, {420, 450})), "420 yes | 450 yes");
        c.change(*docs_);
        host_->runPending();
        EXPECT_EQ(answer(v3({kMe}, {420, 450})), c.expected);
        EXPECT_EQ(answer(v3({kMe}, {420, 450})), c.expected);
        EXPECT_EQ(linesWith(kRebuildLine), 2u);
        EXPECT_EQ(gatekeeper_->queryCount(), 2u);
    }

    // Changes that detect nothing rebuild nothing: the cache keeps answering.
    TearDown();
    SetUp();
    started();
    EXPECT_EQ(answer(v3({kMe}, {420, 450})), "420 yes | 450 yes");
    auto reordered = standardQueues();
    std::reverse(reordered.begin(), reordered.end());
    // After the reversal the order is 830, 450, 440, 420, 400, so index 1 is 450. The set of
    // available ids remains the same.
    reordered[1].minLevel = 99;  // 450: a field other than availability
    docs_->setQueues(reordered);
    docs_->setGatekeeperEnabled(true);
    docs_->setPracticeGameEnabled(false);
    docs_->setDisabledQueues({450});  // read by the next rebuild, not by cached answers
    docs_->setLeagues(kMe, {{"RANKED_SOLO_5x5", "GOLD"}});
    // Level 30 is what the document already held, so sending it again counts as no change.
    docs_->setCurrentSummoner(kMe, 30);
    host_->runPending();
    EXPECT_EQ(answer(v3({kMe}, {420, 450})), "420 yes | 450 yes");
    EXPECT_EQ(gatekeeper_->queryCount(), 1u);
    EXPECT_EQ(linesWith(kRebuildLine), 1u);
}

// Four backend queries are expected: the first build, the error, the undecodable reply and the
// rebuild that succeeds. The log was cleared after the first build, so it shows three rebuild
// lines. The last call adds to neither count, because the success made the cache clean.
TEST_F(GatekeeperTest, AFailedRebuildKeepsTheCacheDirty) {
    started();
    EXPECT_EQ(answer(v3({kMe}, {420})), "420 yes");
    docs_->setCurrentSummoner(kMe, 12);
    docs_->setSummoner(kMe, 12);
    host_->runPending();
    host_->clearLog();
    gatekeeper_->script(GatekeeperScript::error("Gatekeeper is down"));
    EXPECT_EQ(answer(v3({kMe}, {420})),
              "failed: Failed to get gatekeeper restrictions : Gatekeeper is down");
    gatekeeper_->script(GatekeeperScript::undecodable());
    EXPECT_EQ(
        answer(v3({kMe}, {420}))
            .rfind("failed: Failed to get gatekeeper restrictions : Failed to deserialize", 0),
        0u);
    EXPECT_EQ(answer(v3({kMe}, {420})),
              "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[1001]");
    EXPECT_EQ(answer(v3({kMe}, {420})),
              "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[1001]");
    EXPECT_EQ(linesWith(kRebuildLine), 3u);
    EXPECT_EQ(gatekeeper_->queryCount(), 4u);
}

// The cache belongs to a summoner id, not to a session. The steps change the session with the same
// id, then the id itself, then ask about the former summoner, giving 1, 2 and 3 backend queries in
// total.
TEST_F(GatekeeperTest, ALoginOfAnotherSummonerRebuildsForThem) {
    started();
    gatekeeper_->ban(kMe, 0);
    EXPECT_EQ(answer(v3({kMe}, {450})), "450 no PlayerBannedRestriction[1001]");

    // The same summoner again, after a logout that keeps the id: still cached.
    docs_->setSession("LOGGING_OUT", kMe, 1);
    docs_->loggedIn(kMe);
    host_->runPending();
    EXPECT_EQ(answer(v3({kMe}, {450})), "450 no PlayerBannedRestriction[1001]");
    EXPECT_EQ(gatekeeper_->queryCount(), 1u);

    // Logged out, then another summoner: the cache named the previous one.
    docs_->removeSession();
    docs_->setChampionCounts(kOther, {20, 0, 0, 0});
    docs_->loggedIn(kOther);
    host_->runPending();
    EXPECT_EQ(answer(v3({kOther}, {450})), "450 yes");
    EXPECT_EQ(gatekeeper_->queryCount(), 2u);
    EXPECT_EQ(gatekeeper_->queries()[1].summonerIds, std::vector<uint64_t>{kOther});
    EXPECT_EQ(answer(v3({kOther}, {450})), "450 yes");
    EXPECT_EQ(gatekeeper_->queryCount(), 2u);
    // The previous summoner is now a group of one, asked each time.
    EXPECT_EQ(answer(v3({kMe}, {450})), "450 no PlayerBannedRestriction[1001]");
    EXPECT_EQ(gatekeeper_->queryCount(), 3u);
}

// A rebuild must not mark the cache clean if something changed while it was waiting. Otherwise its
// answer from level 30 would be kept, and the second query would still say "420 yes" at level 12.
TEST_F(GatekeeperTest, AChangeDuringTheRebuildKeepsTheCacheDirty) {
    started();
    gatekeeper_->script(GatekeeperScript::simulate(ReplyTiming::afterYields(2)));
    bool changed = false;
    host_->onYield([&](std::size_t) {
        if (!changed) {
            changed = true;
            docs_->setCurrentSummoner(kMe, 12);  // delivered inside this yield
            docs_->setSummoner(kMe, 12);
        }
    });
    // The rebuild in flight asked before the change: its answer is still served once...
    EXPECT_EQ(answer(v3({kMe}, {420})), "420 yes");
    host_->onYield(nullptr);
    // Without this check the test could pass its first answer although the handler never ran and
    // no change took place during the wait.
    EXPECT_TRUE(changed);
    // ...and the next self query rebuilds from fresh data, once.
    EXPECT_EQ(answer(v3({kMe}, {420})),
              "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[1001]");
    EXPECT_EQ(answer(v3({kMe}, {420})),
              "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[1001]");
    EXPECT_EQ(linesWith(kRebuildLine), 2u);
    EXPECT_EQ(gatekeeper_->queryCount(), 2u);
}

// While the outer rebuild waits, the cache still holds "420 yes" from level 30. The nested query
// must see that it is dirty and ask for itself, so neither call may return the old answer. First
// build, outer and inner rebuild make three queries, and the final call adds none.
TEST_F(GatekeeperTest, ASelfQueryInsideARebuildDoesNotServeTheStaleCache) {
    started();
    EXPECT_EQ(answer(v3({kMe}, {420})), "420 yes");
    docs_->setCurrentSummoner(kMe, 12);
    docs_->setSummoner(kMe, 12);
    host_->runPending();
    // The outer rebuild's reply comes last; the nested query rebuilds on its own.
    gatekeeper_->script(GatekeeperScript::simulate(ReplyTiming::afterYields(3)));
    gatekeeper_->script(GatekeeperScript::simulate(ReplyTiming::afterYields(1)));
    std::optional<CallResult> inner;
    bool nested = false;
    host_->onYield([&](std::size_t) {
        if (!nested) {
            nested = true;
            inner = v3({kMe}, {420});
        }
    });
    CallResult outer = v3({kMe}, {420});
    host_->onYield(nullptr);
    const std::string expected =
        "420 no PlayerMinLevelRestriction{playerMinLevelRestriction=30}[1001]";
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(answer(*inner), expected);
    EXPECT_EQ(answer(outer), expected);
    EXPECT_EQ(gatekeeper_->queryCount(), 3u);
    // Both rebuilds done, nothing changed since: cached.
    EXPECT_EQ(answer(v3({kMe}, {420})), expected);
    EXPECT_EQ(gatekeeper_->queryCount(), 3u);
}

// Inside the outer rebuild's await kMe logs out, kFriend logs in and their self query
// rebuilds and installs first; the outer answer still concerns kMe alone.
TEST_F(GatekeeperTest, ARebuildOverlappedByAnotherSummonersAnswersForItsOwn) {
    started();
    docs_->setDisabledQueues({440});
    gatekeeper_->ban(kMe, 0);
    EXPECT_EQ(answer(v3({kMe}, {440, 450})),
              "440 no PlayerMinorRestriction[1001] | 450 no PlayerBannedRestriction[1001]");
    docs_->setCurrentSummoner(kMe, 31);
    host_->runPending();
    gatekeeper_->script(GatekeeperScript::simulate(ReplyTiming::afterYields(3)));
    gatekeeper_->script(GatekeeperScript::simulate(ReplyTiming::afterYields(1)));
    std::optional<CallResult> inner;
    bool nested = false;
    host_->onYield([&](std::size_t) {
        if (!nested) {
            nested = true;
            docs_->setSession("LOGGING_OUT", kMe, 1);
            docs_->loggedIn(kFriend);
            host_->runPending();
            inner = v3({kFriend}, {440, 450});
        }
    });
    CallResult outer = v3({kMe}, {440, 450});
    host_->onYield(nullptr);
    ASSERT_TRUE(inner.has_value());
    const std::string friends = "440 no PlayerMinorRestriction[2002] | 450 yes";
    EXPECT_EQ(answer(*inner), friends);
    EXPECT_EQ(answer(outer),
              "440 no PlayerMinorRestriction[1001] | 450 no PlayerBannedRestriction[1001]");
    // The outer rebuild installed nothing: kFriend's cache answers.
    EXPECT_EQ(answer(v3({kFriend}, {440, 450})), friends);
    EXPECT_EQ(gatekeeper_->queryCount(), 3u);
}

}  // namespace
}  // namespace Tarvik::Host
