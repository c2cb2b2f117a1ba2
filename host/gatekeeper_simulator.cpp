#include "host/gatekeeper_simulator.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace Tarvik::Host {

namespace {

constexpr const char* kQueuesPath = "/qor-game-queues/v1/queues";
constexpr const char* kSummonerPath = "/qor-summoner/v1/summoners/";

// A number by its value, whatever kind its reader gave it: the JSON reader stores a positive
// number as Unsigned, MessagePack a small one as Signed, a YAML float 30.0 as Float. Anything
// that is no whole number in range reads as none.
std::optional<int64_t> wholeNumber(const HostValue* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->kind()) {
        case HostValue::Kind::Signed:
            return value->asSigned();
        case HostValue::Kind::Unsigned:
            if (value->asUnsigned() <= static_cast<uint64_t>(INT64_MAX)) {
                return static_cast<int64_t>(value->asUnsigned());
            }
            return std::nullopt;
        case HostValue::Kind::Float: {
            const double number = value->asFloat();
            if (number >= -9.2e18 && number <= 9.2e18 && std::trunc(number) == number) {
                return static_cast<int64_t>(number);
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

int64_t numberField(const HostValue& map, const char* key) {
    return wholeNumber(map.find(key)).value_or(0);
}

// The enumerator text, or its number (0 is Available).
bool availableField(const HostValue& queue) {
    const HostValue* field = queue.find("queueAvailability");
    if (field == nullptr) {
        return true;
    }
    if (field->is(HostValue::Kind::String)) {
        return field->bytes() == "Available";
    }
    return wholeNumber(field) == 0;
}

// Reads the request's fields; false for anything but an object with those arrays.
bool decodeQuery(GatekeeperQuery& query) {
    // A query is a few hundred bytes: its tree and the parser's stack fit in buffers on this
    // stack. RapidJSON's default pool takes a 64 KiB block per parse, and glibc consolidates
    // its free lists on each return of a block that large.
    using Pool = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
    char treeBuffer[4096];
    char stackBuffer[1024];
    Pool treePool(treeBuffer, sizeof treeBuffer, sizeof treeBuffer);
    Pool stackPool(stackBuffer, sizeof stackBuffer, sizeof stackBuffer);
    rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, Pool> document(
        &treePool, sizeof stackBuffer / 2, &stackPool);
    document.Parse(query.payload.c_str(), query.payload.size());
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }
    using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Pool>;
    auto array = [&](const char* name) -> const Value* {
        // Not FindMember: comparing RapidJSON's member iterators is ambiguous to clang in C++20.
        if (!document.HasMember(name)) {
            return nullptr;
        }
        const auto& member = document[name];
        return member.IsArray() ? &member : nullptr;
    };
    const Value* queues = array("queueIds");
    const Value* summoners = array("summonerIds");
    const Value* excluded = array("queueRestrictionsToExclude");
    if (queues == nullptr || summoners == nullptr) {
        return false;
    }
    for (const Value& id : queues->GetArray()) {
        if (!id.IsInt()) {
            return false;
        }
        query.queueIds.push_back(id.GetInt());
    }
    for (const Value& id : summoners->GetArray()) {
        if (!id.IsUint64()) {
            return false;
        }
        query.summonerIds.push_back(id.GetUint64());
    }
    if (excluded != nullptr) {
        for (const Value& reason : excluded->GetArray()) {
            if (reason.IsString()) {
                query.queueRestrictionsToExclude.emplace_back(reason.GetString(),
                                                              reason.GetStringLength());
            }
        }
    }
    return true;
}

}  // namespace

std::string gatekeeperRecordsJson(const std::vector<GatekeeperRecord>& records) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto text = [&](const std::string& value) {
        // Passing the length keeps text with embedded NULs whole; the writer does the JSON
        // escaping.
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartArray();
    for (const GatekeeperRecord& record : records) {
        writer.StartObject();
        writer.Key("summonerName");
        text(record.summonerName);
        writer.Key("reason");
        text(record.reason);
        writer.Key("remainingMillis");
        writer.Int64(record.remainingMillis);
        writer.Key("payload");
        text(record.payload);
        writer.Key("queueId");
        writer.Int(record.queueId);
        writer.Key("summonerId");
        writer.Uint64(record.summonerId);
        writer.EndObject();
    }
    writer.EndArray();
    return {buffer.GetString(), buffer.GetSize()};
}

GatekeeperSimulator::GatekeeperSimulator(CoreHost& host, ServiceProxyRoom& room)
    : host_(host), room_(room), queries_(host.recordCapacity()) {
    room_.setBackend([this](const ProxyCall& call) { return reply(call); });
}

void GatekeeperSimulator::ban(uint64_t summonerId, int64_t remainingMillis) {
    // The empty last member is queueId, which makes the ban count on every queue. Entries are not
    // merged: two bans on one summoner give two records per queue.
    bans_.push_back({summonerId, "PLAYER_BANNED", remainingMillis, {}});
}

void GatekeeperSimulator::queueDodge(uint64_t summonerId, int64_t remainingMillis) {
    dodges_.push_back({summonerId, "QUEUE_DODGER", remainingMillis, {}});
}

void GatekeeperSimulator::rankedRestriction(uint64_t summonerId, int64_t remainingMillis) {
    ranked_.push_back({summonerId, "RANKED_RESTRICTED", remainingMillis, {}});
}

void GatekeeperSimulator::addRestriction(uint64_t summonerId, std::string reason,
                                         int64_t remainingMillis, std::optional<int32_t> queueId) {
    others_.push_back({summonerId, std::move(reason), remainingMillis, queueId});
}

// Leaves the scripts, the recorded queries and the exclusion switch as they are.
void GatekeeperSimulator::clearPenalties() {
    bans_.clear();
    dodges_.clear();
    ranked_.clear();
    others_.clear();
}

void GatekeeperSimulator::script(GatekeeperScript script) {
    // The room takes one timing per call in call order, as the scripts are taken.
    room_.timeNextCall(script.timing);
    // Locked only after the room has been called, so the room is not entered with mutex_ held. The
    // timing is read above, before the script is moved into the queue.
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

std::size_t GatekeeperSimulator::scriptsLeft() const {
    std::lock_guard lock(mutex_);
    return scripts_.size();
}

std::vector<GatekeeperScript> GatekeeperSimulator::scripts() const {
    std::lock_guard lock(mutex_);
    return {scripts_.begin(), scripts_.end()};
}

void GatekeeperSimulator::clearScripts() {
    // Timings left in the room would be taken by later calls that no longer have the script they
    // belonged to.
    room_.clearNextTimings();
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

std::vector<GatekeeperQuery> GatekeeperSimulator::queries() const {
    std::lock_guard lock(mutex_);
    return queries_.all();
}

std::size_t GatekeeperSimulator::queryCount() const {
    std::lock_guard lock(mutex_);
    return queries_.size();
}

void GatekeeperSimulator::clearQueries() {
    std::lock_guard lock(mutex_);
    queries_.clear();
}

std::size_t GatekeeperSimulator::queriesMade() const {
    std::lock_guard lock(mutex_);
    return queries_.total();
}

std::vector<GatekeeperQuery> GatekeeperSimulator::queriesSince(std::size_t mark) const {
    std::lock_guard lock(mutex_);
    return queries_.since(mark);
}

std::vector<GatekeeperRecord> GatekeeperSimulator::simulate(const GatekeeperQuery& query) const {
    std::vector<GatekeeperRecord> records;
    const HostValue* queues = host_.store().get(kQueuesPath);
    if (queues == nullptr) {
        return records;
    }
    const std::size_t groupSize = query.summonerIds.size();
    auto excluded = [&](const std::string& reason) {
        const auto& list = query.queueRestrictionsToExclude;
        return honourExclusions_ && std::find(list.begin(), list.end(), reason) != list.end();
    };
    // Each stored queue's id and each summoner's level read once, not once per pair: the
    // first stored queue with an id answers for it, as a scan in list order would find it.
    std::vector<std::pair<int64_t, const HostValue*>> byId;
    byId.reserve(queues->items().size());
    for (const HostValue& candidate : queues->items()) {
        if (std::optional<int64_t> id = wholeNumber(candidate.find("id"))) {
            byId.emplace_back(*id, &candidate);
        }
    }
    std::stable_sort(byId.begin(), byId.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::optional<int64_t>> levels;
    levels.reserve(groupSize);
    for (uint64_t summonerId : query.summonerIds) {
        const HostValue* summoner = host_.store().get(kSummonerPath + std::to_string(summonerId));
        levels.push_back(summoner != nullptr
                             ? std::optional<int64_t>(numberField(*summoner, "summonerLevel"))
                             : std::nullopt);
    }
    for (int32_t queueId : query.queueIds) {
        auto found =
            std::lower_bound(byId.begin(), byId.end(), static_cast<int64_t>(queueId),
                             [](const auto& entry, int64_t id) { return entry.first < id; });
        if (found == byId.end() || found->first != queueId) {
            continue;
        }
        const HostValue* queue = found->second;
        const bool available = availableField(*queue);
        const HostValue* rankedField = queue->find("isRanked");
        const bool ranked = rankedField != nullptr && rankedField->asBool();
        const int64_t minLevel = numberField(*queue, "minLevel");
        const int64_t maxLevel = numberField(*queue, "maxLevel");
        const int64_t maxGroup = numberField(*queue, "maximumParticipantListSize");
        int64_t largestPremade = -1;
        if (const HostValue* sizes = queue->find("allowablePremadeSizes")) {
            for (const HostValue& size : sizes->items()) {
                largestPremade = std::max(largestPremade, wholeNumber(&size).value_or(-1));
            }
        }
        const bool groupTooLarge =
            static_cast<int64_t>(groupSize) > maxGroup ||
            (largestPremade >= 0 && static_cast<int64_t>(groupSize) > largestPremade);

        for (std::size_t member = 0; member < groupSize; ++member) {
            const uint64_t summonerId = query.summonerIds[member];
            auto add = [&](const std::string& reason, int64_t remainingMillis) {
                if (!excluded(reason)) {
                    records.push_back({summonerId, queueId, reason, remainingMillis, {}, {}});
                }
            };
            auto addPenalties = [&](const std::vector<Penalty>& penalties) {
                for (const Penalty& penalty : penalties) {
                    if (penalty.summonerId == summonerId &&
                        (!penalty.queueId || *penalty.queueId == queueId)) {
                        add(penalty.reason, penalty.remainingMillis);
                    }
                }
            };
            if (!available) {
                add("QUEUE_STATE_NOT_ON", 0);
            }
            addPenalties(bans_);
            if (ranked) {
                addPenalties(ranked_);
            }
            if (levels[member]) {
                const int64_t level = *levels[member];
                if (level < minLevel) {
                    add("MIN_LEVEL_RESTRICTED", 0);
                }
                if (maxLevel > 0 && level > maxLevel) {
                    add("MAX_LEVEL_RESTRICTED", 0);
                }
            }
            if (groupTooLarge) {
                add("MAX_PREMADE_SIZE_VIOLATED", 0);
            }
            addPenalties(dodges_);
            addPenalties(others_);
        }
    }
    return records;
}

ProxyReply GatekeeperSimulator::reply(const ProxyCall& call) {
    GatekeeperScript script;
    {
        std::lock_guard lock(mutex_);
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
    }
    if (call.serviceName != kGatekeeperService || call.methodName != kGatekeeperMethod) {
        return ProxyReply::failure("Unknown service method " + call.serviceName + "." +
                                   call.methodName);
    }
    GatekeeperQuery query;
    query.payload = call.payload;
    query.decoded = decodeQuery(query);
    ProxyReply answer = [&] {
        switch (script.kind) {
            case GatekeeperScript::Kind::Answer:
                return ProxyReply::ok(script.text);
            case GatekeeperScript::Kind::Error:
                return ProxyReply::failure(script.text);
            case GatekeeperScript::Kind::Undecodable:
                return ProxyReply::ok(kUndecodablePayload);
            case GatekeeperScript::Kind::Simulate:
                break;
        }
        if (!query.decoded) {
            return ProxyReply::failure("Malformed getQueueRestrictionsForQueuesV2 request");
        }
        return ProxyReply::ok(gatekeeperRecordsJson(simulate(query)));
    }();
    // Recorded once answered, so that the record takes the query rather than a copy.
    {
        std::lock_guard lock(mutex_);
        queries_.push(std::move(query));
    }
    return answer;
}

}  // namespace Tarvik::Host
