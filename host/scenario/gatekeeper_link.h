// gatekeeper_link.h — a scenario's gatekeeper data, served by the host's gatekeeper simulator.
//
// Defines: GatekeeperLink, alive for one run: it puts a service-proxy room on the host with
// the gatekeeper simulator behind it, gives the simulator the scenario's penalties and its
// per-call scripts (calls without a script are simulated), and keeps, for the explanations,
// what the gatekeeper last reported for each queue and summoner it was asked about. The
// scenario runner knows only this class, so the simulator's own shape stays in its room.
// Single-threaded, like the host. loadGatekeeper and gatekeeperSnapshot move a scenario's
// gatekeeper section into a simulator and back (call numbers counted from the next call).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/core_host.h"
#include "host/gatekeeper_simulator.h"
#include "host/scenario/scenario.h"
#include "host/service_proxy_room.h"

namespace Tarvik::Host::Scenario {

// Adds data's penalties to simulator, sets its exclusions switch and queues one script for
// every call up to the last scripted one (call 1: the next call; unscripted calls simulated).
void loadGatekeeper(GatekeeperSimulator& simulator, const GatekeeperData& data);
// What simulator knows now, as a gatekeeper section: its scripts numbered from the next call,
// simulated calls with the default timing left out.
GatekeeperData gatekeeperSnapshot(const GatekeeperSimulator& simulator);

class GatekeeperLink {
public:
    GatekeeperLink(CoreHost& host, const GatekeeperData& data);
    ~GatekeeperLink();
    GatekeeperLink(const GatekeeperLink&) = delete;
    GatekeeperLink& operator=(const GatekeeperLink&) = delete;

    // Takes in the backend calls made since the last update: the latest report for every
    // queue and summoner they asked about replaces the one before.
    void update();
    // The gatekeeper's latest reports, for the explanations.
    const std::vector<GatekeeperRecord>& reported() const noexcept { return reported_; }
    std::size_t callCount() const;
    GatekeeperSimulator& simulator() noexcept { return *simulator_; }

private:
    const GatekeeperData& data_;
    std::unique_ptr<ServiceProxyRoom> room_;
    std::unique_ptr<GatekeeperSimulator> simulator_;
    std::size_t seen_ = 0;
    std::vector<GatekeeperRecord> reported_;
};

}  // namespace Tarvik::Host::Scenario
