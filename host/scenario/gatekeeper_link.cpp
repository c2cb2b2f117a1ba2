#include "host/scenario/gatekeeper_link.h"

#include <algorithm>

#include "codecs/json.h"

namespace Tarvik::Host::Scenario {
namespace {

// Finds the script for a call number by linear search. If two records carry the same number the
// first wins; null means the call has no script.
const GatekeeperCallRecord* scriptOf(const GatekeeperData& data, std::size_t call) {
    for (const GatekeeperCallRecord& record : data.calls) {
        if (record.call == call) {
            return &record;
        }
    }
    return nullptr;
}

// A scripted answer's records, for the explanations.
std::vector<GatekeeperRecord> recordsOf(const BindingProperty& answer) {
    std::vector<GatekeeperRecord> records;
    for (const BindingProperty& element : answer.elements()) {
        GatekeeperRecord record;
        record.summonerId =
            element.findField("summonerId")
                .asUnsigned(static_cast<uint64_t>(element.findField("summonerId").asSigned()));
        record.queueId = static_cast<int32_t>(element.findField("queueId").asSigned());
        record.reason = std::string(element.findField("reason").asString());
        record.remainingMillis = element.findField("remainingMillis").asSigned();
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

void loadGatekeeper(GatekeeperSimulator& simulator, const GatekeeperData& data) {
    for (const PenaltyRecord& ban : data.bans) {
        simulator.ban(ban.summonerId, ban.remainingMillis);
    }
    for (const PenaltyRecord& dodge : data.queueDodges) {
        simulator.queueDodge(dodge.summonerId, dodge.remainingMillis);
    }
    for (const PenaltyRecord& ranked : data.rankedRestrictions) {
        simulator.rankedRestriction(ranked.summonerId, ranked.remainingMillis);
    }
    for (const GatekeeperRestrictionRecord& record : data.restrictions) {
        simulator.addRestriction(record.summonerId, record.reason, record.remainingMillis,
                                 record.queueId);
    }
    simulator.setHonourExclusions(data.honourExclusions);
    // Scripts are taken one per call in call order: calls before the last scripted one that
    // have no script of their own are simulated.
    uint32_t last = 0;
    // With no scripted calls last stays 0 and nothing is queued. With scripts for calls 2 and 4,
    // four are queued: simulate, call 2's, simulate, call 4's. The fillers keep call 4's script
    // from being taken by an earlier call.
    for (const GatekeeperCallRecord& record : data.calls) {
        last = std::max(last, record.call);
    }
    for (uint32_t call = 1; call <= last; ++call) {
        const GatekeeperCallRecord* record = scriptOf(data, call);
        const ReplyTiming timing = record != nullptr && record->replyAfterYields
                                       ? ReplyTiming::afterYields(*record->replyAfterYields)
                                       : ReplyTiming::nextYield();
        // The order sets precedence when a record has several fields: error first, then
        // undecodable, then answer. A record with none of them still counts, as a simulated call
        // with its own timing.
        if (record == nullptr) {
            simulator.script(GatekeeperScript::simulate());
        } else if (record->error) {
            simulator.script(GatekeeperScript::error(*record->error, timing));
        } else if (record->undecodable) {
            simulator.script(GatekeeperScript::undecodable(timing));
        } else if (!record->answer.isEmpty()) {
            simulator.script(GatekeeperScript::answer(writeJson(record->answer), timing));
        } else {
            simulator.script(GatekeeperScript::simulate(timing));
        }
    }
}

GatekeeperData gatekeeperSnapshot(const GatekeeperSimulator& simulator) {
    GatekeeperData data;
    auto penalties = [](const std::vector<GatekeeperPenalty>& from) {
        std::vector<PenaltyRecord> out;
        for (const GatekeeperPenalty& penalty : from) {
            out.push_back({penalty.summonerId, penalty.remainingMillis});
        }
        return out;
    };
    data.bans = penalties(simulator.bans());
    data.queueDodges = penalties(simulator.queueDodges());
    data.rankedRestrictions = penalties(simulator.rankedRestrictions());
    for (const GatekeeperPenalty& penalty : simulator.restrictions()) {
        data.restrictions.push_back(
            {penalty.summonerId, penalty.queueId, penalty.reason, penalty.remainingMillis});
    }
    data.honourExclusions = simulator.honoursExclusions();
    const std::vector<GatekeeperScript> scripts = simulator.scripts();
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const GatekeeperScript& script = scripts[i];
        GatekeeperCallRecord record;
        record.call = static_cast<uint32_t>(i + 1);
        // One yield is treated as the default timing, so it is not written out.
        if (script.timing.kind == ReplyTiming::Kind::AfterYields && script.timing.yields != 1) {
            record.replyAfterYields = static_cast<uint32_t>(script.timing.yields);
        }
        switch (script.kind) {
            case GatekeeperScript::Kind::Simulate:
                if (!record.replyAfterYields) {
                    // Skips the push below and goes on to the next script. Numbers come from i, so
                    // the gap is harmless: for simulate, error only call 2 is recorded, and
                    // loadGatekeeper fills call 1 in again.
                    continue;
                }
                break;
            case GatekeeperScript::Kind::Answer: {
                BindingResult answer = readJson(script.text);
                if (answer.ok()) {
                    record.answer = std::move(answer.value());
                }
                break;
            }
            case GatekeeperScript::Kind::Error:
                record.error = script.text;
                break;
            case GatekeeperScript::Kind::Undecodable:
                record.undecodable = true;
                break;
        }
        data.calls.push_back(std::move(record));
    }
    return data;
}

// data is kept by reference and read again by update(), so it must outlive the link. The room is
// built before the simulator, which takes it by reference.
GatekeeperLink::GatekeeperLink(CoreHost& host, const GatekeeperData& data)
    : data_(data),
      room_(std::make_unique<ServiceProxyRoom>(host)),
      simulator_(std::make_unique<GatekeeperSimulator>(host, *room_)) {
    loadGatekeeper(*simulator_, data);
}

GatekeeperLink::~GatekeeperLink() {
    // Runs before any member is destroyed, so the room's threads are joined while the simulator
    // still exists. After that simulator_ goes before room_, the reverse of their declaration.
    room_->joinThreads();
}

std::size_t GatekeeperLink::callCount() const {
    return simulator_->queriesMade();
}

void GatekeeperLink::update() {
    const std::size_t made = simulator_->queriesMade();
    const std::vector<GatekeeperQuery> queries = simulator_->queriesSince(seen_);
    // Calls the ring no longer holds are skipped; their numbers still count.
    std::size_t number = made - queries.size();
    for (const GatekeeperQuery& query : queries) {
        const GatekeeperCallRecord* script = scriptOf(data_, ++number);
        std::vector<GatekeeperRecord> answer;
        if (script == nullptr || (!script->error && !script->undecodable)) {
            answer = script != nullptr && !script->answer.isEmpty() ? recordsOf(script->answer)
                                                                    : simulator_->simulate(query);
        }
        auto asked = [&](const GatekeeperRecord& record) {
            return std::find(query.queueIds.begin(), query.queueIds.end(), record.queueId) !=
                       query.queueIds.end() &&
                   std::find(query.summonerIds.begin(), query.summonerIds.end(),
                             record.summonerId) != query.summonerIds.end();
        };
        std::erase_if(reported_, asked);
        reported_.insert(reported_.end(), answer.begin(), answer.end());
    }
    seen_ = made;
}

}  // namespace Tarvik::Host::Scenario
