// gatekeeper_simulator.h — the backend "gatekeeper" service, as the reference host plays it.
//
// Defines: GatekeeperRecord (one restriction the service reports) and gatekeeperRecordsJson,
// GatekeeperPenalty (one penalty it knows), GatekeeperQuery (one request the plugin sent,
// decoded), GatekeeperScript (what one call is
// answered with, and when), and GatekeeperSimulator, the backend of a ServiceProxyRoom that
// answers "gatekeeper" / "getQueueRestrictionsForQueuesV2".
//
// Unscripted calls are answered the way the service would, from the documents the host
// holds and the penalties set here. For each asked queue (in request order) that the queue
// list knows, and each asked summoner (in request order):
//   QUEUE_STATE_NOT_ON        the queue is not Available
//   PLAYER_BANNED             a ban set with ban(), with its remaining time
//   RANKED_RESTRICTED         a ranked restriction, on ranked queues only
//   MIN_LEVEL_RESTRICTED      the summoner's level (/qor-summoner/v1/summoners/%1) below minLevel
//   MAX_LEVEL_RESTRICTED      above a non-zero maxLevel
//   MAX_PREMADE_SIZE_VIOLATED more summoners than maximumParticipantListSize, or than the
//                             largest allowable premade size
//   QUEUE_DODGER              a queue dodge set with queueDodge(), with its remaining time
//   any other reason          set with addRestriction(), for one queue or all of them
// Reasons the request lists in queueRestrictionsToExclude are left out, as the service does,
// unless setHonourExclusions(false).
//
// A script, queued per call in call order, replaces the simulated answer with a fixed JSON
// text, an error text or an undecodable payload, and picks the reply's timing (during the
// POST, after N yields, from another thread, never). Single-threaded like the host, except
// that the call records are locked, so a reply thread may run meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/core_host.h"
#include "host/record_ring.h"
#include "host/service_proxy_room.h"

namespace Tarvik::Host {

inline constexpr const char* kGatekeeperService = "gatekeeper";
inline constexpr const char* kGatekeeperMethod = "getQueueRestrictionsForQueuesV2";

struct GatekeeperRecord {
    uint64_t summonerId = 0;
    int32_t queueId = 0;
    std::string reason;
    int64_t remainingMillis = 0;
    std::string summonerName;
    std::string payload;
};

// A JSON array of the records, with the fields summonerName, reason, remainingMillis,
// payload, queueId and summonerId.
std::string gatekeeperRecordsJson(const std::vector<GatekeeperRecord>& records);

// One call as the simulator received it.
struct GatekeeperQuery {
    std::string payload;  // as posted
    bool decoded = false;
    std::vector<int32_t> queueIds;
    std::vector<uint64_t> summonerIds;
    std::vector<std::string> queueRestrictionsToExclude;
};

struct GatekeeperScript {
    enum class Kind : uint8_t {
        Simulate,     // the simulated answer
        Answer,       // text is the reply's payload, sent as it is
        Error,        // text is the reply's error
        Undecodable,  // a payload no JSON reader accepts
    };
    Kind kind = Kind::Simulate;
    std::string text;
    ReplyTiming timing = ReplyTiming::nextYield();

    static GatekeeperScript simulate(ReplyTiming timing = ReplyTiming::nextYield()) {
        return {Kind::Simulate, {}, timing};
    }
    static GatekeeperScript answer(std::string json,
                                   ReplyTiming timing = ReplyTiming::nextYield()) {
        return {Kind::Answer, std::move(json), timing};
    }
    static GatekeeperScript records(const std::vector<GatekeeperRecord>& list,
                                    ReplyTiming timing = ReplyTiming::nextYield()) {
        return {Kind::Answer, gatekeeperRecordsJson(list), timing};
    }
    static GatekeeperScript error(std::string text, ReplyTiming timing = ReplyTiming::nextYield()) {
        return {Kind::Error, std::move(text), timing};
    }
    static GatekeeperScript undecodable(ReplyTiming timing = ReplyTiming::nextYield()) {
        return {Kind::Undecodable, {}, timing};
    }
};

// A penalty the simulator knows (remainingMillis 0: no end time; no queueId: every queue).
struct GatekeeperPenalty {
    uint64_t summonerId = 0;
    std::string reason;
    int64_t remainingMillis = 0;
    std::optional<int32_t> queueId;
};

class GatekeeperSimulator {
public:
    // Becomes room's backend; host's store supplies the documents. Both must outlive it.
    GatekeeperSimulator(CoreHost& host, ServiceProxyRoom& room);
    GatekeeperSimulator(const GatekeeperSimulator&) = delete;
    GatekeeperSimulator& operator=(const GatekeeperSimulator&) = delete;

    // ---- penalties (remainingMillis 0: no end time)
    void ban(uint64_t summonerId, int64_t remainingMillis);
    void queueDodge(uint64_t summonerId, int64_t remainingMillis);
    void rankedRestriction(uint64_t summonerId, int64_t remainingMillis = 0);
    // Any reason text, on queueId or (none) on every asked queue the queue list knows.
    void addRestriction(uint64_t summonerId, std::string reason, int64_t remainingMillis = 0,
                        std::optional<int32_t> queueId = {});
    void clearPenalties();
    void setHonourExclusions(bool honour) noexcept { honourExclusions_ = honour; }

    // ---- what it knows, in the order set
    const std::vector<GatekeeperPenalty>& bans() const noexcept { return bans_; }
    const std::vector<GatekeeperPenalty>& queueDodges() const noexcept { return dodges_; }
    const std::vector<GatekeeperPenalty>& rankedRestrictions() const noexcept { return ranked_; }
    const std::vector<GatekeeperPenalty>& restrictions() const noexcept { return others_; }
    bool honoursExclusions() const noexcept { return honourExclusions_; }

    // ---- per-call scripts: the next call not yet made takes the first one
    void script(GatekeeperScript script);
    std::size_t scriptsLeft() const;
    // The scripts of the calls not yet made, the next call's first.
    std::vector<GatekeeperScript> scripts() const;
    // Drops them (and their reply timings): every later call is simulated.
    void clearScripts();

    // ---- what the plugin asked: a ring of the most recent calls (record_ring.h, the host's
    // record capacity), oldest first
    std::vector<GatekeeperQuery> queries() const;
    std::size_t queryCount() const;  // the ones held
    void clearQueries();
    // Calls ever made, cleared ones included; queriesSince(mark) gives the ones made after
    // queriesMade() returned mark, as far as the ring holds them.
    std::size_t queriesMade() const;
    std::vector<GatekeeperQuery> queriesSince(std::size_t mark) const;

    // The simulated answer for a decoded query, as records.
    std::vector<GatekeeperRecord> simulate(const GatekeeperQuery& query) const;

    // Undecodable payload text of the Undecodable script.
    static constexpr const char* kUndecodablePayload = "[{\"reason\": \"PLAYER_BANNED\",";

private:
    using Penalty = GatekeeperPenalty;

    ProxyReply reply(const ProxyCall& call);

    CoreHost& host_;
    ServiceProxyRoom& room_;
    std::vector<Penalty> bans_;
    std::vector<Penalty> dodges_;
    std::vector<Penalty> ranked_;
    std::vector<Penalty> others_;  // addRestriction's
    bool honourExclusions_ = true;
    mutable std::mutex mutex_;  // guards scripts_ and queries_
    std::deque<GatekeeperScript> scripts_;
    RecordRing<GatekeeperQuery> queries_;
};

}  // namespace Tarvik::Host
