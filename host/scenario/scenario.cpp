#include "host/scenario/scenario.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>

#include "binding/convert.h"
#include "codecs/yaml.h"
#include "diagnostics/format.h"
#include "host/scenario/yaml_places.h"

namespace Tarvik::Host::Scenario {

// These spellings are also the ones ScenarioTypes registers for reading, so a new state has to be
// added in both places. There is no default label, which lets a compiler that warns about
// unhandled enumerators point at the gap.
const char* sessionStateName(SessionState state) noexcept {
    switch (state) {
        case SessionState::IN_PROGRESS:
            return "IN_PROGRESS";
        case SessionState::SUCCEEDED:
            return "SUCCEEDED";
        case SessionState::LOGGING_OUT:
            return "LOGGING_OUT";
        case SessionState::ERROR:
            return "ERROR";
    }
    // Reached only by a number that is none of the enumerators, for instance after a cast.
    return "?";
}

// Follows the same pattern as sessionStateName: the names must agree with the registered ones, and
// stageScenario publishes them as the queue's availability.
const char* queueAvailabilityName(QueueAvailability availability) noexcept {
    switch (availability) {
        case QueueAvailability::Available:
            return "Available";
        case QueueAvailability::PlatformDisabled:
            return "PlatformDisabled";
        case QueueAvailability::DoesntMeetRequirements:
            return "DoesntMeetRequirements";
    }
    return "?";
}

namespace {

// The registry of the scenario records, and for each structure a maker of a default native
// value: a refused value is found by converting field by field into such a value, so the
// message is the converters' own and the place is exact.
class ScenarioTypes {
public:
    static const ScenarioTypes& instance() {
        // Built on first use and then shared; the language makes this initialisation happen once
        // even if several threads arrive together. Afterwards it is handed out as const only.
        static const ScenarioTypes types;
        return types;
    }

    const TypeRegistry& registry() const noexcept { return registry_; }
    const TypeRecord* root() const noexcept { return root_; }
    // Gives a fresh default value with its type erased; the shared_ptr still runs the right
    // destructor. A type that didn't go through add has no maker and gives null.
    std::shared_ptr<void> make(const TypeRecord* type) const {
        auto found = makers_.find(type);
        return found == makers_.end() ? nullptr : found->second();
    }

private:
    template <class S>
    StructBuilder<S> add(std::string_view name) {
        StructBuilder<S> builder = registry_.addStruct<S>(name);
        // The maker is filed under the registry's own record pointer, the same pointer a field's
        // type carries, so Checker can go from a field to a scratch value without names.
        // Registering a structure directly on registry_ would leave it without a maker.
        makers_[registry_.typeByIdentity(StaticType<S>::identity())] = [] {
            return std::static_pointer_cast<void>(std::make_shared<S>());
        };
        return builder;
    }

