// End to end: the eligibility routes and the configuration tracker of the built plugin,
// loaded by the reference host, with the other plugins' documents in the host's store.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core_host.h"
#include "host/plugin_documents.h"
#include "host/scenario/runner.h"
#include "tests/host/answer_text.h"

namespace Tarvik::Host {
namespace {

using Testing::idList;
using Testing::summary;

// The core version the host presents when it enters the module.
constexpr QeApiVersion kCore{18, 0, 0};
// The logged-in summoner. The expected texts below spell the id out as 1001, so changing it here
// means changing them too.
constexpr uint64_t kMe = 1001;
// configurationLines selects the tracker's log lines by this text and cuts it off, so the
// expectations hold just the part that varies.
constexpr const char* kConfigPrefix = "Queue Eligibility configuration: ";

// Sets the id and leaves the rest at the document's defaults. The tests count on these describing
// an open queue without limits: with the typical client it answers "420 yes".
QueueDocument queue(int32_t id) {
    QueueDocument document;
    document.id = id;
    return document;
}

// A test fills the host's store through docs_, then start() enters and initialises the plugin, and
// the route helpers call it. Documents changed after start() reach the plugin as events, so
// runPending() has to follow before the effect can be checked. Table tests call fresh() for each
// row that needs an untouched plugin.
class EligibilityTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { shutDown(); }

    // A new host with an empty store; the previous module is shut down first, so that the
    // new one's log lines reach the new host.
    void fresh() {
        shutDown();
        host_ = std::make_unique<CoreHost>();
        // Built on the new host, so it has to come after it.
        docs_ = std::make_unique<PluginDocuments>(*host_);
        std::string error;
        ASSERT_TRUE(host_->load(QE_PLUGIN_PATH, &error)) << error;
    }
    void shutDown() {
        // Null on the first call from SetUp and in tests that never entered a module; there is
        // nothing to shut down or check then.
        if (module_ != nullptr) {
            // Shut down before the checks, so that subscriptions and answers given up during
            // shutdown are counted. Each test thus also verifies that the plugin unsubscribed
            // correctly and released its answers.
            module_->shutdown();
            module_ = nullptr;
            EXPECT_EQ(host_->faults(), std::vector<std::string>{});
            EXPECT_EQ(host_->unreleasedAnswers(), 0u);
        }
        // docs_ works on the host, so it goes first.
        docs_.reset();
        host_.reset();
    }
    CoreHost& host() { return *host_; }
    PluginDocuments& docs() { return *docs_; }

    // A logged-in summoner at level 30 with 20 owned champions, the given queues, switches
    // on, shutdown law closing nothing.
    void typicalClient(const std::vector<QueueDocument>& queues) {
        docs_->loggedIn(kMe);
        docs_->setPracticeGameEnabled(true);
        docs_->setQueues(queues);
        // Two separate documents carry the level: the tracker watches the current summoner, while
        // the level rule reads each summoner by id. Changing one leaves the other as it was.
        docs_->setCurrentSummoner(kMe, 30);
        docs_->setSummoner(kMe, 30);
        ChampionDocument owned;
        owned.owned = true;
        // The inventory feeds the champion rule, and the counts on the next line feed the tracker.
        // They are set to agree at 20, but nothing ties them together.
        docs_->setChampionInventory(kMe, owned, 20);
        docs_->setChampionCounts(kMe, {20, 0, 0, 0});
        docs_->setDisabledQueues({});
        docs_->setCustomShutdown(false);
        for (const QueueDocument& q : queues) {
            // Without this document the status read would fail, which still lets the queue pass
            // but adds error lines to the log.
            docs_->setQueueShutdown(q.id, false);
        }
    }

    LoadedModule* start() {
        // Changes made before the module existed reached nobody; it reads them at start.
        host_->runPending();
        std::string error;
        module_ = host_->enter(kCore, &error);
        // Reports the host's reason here and returns null, so callers assert on the result before
        // they use the module.
        if (module_ == nullptr) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        EXPECT_TRUE(module_->init());
        // Delivers what was queued during startup, so tests begin with a settled tracker.
        host_->runPending();
        return module_;
    }

