#include "host/scenario/gatekeeper_link.h"

namespace Tarvik::Host::Scenario {

// This host has no gatekeeper simulator yet: the plugin's backend calls reach no backend.
GatekeeperLink::GatekeeperLink(CoreHost&, const GatekeeperRecord& data) {
    if (!data.restrictions.empty() || !data.failures.empty() || data.replyAfterYields != 0) {
        note_ =
            "this host has no gatekeeper simulator yet: the scenario's gatekeeper data is "
            "not served";
    }
}

GatekeeperLink::~GatekeeperLink() = default;

}  // namespace Tarvik::Host::Scenario