    ScenarioTypes() {
        registry_.addEnum<SessionState>("SessionState")
            .value("IN_PROGRESS", SessionState::IN_PROGRESS)
            .value("SUCCEEDED", SessionState::SUCCEEDED)
            .value("LOGGING_OUT", SessionState::LOGGING_OUT)
            .value("ERROR", SessionState::ERROR);
        registry_.addEnum<QueueAvailability>("QueueAvailability")
            .value("Available", QueueAvailability::Available)
            .value("PlatformDisabled", QueueAvailability::PlatformDisabled)
            .value("DoesntMeetRequirements", QueueAvailability::DoesntMeetRequirements);
        add<SessionRecord>("session")
            .field("state", &SessionRecord::state)
            .field("summonerId", &SessionRecord::summonerId)
            .field("accountId", &SessionRecord::accountId);
        add<QueueRecord>("queue")
            .field("id", &QueueRecord::id)
            .field("type", &QueueRecord::type)
            .field("numPlayersPerTeam", &QueueRecord::numPlayersPerTeam)
            .field("maximumParticipantListSize", &QueueRecord::maximumParticipantListSize)
            .field("minLevel", &QueueRecord::minLevel)
            .field("maxLevel", &QueueRecord::maxLevel)
            .field("queueAvailability", &QueueRecord::queueAvailability)
            .field("areFreeChampionsAllowed", &QueueRecord::areFreeChampionsAllowed)
            .field("isRanked", &QueueRecord::isRanked)
            .field("championsRequiredToPlay", &QueueRecord::championsRequiredToPlay)
            .field("allowablePremadeSizes", &QueueRecord::allowablePremadeSizes)
            .field("showPositionSelector", &QueueRecord::showPositionSelector);
        add<SummonerRecord>("summoner")
            .field("summonerId", &SummonerRecord::summonerId)
            .field("summonerLevel", &SummonerRecord::summonerLevel);
        add<ChampionRecord>("champion")
            .field("disabledQueues", &ChampionRecord::disabledQueues)
            .field("freeToPlay", &ChampionRecord::freeToPlay)
            .field("freeToPlayReward", &ChampionRecord::freeToPlayReward)
            .field("owned", &ChampionRecord::owned)
            .field("rented", &ChampionRecord::rented)
            .field("purchased", &ChampionRecord::purchased)
            .field("rankedPlayEnabled", &ChampionRecord::rankedPlayEnabled)
            .field("count", &ChampionRecord::count);
        add<InventoryRecord>("inventory")
            .field("summonerId", &InventoryRecord::summonerId)
            .field("champions", &InventoryRecord::champions);
        add<ChampionCountsRecord>("championCounts")
            .field("summonerId", &ChampionCountsRecord::summonerId)
            .field("championsOwned", &ChampionCountsRecord::championsOwned)
            .field("championsRented", &ChampionCountsRecord::championsRented)
            .field("championsFreeToPlay", &ChampionCountsRecord::championsFreeToPlay)
            .field("championsFreeToPlayReward", &ChampionCountsRecord::championsFreeToPlayReward);
        add<LeagueRecord>("league")
            .field("queueType", &LeagueRecord::queueType)
            .field("leagueTier", &LeagueRecord::leagueTier);
        add<LeaguesRecord>("leagues")
            .field("summonerId", &LeaguesRecord::summonerId)
            .field("leagues", &LeaguesRecord::leagues);
        add<ShutdownRecord>("shutdown")
            .field("closedQueues", &ShutdownRecord::closedQueues)
            .field("disabledQueues", &ShutdownRecord::disabledQueues)
            .field("customGamesClosed", &ShutdownRecord::customGamesClosed);
        add<PluginsRecord>("plugins")
            .field("session", &PluginsRecord::session)
            .field("practiceGameEnabled", &PluginsRecord::practiceGameEnabled)
            .field("gatekeeperEnabled", &PluginsRecord::gatekeeperEnabled)
            .field("queues", &PluginsRecord::queues)
            .field("currentSummoner", &PluginsRecord::currentSummoner)
            .field("summoners", &PluginsRecord::summoners)
            .field("inventories", &PluginsRecord::inventories)
            .field("championCounts", &PluginsRecord::championCounts)
            .field("leagues", &PluginsRecord::leagues)
            .field("shutdown", &PluginsRecord::shutdown)
            .field("unreadable", &PluginsRecord::unreadable);
        add<PenaltyRecord>("penalty")
            .field("summonerId", &PenaltyRecord::summonerId, kFieldRequired)
            .field("remainingMillis", &PenaltyRecord::remainingMillis);
        add<GatekeeperRestrictionRecord>("gatekeeperRestriction")
            .field("summonerId", &GatekeeperRestrictionRecord::summonerId, kFieldRequired)
            .field("queueId", &GatekeeperRestrictionRecord::queueId)
            .field("reason", &GatekeeperRestrictionRecord::reason, kFieldRequired)
            .field("remainingMillis", &GatekeeperRestrictionRecord::remainingMillis);
        add<GatekeeperCallRecord>("gatekeeperCall")
            .field("call", &GatekeeperCallRecord::call, kFieldRequired)
            .field("error", &GatekeeperCallRecord::error)
            .field("answer", &GatekeeperCallRecord::answer)
            .field("undecodable", &GatekeeperCallRecord::undecodable)
            .field("replyAfterYields", &GatekeeperCallRecord::replyAfterYields);
        add<GatekeeperData>("gatekeeper")
            .field("bans", &GatekeeperData::bans)
            .field("queueDodges", &GatekeeperData::queueDodges)
            .field("rankedRestrictions", &GatekeeperData::rankedRestrictions)
            .field("restrictions", &GatekeeperData::restrictions)
            .field("calls", &GatekeeperData::calls)
            .field("honourExclusions", &GatekeeperData::honourExclusions);
        add<CallRecord>("call")
            .field("method", &CallRecord::method)
            .field("path", &CallRecord::path, kFieldRequired)
            .field("query", &CallRecord::query)
            .field("body", &CallRecord::body);
        add<ChangeRecord>("change")
            .field("path", &ChangeRecord::path, kFieldRequired)
            .field("value", &ChangeRecord::value);
        add<StepRecord>("step")
            .field("note", &StepRecord::note)
            .field("call", &StepRecord::call)
            .field("change", &StepRecord::change)
            .field("delete", &StepRecord::remove)
            .field("wait", &StepRecord::wait)
            .field("gatekeeper", &StepRecord::gatekeeper)
            .field("expect", &StepRecord::expect)
            .field("expectError", &StepRecord::expectError)
            .field("expectStatus", &StepRecord::expectStatus)
            .field("during", &StepRecord::during);
        add<ScenarioRecord>("scenario")
            .field("name", &ScenarioRecord::name)
            .field("description", &ScenarioRecord::description)
            .field("plugins", &ScenarioRecord::plugins)
            .field("gatekeeper", &ScenarioRecord::gatekeeper)
            .field("steps", &ScenarioRecord::steps);
        root_ = registry_.typeByIdentity(StaticType<ScenarioRecord>::identity());
    }