    CallResult call(uint32_t method, std::string path, std::optional<std::string> body = {}) {
        CallRequest request;
        request.method = method;
        request.path = std::move(path);
        // The content type goes along with a body; GET calls send neither.
        if (body) {
            request.body = std::move(body);
            request.contentType = "application/json";
        }
        CallResult result = module_->call(request);
        // A problem is kept apart from a failed answer: tests may expect result.failed, but a
        // problem is an error in any of them.
        EXPECT_EQ(result.problem, "");
        return result;
    }
    // The JSON is put together by hand, which works because both lists hold plain numbers and need
    // no escaping.
    CallResult body(const char* version, const std::vector<uint64_t>& summoners,
                    const std::vector<int32_t>& queues) {
        return call(
            QE_METHOD_POST, std::string("/qor-queue-eligibility/") + version + "/eligibility",
            "{\"summonerIds\":" + idList(summoners) + ",\"queueIds\":" + idList(queues) + "}");
    }
    CallResult v1(const std::vector<uint64_t>& summoners, const std::vector<int32_t>& queues) {
        return body("v1", summoners, queues);
    }
    CallResult v2(const std::vector<uint64_t>& summoners, const std::vector<int32_t>& queues) {
        return body("v2", summoners, queues);
    }
    // Takes the same two lists as v1 and v2 but sends them in the query, brackets included.
    CallResult v3(const std::vector<uint64_t>& summoners, const std::vector<int32_t>& queues) {
        return call(QE_METHOD_GET, "/qor-queue-eligibility/v3/eligibility?summonerIds=" +
                                       idList(summoners) + "&queueIds=" + idList(queues));
    }
    // The pick mode is fixed, as the tests vary the team size. The answer holds one entry, with
    // queue id -1.
    CallResult custom(int32_t teamSize) {
        return call(QE_METHOD_GET, "/qor-queue-eligibility/v3/custom?teamSize=" +
                                       std::to_string(teamSize) + "&pickMode=AllRandom");
    }
    bool complete() {
        CallResult result =
            call(QE_METHOD_GET, "/qor-queue-eligibility/v1/initial-configuration-complete");
        EXPECT_FALSE(result.failed) << result.error;
        return result.value.asBool();
    }

    std::vector<std::string> configurationLines() const {
        std::vector<std::string> lines;
        for (const LogLine& line : host_->logLines()) {
            // rfind with position 0 tries the start of the message alone, so this is a "starts
            // with" test.
            if (line.message.rfind(kConfigPrefix, 0) == 0) {
                lines.push_back(line.message.substr(std::string(kConfigPrefix).size()));
            }
        }
        return lines;
    }
    std::vector<std::string> errorLines() const {
        std::vector<std::string> lines;
        for (const LogLine& line : host_->logLines()) {
            // The plugin's "Failed to ..." messages are logged at this level.
            if (line.level == 2) {
                lines.push_back(line.message);
            }
        }
        return lines;
    }
    // Lists the GETs in the order they were sent, those of the plugin's startup included. A test
    // interested in one call has to cut off the earlier ones.
    std::vector<std::string> readPaths() const {
        std::vector<std::string> paths;
        for (const Request& request : host_->requests()) {
            if (request.method == QE_METHOD_GET) {
                paths.push_back(request.path);
            }
        }
        return paths;
    }
    std::size_t sentCount(const std::string& name) const {
        // Kept in a local, so begin and end belong to the same container.
        auto events = host_->sentEvents();
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const SentEvent& e) { return e.name == name; }));
    }

    // Declared before docs_, so that it would also be destroyed after it.
    std::unique_ptr<CoreHost> host_;
    std::unique_ptr<PluginDocuments> docs_;
    // Not owned. It comes from the host, and shutDown clears it before the host is destroyed.
    LoadedModule* module_ = nullptr;
};

// ---------------------------------------------------------------------------
// Startup and the tracker

TEST_F(EligibilityTest, StartupReadsInWatchOrderAndAnnouncesCompletionOnce) {
    typicalClient({queue(420)});
    ASSERT_NE(start(), nullptr);
    // The logged-in session opens the two summoner watches before the switches are read.
    EXPECT_EQ(readPaths(), (std::vector<std::string>{
                               PluginDocuments::kSessionPath,
                               PluginDocuments::championCountsPath(kMe),
                               PluginDocuments::leaguesPath(kMe),
                               PluginDocuments::kPracticeGamePath,
                               PluginDocuments::kGatekeeperPath,
                               PluginDocuments::kQueuesPath,
                               PluginDocuments::kCurrentSummonerPath,
                           }));
    // The 20 champions arrive first and differ from the initial zeros, while the queues are still
    // missing. The queue list then completes the configuration. The level comes after COMPLETE, so
    // completion does not wait for it.
    EXPECT_EQ(configurationLines(), (std::vector<std::string>{
                                        "champions changed, self eligibility is dirty",
                                        "incomplete (Queues)",
                                        "queues changed, self eligibility is dirty",
                                        "COMPLETE",
                                        "player level changed, self eligibility is dirty",
                                    }));
    const std::string completion =
        "OnJsonApiEvent_qor-queue-eligibility_v1_initial-configuration-complete";
    EXPECT_EQ(sentCount(completion), 1u);
    // The announcement goes out twice, once under the resource's own event name and once under the
    // general one, with the same payload.
    EXPECT_EQ(sentCount("OnJsonApiEvent"), 1u);
    for (const SentEvent& event : host_->sentEvents()) {
        EXPECT_EQ(event.payload.toString(),
                  "{data: true, eventType: \"Update\", "
                  "uri: \"/qor-queue-eligibility/v1/initial-configuration-complete\"}");
    }
    EXPECT_TRUE(complete());

    // Later changes never announce again, and CheckConfiguration stays quiet.
    host_->clearLog();
    // Three changes follow but two lines are expected: a new open queue and 21 instead of 20
    // champions mark the cache dirty, while removing the queue list logs nothing.
    docs_->setQueues({queue(420), queue(450)});
    docs_->setChampionCounts(kMe, {21, 0, 0, 0});
    docs_->removeQueues();
    host_->runPending();
    EXPECT_EQ(configurationLines(), (std::vector<std::string>{
                                        "queues changed, self eligibility is dirty",
                                        "champions changed, self eligibility is dirty",
                                    }));
    EXPECT_EQ(sentCount(completion), 1u);
    // Completion is not taken back, even though the queue list has been removed by now.
    EXPECT_TRUE(complete());
}

