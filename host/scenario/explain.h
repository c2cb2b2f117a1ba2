// explain.h — plain-words reasons for an eligibility answer, built in the host.
//
// Defines: CallShape (which route a call reached and with which ids), Explanation (one line
// per restriction of an answer entry, in order, and for an eligible entry the checks it
// passed), explainAnswer and explainFailure.
//
// The explanation is the host's reading of the answer against the documents it staged and
// the gatekeeper data it serves, following the documented eligibility rules: which
// evaluation the route and the switches select, which rule gives which restriction and from
// which data. It never changes the answer and never asks the plugin anything; where the
// plugin's state may lag the store (undelivered events, the self-eligibility cache), it says
// so. Single-threaded, like the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/document_store.h"
#include "host/gatekeeper_simulator.h"
#include "host/host_value.h"
#include "host/scenario/scenario.h"

namespace Tarvik::Host::Scenario {

enum class RouteKind : uint8_t { V1, V2, V3, Custom, Completion, Other };

// How a call reached the plugin, read from its path, query and body.
struct CallShape {
    RouteKind route = RouteKind::Other;
    std::vector<uint64_t> summonerIds;  // as requested
    std::vector<int32_t> queueIds;
    int64_t teamSize = 0;
};

CallShape shapeOf(const std::string& path, const HostValue& query, const HostValue& body);

// Which evaluation answers a call, as the documented routing picks it from the store.
enum class Evaluation : uint8_t { Local, Group, SelfCache, Custom, Completion, None };
const char* evaluationName(Evaluation evaluation) noexcept;

struct Explanation {
    int32_t queueId = 0;
    bool eligible = false;
    std::vector<std::string> restrictions;  // one line per restriction, in answer order
    std::vector<std::string> passed;        // eligible entries: the checks they passed
    std::vector<std::string> notes;         // anything else worth knowing
};

struct ExplainInput {
    // The documents now: what a read during the call gets.
    const DocumentStore& store;
    // The documents as the plugin's watches have delivered them: the switches, the session,
    // the stored queue list. Differs from store while change events wait for delivery.
    const DocumentStore& watched;
    const std::vector<std::string>& unreadable;  // paths whose reads fail
    const GatekeeperData& gatekeeper;
    // What the gatekeeper last reported for each queue and summoner it was asked about.
    const std::vector<GatekeeperRecord>& reported;
};

// The evaluation a call takes; "why" receives one sentence saying so.
Evaluation evaluationOf(const CallShape& shape, const ExplainInput& input, std::string& why);

// One Explanation per entry of an eligibility answer (an array of entries).
std::vector<Explanation> explainAnswer(const CallShape& shape, const HostValue& answer,
                                       const ExplainInput& input);
// One sentence for a failed call, or "" when the host has nothing to add.
std::string explainFailure(const std::string& error, const ExplainInput& input);
// The completion flag's reason.
std::string explainCompletion(bool complete, const ExplainInput& input);

// "4 min left", "1 h 2 min left", "30 s left".
std::string remainingText(int64_t millis);

}  // namespace Tarvik::Host::Scenario