    TypeRegistry registry_;
    const TypeRecord* root_ = nullptr;
    std::unordered_map<const TypeRecord*, std::function<std::shared_ptr<void>()>> makers_;
};

// A refusal with its place kept apart from its text, so that placed can turn the path into a line
// and column. An empty path means the value as a whole.
struct Problem {
    std::string path;
    std::string message;
};

// Lists the names in registration order, such as "path, value" for a change, to show the reader of
// an error what would have been accepted.
std::string fieldList(const TypeRecord& type) {
    std::string list;
    for (const FieldRecord& field : type.fields) {
        list += (list.empty() ? "" : ", ") + field.name;
    }
    return list;
}

// Walks input as the registered structure type, in the converters' own order (fields in
// registration order, elements in order), and stops at the first refusal: a field no record
// has, or a value a field's converter refuses.
class Checker {
public:
    explicit Checker(const ScenarioTypes& types) : types_(types) {}

    bool structure(const BindingProperty& input, const TypeRecord& type, const std::string& path,
                   Problem& problem) const {
        for (auto [name, value] : input.fields()) {
            (void)value;
            bool known = false;
            for (const FieldRecord& field : type.fields) {
                known = known || field.name == name.text();
            }
            if (!known) {
                problem = {joinPath(path, name.text()),
                           "unknown field '" + std::string(name.text()) + "' in a " + type.name +
                               " (its fields: " + fieldList(type) + ")"};
                return false;
            }
        }
        std::shared_ptr<void> scratch = types_.make(&type);
        for (const FieldRecord& field : type.fields) {
            const BindingProperty& value = input.findField(field.name);
            const std::string at = joinPath(path, field.name);
            if (value.isEmpty()) {
                if ((field.flags & kFieldRequired) != 0) {
                    problem = {path, formatText(ConversionMessages::kMissingRequiredField,
                                                path.empty() ? std::string(kWholeValueName) : path,
                                                type.name, field.name)};
                    return false;
                }
                continue;
            }
            const TypeRecord* record = field.type.type;
            if (field.type.code == TypeCode::Struct && record != nullptr &&
                value.is(PropertyKind::Structure)) {
                if (!structure(value, *record, at, problem)) {
                    return false;
                }
                continue;
            }
            if (field.type.code == TypeCode::Vector && field.type.elementCode == TypeCode::Struct &&
                record != nullptr && value.is(PropertyKind::Collection)) {
                for (std::size_t i = 0; i < value.size(); ++i) {
                    const BindingProperty& element = value.element(i);
                    if (element.isEmpty()) {  // the converter would take it as a default record
                        problem = {indexPath(at, i), formatText(ConversionMessages::kNotStructure,
                                                                field.name, record->name)};
                        return false;
                    }
                    if (element.is(PropertyKind::Structure)) {
                        if (!structure(element, *record, indexPath(at, i), problem)) {
                            return false;
                        }
                    } else if (!assignOne(field, scratch.get(), element, indexPath(at, i), true,
                                          problem)) {
                        return false;
                    }
                }
                continue;
            }
            if (!assignOne(field, scratch.get(), value, at, false, problem)) {
                return false;
            }
        }
        return true;
    }

private:
    // Converts value into the field of scratch; an element is converted as a one-element
    // collection, so the message is the one the whole vector would give.
    bool assignOne(const FieldRecord& field, void* scratch, const BindingProperty& value,
                   const std::string& at, bool element, Problem& problem) const {
        BindingProperty input;
        if (element) {
            // The field's converter expects a whole vector, so a single element is wrapped in a
            // list of one.
            input.makeCollection().append() = value;
        } else {
            input = value;
        }
        BindingResult result;
        // The field is addressed by its offset in the scratch value, so scratch must be of the
        // structure that field belongs to; structure makes it from that same type.
        field.converter->assign(result, static_cast<char*>(scratch) + field.offset, input,
                                field.name, field.type.type, types_.registry(), field.flags);
        if (result.ok()) {
            return true;
        }
        // A refused element of a scalar vector: find which one.
        if (!element && field.type.code == TypeCode::Vector && value.is(PropertyKind::Collection)) {
            // Tries the elements one at a time: in the list 1, 2, x for a vector of numbers, 1 and
            // 2 convert and x is reported at index 2. The element flag stops a second split. If
            // every element passes alone, the refusal concerns the list, and the message below
            // keeps the path of the list.
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!assignOne(field, scratch, value.element(i), indexPath(at, i), true, problem)) {
                    return false;
                }
            }
        }
        problem = {at, std::string(result.errorMessage())};
        return false;
    }