TEST_F(EligibilityTest, QueuesFirstThenChampionCountsNameOnlyWhatIsMissing) {
    docs_->setQueues({queue(420)});
    // Nobody is logged in, so the champion counts are not watched yet and remain the one missing
    // piece.
    ASSERT_NE(start(), nullptr);
    EXPECT_FALSE(complete());
    EXPECT_EQ(configurationLines(), (std::vector<std::string>{
                                        "queues changed, self eligibility is dirty",
                                        "incomplete (Champions)",
                                    }));
    host_->clearLog();
    docs_->loggedIn(kMe);  // opens the counts watch; nothing there yet
    host_->runPending();
    EXPECT_FALSE(complete());
    docs_->setChampionCounts(kMe, {});  // unchanged counts: not dirty, still received
    host_->runPending();
    // No "champions changed" line: the counts equal the initial zeros, and receiving them is
    // enough to complete the configuration.
    EXPECT_EQ(configurationLines(), (std::vector<std::string>{"COMPLETE"}));
    EXPECT_TRUE(complete());
}

TEST_F(EligibilityTest, NothingReadableAtStartLogsBothMissingPieces) {
    ASSERT_NE(start(), nullptr);
    // With no document to read, no check runs, so not even an "incomplete" line appears.
    EXPECT_EQ(configurationLines(), std::vector<std::string>{});
    docs_->removeQueues();  // nothing to delete: no event
    // An empty list still counts as received queues, so just the champions are reported missing.
    // The removal that follows runs the check again, which gives the second, identical line.
    docs_->setQueues({});
    docs_->removeQueues();
    host_->runPending();
    EXPECT_EQ(configurationLines(), (std::vector<std::string>{
                                        "incomplete (Champions)",
                                        "incomplete (Champions)",
                                    }));
}

