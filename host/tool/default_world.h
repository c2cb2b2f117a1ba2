// default_world.h — the world `qe-host serve` starts on unless told otherwise.
//
// Defines: kDefaultWorldName and kDefaultWorldText, the scenario file examples/default-world.yaml
// as the build read it (a logged-in player, a few queues, the gatekeeper on). `--empty` serves
// a bare host instead, `--scenario FILE` another world.
#pragma once

namespace Tarvik::Host {

extern const char* const kDefaultWorldName;
extern const char* const kDefaultWorldText;

}  // namespace Tarvik::Host
