#include "host/scenario/recorder.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "codecs/json.h"
#include "host/core_host.h"
#include "host/plugin_documents.h"
#include "host/scenario/runner.h"

namespace Tarvik::Host::Scenario {
namespace {

constexpr std::string_view kSummonersPrefix = "/qor-summoner/v1/summoners/";
constexpr std::string_view kInventoriesPrefix = "/qor-champions/v1/inventories/";
constexpr std::string_view kCountsSuffix = "/champions-playable-count";
constexpr std::string_view kInventorySuffix = "/champions-minimal";
constexpr std::string_view kQueueStatusPrefix = "/qor-kr-shutdown-law/v1/queue-status/";

template <class T>
std::optional<T> idAfter(std::string_view path, std::string_view prefix,
                         std::string_view suffix = {}) {
    if (path.substr(0, prefix.size()) != prefix || path.size() < prefix.size() + suffix.size() ||
        path.substr(path.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    std::string_view digits =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    T value{};
    auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (problem != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

// Tolerant readers: a field of the wrong kind keeps the record's default, and the difference
// comes back as a correction step.
uint64_t unsignedField(const HostValue& map, std::string_view key, uint64_t fallback = 0) {
    const HostValue* field = map.find(key);
    if (field == nullptr) {
        return fallback;
    }
    if (field->is(HostValue::Kind::Signed)) {
        return field->asSigned() < 0 ? fallback : static_cast<uint64_t>(field->asSigned());
    }
    return field->is(HostValue::Kind::Unsigned) ? field->asUnsigned() : fallback;
}

int64_t signedField(const HostValue& map, std::string_view key, int64_t fallback = 0) {
    const HostValue* field = map.find(key);
    if (field == nullptr) {
        return fallback;
    }
    if (field->is(HostValue::Kind::Unsigned)) {
        return static_cast<int64_t>(field->asUnsigned());
    }
    return field->is(HostValue::Kind::Signed) ? field->asSigned() : fallback;
}

bool boolField(const HostValue& map, std::string_view key, bool fallback) {
    const HostValue* field = map.find(key);
    return field != nullptr && field->is(HostValue::Kind::Bool) ? field->asBool() : fallback;
}

std::string textField(const HostValue& map, std::string_view key, std::string fallback) {
    const HostValue* field = map.find(key);
    return field != nullptr && field->is(HostValue::Kind::String) ? field->bytes() : fallback;
}

std::vector<int32_t> intList(const HostValue& value) {
    std::vector<int32_t> ids;
    for (const HostValue& item : value.items()) {
        if (item.is(HostValue::Kind::Signed) || item.is(HostValue::Kind::Unsigned)) {
            ids.push_back(static_cast<int32_t>(item.asSigned()));
        }
    }
    return ids;
}

QueueRecord queueOf(const HostValue& value) {
    QueueRecord queue;
    queue.id = static_cast<int32_t>(signedField(value, "id"));
    queue.type = textField(value, "type", queue.type);
    queue.numPlayersPerTeam =
        static_cast<int32_t>(signedField(value, "numPlayersPerTeam", queue.numPlayersPerTeam));
    queue.maximumParticipantListSize = static_cast<int32_t>(
        signedField(value, "maximumParticipantListSize", queue.maximumParticipantListSize));
    queue.minLevel = static_cast<uint32_t>(unsignedField(value, "minLevel"));
    queue.maxLevel = static_cast<uint32_t>(unsignedField(value, "maxLevel"));
    const std::string availability = textField(value, "queueAvailability", "Available");
    for (QueueAvailability known :
         {QueueAvailability::Available, QueueAvailability::PlatformDisabled,
          QueueAvailability::DoesntMeetRequirements}) {
        if (availability == queueAvailabilityName(known)) {
            queue.queueAvailability = known;
        }
    }
    queue.areFreeChampionsAllowed =
        boolField(value, "areFreeChampionsAllowed", queue.areFreeChampionsAllowed);
    queue.isRanked = boolField(value, "isRanked", queue.isRanked);
    queue.championsRequiredToPlay =
        static_cast<uint32_t>(unsignedField(value, "championsRequiredToPlay"));
    if (const HostValue* sizes = value.find("allowablePremadeSizes")) {
        queue.allowablePremadeSizes = intList(*sizes);
    }
    queue.showPositionSelector = boolField(value, "showPositionSelector", false);
    return queue;
}

ChampionRecord championOf(const HostValue& value) {
    ChampionRecord champion;
    if (const HostValue* queues = value.find("disabledQueues")) {
        for (const HostValue& queue : queues->items()) {
            champion.disabledQueues.push_back(queue.bytes());
        }
    }
    champion.freeToPlay = boolField(value, "freeToPlay", false);
    if (const HostValue* ownership = value.find("ownership")) {
        champion.freeToPlayReward = boolField(*ownership, "freeToPlayReward", false);
        champion.owned = boolField(*ownership, "owned", false);
        if (const HostValue* rental = ownership->find("rental")) {
            champion.rented = boolField(*rental, "rented", false);
        }
    }
    champion.purchased = unsignedField(value, "purchased");
    champion.rankedPlayEnabled = boolField(value, "rankedPlayEnabled", true);
    return champion;
}

bool sameChampion(const ChampionRecord& a, const ChampionRecord& b) {
    return a.disabledQueues == b.disabledQueues && a.freeToPlay == b.freeToPlay &&
           a.freeToPlayReward == b.freeToPlayReward && a.owned == b.owned && a.rented == b.rented &&
           a.purchased == b.purchased && a.rankedPlayEnabled == b.rankedPlayEnabled;
}

// Runs of equal champions as one record with a count, as a person writes an inventory.
InventoryRecord inventoryOf(uint64_t summonerId, const HostValue& champions) {
    InventoryRecord inventory{summonerId, {}};
    for (const HostValue& item : champions.items()) {
        ChampionRecord champion = championOf(item);
        if (!inventory.champions.empty() && sameChampion(inventory.champions.back(), champion)) {
            ++inventory.champions.back().count;
        } else {
            inventory.champions.push_back(std::move(champion));
        }
    }
    return inventory;
}

PluginsRecord pluginsOf(const DocumentStore& store, const std::vector<std::string>& unreadable) {
    PluginsRecord plugins;
    plugins.unreadable = unreadable;
    if (const HostValue* session = store.get(PluginDocuments::kSessionPath);
        session != nullptr && session->is(HostValue::Kind::Map)) {
        const std::string state = textField(*session, "state", "");
        for (SessionState known : {SessionState::IN_PROGRESS, SessionState::SUCCEEDED,
                                   SessionState::LOGGING_OUT, SessionState::ERROR}) {
            if (state == sessionStateName(known)) {
                plugins.session = SessionRecord{known, unsignedField(*session, "summonerId"),
                                                unsignedField(*session, "accountId")};
            }
        }
    }
    if (const HostValue* flag = store.get(PluginDocuments::kPracticeGamePath);
        flag != nullptr && flag->is(HostValue::Kind::Bool)) {
        plugins.practiceGameEnabled = flag->asBool();
    }
    if (const HostValue* flag = store.get(PluginDocuments::kGatekeeperPath);
        flag != nullptr && flag->is(HostValue::Kind::Bool)) {
        plugins.gatekeeperEnabled = flag->asBool();
    }
    if (const HostValue* queues = store.get(PluginDocuments::kQueuesPath);
        queues != nullptr && queues->is(HostValue::Kind::Array)) {
        plugins.queues.emplace();
        for (const HostValue& queue : queues->items()) {
            plugins.queues->push_back(queueOf(queue));
        }
    }
    auto summonerOf = [](const HostValue& value) {
        return SummonerRecord{unsignedField(value, "summonerId"),
                              static_cast<uint32_t>(unsignedField(value, "summonerLevel"))};
    };
    if (const HostValue* current = store.get(PluginDocuments::kCurrentSummonerPath);
        current != nullptr && current->is(HostValue::Kind::Map)) {
        plugins.currentSummoner = summonerOf(*current);
    }
    plugins.championCounts.emplace();
    for (const std::string& path : store.paths()) {
        const HostValue& value = *store.get(path);
        if (auto owner = idAfter<uint64_t>(path, kInventoriesPrefix, kInventorySuffix);
            owner && value.is(HostValue::Kind::Array)) {
            plugins.inventories.push_back(inventoryOf(*owner, value));
        }
        if (!value.is(HostValue::Kind::Map)) {
            continue;
        }
        if (auto id = idAfter<uint64_t>(path, kSummonersPrefix)) {
            plugins.summoners.push_back(summonerOf(value));
        } else if (auto owner = idAfter<uint64_t>(path, kInventoriesPrefix, kCountsSuffix)) {
            plugins.championCounts->push_back(
                {*owner, static_cast<uint32_t>(unsignedField(value, "championsOwned")),
                 static_cast<uint32_t>(unsignedField(value, "championsRented")),
                 static_cast<uint32_t>(unsignedField(value, "championsFreeToPlay")),
                 static_cast<uint32_t>(unsignedField(value, "championsFreeToPlayReward"))});
        } else if (auto queue = idAfter<int32_t>(path, kQueueStatusPrefix)) {
            if (boolField(value, "isDisabled", false)) {
                plugins.shutdown.closedQueues.push_back(*queue);
            }
        }
    }
    if (const HostValue* disabled = store.get(PluginDocuments::kDisabledQueuesPath);
        disabled != nullptr && disabled->is(HostValue::Kind::Array)) {
        plugins.shutdown.disabledQueues = intList(*disabled);
    }
    if (const HostValue* custom = store.get(PluginDocuments::kCustomStatusPath);
        custom != nullptr && custom->is(HostValue::Kind::Map)) {
        plugins.shutdown.customGamesClosed = boolField(*custom, "isDisabled", false);
    }
    return plugins;
}

HostValue intsValue(const std::vector<int32_t>& ids) {
    std::vector<HostValue> items(ids.begin(), ids.end());
    return HostValue::array(std::move(items));
}

HostValue summonerValue(const SummonerRecord& summoner) {
    return HostValue::map(
        {{"summonerId", summoner.summonerId}, {"summonerLevel", summoner.summonerLevel}});
}

HostValue pluginsValue(const PluginsRecord& plugins) {
    HostValue out = HostValue::map();
    if (plugins.session) {
        out.set("session", HostValue::map({{"state", sessionStateName(plugins.session->state)},
                                           {"summonerId", plugins.session->summonerId},
                                           {"accountId", plugins.session->accountId}}));
    }
    if (plugins.practiceGameEnabled) {
        out.set("practiceGameEnabled", *plugins.practiceGameEnabled);
    }
    if (plugins.gatekeeperEnabled) {
        out.set("gatekeeperEnabled", *plugins.gatekeeperEnabled);
    }
    if (plugins.queues) {
        std::vector<HostValue> queues;
        for (const QueueRecord& queue : *plugins.queues) {
            queues.push_back(HostValue::map({
                {"id", queue.id},
                {"type", queue.type},
                {"numPlayersPerTeam", queue.numPlayersPerTeam},
                {"maximumParticipantListSize", queue.maximumParticipantListSize},
                {"minLevel", queue.minLevel},
                {"maxLevel", queue.maxLevel},
                {"queueAvailability", queueAvailabilityName(queue.queueAvailability)},
                {"areFreeChampionsAllowed", queue.areFreeChampionsAllowed},
                {"isRanked", queue.isRanked},
                {"championsRequiredToPlay", queue.championsRequiredToPlay},
                {"allowablePremadeSizes", intsValue(queue.allowablePremadeSizes)},
                {"showPositionSelector", queue.showPositionSelector},
            }));
        }
        out.set("queues", HostValue::array(std::move(queues)));
    }
    if (plugins.currentSummoner) {
        out.set("currentSummoner", summonerValue(*plugins.currentSummoner));
    }
    std::vector<HostValue> summoners;
    for (const SummonerRecord& summoner : plugins.summoners) {
        summoners.push_back(summonerValue(summoner));
    }
    out.set("summoners", HostValue::array(std::move(summoners)));
    std::vector<HostValue> inventories;
    for (const InventoryRecord& inventory : plugins.inventories) {
        std::vector<HostValue> champions;
        for (const ChampionRecord& champion : inventory.champions) {
            std::vector<HostValue> queues(champion.disabledQueues.begin(),
                                          champion.disabledQueues.end());
            champions.push_back(HostValue::map({
                {"disabledQueues", HostValue::array(std::move(queues))},
                {"freeToPlay", champion.freeToPlay},
                {"freeToPlayReward", champion.freeToPlayReward},
                {"owned", champion.owned},
                {"rented", champion.rented},
                {"purchased", champion.purchased},
                {"rankedPlayEnabled", champion.rankedPlayEnabled},
                {"count", champion.count},
            }));
        }
        inventories.push_back(
            HostValue::map({{"summonerId", inventory.summonerId},
                            {"champions", HostValue::array(std::move(champions))}}));
    }
    out.set("inventories", HostValue::array(std::move(inventories)));
    if (plugins.championCounts) {
        std::vector<HostValue> counts;
        for (const ChampionCountsRecord& record : *plugins.championCounts) {
            counts.push_back(HostValue::map({
                {"summonerId", record.summonerId},
                {"championsOwned", record.championsOwned},
                {"championsRented", record.championsRented},
                {"championsFreeToPlay", record.championsFreeToPlay},
                {"championsFreeToPlayReward", record.championsFreeToPlayReward},
            }));
        }
        out.set("championCounts", HostValue::array(std::move(counts)));
    }
    out.set("shutdown",
            HostValue::map({{"closedQueues", intsValue(plugins.shutdown.closedQueues)},
                            {"disabledQueues", intsValue(plugins.shutdown.disabledQueues)},
                            {"customGamesClosed", plugins.shutdown.customGamesClosed}}));
    std::vector<HostValue> unreadable(plugins.unreadable.begin(), plugins.unreadable.end());
    out.set("unreadable", HostValue::array(std::move(unreadable)));
    return out;
}

std::string jsonText(const HostValue& value) {
    return answerJson(value, nullptr);
}

std::string gatekeeperJson(const GatekeeperData& data) {
    std::string json = writeJson(gatekeeperValue(data));
    return json.empty() ? "{}" : json;
}

std::string quoted(std::string_view text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

// Expiry times are the clock's now plus the time left: another run answers other numbers.
HostValue withoutExpiry(const HostValue& value) {
    if (value.is(HostValue::Kind::Array)) {
        std::vector<HostValue> items;
        for (const HostValue& item : value.items()) {
            items.push_back(withoutExpiry(item));
        }
        return HostValue::array(std::move(items));
    }
    if (!value.is(HostValue::Kind::Map)) {
        return value;
    }
    std::vector<HostValue::Entry> entries;
    for (const auto& [key, entry] : value.entries()) {
        if (key == "expiredTimestamp" && entry.asUnsigned() != 0) {
            continue;
        }
        entries.emplace_back(key, withoutExpiry(entry));
    }
    return HostValue::map(std::move(entries));
}

const char* kindName(RecordedStep::Kind kind) {
    switch (kind) {
        case RecordedStep::Kind::Change:
            return "change";
        case RecordedStep::Kind::Delete:
            return "delete";
        case RecordedStep::Kind::Gatekeeper:
            return "gatekeeper";
        case RecordedStep::Kind::Call:
            return "call";
    }
    return "change";
}

void writeStep(std::string& out, const RecordedStep& step) {
    switch (step.kind) {
        case RecordedStep::Kind::Change:
            out += "  - change: {\"path\": " + quoted(step.path) +
                   ", \"value\": " + jsonText(step.value) + "}\n  - wait: 1\n";
            break;
        case RecordedStep::Kind::Delete:
            out += "  - delete: " + quoted(step.path) + "\n  - wait: 1\n";
            break;
        case RecordedStep::Kind::Gatekeeper:
            out += "  - gatekeeper: " + gatekeeperJson(step.gatekeeper) + "\n";
            break;
        case RecordedStep::Kind::Call:
            out += "  - call: {\"path\": " + quoted(step.path) + "}\n";
            if (step.failed) {
                out += "    expectError: " + quoted(step.error) + "\n";
                out += "    expectStatus: " + std::to_string(step.status) + "\n";
            } else {
                out += "    expect: " + jsonText(withoutExpiry(step.answer)) + "\n";
            }
            break;
    }
}

}  // namespace

StartingWorld startingWorld(const DocumentStore& store, const GatekeeperData& gatekeeper,
                            const std::vector<std::string>& unreadable) {
    StartingWorld world;
    world.plugins = pluginsOf(store, unreadable);
    world.gatekeeper = gatekeeper;
    // What the plugins section stages, beside what the store holds.
    CoreHost staged;
    stageScenario(staged, world.plugins);
    for (const std::string& path : store.paths()) {
        const HostValue* wanted = store.get(path);
        const HostValue* have = staged.store().get(path);
        if (have == nullptr || !(*have == *wanted)) {
            RecordedStep step;
            step.path = path;
            step.value = *wanted;
            world.corrections.push_back(std::move(step));
        }
    }
    for (const std::string& path : staged.store().paths()) {
        if (store.get(path) == nullptr) {
            RecordedStep step;
            step.kind = RecordedStep::Kind::Delete;
            step.path = path;
            world.corrections.push_back(std::move(step));
        }
    }
    return world;
}

void SessionRecorder::start(const DocumentStore& store, const GatekeeperData& gatekeeper,
                            const std::vector<std::string>& unreadable) {
    world_ = startingWorld(store, gatekeeper, unreadable);
    steps_.clear();
    dropped_ = 0;
    started_ = true;
}

void SessionRecorder::add(RecordedStep step) {
    if (!started_) {
        return;
    }
    if (steps_.size() >= kMaxRecordedSteps) {
        ++dropped_;
        return;
    }
    steps_.push_back(std::move(step));
}

void SessionRecorder::change(const std::string& path, const DocumentStore& store) {
    RecordedStep step;
    step.path = path;
    if (const HostValue* value = store.get(path)) {
        step.value = *value;
    } else {
        step.kind = RecordedStep::Kind::Delete;
    }
    add(std::move(step));
}

void SessionRecorder::gatekeeper(const GatekeeperData& data) {
    RecordedStep step;
    step.kind = RecordedStep::Kind::Gatekeeper;
    step.gatekeeper = data;
    add(std::move(step));
}

void SessionRecorder::call(const std::string& target, uint32_t status, bool failed,
                           const std::string& error, const HostValue& answer) {
    RecordedStep step;
    step.kind = RecordedStep::Kind::Call;
    step.path = target;
    step.status = status;
    step.failed = failed;
    step.error = error;
    step.answer = answer;
    add(std::move(step));
}

std::string SessionRecorder::stepsJson() const {
    std::string out = "[";
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const RecordedStep& step = steps_[i];
        out += i == 0 ? "" : ",";
        out += "{\"kind\":" + quoted(kindName(step.kind));
        if (step.kind != RecordedStep::Kind::Gatekeeper) {
            out += ",\"path\":" + quoted(step.path);
        }
        switch (step.kind) {
            case RecordedStep::Kind::Change:
                out += ",\"value\":" + jsonText(step.value);
                break;
            case RecordedStep::Kind::Delete:
                break;
            case RecordedStep::Kind::Gatekeeper:
                out += ",\"gatekeeper\":" + gatekeeperJson(step.gatekeeper);
                break;
            case RecordedStep::Kind::Call:
                out += ",\"status\":" + std::to_string(step.status) +
                       ",\"failed\":" + (step.failed ? "true" : "false");
                out += step.failed ? ",\"error\":" + quoted(step.error)
                                   : ",\"answer\":" + jsonText(step.answer);
                break;
        }
        out += "}";
    }
    return out + "]";
}

std::string SessionRecorder::scenarioText(const std::string& name,
                                          const std::string& description) const {
    std::string out =
        "# Recorded by qe-host serve: the starting world, then each change and each answer "
        "shown.\n# `qe-host run` on this file replays the session and checks the answers.\n";
    out += "name: " + quoted(name) + "\n";
    out += "description: " + quoted(description) + "\n";
    out += "plugins: " + jsonText(pluginsValue(world_.plugins)) + "\n";
    out += "gatekeeper: " + gatekeeperJson(world_.gatekeeper) + "\n";
    out += "steps:\n";
    bool any = false;
    for (const RecordedStep& step : world_.corrections) {
        if (!any) {
            out += "  # Documents the plugins section does not stage as they were.\n";
        }
        any = true;
        out += step.kind == RecordedStep::Kind::Delete
                   ? "  - delete: " + quoted(step.path) + "\n"
                   : "  - change: {\"path\": " + quoted(step.path) +
                         ", \"value\": " + jsonText(step.value) + "}\n";
    }
    if (any) {
        out += "  - wait: 1\n";
    }
    for (const RecordedStep& step : steps_) {
        writeStep(out, step);
    }
    if (!any && steps_.empty()) {
        out += "  - wait: 1\n";
    }
    if (dropped_ > 0) {
        out += "# The recording was full: " + std::to_string(dropped_) +
               " later steps are not in this file.\n";
    }
    return out;
}

}  // namespace Tarvik::Host::Scenario