TEST_F(EligibilityTest, SessionValuesOpenTheSummonerWatchesOnlyOnLogin) {
    struct Step {
        const char* state;
        uint64_t summonerId;
        uint64_t accountId;
    };
    // Each case plays a series of session documents and counts how often the plugin reads the
    // champion counts, since one read goes with each opening of the watch.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t countReads;  // reads of the logged-in summoner's counts
    };
    // A login needs the state SUCCEEDED and both ids other than zero. While logged in, a further
    // SUCCEEDED changes nothing, even with another summoner id. LOGGING_OUT or ERROR ends the
    // login, so the next SUCCEEDED opens the watches anew and gives a second read.
    const Case cases[] = {
        {"no account id", {{"SUCCEEDED", kMe, 0}}, 0},
        {"no summoner id", {{"SUCCEEDED", 0, 7}}, 0},
        {"in progress", {{"IN_PROGRESS", kMe, 7}}, 0},
        {"twice the same login", {{"SUCCEEDED", kMe, 7}, {"SUCCEEDED", kMe, 7}}, 1},
        {"login, logout, login",
         {{"SUCCEEDED", kMe, 7}, {"LOGGING_OUT", kMe, 7}, {"SUCCEEDED", kMe, 7}},
         2},
        {"error counts as logged out",
         {{"SUCCEEDED", kMe, 7}, {"ERROR", kMe, 7}, {"SUCCEEDED", kMe, 7}},
         2},
        {"another summoner while logged in", {{"SUCCEEDED", kMe, 7}, {"SUCCEEDED", 2002, 7}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a host of its own, so its recorded requests start at none. The fixture's
        // host stays without an entered module here.
        CoreHost host;
        std::string error;
        ASSERT_TRUE(host.load(QE_PLUGIN_PATH, &error)) << error;
        LoadedModule* module = host.enter(kCore, &error);
        ASSERT_NE(module, nullptr) << error;
        ASSERT_TRUE(module->init());
        PluginDocuments docs(host);
        for (const Step& step : c.steps) {
            docs.setSession(step.state, step.summonerId, step.accountId);
            // Delivered after each step, so the plugin takes in one session state before the next
            // is stored.
            host.runPending();
        }
        std::size_t countReads = 0;
        std::size_t otherReads = 0;
        for (const Request& request : host.requests()) {
            countReads += request.path == PluginDocuments::championCountsPath(kMe) ? 1 : 0;
            // Summoner 2002 appears in the last case while 1001 is logged in; no read of its
            // counts shows that the watches stayed with the first summoner.
            otherReads += request.path == PluginDocuments::championCountsPath(2002) ? 1 : 0;
        }
        EXPECT_EQ(countReads, c.countReads);
        EXPECT_EQ(otherReads, 0u);
        // The host is destroyed at the end of this pass, so the module has to be shut down before
        // that.
        module->shutdown();
    }
}

TEST_F(EligibilityTest, OnlyAvailableQueueIdsMarkTheCacheDirty) {
    QueueDocument ranked = queue(420);
    QueueDocument aram = queue(450);
    // Closed from the start, so the set of open ids that the tracker first sees is just {420}.
    aram.queueAvailability = "PlatformDisabled";
    docs_->setQueues({ranked, aram});
    ASSERT_NE(start(), nullptr);
    struct Case {
        const char* name;
        std::vector<QueueDocument> queues;
        bool dirty;
    };
    QueueDocument higher = ranked;
    higher.minLevel = 30;
    QueueDocument opened = aram;
    opened.queueAvailability = "Available";
    QueueDocument unsupported = queue(900);
    unsupported.queueAvailability = "DoesntMeetRequirements";
    // The cases run on one plugin and each is compared with the one before, so their order
    // matters. The open ids stay {420} through the first four cases, become {420, 450} when 450
    // opens, and {450} when 420 goes.
    const Case cases[] = {
        {"same list", {ranked, aram}, false},
        {"new minLevel", {higher, aram}, false},
        {"another order", {aram, higher}, false},
        {"a closed queue appears", {aram, higher, unsupported}, false},
        {"a queue opens", {opened, higher}, true},
        {"an open queue goes", {opened}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->clearLog();
        docs_->setQueues(c.queues);
        host_->runPending();
        std::vector<std::string> expected;
        if (c.dirty) {
            expected.push_back("queues changed, self eligibility is dirty");
        }
        // Nobody logs in during this test, so the configuration never completes and each new list
        // ends with this line.
        expected.push_back("incomplete (Champions)");
        EXPECT_EQ(configurationLines(), expected);
    }
}

TEST_F(EligibilityTest, LevelAndChampionCountsMarkDirtyOnlyWhenTheyChange) {
    docs_->loggedIn(kMe);
    docs_->setCurrentSummoner(kMe, 0);
    docs_->setChampionCounts(kMe, {});
    ASSERT_NE(start(), nullptr);
    // Level 0 and all-zero counts are the initial state: nothing changed.
    EXPECT_EQ(configurationLines(), (std::vector<std::string>{"incomplete (Queues)"}));
    struct Case {
        const char* name;
        // A plain function pointer; the lambdas in the table convert to it because they capture
        // nothing.
        void (*change)(PluginDocuments&);
        std::vector<std::string> lines;
    };
    // The cases build on each other, each starting from the level and counts the last one left. A
    // level change logs no "incomplete" line, since the level is not part of the completeness
    // check, while each change to the counts document runs that check.
    const Case cases[] = {
        {"level up",
         [](PluginDocuments& d) { d.setCurrentSummoner(kMe, 31); },
         {"player level changed, self eligibility is dirty"}},
        {"same level", [](PluginDocuments& d) { d.setCurrentSummoner(kMe, 31); }, {}},
        {"rented count",
         [](PluginDocuments& d) {
             // The second count goes from 0 to 1, and a change in one of the four is enough to
             // mark the cache dirty.
             d.setChampionCounts(kMe, {0, 1, 0, 0});
         },
         {"champions changed, self eligibility is dirty", "incomplete (Queues)"}},
        {"same counts",
         [](PluginDocuments& d) {
             // Repeats the counts of the case before, so the check runs but nothing is marked
             // dirty.
             d.setChampionCounts(kMe, {0, 1, 0, 0});
         },
         {"incomplete (Queues)"}},
        {"counts deleted",
         [](PluginDocuments& d) { d.removeChampionCounts(kMe); },
         {"incomplete (Queues)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->clearLog();
        c.change(*docs_);
        host_->runPending();
        EXPECT_EQ(configurationLines(), c.lines);
    }
}

// ---------------------------------------------------------------------------
// The routes

TEST_F(EligibilityTest, AnswerJsonIsWhatACallerReads) {
    // Breaks two rules at once: two summoners against a maximum of 1, and level 30 against a
    // minimum of 31.
    QueueDocument flex = queue(440);
    flex.maximumParticipantListSize = 1;
    flex.minLevel = 31;
    typicalClient({flex});
    ASSERT_NE(start(), nullptr);
    // Queue 999 is not in the list, so it is rejected and comes first although it was asked for
    // second. Summoner 7 has no document: it counts towards the team size but is not named by the
    // level rule.
    CallResult result = v1({kMe, 7}, {440, 999});
    ASSERT_FALSE(result.failed) << result.error;
    // Checks the text a caller receives, where the restriction arguments are strings ("31") and
    // the ids are numbers.
    EXPECT_EQ(Scenario::answerJson(result.value, nullptr),
              "[{\"eligible\":false,\"queueId\":999,\"restrictions\":[{\"expiredTimestamp\":0,"
              "\"restrictionArgs\":{},\"restrictionCode\":\"QueueDisabled\",\"summonerIds\":[]}]},"
              "{\"eligible\":false,\"queueId\":440,\"restrictions\":[{\"expiredTimestamp\":0,"
              "\"restrictionArgs\":{\"teamMaxSizeRestriction\":\"1\"},\"restrictionCode\":"
              "\"TeamMaxSizeRestriction\",\"summonerIds\":[]},{\"expiredTimestamp\":0,"
              "\"restrictionArgs\":{\"playerLevelRestriction\":\"31\"},\"restrictionCode\":"
              "\"PlayerLevelRestriction\",\"summonerIds\":[1001]}]}]");
}

// One situation for the local rules: the typical client, changed by setup, asked through v1.
struct LocalCase {
    const char* name;
    std::vector<QueueDocument> queues;
    // Runs after typicalClient and before start(), so it can replace any of the typical documents
    // before the plugin reads them.
    void (*setup)(PluginDocuments&);
    std::vector<uint64_t> summoners;
    std::vector<int32_t> queueIds;
    // In the form that summary() gives; an empty answer is "".
    const char* expected;
};

QueueDocument withLevel(int32_t id, uint32_t minLevel) {
    QueueDocument q = queue(id);
    q.minLevel = minLevel;
    return q;
}
// "PlatformDisabled" leads to QueueDisabled and "DoesntMeetRequirements" to QueueUnsupported.
// Either one rejects the queue before the local rules are applied.
QueueDocument withAvailability(int32_t id, const char* availability) {
    QueueDocument q = queue(id);
    q.queueAvailability = availability;
    return q;
}
QueueDocument withMaxSize(int32_t id, int32_t size) {
    QueueDocument q = queue(id);
    q.maximumParticipantListSize = size;
    return q;
}
// The ranked flag brings in the champion rule. The type matters as well: a champion that lists it
// among its disabled queues does not count for this queue.
QueueDocument ranked(int32_t id, uint32_t champions) {
    QueueDocument q = queue(id);
    q.type = "RANKED_SOLO_5x5";
    q.isRanked = true;
    q.championsRequiredToPlay = champions;
    return q;
}
// The position selector brings in the champion rule without the ranked flag, and freeAllowed
// decides whether champions of the free rotation count.
QueueDocument positional(int32_t id, uint32_t champions, bool freeAllowed) {
    QueueDocument q = queue(id);
    q.showPositionSelector = true;
    q.championsRequiredToPlay = champions;
    q.areFreeChampionsAllowed = freeAllowed;
    return q;
}
// For the rows that need the typical client unchanged.
void nothing(PluginDocuments&) {}
// Gives summoners 7 and 8 a readable level, so that the level rule causes no error lines for them.
void twoMore(PluginDocuments& d) {
    d.setSummoner(7, 30);
    d.setSummoner(8, 30);
}
// Sets neither owned nor rented, so it counts just where a queue allows free champions.
ChampionDocument freeChampion() {
    ChampionDocument c;
    c.freeToPlay = true;
    return c;
}

TEST_F(EligibilityTest, LocalRulesTable) {
    // Each answer lists the rejected queues first and the evaluated ones after them, both in the
    // order of the request and with duplicates kept. So {420, 999, 450, 420} gives 999, 450, 420,
    // 420.
    const LocalCase cases[] = {
        {"unknown queue first, then the available one",
         {queue(420)},
         nothing,
         {kMe},
         {999, 420},
         "999 no QueueDisabled | 420 yes"},
        {"platform disabled",
         {withAvailability(450, "PlatformDisabled")},
         nothing,
         {kMe},
         {450},
         "450 no QueueDisabled"},
        {"does not meet requirements",
         {withAvailability(450, "DoesntMeetRequirements")},
         nothing,
         {kMe},
         {450},
         "450 no QueueUnsupported"},
        {"rejected queues first, each in request order",
         {queue(420), withAvailability(450, "PlatformDisabled")},
         nothing,
         {kMe},
         {420, 999, 450, 420},
         "999 no QueueDisabled | 450 no QueueDisabled | 420 yes | 420 yes"},
        {"three summoners over a maximum of two",
         {withMaxSize(420, 2)},
         twoMore,
         {kMe, 7, 8},
         {420},
         "420 no TeamMaxSizeRestriction{teamMaxSizeRestriction=2}"},
        {"two summoners within a maximum of two",
         {withMaxSize(420, 2)},
         twoMore,
         {kMe, 7},
         {420},
         "420 yes"},
        {"duplicates count towards the size",
         {withMaxSize(420, 1)},
         nothing,
         {kMe, kMe},
         {420},
         "420 no TeamMaxSizeRestriction{teamMaxSizeRestriction=1}"},
        {"exactly the minimum level passes, one below is named",
         {withLevel(420, 30)},
         [](PluginDocuments& d) { d.setSummoner(7, 29); },
         {7, kMe},
         {420},
         "420 no PlayerLevelRestriction{playerLevelRestriction=30}[7]"},
        {"an unreadable summoner is left out of the level rule",
         {withLevel(420, 31)},
         nothing,
         {8, kMe},
         {420},
         "420 no PlayerLevelRestriction{playerLevelRestriction=31}[1001]"},
        {"ranked: 25 owned, 6 not for ranked, 2 disabled in the queue give 17 of 20",
         {ranked(420, 20)},
         [](PluginDocuments& d) {
             ChampionDocument owned;
             owned.owned = true;
             // Entries 0 to 5 are closed to ranked play and 10 and 11 are disabled in this queue,
             // so no champion is ruled out twice: 25 - 6 - 2 = 17, below the 20 required. Entry 10
             // also names another queue type, to show that the whole list is searched.
             std::vector<ChampionDocument> champions(25, owned);
             for (int i = 0; i < 6; ++i) {
                 champions[i].rankedPlayEnabled = false;
             }
             champions[10].disabledQueues = {"ARAM", "RANKED_SOLO_5x5"};
             champions[11].disabledQueues = {"RANKED_SOLO_5x5"};
             d.setChampionInventory(kMe, champions);
         },
         {kMe},
         {420},
         "420 no PlayerAvailableChampionRestriction{playerAvailableChampionRestriction=20}[1001]"},
        {"enough ranked champions", {ranked(420, 20)}, nothing, {kMe}, {420}, "420 yes"},
        {"free rotation counts where free champions are allowed",
         {positional(400, 1, true)},
         [](PluginDocuments& d) { d.setChampionInventory(kMe, {freeChampion()}); },
         {kMe},
         {400},
         "400 yes"},
        {"free rotation does not count elsewhere",
         {positional(400, 1, false)},
         [](PluginDocuments& d) { d.setChampionInventory(kMe, {freeChampion()}); },
         {kMe},
         {400},
         "400 no PlayerAvailableChampionRestriction{playerAvailableChampionRestriction=1}[1001]"},
        {"a rented champion always counts",
         {positional(400, 1, false)},
         [](PluginDocuments& d) {
             // Rented without being owned, in a queue that does not accept free champions: it
             // alone meets the requirement of 1.
             ChampionDocument rented;
             rented.rented = true;
             d.setChampionInventory(kMe, {rented});
         },
         {kMe},
         {400},
         "400 yes"},
        {"another summoner's champions are never read",
         {ranked(420, 30)},
         [](PluginDocuments& d) { d.setSummoner(7, 30); },
         {7},
         {420},
         "420 yes"},
        {"no ranked flag and no position selector: no champion rule",
         {withLevel(430, 0)},
         [](PluginDocuments& d) { d.setChampionInventory(kMe, {}); },
         {kMe},
         {430},
         "430 yes"},
        {"shutdown law names the logged-in summoner",
         {queue(420)},
         [](PluginDocuments& d) {
             // The request asks about summoner 7 alone, yet the restriction names 1001, since the
             // shutdown status belongs to whoever is logged in.
             d.setSummoner(7, 30);
             d.setQueueShutdown(420, true);
         },
         {7},
         {420},
         "420 no PlayerMinorRestriction[1001]"},
        {"nobody logged in: the minor restriction names summoner 0",
         {queue(420)},
         [](PluginDocuments& d) {
             // Removed before start(), so the plugin never sees a login and its summoner id stays
             // 0.
             d.removeSession();
             d.setQueueShutdown(420, true);
         },
         {kMe},
         {420},
         "420 no PlayerMinorRestriction[0]"},
        {"the four rules in their order",
         {[] {
             // A lambda called on the spot, since ranked() does not set the size and level limits.
             // Each value lies one step beyond the typical client: 21 champions against 20, a
             // maximum of 1 against 2 summoners, and level 31 against 30.
             QueueDocument q = ranked(420, 21);
             q.maximumParticipantListSize = 1;
             q.minLevel = 31;
             return q;
         }()},
         [](PluginDocuments& d) {
             // Level 40 meets the minimum, so the level rule names 1001 alone. All four
             // restrictions appear in the answer, so a broken rule does not end the evaluation.
             d.setSummoner(7, 40);
             d.setQueueShutdown(420, true);
         },
         {kMe, 7},
         {420},
         "420 no TeamMaxSizeRestriction{teamMaxSizeRestriction=1} "
         "PlayerLevelRestriction{playerLevelRestriction=31}[1001] "
         "PlayerAvailableChampionRestriction{playerAvailableChampionRestriction=21}[1001] "
         "PlayerMinorRestriction[1001]"},
        {"no queue ids", {queue(420)}, nothing, {kMe}, {}, ""},
        {"no summoner ids", {queue(420)}, nothing, {}, {420}, ""},
    };
    for (const LocalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each row, so neither documents nor tracker state carry over. The order is
        // fixed: the typical documents, then the row's changes, then start().
        fresh();
        typicalClient(c.queues);
        c.setup(docs());
        ASSERT_NE(start(), nullptr);
        host().clearTrace();
        const std::size_t before = host().requests().size();
        CallResult result = v1(c.summoners, c.queueIds);
        ASSERT_FALSE(result.failed) << result.error;
        EXPECT_EQ(summary(result.value), c.expected);
        // With either list empty the answer is empty too, and the plugin must give it without
        // sending a single request.
        if (c.summoners.empty() || c.queueIds.empty()) {
            EXPECT_EQ(host().requests().size(), before);
        }
    }
}

TEST_F(EligibilityTest, EvaluateLocalReadsInOrder) {
    // Each queue has its part in the list of reads: 420 needs the inventory, 430 does not, and 450
    // is rejected and so gets no shutdown read.
    typicalClient({ranked(420, 1), queue(430), withAvailability(450, "PlatformDisabled")});
    docs().setSummoner(7, 30);
    ASSERT_NE(start(), nullptr);
    // Counted after start(), so that the tracker's own reads can be cut off below.
    const std::size_t before = host().requests().size();
    CallResult result = v1({7, kMe}, {430, 450, 420});
    ASSERT_FALSE(result.failed) << result.error;
    std::vector<std::string> paths = readPaths();
    // The count covers requests of any method while paths holds just the GETs, so this cut relies
    // on startup sending nothing but GETs.
    paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
    // The queue list is read anew for the call, not taken from the tracker. The summoners and the
    // shutdown states follow in request order, and the inventory is read once, for the logged-in
    // summoner.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         PluginDocuments::kQueuesPath,
                         PluginDocuments::summonerPath(7),
                         PluginDocuments::summonerPath(kMe),
                         PluginDocuments::inventoryPath(kMe),
                         PluginDocuments::queueShutdownPath(430),
                         PluginDocuments::queueShutdownPath(420),
                     }));
}

TEST_F(EligibilityTest, FailedReadsFailTheWholeAnswerOrOnlyLog) {
    struct Case {
        const char* name;
        std::string failingPath;
        std::vector<int32_t> queueIds;
        const char* error;  // null: answered
        const char* answer;
        // Compared in full, so an additional error line fails the case as well.
        std::vector<std::string> errorLines;
    };
    // A failed queue list, or an inventory that a queue needs, fails the whole answer. A failed
    // summoner or shutdown read is logged and its rule passes. An inventory that no requested
    // queue needs is not read, so its failure goes unseen.
    const Case cases[] = {
        {"queue list",
         PluginDocuments::kQueuesPath,
         {420},
         "Error to get available game queues : Error response for GET "
         "/qor-game-queues/v1/queues: boom",
         nullptr,
         {"Failed to get all available game queues: Error response for GET "
          "/qor-game-queues/v1/queues: boom"}},
        {"inventory, needed by a ranked queue",
         PluginDocuments::inventoryPath(kMe),
         {430, 420},
         "Error to get available champions : Error response for GET "
         "/qor-champions/v1/inventories/1001/champions-minimal: boom",
         nullptr,
         {"Failed to get champion inventory for summoner ID +1001. Error: Error response for GET "
          "/qor-champions/v1/inventories/1001/champions-minimal: boom"}},
        {"inventory, not needed",
         PluginDocuments::inventoryPath(kMe),
         {430},
         nullptr,
         "430 yes",
         {}},
        {"summoner",
         PluginDocuments::summonerPath(kMe),
         {430},
         nullptr,
         "430 yes",
         {"Failed to get summoner resource for summoner ID +1001. Error: Error response for GET "
          "/qor-summoner/v1/summoners/1001: boom"}},
        {"shutdown status",
         PluginDocuments::queueShutdownPath(430),
         {430, 420},
         nullptr,
         "430 yes | 420 yes",
         {"Failed to get kr shutdown status for queue: Error response for GET "
          "/qor-kr-shutdown-law/v1/queue-status/430: boom",
          "Failed to get Kr shutdown restriction for queueId: 430"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Queue 420 is ranked and needs the inventory, while 430 does not, so the queue ids of a
        // case decide whether that read takes place.
        typicalClient({queue(430), ranked(420, 1)});
        ASSERT_NE(start(), nullptr);
        // Registered after start(), so the tracker's first reads still succeed and just the call
        // below meets the failure. The handler takes precedence over the stored document.
        host().onRequest(c.failingPath,
                         [](const Request&) { return Answer::failure("boom", 503); });
        host().clearLog();
        CallResult result = v1({kMe}, c.queueIds);
        if (c.error != nullptr) {
            ASSERT_TRUE(result.failed);
            EXPECT_EQ(result.error, c.error);
            // The plugin answers with its own status 500 and does not pass on the 503 of the
            // failed read.
            EXPECT_EQ(result.status, 500u);
            EXPECT_TRUE(result.value.isNone());
        } else {
            ASSERT_FALSE(result.failed) << result.error;
            EXPECT_EQ(summary(result.value), c.answer);
        }
        EXPECT_EQ(errorLines(), c.errorLines);
    }
}

TEST_F(EligibilityTest, CustomGamesInEachCombination) {
    struct Case {
        int32_t teamSize;
        bool practiceGames;
        int customStatus;  // 0 open, 1 closed, 2 unreadable
        const char* expected;
    };
    // Expected both as the error of the answer and as the logged line. It ends in the host's own
    // text for a missing resource, because the case removes the document.
    const char* unreadable =
        "Failed to get kr shutdown for custom games: Error response for GET "
        "/qor-kr-shutdown-law/v1/custom-status: Resource not found: "
        "/qor-kr-shutdown-law/v1/custom-status";
    // A team size of 0 passes and -1 does not, so only negative sizes are too small here. The
    // restrictions add up in a fixed order. An unreadable shutdown status fails the whole answer,
    // even where other restrictions already apply, unlike the status of a single queue.
    const Case cases[] = {
        {5, true, 0, "-1 yes"},
        {0, true, 0, "-1 yes"},
        {-1, true, 0, "-1 no TeamMinSizeRestriction"},
        {5, false, 0, "-1 no QueueDisabled"},
        {5, true, 1, "-1 no PlayerMinorRestriction[1001]"},
        {-1, false, 1, "-1 no TeamMinSizeRestriction QueueDisabled PlayerMinorRestriction[1001]"},
        {-1, false, 2, nullptr},
        {5, true, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.teamSize) + (c.practiceGames ? " practice" : " none") +
                     " status " + std::to_string(c.customStatus));
        fresh();
        typicalClient({queue(420)});
        // Replaces the switch and the status that typicalClient has just set; both must be in
        // place before start().
        docs().setPracticeGameEnabled(c.practiceGames);
        if (c.customStatus == 2) {
            // Without the document the host answers the read with a 404, which makes the status
            // unreadable.
            docs().removeCustomShutdown();
        } else {
            docs().setCustomShutdown(c.customStatus == 1);
        }
        ASSERT_NE(start(), nullptr);
        host().clearLog();
        CallResult result = custom(c.teamSize);
        if (c.expected == nullptr) {
            ASSERT_TRUE(result.failed);
            EXPECT_EQ(result.error, unreadable);
            EXPECT_EQ(result.status, 500u);
            ASSERT_EQ(errorLines().size(), 1u);
            EXPECT_EQ(errorLines()[0], unreadable);
            // A failed answer has no entries to summarise, so the check below is skipped.
            continue;
        }
        ASSERT_FALSE(result.failed) << result.error;
        EXPECT_EQ(summary(result.value), c.expected);
    }
}

TEST_F(EligibilityTest, PracticeGameSwitchIgnoresValuesThatAreNotBooleans) {
    typicalClient({queue(420)});
    ASSERT_NE(start(), nullptr);
    EXPECT_EQ(summary(custom(5).value), "-1 yes");
    // Neither null nor a string turns the switch off; the earlier true stays in force. The false
    // at the end shows that a real boolean still gets through.
    for (HostValue value : {HostValue(), HostValue("maybe")}) {
        docs().setPracticeGameEnabled(value);
        // The switch is watched, not read for each call, so the change has to be delivered before
        // the route is asked.
        host().runPending();
        EXPECT_EQ(summary(custom(5).value), "-1 yes");
    }
    docs().setPracticeGameEnabled(false);
    host().runPending();
    EXPECT_EQ(summary(custom(5).value), "-1 no QueueDisabled");
}

TEST_F(EligibilityTest, VersionsAnswerTheSameListsWithTheSwitchOff) {
    QueueDocument high = withLevel(450, 31);
    typicalClient({queue(420), high, withAvailability(400, "PlatformDisabled")});
    docs().setSummoner(7, 40);
    // With this switch off, v2 and v3 use the same local rules as v1, so the three answers can be
    // compared.
    docs().setGatekeeperEnabled(false);
    ASSERT_NE(start(), nullptr);
    const std::vector<uint64_t> summoners{7, kMe};
    // Deliberately unsorted. v1 keeps this order behind the rejected queue (400, then 450, 420),
    // while v2 and v3 answer in ascending order: 400, 420, 450.
    const std::vector<int32_t> queues{450, 400, 420};

    CallResult first = v1(summoners, queues);
    ASSERT_FALSE(first.failed) << first.error;
    EXPECT_EQ(
        summary(first.value),
        "400 no QueueDisabled | 450 no PlayerLevelRestriction{playerLevelRestriction=31}[1001]"
        " | 420 yes");
    // Sorted: summoners 7 then 1001 stays, queues ascending.
    CallResult second = v2(summoners, queues);
    CallResult third = v3(summoners, queues);
    ASSERT_FALSE(second.failed) << second.error;
    ASSERT_FALSE(third.failed) << third.error;
    EXPECT_EQ(summary(third.value),
              "400 no QueueDisabled | 420 yes | 450 no "
              "PlayerLevelRestriction{playerLevelRestriction=31}[1001]");
    // Compares the full JSON, so fields that summary() leaves out, such as expiredTimestamp, have
    // to agree as well.
    EXPECT_EQ(Scenario::answerJson(second.value, nullptr),
              Scenario::answerJson(third.value, nullptr));

    // The switch back on (a null value reads as on) leaves the local path.
    docs().setGatekeeperEnabled(HostValue());
    host().runPending();
    // The local path has just answered the same lists, and this test sets up nothing to answer the
    // other path, so the failure shows that the switch took effect.
    EXPECT_TRUE(v3(summoners, queues).failed);
    docs().setGatekeeperEnabled(false);
    host().runPending();
    EXPECT_FALSE(v3(summoners, queues).failed);
}

TEST_F(EligibilityTest, DescriptionListsTheFiveRoutesInTableOrder) {
    ASSERT_NE(start(), nullptr);
    // Read from the running module, so the table is checked as a host would see it. No documents
    // are needed for this.
    ApiDescription description = module_->description();
    std::vector<std::string> names;
    for (const FunctionInfo& function : description.functions) {
        names.push_back(function.name);
    }
    // The comparison covers both the names and their order, so a route that is added, dropped or
    // moved has to be changed here too.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "PostQorQueueEligibilityV1Eligibility",
                         "PostQorQueueEligibilityV2Eligibility",
                         "GetQorQueueEligibilityV3Eligibility",
                         "GetQorQueueEligibilityV3Custom",
                         "GetQorQueueEligibilityV1InitialConfigurationComplete",
                     }));
}

}  // namespace
}  // namespace Tarvik::Host
