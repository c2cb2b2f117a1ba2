// scenario.h — a scenario file: a client's state, a gatekeeper's knowledge and the steps to run.
//
// Defines: the scenario records (plain structures registered with a binding TypeRegistry of
// their own, so every value is converted with the runtime's own rules and messages) and
// readScenario, which reads a file with the project's YAML reader, refuses fields no record
// has, converts the document and checks what the conversion cannot (one action per step, an
// expectation only after a call). Every refusal names the file, the place (path, and line
// and column where libyaml gives them) and the problem; a refused file runs nothing.
//
// The records describe the other plugins' documents as those plugins publish them; the host
// turns them into documents (runner.h). Nothing here knows the plugin's own records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/property.h"
#include "host/input_file.h"

namespace Tarvik::Host::Scenario {

// The enumerator texts of the login session's state and of a queue's availability.
enum class SessionState : int32_t { IN_PROGRESS = 0, SUCCEEDED = 1, LOGGING_OUT = 2, ERROR = 3 };
enum class QueueAvailability : int32_t {
    Available = 0,
    PlatformDisabled = 1,
    DoesntMeetRequirements = 2
};

const char* sessionStateName(SessionState state) noexcept;
const char* queueAvailabilityName(QueueAvailability availability) noexcept;

struct SessionRecord {
    SessionState state = SessionState::SUCCEEDED;
    uint64_t summonerId = 0;
    uint64_t accountId = 1;
};

struct QueueRecord {
    int32_t id = 0;
    std::string type = "NORMAL";
    int32_t numPlayersPerTeam = 5;
    int32_t maximumParticipantListSize = 5;
    uint32_t minLevel = 0;
    uint32_t maxLevel = 0;
    QueueAvailability queueAvailability = QueueAvailability::Available;
    bool areFreeChampionsAllowed = true;
    bool isRanked = false;
    uint32_t championsRequiredToPlay = 0;
    std::vector<int32_t> allowablePremadeSizes;
    bool showPositionSelector = false;
};

struct SummonerRecord {
    uint64_t summonerId = 0;
    uint32_t summonerLevel = 0;
};

// One champion of an inventory, count times over.
struct ChampionRecord {
    std::vector<std::string> disabledQueues;
    bool freeToPlay = false;
    bool freeToPlayReward = false;
    bool owned = false;
    bool rented = false;
    uint64_t purchased = 0;
    bool rankedPlayEnabled = true;
    uint32_t count = 1;
};

struct InventoryRecord {
    uint64_t summonerId = 0;
    std::vector<ChampionRecord> champions;
};

struct ChampionCountsRecord {
    uint64_t summonerId = 0;
    uint32_t championsOwned = 0;
    uint32_t championsRented = 0;
    uint32_t championsFreeToPlay = 0;
    uint32_t championsFreeToPlayReward = 0;
};

struct LeagueRecord {
    std::string queueType;
    std::string leagueTier;
};

struct LeaguesRecord {
    uint64_t summonerId = 0;
    std::vector<LeagueRecord> leagues;
};

// The shutdown-law plugin: closes nothing unless told.
struct ShutdownRecord {
    std::vector<int32_t> closedQueues;    // queue-status isDisabled true (local path)
    std::vector<int32_t> disabledQueues;  // the disabled-queues list (gatekeeper path)
    bool customGamesClosed = false;       // custom-status isDisabled
};

struct PluginsRecord {
    std::optional<SessionRecord> session;
    std::optional<bool> practiceGameEnabled;
    std::optional<bool> gatekeeperEnabled;
    std::optional<std::vector<QueueRecord>> queues;
    std::optional<SummonerRecord> currentSummoner;
    std::vector<SummonerRecord> summoners;
    std::vector<InventoryRecord> inventories;
    std::optional<std::vector<ChampionCountsRecord>> championCounts;
    std::vector<LeaguesRecord> leagues;
    ShutdownRecord shutdown;
    std::vector<std::string> unreadable;  // resource paths whose reads fail
};

// A penalty the gatekeeper simulator knows for a summoner (remainingMillis 0: no end time).
struct PenaltyRecord {
    uint64_t summonerId = 0;
    int64_t remainingMillis = 0;
};

// Any reason text for a summoner, on one queue or (no queueId) on every asked queue.
struct GatekeeperRestrictionRecord {
    uint64_t summonerId = 0;
    std::optional<int32_t> queueId;
    std::string reason;
    int64_t remainingMillis = 0;
};

// What the backend call number `call` (from 1, counted over the whole run) answers instead of
// the simulated answer: an error, a fixed list of records, or a payload no reader accepts;
// and when its reply arrives.
struct GatekeeperCallRecord {
    uint32_t call = 0;
    std::optional<std::string> error;
    BindingProperty answer;  // records: summonerId, queueId, reason, remainingMillis, ...
    bool undecodable = false;
    std::optional<uint32_t> replyAfterYields;
};

// What the gatekeeper simulator knows. Unscripted calls are answered from the staged
// documents (queue availability, levels, group sizes) and these penalties.
struct GatekeeperData {
    std::vector<PenaltyRecord> bans;
    std::vector<PenaltyRecord> queueDodges;
    std::vector<PenaltyRecord> rankedRestrictions;
    std::vector<GatekeeperRestrictionRecord> restrictions;
    std::vector<GatekeeperCallRecord> calls;
    bool honourExclusions = true;  // leave out the reasons the plugin asks to exclude
};

struct CallRecord {
    std::string method;  // empty: the method of the function whose route matches the path
    std::string path;    // may carry its own query string
    std::map<std::string, BindingProperty> query;
    BindingProperty body;  // sent as JSON
};

struct ChangeRecord {
    std::string path;
    BindingProperty value;
};

struct StepRecord {
    std::string note;
    std::optional<CallRecord> call;
    std::optional<ChangeRecord> change;
    std::optional<std::string> remove;  // "delete"
    std::optional<uint32_t> wait;
    // Replaces what the gatekeeper simulator knows, as a PUT of /_qe-host/v1/gatekeeper does
    // (call numbers count from the next backend call).
    std::optional<GatekeeperData> gatekeeper;
    BindingProperty expect;                  // the answer (Empty: none)
    std::optional<std::string> expectError;  // the failure's message
    std::optional<uint32_t> expectStatus;
    // Calls only: steps run inside the call's yields, one per yield, in order.
    std::vector<StepRecord> during;
};

struct ScenarioRecord {
    std::string name;
    std::string description;
    PluginsRecord plugins;
    GatekeeperData gatekeeper;
    std::vector<StepRecord> steps;
};

struct ScenarioRead {
    ScenarioRecord scenario;
    std::string error;  // "FILE:LINE:COLUMN: PATH: problem"; empty on success
    bool ok() const noexcept { return error.empty(); }
};

// Reads text as the scenario file named file (the name only labels messages).
ScenarioRead readScenario(std::string_view file, std::string_view text);
// Reads the file from disk; a file larger than maxBytes is refused unread.
ScenarioRead readScenarioFile(const std::string& file,
                              std::size_t maxBytes = kDefaultMaxInputBytes);

struct GatekeeperRead {
    GatekeeperData data;
    std::string error;  // "WHERE: PATH: problem"; empty on success
    bool ok() const noexcept { return error.empty(); }
};

// Reads value (a request body, say) as a scenario's gatekeeper section: the same fields, checks
// and messages; where names the value in them.
GatekeeperRead readGatekeeper(const BindingProperty& value, std::string_view where);
// The section as a value with the same fields, as a file would write it.
BindingProperty gatekeeperValue(const GatekeeperData& data);

}  // namespace Tarvik::Host::Scenario
