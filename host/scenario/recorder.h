// recorder.h — a served session written back as a scenario file.
//
// Defines: RecordedStep, SessionRecorder and kMaxRecordedSteps. The recorder takes the world
// when recording starts (the documents, the gatekeeper simulator's knowledge, the paths whose
// reads fail), then every document change, every replacement of the gatekeeper's knowledge
// and every call whose answer was shown, in order. scenarioText writes them as a scenario
// that `qe-host run` replays:
//   plugins:, gatekeeper:  the starting world, in the records a scenario file has; documents
//                          those records cannot say are set (or deleted) by change steps
//                          before anything else, followed by a wait
//   change / delete        each followed by a wait: the served host delivers a change's
//                          events before its next request, a run only in a wait
//   gatekeeper             the simulator's whole knowledge after the change
//   call                   with the answer it got as expect (the error and status of a
//                          failed one); expiry times are left out, as they follow the clock
// Bounded: past kMaxRecordedSteps further steps are counted, not kept, and the file says so.
// Single-threaded: the served host calls it on its host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/document_store.h"
#include "host/host_value.h"
#include "host/scenario/scenario.h"

namespace Tarvik::Host::Scenario {

inline constexpr std::size_t kMaxRecordedSteps = 10000;

struct RecordedStep {
    enum class Kind : uint8_t { Change, Delete, Gatekeeper, Call };
    Kind kind = Kind::Change;
    std::string path;  // change and delete: the document; call: the request target
    HostValue value;   // change: the document's new value
    GatekeeperData gatekeeper;
    // Calls: what the plugin answered.
    uint32_t status = 0;
    bool failed = false;
    std::string error;
    HostValue answer;
};

// What scenarioText puts before the steps: the starting world as scenario records, and the
// documents those records do not reproduce.
struct StartingWorld {
    PluginsRecord plugins;
    GatekeeperData gatekeeper;
    std::vector<RecordedStep> corrections;  // change and delete steps
};

// The plugins section that stages store (as stageScenario would), and the change and delete
// steps that make up the difference.
StartingWorld startingWorld(const DocumentStore& store, const GatekeeperData& gatekeeper,
                            const std::vector<std::string>& unreadable);

class SessionRecorder {
public:
    // Forgets any earlier recording and takes the world as it is now.
    void start(const DocumentStore& store, const GatekeeperData& gatekeeper,
               const std::vector<std::string>& unreadable);
    bool started() const noexcept { return started_; }

    // The document at path as store now holds it (a delete when it holds none).
    void change(const std::string& path, const DocumentStore& store);
    void gatekeeper(const GatekeeperData& data);
    void call(const std::string& target, uint32_t status, bool failed, const std::string& error,
              const HostValue& answer);

    const std::vector<RecordedStep>& steps() const noexcept { return steps_; }
    std::size_t dropped() const noexcept { return dropped_; }

    // The steps as a JSON array: {kind, path, value | gatekeeper | status, failed, error,
    // answer}.
    std::string stepsJson() const;
    // The scenario file (YAML).
    std::string scenarioText(const std::string& name, const std::string& description) const;

private:
    void add(RecordedStep step);

    bool started_ = false;
    StartingWorld world_;
    std::vector<RecordedStep> steps_;
    std::size_t dropped_ = 0;
};

}  // namespace Tarvik::Host::Scenario
