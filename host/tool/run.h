// run.h — `qe-host run SCENARIO.yaml [--explain] [--json]`: a scenario run and its report.
//
// Defines: RunToolOptions, renderText and renderJson (a report as a person or a program reads
// it) and runScenarioTool, the subcommand itself. Exit status: 0 when every expectation held,
// 1 when one did not, 2 when the file was refused or the plugin could not be run (then
// nothing ran, and the message names the file, the place and the problem).
#pragma once

#include <iosfwd>
#include <string>

#include "host/scenario/runner.h"

namespace Tarvik::Host {

struct RunToolOptions {
    std::string file;
    bool explain = false;
    bool json = false;
    std::size_t maxInputBytes = kDefaultMaxInputBytes;
    Scenario::RunOptions run;
};

std::string renderText(const Scenario::RunReport& report, bool explain);
std::string renderJson(const Scenario::RunReport& report, bool explain);

int runScenarioTool(const RunToolOptions& options, std::ostream& out, std::ostream& err);

}  // namespace Tarvik::Host