    // A reference, so the ScenarioTypes must outlive the checker; instance returns one that lives
    // until the program ends.
    const ScenarioTypes& types_;
};

// The places are found only for a refusal: a second walk of the text, and a map of every
// node's path, which an accepted file never needs.
std::string placed(std::string_view file, std::string_view yaml, const std::string& path,
                   const std::string& message) {
    std::string text(file);
    // A file with no node at all (empty, or comments only) is refused at its start.
    const YamlPlace place = YamlPlaces(yaml, path).find(path).value_or(YamlPlace{1, 1});
    text += ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
    text += ": ";
    if (!path.empty()) {
        text += path + ": ";
    }
    return text + message;
}

// Caps on the numbers that make the host do work: a few bytes of YAML must not ask for
// billions of champions, yields or delivery rounds.
constexpr uint64_t kMaxChampions = 100'000;  // per inventory
// Each round is one runPending in runSteps, so this bounds the work of a single wait step, not of
// all steps together.
constexpr uint32_t kMaxWait = 1'000;
constexpr uint32_t kMaxReplyYields = 1'000;
constexpr uint32_t kMaxScriptedCall = 10'000;  // every call before a scripted one gets a script

// The scripted calls: numbered from 1 once each, one answer each, and the cap above.
bool checkGatekeeper(const GatekeeperData& data, const std::string& where, Problem& problem) {
    const std::vector<GatekeeperCallRecord>& calls = data.calls;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string at = indexPath(joinPath(where, "calls"), i);
        if (calls[i].replyAfterYields && *calls[i].replyAfterYields > kMaxReplyYields) {
            problem = {at + ".replyAfterYields",
                       "a reply waits at most " + std::to_string(kMaxReplyYields) + " yields"};
            return false;
        }
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string at = indexPath(joinPath(where, "calls"), i);
        if (calls[i].call == 0) {
            problem = {at + ".call", "backend calls are counted from 1"};
            return false;
        }
        if (calls[i].call > kMaxScriptedCall) {
            problem = {at + ".call",
                       "backend calls are scripted up to call " + std::to_string(kMaxScriptedCall)};
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (calls[j].call == calls[i].call) {
                problem = {at + ".call",
                           "backend call " + std::to_string(calls[i].call) + " is scripted twice"};
                return false;
            }
        }
        const int answers = int(calls[i].error.has_value()) + int(!calls[i].answer.isEmpty()) +
                            int(calls[i].undecodable);
        if (answers > 1) {
            problem = {at, "a scripted call answers with one of error, answer or undecodable"};
            return false;
        }
        if (answers == 0 && !calls[i].replyAfterYields) {
            problem = {at, "a scripted call sets error, answer, undecodable or replyAfterYields"};
            return false;
        }
        if (!calls[i].answer.isEmpty() && !calls[i].answer.is(PropertyKind::Collection)) {
            problem = {at + ".answer", "the gatekeeper answers a list of restriction records"};
            return false;
        }
    }
    return true;
}

