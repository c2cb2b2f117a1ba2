// runner.h — runs a scenario against the loaded plugin through the reference host.
//
// Defines: RunOptions, StepOutcome (what one step did: the call's answer as JSON, its
// explanation, whether its expectation held), RunReport and runScenario.
//
// A run: load the plugin, stage the scenario's documents in the host's store (and the
// gatekeeper's data in its simulator), enter the plugin and init it (its watches read the
// documents at once), then the steps in order, then shutdown. A change or delete updates the
// store and queues its resource events; they reach the plugin when the core delivers them:
// in a wait step, or inside the plugin's own yields while a call awaits the gatekeeper. A
// call is made through the function whose route matches its path. A call's during steps run
// nested inside that call's yields, one per yield in order, as the core runs other calls and
// changes meanwhile (up to the host's nesting limit); those its yields did not take run right
// after it returns. Their outcomes follow the call's in the report, labelled "3.1", "3.2", ...
// Everything runs on the calling thread; the report is complete when runScenario returns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/core_host.h"
#include "host/host_value.h"
#include "host/scenario/explain.h"
#include "host/scenario/scenario.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host::Scenario {

struct RunOptions {
    std::string pluginPath;
    std::string entryName = QE_PLUGIN_ENTRY_NAME;
    QeApiVersion coreVersion{18, 0, 0};
    // How deep calls nest inside the plugin's yields (0: during steps wait for their call to
    // return).
    std::size_t maxNesting = CoreHost::kDefaultMaxNesting;
};

struct StepOutcome {
    std::size_t number = 0;  // from 1; during steps: the number of the top-level step
    std::string label;       // "3"; during steps "3.1", "3.1.2", ...
    // During steps: the yield of their call that ran them (from 1); 0 when it ran after the
    // call returned.
    std::size_t atYield = 0;
    std::string title;  // "call GET /qor-...", "change /...", "wait 1", ...
    std::string note;
    bool isCall = false;
    // Calls: the answer.
    uint32_t status = 0;
    bool failed = false;
    std::string error;
    HostValue answer;
    std::string answerJson;  // pretty JSON, as the plugin's writer prints it
    // Calls: the host's reading of the answer.
    std::string evaluation;  // which evaluation answered, and why
    Evaluation evaluationKind = Evaluation::None;
    std::vector<Explanation> explanations;
    std::string failureReason;
    std::vector<std::string> pluginLog;  // WARN and ERROR lines the call wrote
    std::size_t backendCalls = 0;        // gatekeeper calls the plugin made meanwhile
    bool cacheRebuilt = false;           // the plugin logged a rebuild of its self cache
    // Watched documents whose change events were still queued when the call was made.
    std::vector<std::string> undelivered;
    // Expectations: set when the step has one.
    std::optional<bool> matched;
    std::string expected;  // what was expected, as JSON or text
    std::string mismatch;  // where the answer differs
};

struct RunReport {
    std::string file;
    std::string name;
    std::string description;
    std::vector<StepOutcome> steps;
    std::vector<std::string> notes;  // about the run as a whole
    std::string fatal;               // the plugin could not be loaded or started
    bool passed() const noexcept;
};

RunReport runScenario(const ScenarioRecord& scenario, const RunOptions& options);

// The two halves of a run, for a host that lives on: stageScenario puts the documents of
// plugins in host's store (before the plugin is entered); runSteps runs the steps on a plugin
// that has started, with gatekeeper on the same host, and appends their outcomes to report.
void stageScenario(CoreHost& host, const PluginsRecord& plugins);
class GatekeeperLink;
void runSteps(const ScenarioRecord& scenario, CoreHost& host, LoadedModule& plugin,
              GatekeeperLink& gatekeeper, RunReport& report);

// The answer as the plugin's own JSON writer prints it, read back through a host object the
// way a caller's reader sees it: compact for a null or empty lineBreak, else pretty.
std::string answerJson(const HostValue& value, const char* lineBreak);
// The binding value as a host value (YAML values reach the store this way).
HostValue hostValueOf(const BindingProperty& value);
// Compares an answer with an expectation: maps match when every expected member matches
// (members not listed are not checked), arrays element by element with the same length,
// scalars by sort and value: numbers by value whatever their kind, texts with texts, truth
// values with truth values (30 does not match "30", false not "false"); null matches anything.
// Empty when they match, else where they first differ.
std::string compareExpected(const BindingProperty& expected, const HostValue& actual,
                            const std::string& path = "answer");

}  // namespace Tarvik::Host::Scenario
