// The eligibility records, tables, change detectors and the rules the routes do not reach yet
// (group availability, the premade size of queue 440, the disabled-queue list), over data
// given directly.
#include "eligibility/rules.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "codecs/json.h"
#include "eligibility/module.h"
#include "eligibility/records.h"
#include "eligibility/tracker.h"

namespace Tarvik::Client::QueueEligibility {
namespace {

using namespace Api;
using Code = EligibilityRestrictionCode;

// Keeps the order and any repeats of the restrictions, so comparing the result also checks where a
// rule put its restriction.
std::vector<Code> codesOf(const Eligibility& entry) {
    std::vector<Code> codes;
    for (const EligibilityRestriction& restriction : entry.restrictions) {
        codes.push_back(restriction.restrictionCode);
    }
    return codes;
}

Queue queueOf(int32_t id, QueueAvailability availability = QueueAvailability::Available) {
    Queue queue;
    queue.id = id;
    queue.queueAvailability = availability;
    return queue;
}

// An entry starts eligible and without restrictions, so whatever a rule does to it shows.
Eligibility open(int32_t id) {
    Eligibility entry;
    entry.queueId = id;
    entry.eligible = true;
    return entry;
}

// A registry as the module registers it.
class Registered : public ::testing::Test {
protected:
    // Registered as the entry registers it: the prefix is known from then on.
    void SetUp() override {
        // The assertion in SetUp is fatal, and googletest then skips the test body, so no test
        // runs against a module that failed to register. Each test gets a fixture object of its
        // own and with it a fresh module.
        QePluginHandshake handshake{};
        handshake.apiVersion = {18, 0, 0};
        ASSERT_TRUE(module_.registerPlugin(handshake, kQueueEligibilityShortName));
    }
    QueueEligibilityModule module_;
    // Separate from the class names the module keeps itself; it receives what the repeated
    // registration writes.
    BackendClassNames names_;
};

// Comparing the address as well as the counts shows that the record is the same object and was
// neither rebuilt nor given its fields a second time. Pointers to type records taken earlier
// therefore stay valid across a repeat.
TEST_F(Registered, SecondRegistrationLeavesTheFirst) {
    const TypeRecord* queue = module_.typeRegistry().typeByName("QorQueueEligibilityQueue");
    ASSERT_NE(queue, nullptr);
    const std::size_t fields = queue->fields.size();
    const std::size_t types = module_.typeRegistry().snapshotTypes().size();
    registerPublicTypes(module_);
    registerBackendRecords(module_.typeRegistry(), names_);
    EXPECT_EQ(module_.typeRegistry().typeByName("QorQueueEligibilityQueue"), queue);
    EXPECT_EQ(queue->fields.size(), fields);
    EXPECT_EQ(module_.typeRegistry().snapshotTypes().size(), types);
}

TEST_F(Registered, NamesOrderAndBackendClasses) {
    std::vector<std::string> names;
    for (const TypeRecord* type : module_.typeRegistry().snapshotTypes()) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Other types in the registry are passed over, while the order of the
        // remaining ones is kept and compared. The second prefix is spelled as the backend records
        // are registered, so it has to change together with them.
        if (type->name.rfind("QorQueueEligibility", 0) == 0 ||
            type->name.rfind("QueueEligilibility", 0) == 0) {
            names.push_back(type->name);
        }
    }
    const std::vector<std::string> expected = {
        "QorQueueEligibilityQueueAvailability",
        "QorQueueEligibilityQueue",
        "QorQueueEligibilityEligibilityRestrictionCode",
        "QorQueueEligibilityEligibilityRestriction",
        "QorQueueEligibilityEligibility",
        "QorQueueEligibilityEligibilityQueryParams",
        "QorQueueEligibilitySummonerSummoner",
        "QorQueueEligibilityCollectionsRental",
        "QorQueueEligibilityCollectionsOwnership",
        "QorQueueEligibilityCollectionsChampion",
        "QorQueueEligibilityCollectionsPlayableChampionCounts",
        "QorQueueEligibilityQueueShutdownStatus",
        "QorQueueEligibilityLoginSessionStates",
        "QorQueueEligibilityLoginSession",
        "QorQueueEligibilityChampionPlayableCountsForEligibility",
        "QorQueueEligibilityLeague",
        "QueueEligilibilityGatekeeperRestrictionDtoV3",
        "QueueEligilibilityGetQueueRestrictionsForQueuesRequestV2",
    };
    EXPECT_EQ(names, expected);
    // A backend class is recorded twice, under the type's name and under its type id. The checks
    // cover both maps for both records, so a registration that fills just one of them fails here.
    EXPECT_EQ(module_.backendClassNames().byName.at(kGatekeeperRestrictionName),
              kGatekeeperRestrictionClass);
    EXPECT_EQ(module_.backendClassNames().byName.at(kGatekeeperRequestName),
              kGatekeeperRequestClass);
    EXPECT_EQ(module_.backendClassNames().byTypeId.at(
                  StaticType<VDSP::GatekeeperRestrictionDtoV3>::identity().id),
              kGatekeeperRestrictionClass);
    EXPECT_EQ(module_.backendClassNames().byTypeId.at(
                  StaticType<VDSP::GetQueueRestrictionsForQueuesRequestV2>::identity().id),
              kGatekeeperRequestClass);
}

// Reading tolerates absent keys: the body has no queueIds and the session no accountId, and those
// fields end up empty and 0. Enumerations travel as their names in both directions, not as
// numbers.
TEST_F(Registered, JsonInAndOut) {
    const TypeRegistry& registry = module_.typeRegistry();
    BindingResult body = readJson(R"({"summonerIds":[1,2]})");
    ASSERT_TRUE(body.ok());
    EligibilityQueryParams params;
    ASSERT_TRUE(assignNative(params, body.value(), kWholeValueName, registry).ok());
    EXPECT_EQ(params.summonerIds, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(params.queueIds, std::vector<int32_t>{});

    EligibilityRestriction restriction;
    restriction.restrictionCode = Code::PlayerMinorRestriction;
    restriction.summonerIds = {5};
    BindingResult built = buildValue(restriction, registry);
    ASSERT_TRUE(built.ok());
    // The text is compared whole: keys come out in alphabetical order, and empty or zero fields
    // are written rather than left out.
    EXPECT_EQ(writeJson(built.value(), &registry),
              R"({"expiredTimestamp":0,"restrictionArgs":{},)"
              R"("restrictionCode":"PlayerMinorRestriction","summonerIds":[5]})");

    BindingResult session = readJson(R"({"state":"LOGGING_OUT","summonerId":3})");
    ASSERT_TRUE(session.ok());
    LoginSession read;
    ASSERT_TRUE(assignNative(read, session.value(), kWholeValueName, registry).ok());
    EXPECT_EQ(read.state, LoginSessionStates::LOGGING_OUT);
    EXPECT_EQ(read.accountId, 0u);
}

// The lookup takes the full text as it is. Lower case, a mere beginning such as MIN_CHAMPIONS and
// a trailing space all find nothing, and the caller gets an empty optional instead of a default
// code.
TEST(GatekeeperTables, ReasonLookupIsExact) {
    struct Case {
        const char* reason;
        std::optional<Code> code;
    };
    const Case cases[] = {
        {"QUEUE_STATE_NOT_ON", Code::QueueDisabled},
        {"MIN_CHAMPIONS_RESTRICTED", Code::PlayerAvailableChampionRestriction},
        {"MIN_CHAMPIONS_RESTRICTED_NO_FREE", Code::PlayerAvailableChampionRestriction},
        {"LEAVER_BENCHER_TAINTED_WARNING", Code::PlayerLeaverTaintedWarningRestriction},
        {"PREREQUISITE_QUEUES_NOT_PLAYED", Code::PrerequisiteQueuesNotPlayedRestriction},
        {"min_champions_restricted", std::nullopt},
        {"MIN_CHAMPIONS", std::nullopt},
        {"QUEUE_DODGER ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(GatekeeperReasonCodes::find(c.reason), c.code);
    }
    // The gatekeeper request carries this same list, in this order. Being excluded does not remove
    // a reason from the code table: LEAVER_BENCHER_TAINTED_WARNING is found above and listed here
    // as well.
    EXPECT_EQ(ExcludedGatekeeperReasons::list(),
              (std::vector<std::string>{"QUEUE_DODGER", "LEAVER_BENCHED",
                                        "LEAVER_BENCHER_TAINTED_WARNING"}));
}

// Id lists are compared position by position, so {420, 450} against {450, 420} counts as a change.
// Lists that should compare equal must therefore be in the same order, which OnQueues ensures by
// sorting the queues by id.
TEST(ChangeDetectors, AvailableIdsAndCounts) {
    struct IdCase {
        std::vector<int32_t> before;
        std::vector<int32_t> after;
        bool changed;
    };
    const IdCase ids[] = {
        {{}, {}, false},           {{420}, {420}, false},
        {{}, {420}, true},         {{420, 450}, {450, 420}, true},
        {{420, 450}, {420}, true}, {{420}, {440}, true},
    };
    for (const IdCase& c : ids) {
        EXPECT_EQ(availableQueueIdsChanged(c.before, c.after), c.changed);
    }
    // Only queues marked Available are kept, in their given order; the two other states tested
    // here, 420 and 440, both fall out.
    EXPECT_EQ(availableQueueIdsOf(std::vector<Queue>{
                  queueOf(400), queueOf(420, QueueAvailability::PlatformDisabled), queueOf(430),
                  queueOf(440, QueueAvailability::DoesntMeetRequirements)}),
              (std::vector<int32_t>{400, 430}));

    const ChampionPlayableCountsForEligibility zero;
    // Each row differs from zero in one field, so a field left out of the comparison makes exactly
    // one row fail.
    const ChampionPlayableCountsForEligibility counts[] = {
        {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    EXPECT_FALSE(championCountsChanged(zero, zero));
    for (const auto& changed : counts) {
        EXPECT_TRUE(championCountsChanged(zero, changed));
    }
}

// Notes the calls instead of acting on them, so the tests can check how often an effect was asked
// for as well as that it was.
struct RecordingEffects : TrackerEffects {
    void openSummonerWatches(uint64_t summonerId) override { opened.push_back(summonerId); }
    void announceCompletion() override { ++announced; }
    std::vector<uint64_t> opened;
    int announced = 0;
};

// One state runs through the whole sequence, so the order of the steps matters: later checks rest
// on what earlier events left behind.
TEST(Tracker, HandlersFollowTheirRules) {
    EligibilityState state;
    RecordingEffects effects;
    // An update sets the switch to its value. A delete leaves it as it was, here off, while an
    // update that carries no value turns it on.
    OnGatekeeperSwitch(state, EventType::Update, false);
    EXPECT_FALSE(state.gatekeeperEnabled);
    OnGatekeeperSwitch(state, EventType::Delete, std::nullopt);
    EXPECT_FALSE(state.gatekeeperEnabled);
    OnGatekeeperSwitch(state, EventType::Update, std::nullopt);
    EXPECT_TRUE(state.gatekeeperEnabled);

    // The third field is zero, and such a session is not taken up even though it has succeeded.
    OnSession(state, effects, EventType::Create, {LoginSessionStates::SUCCEEDED, 5, 0});
    EXPECT_FALSE(state.hasSummoner);
    OnSession(state, effects, EventType::Create, {LoginSessionStates::SUCCEEDED, 5, 9});
    // A summoner is already held, so this session with id 6 is ignored and 5 remains.
    OnSession(state, effects, EventType::Update, {LoginSessionStates::SUCCEEDED, 6, 9});
    EXPECT_EQ(state.currentSummonerId, 5u);
    // Logging out drops the flag but keeps the id; the id goes back to 0 only when the session is
    // deleted below.
    OnSession(state, effects, EventType::Update, {LoginSessionStates::LOGGING_OUT, 5, 9});
    EXPECT_FALSE(state.hasSummoner);
    EXPECT_EQ(state.currentSummonerId, 5u);
    OnSession(state, effects, EventType::Delete, {});
    EXPECT_EQ(state.currentSummonerId, 0u);
    // Three sessions reported success, but the watches were opened once, for the one that was
    // accepted.
    EXPECT_EQ(effects.opened, std::vector<uint64_t>{5});

    // Cleared by hand so that the next check can see whether the event sets it again. The handlers
    // only raise it in these steps.
    state.selfEligibilityDirty = false;
    // The queues are given out of order and are stored sorted by id, which is why 420 is at the
    // front.
    OnQueues(state, effects, EventType::Update, {queueOf(450), queueOf(420)});
    EXPECT_TRUE(state.selfEligibilityDirty);
    EXPECT_EQ(state.queues.front().id, 420);
    EXPECT_EQ(state.availableQueueIds, (std::vector<int32_t>{420, 450}));
    state.selfEligibilityDirty = false;
    // The same queues in another order yield the same sorted ids, so nothing counts as changed.
    // The zero counts that follow equal the initial ones and do not raise the flag either, yet
    // they count as received, and the initial configuration is complete.
    OnQueues(state, effects, EventType::Update, {queueOf(420), queueOf(450)});
    OnChampionCounts(state, effects, EventType::Update, {});
    EXPECT_FALSE(state.selfEligibilityDirty);
    EXPECT_TRUE(state.initialConfigurationComplete);
    // A count of 3 differs from the stored zero and raises the flag.
    OnChampionCounts(state, effects, EventType::Update, {3, 0, 0, 0});
    // Deleting the queues does not undo that they were received: queuesReceived stays true and
    // completion is not announced a second time.
    OnQueues(state, effects, EventType::Delete, {});
    EXPECT_TRUE(state.selfEligibilityDirty);
    EXPECT_EQ(effects.announced, 1);
    EXPECT_TRUE(state.queuesReceived);
}

// Entries are matched to queues by id, not position, and are changed where they stand.
// PlatformDisabled and DoesntMeetRequirements both become QueueDisabled, while 999, which the list
// lacks, becomes QueueUnsupported.
TEST(GroupRules, AvailabilityInPlace) {
    const std::vector<Queue> queues = {queueOf(400),
                                       queueOf(420, QueueAvailability::PlatformDisabled),
                                       queueOf(430, QueueAvailability::DoesntMeetRequirements)};
    std::vector<Eligibility> result = {open(430), open(999), open(400), open(420)};
    ApplyAvailabilityGroupRule(result, queues);
    EXPECT_EQ(codesOf(result[0]), std::vector<Code>{Code::QueueDisabled});
    EXPECT_EQ(codesOf(result[1]), std::vector<Code>{Code::QueueUnsupported});
    EXPECT_TRUE(result[2].eligible);
    EXPECT_EQ(codesOf(result[3]), std::vector<Code>{Code::QueueDisabled});
    EXPECT_FALSE(result[3].eligible);
}

// The group size has to be one of the sizes queue 440 allows, here 1, 2 or 5, so 3 and 0 are both
// refused. An entry closed for another reason still gets the restriction, but one that already has
// a maximum or minimum size restriction does not get a second complaint about size. The entry for
// queue 420 is never touched.
TEST(GroupRules, PremadeSizeOfQueue440) {
    Queue flex = queueOf(440);
    flex.allowablePremadeSizes = {1, 2, 5};
    struct Case {
        const char* name;
        std::size_t summoners;
        std::vector<Code> already;
        std::vector<Code> expected;
    };
    const Case cases[] = {
        {"allowed size", 2, {}, {}},
        {"three", 3, {}, {Code::TeamSizeRestriction}},
        {"none", 0, {}, {Code::TeamSizeRestriction}},
        {"closed entries too",
         3,
         {Code::QueueDisabled},
         {Code::QueueDisabled, Code::TeamSizeRestriction}},
        {"max size already", 3, {Code::TeamMaxSizeRestriction}, {Code::TeamMaxSizeRestriction}},
        {"min size already", 3, {Code::TeamMinSizeRestriction}, {Code::TeamMinSizeRestriction}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Eligibility> result = {open(440), open(420)};
        for (Code code : c.already) {
            addRestriction(result[0], code);
        }
        ApplyPremadeSizeRule(result, std::vector<Queue>{flex, queueOf(420)}, c.summoners);
        EXPECT_EQ(codesOf(result[0]), c.expected);
        EXPECT_TRUE(result[1].restrictions.empty());
        // A longer expected list means the rule added a restriction, whose argument is the group
        // size as text, such as "3" or "0". Without this condition back() would be called on an
        // empty list in the "allowed size" row.
        if (c.expected.size() > c.already.size()) {
            EXPECT_EQ(result[0].restrictions.back().restrictionArgs,
                      (std::map<std::string, std::string>{
                          {"teamSizeRestriction", std::to_string(c.summoners)}}));
        }
    }
    // Without queue 440 in the stored list the entry stays as it is.
    std::vector<Eligibility> result = {open(440)};
    // With no stored queue there are no allowed sizes to judge by, so a group of 3 passes.
    ApplyPremadeSizeRule(result, std::vector<Queue>{queueOf(420)}, 3);
    EXPECT_TRUE(result[0].eligible);
}

// Reads that answer from fields, for the shutdown checks.
struct TableReads : EligibilityReads {
    MaybeType<Failure, std::vector<Queue>> queues() override { return std::vector<Queue>{}; }
    MaybeType<Failure, SummonerResource> summoner(uint64_t) override { return Failure("none"); }
    MaybeType<Failure, std::vector<CollectionsChampion>> championInventory(uint64_t) override {
        return Failure("none");
    }
    MaybeType<Failure, QueueShutdownStatus> queueShutdownStatus(int32_t) override {
        return Failure("none");
    }
    MaybeType<Failure, std::vector<int32_t>> disabledQueues() override {
        // Tells a missing list, which is a failure, from an empty one, which is a successful
        // answer that disables nothing.
        if (disabled) {
            return *disabled;
        }
        return Failure("no list");
    }
    MaybeType<Failure, QueueShutdownStatus> customShutdownStatus() override {
        return Failure("none");
    }
    // Unset until a test fills it, so the read fails by default.
    std::optional<std::vector<int32_t>> disabled;
};

// A queue on the list gets PlayerMinorRestriction with the given summoner id, here 77. It is
// appended after restrictions already present, so 420 ends with two while 400 stays eligible.
TEST(ShutdownLaw, DisabledQueueList) {
    TableReads reads;
    reads.disabled = std::vector<int32_t>{420};
    std::vector<Eligibility> result = {open(400), open(420)};
    addRestriction(result[1], Code::QueueDisabled);
    ASSERT_TRUE(CheckDisabledQueues(reads, result, 77).ok());
    EXPECT_TRUE(result[0].eligible);
    EXPECT_EQ(codesOf(result[1]),
              (std::vector<Code>{Code::QueueDisabled, Code::PlayerMinorRestriction}));
    EXPECT_EQ(result[1].restrictions[1].summonerIds, std::vector<uint64_t>{77});

    reads.disabled = std::vector<int32_t>{};
    std::vector<Eligibility> untouched = {open(400)};
    ASSERT_TRUE(CheckDisabledQueues(reads, untouched, 77).ok());
    EXPECT_TRUE(untouched[0].restrictions.empty());

    // Without a list the check fails instead of treating the queues as open, and it puts its own
    // context in front of the read's message.
    reads.disabled.reset();
    auto failed = CheckDisabledQueues(reads, untouched, 77);
    ASSERT_TRUE(failed.failed());
    EXPECT_EQ(failed.failure().message(), "Failed to get kr shutdown disabled queues: no list");
}

}  // namespace
}  // namespace Tarvik::Client::QueueEligibility