// A change names its value, null included: a missing one is no change at all. Steps is a list
// of steps at where (the scenario's, or a call's during list).
bool checkChanges(const BindingProperty& steps, const std::string& where, Problem& problem) {
    if (!steps.is(PropertyKind::Collection)) {
        return true;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!checkChanges(steps.element(i).findField("during"),
                          joinPath(indexPath(where, i), "during"), problem)) {
            return false;
        }
        const BindingProperty& change = steps.element(i).findField("change");
        if (!change.is(PropertyKind::Structure)) {
            continue;
        }
        bool named = false;
        for (auto [name, value] : change.fields()) {
            (void)value;
            named = named || name.text() == "value";
        }
        if (!named) {
            problem = {joinPath(indexPath(where, i), "change"),
                       "a change needs a value (~ for null; delete removes a document)"};
            return false;
        }
    }
    return true;
}

// The path of the first mapping in value (itself included), or "".
std::string mappingIn(const BindingProperty& value, const std::string& path) {
    if (value.is(PropertyKind::Structure)) {
        return path;
    }
    if (value.is(PropertyKind::Collection)) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (std::string inner = mappingIn(value.element(i), indexPath(path, i));
                !inner.empty()) {
                return inner;
            }
        }
    }
    return "";
}

// One list of steps (the scenario's, or a call's during list): one action per step,
// expectations after calls only, and the caps above.
bool checkStepList(const std::vector<StepRecord>& steps, const std::string& where,
                   Problem& problem) {
    bool called = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const StepRecord& step = steps[i];
        const std::string at = indexPath(where, i);
        const int actions = int(step.call.has_value()) + int(step.change.has_value()) +
                            int(step.remove.has_value()) + int(step.wait.has_value()) +
                            int(step.gatekeeper.has_value());
        const bool expects =
            !step.expect.isEmpty() || step.expectError.has_value() || step.expectStatus.has_value();
        if (actions > 1) {
            problem = {at, "a step does one thing: call, change, delete, wait or gatekeeper"};
            return false;
        }
        if (actions == 0 && !expects) {
            problem = {at, "a step needs one of call, change, delete, wait, gatekeeper or expect"};
            return false;
        }
        if (expects && !step.call && (actions > 0 || !called)) {
            problem = {at, "expect, expectError and expectStatus check the answer of a call"};
            return false;
        }
        if (!step.expect.isEmpty() && step.expectError) {
            problem = {at, "a step expects an answer or an error, not both"};
            return false;
        }
        if (step.call && (step.call->path.empty() || step.call->path[0] != '/')) {
            problem = {joinPath(at, "call.path"), "a route path starts with '/'"};
            return false;
        }
        if (step.call) {
            for (const auto& [name, value] : step.call->query) {
                if (const std::string inner = mappingIn(value, joinPath(at, "call.query." + name));
                    !inner.empty()) {
                    problem = {inner, "a query value is a scalar or a list, not a mapping"};
                    return false;
                }
            }
        }
        if (step.change && (step.change->path.empty() || step.change->path[0] != '/')) {
            problem = {joinPath(at, "change.path"), "a resource path starts with '/'"};
            return false;
        }
        if (step.remove && (step.remove->empty() || (*step.remove)[0] != '/')) {
            problem = {joinPath(at, "delete"), "a resource path starts with '/'"};
            return false;
        }
        if (step.gatekeeper &&
            !checkGatekeeper(*step.gatekeeper, joinPath(at, "gatekeeper"), problem)) {
            return false;
        }
        if (step.wait && *step.wait > kMaxWait) {
            problem = {joinPath(at, "wait"),
                       "a wait step lasts at most " + std::to_string(kMaxWait) + " rounds"};
            return false;
        }
        if (!step.during.empty()) {
            if (!step.call) {
                problem = {joinPath(at, "during"),
                           "during runs steps inside a call's yields: only a call step has it"};
                return false;
            }
            if (!checkStepList(step.during, joinPath(at, "during"), problem)) {
                return false;
            }
        }
        called = called || step.call.has_value();
    }
    return true;
}

