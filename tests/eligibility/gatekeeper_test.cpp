// The gatekeeper path's pure parts: expiry arithmetic, mapping of one record, the merge, the
// chunked evaluation and the self cache, against a scripted backend whose calls change the
// state they run in: the core's events and nested queries, run inside a call's await.
#include "eligibility/gatekeeper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eligibility/tracker.h"
#include "tests/eligibility/gatekeeper_record.h"

namespace Tarvik::Client::QueueEligibility {
namespace {

using namespace Api;
using Code = EligibilityRestrictionCode;
using VDSP::GatekeeperRestrictionDtoV3;

// The four limits all differ, so an argument text in a mapped restriction shows which field it was
// read from.
Queue queue(int32_t id) {
    Queue q;
    q.id = id;
    q.maximumParticipantListSize = 5;
    q.minLevel = 30;
    q.maxLevel = 400;
    q.championsRequiredToPlay = 16;
    return q;
}

constexpr Testing::GatekeeperRecordMaker<GatekeeperRestrictionDtoV3> record;

// A positive remainder is added to the clock's whole milliseconds: 5'000'999'999 ns is 5'000 ms,
// and 60'000 more gives 65'000. Zero or a negative remainder gives 0 whatever the clock says. The
// two largest rows still fit, because the greatest int64_t plus the greatest uint64_t divided by a
// million is well below the uint64_t limit.
TEST(GatekeeperExpiry, MillisecondsOfTheMonotonicClockWithoutOverflow) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t remaining;
        uint64_t nowNanos;
        uint64_t expected;
    } cases[] = {
        {0, 5'000'000'000, 0},
        {-1, 5'000'000'000, 0},
        {std::numeric_limits<int64_t>::min(), 5'000'000'000, 0},
        {60'000, 5'000'999'999, 5'000 + 60'000},  // the clock's millisecond, truncated
        {1, 0, 1},
        // The product remaining * 1e6 would wrap; the exact sum does not.
        {kMax, 123'456'000'000, static_cast<uint64_t>(kMax) + 123'456},
        {kMax, std::numeric_limits<uint64_t>::max(),
         static_cast<uint64_t>(kMax) + std::numeric_limits<uint64_t>::max() / 1'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining);
        EXPECT_EQ(GatekeeperExpiry(c.remaining, c.nowNanos), c.expected);
    }
}

// The reason text selects the code, and for the size, level and champion codes the argument is
// read from the stored queue with the record's id. A reason that is unknown, empty or in the wrong
// case is still reported, as UnknownRestriction, rather than dropped.
TEST(MapGatekeeperRestriction, CodeArgumentAndSummoner) {
    const std::vector<Queue> queues{queue(420)};
    const struct {
        const char* reason;
        Code code;
        std::map<std::string, std::string> args;
    } cases[] = {
        {"MIN_CHAMPIONS_RESTRICTED",
         Code::PlayerAvailableChampionRestriction,
         {{"playerAvailableChampionRestriction", "16"}}},
        {"MIN_CHAMPIONS_RESTRICTED_NO_FREE",
         Code::PlayerAvailableChampionRestriction,
         {{"playerAvailableChampionRestriction", "16"}}},
        {"MAX_PREMADE_SIZE_VIOLATED",
         Code::TeamMaxSizeRestriction,
         {{"teamMaxSizeRestriction", "5"}}},
        {"MAX_LEVEL_RESTRICTED",
         Code::PlayerMaxLevelRestriction,
         {{"playerMaxLevelRestriction", "400"}}},
        {"MIN_LEVEL_RESTRICTED",
         Code::PlayerMinLevelRestriction,
         {{"playerMinLevelRestriction", "30"}}},
        {"PLAYER_BANNED", Code::PlayerBannedRestriction, {}},
        {"HIGH_MMR_PREMADE_SIZE_RESTRICTED", Code::TeamHighMMRMaxSizeRestriction, {}},
        {"min_level_restricted", Code::UnknownRestriction, {}},
        {"", Code::UnknownRestriction, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EligibilityRestriction mapped =
            MapGatekeeperRestriction(record(7, 420, c.reason), queues, 0);
        EXPECT_EQ(mapped.restrictionCode, c.code);
        EXPECT_EQ(mapped.restrictionArgs, c.args);
        EXPECT_EQ(mapped.summonerIds, std::vector<uint64_t>{7});
        // The record leaves its remaining time at the default 0, which means no expiry.
        EXPECT_EQ(mapped.expiredTimestamp, 0u);
    }
    // A queue the stored list lacks: no argument.
    EXPECT_TRUE(MapGatekeeperRestriction(record(7, 999, "MIN_LEVEL_RESTRICTED"), queues, 0)
                    .restrictionArgs.empty());
    // A negative maximum group size is written signed.
    std::vector<Queue> odd{queue(420)};
    // The field is signed, and writing it as unsigned would turn -1 into a huge number.
    odd[0].maximumParticipantListSize = -1;
    EXPECT_EQ(MapGatekeeperRestriction(record(7, 420, "MAX_PREMADE_SIZE_VIOLATED"), odd, 0)
                  .restrictionArgs.at("teamMaxSizeRestriction"),
              "-1");
}

// Restrictions are joined by code within an entry. Here a opens one with summoner 1, b adds its
// first id 2 without touching the expiry of 99, and whole becomes a second restriction of the same
// code. The record for queue 777 finds no entry and is dropped, and queue 450 stays eligible.
TEST(MergeGatekeeperRestrictions, OneRestrictionPerCodeIntoEveryEntryOfTheQueue) {
    std::vector<Eligibility> result(3);
    result[0].queueId = 420;
    result[1].queueId = 450;
    result[2].queueId = 420;  // asked twice: both entries take every pair
    for (Eligibility& entry : result) {
        entry.eligible = true;
    }
    EligibilityRestriction a;
    a.restrictionCode = Code::PlayerBannedRestriction;
    a.summonerIds = {1};
    a.expiredTimestamp = 99;
    EligibilityRestriction b = a;
    b.summonerIds = {2, 3};  // only the first id joins
    b.expiredTimestamp = 5;
    EligibilityRestriction whole;  // no summoner: appended, never joined
    whole.restrictionCode = Code::PlayerBannedRestriction;
    const PendingRestrictions pending{{420, a}, {420, b}, {777, a}, {420, whole}};
    MergeGatekeeperRestrictions(result, pending);

    for (std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(result[i].eligible);
        // Fatal because the checks below index both restrictions.
        ASSERT_EQ(result[i].restrictions.size(), 2u);
        EXPECT_EQ(result[i].restrictions[0].summonerIds, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(result[i].restrictions[0].expiredTimestamp, 99u);
        EXPECT_TRUE(result[i].restrictions[1].summonerIds.empty());
    }
    EXPECT_TRUE(result[1].eligible);
    EXPECT_TRUE(result[1].restrictions.empty());

    // A later record of that code joins every restriction of it already held.
    MergeGatekeeperRestrictions(result, {{420, b}});
    // Ids are not deduplicated: 2 was already in the first restriction and is appended again. The
    // restriction that had no summoner now gains one.
    EXPECT_EQ(result[0].restrictions[0].summonerIds, (std::vector<uint64_t>{1, 2, 2}));
    EXPECT_EQ(result[0].restrictions[1].summonerIds, std::vector<uint64_t>{2});
}

// A backend answering from a script, running "events" while it is awaited.
class ScriptedBackend final : public GatekeeperBackend {
public:
    // Has to be set before the first query, since calling an empty std::function throws. Requests
    // are copied into the list beside it, so they can be examined after the evaluation has
    // returned.
    std::function<GatekeeperAnswer(const VDSP::GetQueueRestrictionsForQueuesRequestV2&)> answer;
    std::vector<VDSP::GetQueueRestrictionsForQueuesRequestV2> requests;

    GatekeeperAnswer query(const VDSP::GetQueueRestrictionsForQueuesRequestV2& request) override {
        // Stored before the script runs, so a script sees a size of 1 while the first request is
        // being answered.
        requests.push_back(request);
        return answer(request);
    }
    // One second, or 1'000 ms, a fixed clock that makes expiries exact.
    uint64_t monotonicNanos() override { return 1'000'000'000; }
};

class NoReads final : public EligibilityReads {
public:
    MaybeType<Failure, std::vector<Queue>> queues() override { return Failure("unexpected"); }
    MaybeType<Failure, SummonerResource> summoner(uint64_t) override {
        return Failure("unexpected");
    }
    MaybeType<Failure, std::vector<CollectionsChampion>> championInventory(uint64_t) override {
        return Failure("unexpected");
    }
    MaybeType<Failure, QueueShutdownStatus> queueShutdownStatus(int32_t) override {
        return Failure("unexpected");
    }
    MaybeType<Failure, std::vector<int32_t>> disabledQueues() override { return disabled; }
    MaybeType<Failure, QueueShutdownStatus> customShutdownStatus() override {
        return Failure("unexpected");
    }
    std::vector<int32_t> disabled;  // the shutdown law's disabled-queue list
};

// The codes these tests meet by name, any other by number.
std::string codeText(Code code) {
    switch (code) {
        case Code::QueueDisabled:
            return "QueueDisabled";
        case Code::PlayerBannedRestriction:
            return "PlayerBanned";
        case Code::TeamDivisionRestriction:
            return "TeamDivision";
        case Code::PlayerBingeRestriction:
            return "PlayerBinge";
        case Code::PlayerMinorRestriction:
            return "PlayerMinor";
        case Code::PlayerRankedSuspensionRestriction:
            return "PlayerRankedSuspension";
        default:
            return std::to_string(static_cast<int32_t>(code));
    }
}

// An answer on one line: "420 no PlayerBanned[1001] | 430 yes".
std::string summary(const EligibilityResult& result) {
    if (result.failed()) {
        return "failed: " + result.failure().message();
    }
    std::string text;
    for (const Eligibility& entry : result.value()) {
        text += (text.empty() ? "" : " | ") + std::to_string(entry.queueId) +
                (entry.eligible ? " yes" : " no");
        for (const EligibilityRestriction& restriction : entry.restrictions) {
            text += " " + codeText(restriction.restrictionCode) + "[";
            for (std::size_t i = 0; i < restriction.summonerIds.size(); ++i) {
                text += (i == 0 ? "" : ",") + std::to_string(restriction.summonerIds[i]);
            }
            text += "]";
        }
    }
    return text;
}

// Twenty-five ids go out as requests of 20 and 5. The script changes the queue list during the
// first one, and the final checks show that its records are mapped with the list as it stands
// after the answer.
TEST(EvaluateGroup, ChunksReadTheQueueListAfterEachAwait) {
    EligibilityState state;
    state.queuesReceived = true;
    for (int32_t id = 1; id <= 25; ++id) {
        state.queues.push_back(queue(id));
    }
    // The ids are held apart from the state, so they stay valid when the script below replaces
    // state.queues.
    std::vector<int32_t> ids;
    for (const Queue& q : state.queues) {
        ids.push_back(q.id);
    }
    ScriptedBackend backend;
    // While the first chunk is awaited the queue list is replaced by a larger one (a
    // reallocation that would leave any held reference dangling) with other bounds.
    backend.answer = [&](const VDSP::GetQueueRestrictionsForQueuesRequestV2& request) {
        if (backend.requests.size() == 1) {
            std::vector<Queue> replaced;
            for (int32_t id = 1; id <= 400; ++id) {
                replaced.push_back(queue(id));
                // The old list says 30, so the argument text reveals which list was read.
                replaced.back().minLevel = 31;
            }
            state.queues = std::move(replaced);
        }
        // Restricts the last queue of the request, which is 20 in the first chunk and 25 in the
        // second.
        return GatekeeperAnswer(std::vector<GatekeeperRestrictionDtoV3>{
            record(9, request.queueIds.back(), "MIN_LEVEL_RESTRICTED", 10)});
    };
    NoReads reads;
    const std::vector<uint64_t> summoners{9};
    EligibilityResult result = EvaluateGroup(state, reads, backend, summoners, ids);
    ASSERT_TRUE(result.ok()) << result.failure().message();
    // Fatal because requests[1] is read below.
    ASSERT_EQ(backend.requests.size(), 2u);
    EXPECT_EQ(backend.requests[0].queueIds.size(), 20u);
    EXPECT_EQ(backend.requests[1].queueIds, (std::vector<int32_t>{21, 22, 23, 24, 25}));
    EXPECT_EQ(backend.requests[0].queueRestrictionsToExclude,
              (std::vector<std::string>{"QUEUE_DODGER", "LEAVER_BENCHED",
                                        "LEAVER_BENCHER_TAINTED_WARNING"}));
    // Results follow the order of the ids asked for, so index 19 is queue 20, the one restricted
    // by the first answer.
    const auto& first = result.value()[19].restrictions.at(0);
    EXPECT_EQ(first.restrictionArgs.at("playerMinLevelRestriction"), "31");
    // The clock's 1'000 ms plus the record's 10 ms.
    EXPECT_EQ(first.expiredTimestamp, 1'010u);
    // Queue 1 is in no record and therefore stays open.
    EXPECT_TRUE(result.value()[0].eligible);
}

TEST(EvaluateGroup, EachAnswerFillsOnlyTheEntriesItsChunkAsked) {
    EligibilityState state;
    state.queuesReceived = true;
    for (int32_t id = 1; id <= 21; ++id) {
        state.queues.push_back(queue(id));
    }
    state.queues.push_back(queue(900));
    state.queues.back().queueAvailability = QueueAvailability::PlatformDisabled;
    state.queues.push_back(queue(901));
    NoReads reads;
    reads.disabled = {901};
    // Sorted as the routes sort them, with 20 asked twice across the first chunk's end.
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= 20; ++id) {
        ids.push_back(id);
    }
    ids.insert(ids.end(), {20, 21, 900, 901});
    ScriptedBackend backend;
    // Every answer also reports queues its request did not name: closed ones, one of the
    // other chunk, one never requested.
    backend.answer = [](const VDSP::GetQueueRestrictionsForQueuesRequestV2&) {
        std::vector<GatekeeperRestrictionDtoV3> records;
        for (int32_t id : {1, 20, 21, 900, 901, 555}) {
            records.push_back(record(9, id, "PLAYER_BANNED"));
        }
        return GatekeeperAnswer(std::move(records));
    };
    const std::vector<uint64_t> summoners{9};
    EligibilityResult result = EvaluateGroup(state, reads, backend, summoners, ids);
    ASSERT_EQ(backend.requests.size(), 2u);
    EXPECT_EQ(backend.requests[1].queueIds, (std::vector<int32_t>{20, 21}));
    std::string expected = "1 no PlayerBanned[9] | ";
    for (int32_t id = 2; id <= 19; ++id) {
        expected += std::to_string(id) + " yes | ";
    }
    expected += "20 no PlayerBanned[9] | 20 no PlayerBanned[9] | 21 no PlayerBanned[9] | ";
    expected += "900 no QueueDisabled[] | 901 no PlayerMinor[0]";
    EXPECT_EQ(summary(result), expected);
}

// ---------------------------------------------------------------------------
// The self cache, with the core's session events and nested queries inside each await.

constexpr uint64_t kMe = 1001;
constexpr uint64_t kFriend = 2002;
constexpr int32_t kQueues[] = {420, 430, 440, 480};

// The reason each backend call reports (call 1 builds the cache), so that an answer shows
// which rebuild it came from.
const std::vector<std::string> kReasonOfCall = {"", "PLAYER_BANNED", "RANKED_RESTRICTED",
                                                "BINGE_PREVENTION", "TIER_DELTA_RESTRICTED"};

// An answer over kQueues: reason's code on 420 for summoner, the shutdown law's on 440.
std::string selfAnswer(const char* code, uint64_t summoner) {
    const std::string id = std::to_string(summoner);
    return "420 no " + std::string(code) + "[" + id + "] | 430 yes | 440 no PlayerMinor[" + id +
           "] | 480 yes";
}

struct NoEffects final : TrackerEffects {
    void openSummonerWatches(uint64_t) override {}
    void announceCompletion() override {}
};

// kMe logged in; 420, 430, 440 and 480 Available; the gatekeeper switch on; the shutdown law
// closing 440; the cache built by backend call 1.
struct SelfCacheRig {
    SelfCacheRig() {
        state.queuesReceived = true;
        for (int32_t id : kQueues) {
            state.queues.push_back(queue(id));
        }
        state.queues[2].allowablePremadeSizes = {1};
        reads.disabled = {440};
        session(LoginSessionStates::SUCCEEDED, kMe);
        backend.answer = [this](const VDSP::GetQueueRestrictionsForQueuesRequestV2& request) {
            const std::size_t call = backend.requests.size();
            if (auto during = inside.find(call); during != inside.end()) {
                during->second();
            }
            if (call >= kReasonOfCall.size()) {
                return GatekeeperAnswer(Failure("unscripted call"));
            }
            std::vector<GatekeeperRestrictionDtoV3> records;
            for (uint64_t id : request.summonerIds) {
                records.push_back(record(id, 420, kReasonOfCall[call]));
            }
            return GatekeeperAnswer(std::move(records));
        };
        built = summary(self());
    }

    // A v3 self query: the logged-in summoner alone (or 0 after a Delete), every queue.
    EligibilityResult self() {
        const std::vector<uint64_t> ids{state.currentSummonerId};
        return SelfEligibility(state, reads, backend, ids, kQueues);
    }
    void session(LoginSessionStates value, uint64_t summonerId) {
        OnSession(state, effects, EventType::Update, {value, summonerId, summonerId + 1});
    }
    void login(uint64_t summonerId) {
        session(LoginSessionStates::LOGGING_OUT, state.currentSummonerId);
        session(LoginSessionStates::SUCCEEDED, summonerId);
    }
    void logout() { session(LoginSessionStates::LOGGING_OUT, state.currentSummonerId); }
    void removeSession() { OnSession(state, effects, EventType::Delete, {}); }
    void levelChanged() { OnCurrentSummoner(state, EventType::Update, {kMe, 31}); }

    EligibilityState state;
    NoReads reads;
    ScriptedBackend backend;
    NoEffects effects;
    // What the core runs inside the await of each backend call, by call number.
    std::map<std::size_t, std::function<void()>> inside;
    std::string built;
};

TEST(SelfEligibility, TheCacheAnswersOnlyTheSummonerItWasBuiltFor) {
    SelfCacheRig rig;
    EXPECT_EQ(rig.built, selfAnswer("PlayerBanned", kMe));
    // A logout that keeps the id, and the same summoner again: still theirs.
    rig.login(kMe);
    EXPECT_EQ(summary(rig.self()), selfAnswer("PlayerBanned", kMe));
    EXPECT_EQ(rig.backend.requests.size(), 1u);
    // The session gone: a self query for 0 is not answered with kMe's cache.
    rig.removeSession();
    EXPECT_EQ(summary(rig.self()), selfAnswer("PlayerRankedSuspension", 0));
    EXPECT_EQ(summary(rig.self()), selfAnswer("PlayerRankedSuspension", 0));
    ASSERT_EQ(rig.backend.requests.size(), 2u);
    EXPECT_EQ(rig.backend.requests[1].summonerIds, std::vector<uint64_t>{0});
    // kMe back: the cache is 0's now.
    rig.login(kMe);
    EXPECT_EQ(summary(rig.self()), selfAnswer("PlayerBinge", kMe));
    EXPECT_EQ(rig.backend.requests.size(), 3u);
}

// Query O rebuilds for kMe (call 2); inside its await kMe logs out and kFriend in, and query N
// rebuilds for kFriend (call 3) and installs; then call 2's reply reaches O.
TEST(SelfEligibility, AnOlderRebuildAnswersForItsSummonerAfterANewerOneInstalledAnother) {
    SelfCacheRig rig;
    rig.levelChanged();
    std::optional<EligibilityResult> newer;
    rig.inside[2] = [&] {
        rig.login(kFriend);
        newer = rig.self();
    };
    const std::string older = summary(rig.self());
    ASSERT_TRUE(newer.has_value());
    EXPECT_EQ(summary(*newer), selfAnswer("PlayerBinge", kFriend));
    EXPECT_EQ(older, selfAnswer("PlayerRankedSuspension", kMe));
    ASSERT_EQ(rig.backend.requests.size(), 3u);
    EXPECT_EQ(rig.backend.requests[1].summonerIds, std::vector<uint64_t>{kMe});
    EXPECT_EQ(rig.backend.requests[2].summonerIds, std::vector<uint64_t>{kFriend});
    // O installed nothing: the cache is still N's, for kFriend.
    EXPECT_EQ(summary(rig.self()), selfAnswer("PlayerBinge", kFriend));
    EXPECT_EQ(rig.backend.requests.size(), 3u);
}

// The same two nested rebuilds, with a session change inside O's await before N starts (N is
// then asked for whoever is logged in), or inside N's await; then the next self query.
TEST(SelfEligibility, SessionChangesInsideEitherAwaitOfNestedRebuilds) {
    struct Case {
        const char* name;
        std::function<void(SelfCacheRig&)> change;
        std::size_t during;  // the backend call whose await the change runs in
        std::string outer;   // O's answer
        std::string inner;   // N's
        std::string next;    // the next self query's
        std::size_t calls;   // backend calls by then
    };
    const std::string ranked = selfAnswer("PlayerRankedSuspension", kMe);
    const std::string binge = selfAnswer("PlayerBinge", kMe);
    const Case cases[] = {
        {"login of another, O's await", [](SelfCacheRig& r) { r.login(kFriend); }, 2, ranked,
         selfAnswer("PlayerBinge", kFriend), selfAnswer("PlayerBinge", kFriend), 3},
        {"logout, O's await", [](SelfCacheRig& r) { r.logout(); }, 2, binge, binge, binge, 3},
        {"Delete, O's await", [](SelfCacheRig& r) { r.removeSession(); }, 2, ranked,
         selfAnswer("PlayerBinge", 0), selfAnswer("PlayerBinge", 0), 3},
        {"login of another, N's await", [](SelfCacheRig& r) { r.login(kFriend); }, 3, binge, binge,
         selfAnswer("TeamDivision", kFriend), 4},
        {"logout, N's await", [](SelfCacheRig& r) { r.logout(); }, 3, binge, binge, binge, 3},
        {"Delete, N's await", [](SelfCacheRig& r) { r.removeSession(); }, 3, binge, binge,
         selfAnswer("TeamDivision", 0), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelfCacheRig rig;
        rig.levelChanged();
        std::optional<EligibilityResult> inner;
        rig.inside[2] = [&] {
            if (c.during == 2) {
                c.change(rig);
            }
            inner = rig.self();
        };
        rig.inside[3] = [&] {
            if (c.during == 3) {
                c.change(rig);
            }
        };
        EXPECT_EQ(summary(rig.self()), c.outer);
        ASSERT_TRUE(inner.has_value());
        EXPECT_EQ(summary(*inner), c.inner);
        EXPECT_EQ(summary(rig.self()), c.next);
        EXPECT_EQ(rig.backend.requests.size(), c.calls);
    }
}

}  // namespace
}  // namespace Tarvik::Client::QueueEligibility
