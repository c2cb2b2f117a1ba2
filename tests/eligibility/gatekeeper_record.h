// gatekeeper_record.h — one restriction as the gatekeeper reports it, for tests on either
// side of the boundary.
//
// Defines: GatekeeperRecordMaker<Record>, a callable that fills the four fields a test
// states (summoner, queue, reason, remaining milliseconds) of any record type that has
// them: the plugin's reply record in its own unit tests, the simulator's record in the
// host's. It includes nothing, so host tests stay clear of the plugin's internals.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Tarvik::Testing {

template <class Record>
struct GatekeeperRecordMaker {
    Record operator()(uint64_t summonerId, int32_t queueId, std::string reason,
                      int64_t remainingMillis = 0) const {
        Record result;
        result.summonerId = summonerId;
        result.queueId = queueId;
        result.reason = std::move(reason);
        result.remainingMillis = remainingMillis;
        return result;
    }
};

}  // namespace Tarvik::Testing