// What the converters cannot see: one action per step, expectations after calls only, and
// the caps above.
bool checkSteps(const ScenarioRecord& scenario, Problem& problem) {
    const std::vector<InventoryRecord>& inventories = scenario.plugins.inventories;
    for (std::size_t i = 0; i < inventories.size(); ++i) {
        uint64_t total = 0;
        for (const ChampionRecord& champion : inventories[i].champions) {
            total += champion.count;
        }
        if (total > kMaxChampions) {
            problem = {indexPath("plugins.inventories", i),
                       "an inventory holds at most " + std::to_string(kMaxChampions) +
                           " champions, this one " + std::to_string(total)};
            return false;
        }
    }
    if (!checkGatekeeper(scenario.gatekeeper, "gatekeeper", problem)) {
        return false;
    }
    const std::vector<std::string>& unreadable = scenario.plugins.unreadable;
    for (std::size_t i = 0; i < unreadable.size(); ++i) {
        if (unreadable[i].empty() || unreadable[i][0] != '/') {
            problem = {indexPath("plugins.unreadable", i), "a resource path starts with '/'"};
            return false;
        }
    }
    if (scenario.steps.empty()) {
        problem = {"steps", "a scenario needs at least one step"};
        return false;
    }
    return checkStepList(scenario.steps, "steps", problem);
}

// A refusal of the YAML reader in the FILE:LINE:COLUMN: form of every other refusal: libyaml's
// problem at its place, or the reader's own message with the place it names.
std::string yamlRefusal(std::string_view file, std::string_view text, std::string_view message) {
    const std::string name(file);
    if (std::optional<YamlSyntaxProblem> syntax = yamlSyntaxProblem(text)) {
        return name + ":" + std::to_string(syntax->place.line) + ":" +
               std::to_string(syntax->place.column) + ": " + syntax->problem +
               (syntax->context.empty() ? "" : " (" + syntax->context + ")");
    }
    const std::size_t at = message.rfind(". At line: ");
    unsigned long line = 0;
    unsigned long column = 0;
    if (at != std::string_view::npos &&
        std::sscanf(std::string(message.substr(at)).c_str(), ". At line: %lu col: %lu", &line,
                    &column) == 2) {
        return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
               std::string(message.substr(0, at));
    }
    // The reader names no place for some refusals; the file's start when none is found.
    const YamlPlace place = yamlRefusalPlace(text, message).value_or(YamlPlace{1, 1});
    return name + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": " +
           std::string(message);
}

}  // namespace

