// gatekeeper_link.h — hands a scenario's gatekeeper data to the host's gatekeeper simulator.
//
// Defines: GatekeeperLink, alive for one run: it serves the scenario's restrictions and
// scripted failures behind the login plugin's service proxy, and says in note() what it
// could not serve. The scenario runner knows only this class, so the simulator's own shape
// stays in its room.
#pragma once

#include <string>

#include "host/core_host.h"
#include "host/scenario/scenario.h"

namespace Tarvik::Host::Scenario {

class GatekeeperLink {
public:
    GatekeeperLink(CoreHost& host, const GatekeeperRecord& data);
    ~GatekeeperLink();
    GatekeeperLink(const GatekeeperLink&) = delete;
    GatekeeperLink& operator=(const GatekeeperLink&) = delete;

    // Empty when everything the scenario gives is served.
    const std::string& note() const noexcept { return note_; }

private:
    std::string note_;
};

}  // namespace Tarvik::Host::Scenario
