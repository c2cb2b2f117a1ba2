// state.h — what the module keeps of other plugins' state.
//
// Defines: EligibilityState, the eligibility fields of the module object. One per module,
// created with it and destroyed with it. Only the module's own watch handlers and route
// handlers touch it, on the core thread that calls the module, one call at a time; a query
// that awaits the gatekeeper yields, and handlers may change the state meanwhile.
//
// The tracker (eligibility/tracker.h) writes everything except the cache; the self-eligibility
// rebuild is the only writer of selfEligibility and the only one that clears
// selfEligibilityDirty.
#pragma once

#include <cstdint>
#include <vector>

#include "eligibility/records.h"

namespace Tarvik::Client::QueueEligibility {

struct EligibilityState {
    uint64_t currentSummonerId = 0;  //!< taken from the session when a summoner is first seen
    bool hasSummoner = false;        //!< last session: SUCCEEDED with both ids non-zero
    bool practiceGameEnabled = false;
    bool gatekeeperEnabled = true;  //!< routes v2/v3 through the gatekeeper path
    // Cached answer for the logged-in summoner over every stored queue, and whether it must
    // be rebuilt before use.
    std::vector<Api::Eligibility> selfEligibility;
    bool selfEligibilityDirty = true;
    // Rebuilds of the cache: tickets handed out, the newest one installed, and the summoner
    // the installed cache was built for, the only one it answers. A ticket above the
    // installed one means a rebuild is awaiting the gatekeeper and the cache was stale when
    // it began.
    uint64_t selfRebuildsStarted = 0;
    uint64_t selfRebuildInstalled = 0;
    uint64_t selfEligibilitySummonerId = 0;
    bool initialConfigurationComplete = false;  //!< set once, never reset
    uint32_t playerLevel = 0;                   //!< change detector only
    bool queuesReceived = false;
    std::vector<Api::Queue> queues;          //!< ascending by id
    std::vector<int32_t> availableQueueIds;  //!< ids of the Available entries of queues
    bool championCountsReceived = false;
    Api::ChampionPlayableCountsForEligibility championCounts;  //!< change detector only
    bool leaguesReceived = false;
    std::vector<Api::League> leagues;  //!< stored, read by nothing
};

}  // namespace Tarvik::Client::QueueEligibility