ScenarioRead readScenario(std::string_view file, std::string_view text) {
    ScenarioRead read;
    // Windows editors start a UTF-8 file with a byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    BindingResult document = readYaml(text);
    if (document.failed()) {
        read.error = yamlRefusal(file, text, document.errorMessage());
        return read;
    }
    const ScenarioTypes& types = ScenarioTypes::instance();
    if (!document.value().is(PropertyKind::Structure)) {
        read.error = placed(file, text, "",
                            "a scenario is a mapping with steps (and plugins, gatekeeper, name, "
                            "description)");
        return read;
    }
    Problem problem;
    if (!Checker(types).structure(document.value(), *types.root(), "", problem) ||
        !checkChanges(document.value().findField("steps"), "steps", problem)) {
        read.error = placed(file, text, problem.path, problem.message);
        return read;
    }
    BindingResult converted =
        assignNative(read.scenario, document.value(), kWholeValueName, types.registry());
    if (converted.failed()) {  // the checker has walked every field; this is a fault of ours
        read.error = placed(file, text, "", std::string(converted.errorMessage()));
        return read;
    }
    if (!checkSteps(read.scenario, problem)) {
        read.error = placed(file, text, problem.path, problem.message);
    }
    return read;
}

// For gatekeeper data that doesn't come from a scenario text. It has no lines or columns to
// report, so where is put in front of the message instead.
GatekeeperRead readGatekeeper(const BindingProperty& value, std::string_view where) {
    GatekeeperRead read;
    const ScenarioTypes& types = ScenarioTypes::instance();
    // Stores the message in read and returns a copy of it, so each refusal below is a single
    // return. The path part is left out when it is empty.
    auto refuse = [&](const Problem& problem) {
        read.error = std::string(where) + ": " + (problem.path.empty() ? "" : problem.path + ": ") +
                     problem.message;
        return read;
    };
    // The constructor of ScenarioTypes has registered this type, so the lookup succeeds and the
    // pointer can be followed without a test.
    const TypeRecord* type =
        types.registry().typeByIdentity(StaticType<GatekeeperData>::identity());
    if (!value.is(PropertyKind::Structure)) {
        return refuse(
            {"", "the gatekeeper's data is a mapping (its fields: " + fieldList(*type) + ")"});
    }
    Problem problem;
    if (!Checker(types).structure(value, *type, "", problem)) {
        return refuse(problem);
    }
    BindingResult converted = assignNative(read.data, value, kWholeValueName, types.registry());
    if (converted.failed()) {
        return refuse({"", std::string(converted.errorMessage())});
    }
    // Applies the same caps and numbering rules as for a scenario, with paths that start at the
    // data itself, so neither way in accepts scripted calls the other refuses.
    if (!checkGatekeeper(read.data, "", problem)) {
        return refuse(problem);
    }
    return read;
}

// Builds the value with the registry that readGatekeeper reads with, so the field names are the
// same in both directions. A failure isn't reported; it shows as an empty value.
BindingProperty gatekeeperValue(const GatekeeperData& data) {
    BindingResult built = buildValue(data, ScenarioTypes::instance().registry());
    return built.ok() ? std::move(built.value()) : BindingProperty();
}

ScenarioRead readScenarioFile(const std::string& file, std::size_t maxBytes) {
    std::string text;
    ScenarioRead read;
    if (!readInputFile(file, maxBytes, text, read.error)) {
        return read;
    }
    return readScenario(file, text);
}

}  // namespace Tarvik::Host::Scenario
