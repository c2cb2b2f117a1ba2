// soak.h — `qe-host soak [--seconds N] [--seed S] [--clients C]`: the plugin under load, with
// calls nested inside its yields, checked as it goes.
//
// Defines: SoakOptions, SoakReport (counts, the checks that failed, the RSS curve), runSoak,
// renderSoak and runSoakTool, the subcommand itself.
//
// A run: the plugin starts on a host thread (host/http/host_thread.h) with the service proxy
// and the gatekeeper simulator behind it and a logged-in client's documents. C client threads,
// each with a random stream seeded from S and its number, hand the host thread a random mix of
// jobs: v1, v2, v3 self and group, custom and completion queries; changes of levels, the queue
// list, the two switches, the session (logins as other summoners, logouts, a deleted session)
// and the shutdown-law list; changes of the gatekeeper's penalties and scripted backend errors.
// Each backend reply gets a random timing (during the POST, after 1 to 4 yields, from another
// thread). Jobs nest inside the plugin's yields up to --max-nesting. Every answer is checked as
// it arrives: an answer of the documented shape with one entry per asked queue, or a failure
// with a message of the plugin's failure tables.
//
// Every quarter second the clients pause and the run reaches a quiescent point: every event
// delivered, every reply thread joined, no call in flight. There it checks that every backend
// call was answered exactly once, that the plugin holds the subscriptions it held at the start
// and no more, that a self query answers what a forced rebuild answers (the cache is never stale
// once its events are delivered), and, after the starting documents are restored, that the
// plugin's bytes and blocks in use are what they were at the first such point (within what its
// containers keep from a busier moment: a few blocks, a few KiB).
//
// Threads: the clients and the coordinator (the calling thread) only post jobs; everything that
// touches the host or the plugin runs on the host thread, except the other-thread replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

struct SoakOptions {
    std::string pluginPath;
    std::string entryName = QE_PLUGIN_ENTRY_NAME;
    QeApiVersion coreVersion{18, 0, 0};
    double seconds = 10;
    uint64_t seed = 1;
    std::size_t clients = 4;
    std::size_t maxNesting = 8;
    double quiescentEvery = 0.25;  // seconds between quiescent points
    double rssEvery = 0;  // seconds between RSS samples (0: a thirtieth of the run, 1 at least)
};

struct SoakReport {
    struct RssSample {
        double seconds = 0;
        uint64_t requests = 0;
        uint64_t bytes = 0;  // resident set; 0 where the platform does not say
    };

    uint64_t requests = 0;       // calls into the plugin's functions
    uint64_t changes = 0;        // document and gatekeeper changes
    uint64_t failedAnswers = 0;  // well-formed failures (backend errors and the like)
    uint64_t backendCalls = 0;
    uint64_t quiescentPoints = 0;
    std::size_t deepestNesting = 0;
    uint64_t nestedJobs = 0;  // jobs the host thread ran inside a yield
    double seconds = 0;       // as run
    // The plugin's bytes and blocks in use at the first and the last quiescent point (after the
    // starting documents were restored), and the most blocks seen at one.
    uint64_t startBytes = 0;
    uint64_t startBlocks = 0;
    uint64_t lastBytes = 0;
    uint64_t lastBlocks = 0;
    uint64_t mostBlocks = 0;
    uint64_t checkFailures = 0;
    std::vector<std::string> failures;  // the first few, in order
    std::vector<RssSample> rss;
    std::string fatal;  // the plugin could not be started

    bool passed() const noexcept { return fatal.empty() && checkFailures == 0; }
};

// progress (may be null) gets one line per RSS sample.
SoakReport runSoak(const SoakOptions& options, std::ostream* progress);
std::string renderSoak(const SoakOptions& options, const SoakReport& report);
// 0 when every check held, 1 when one did not, 2 when the plugin could not be started.
int runSoakTool(const SoakOptions& options, std::ostream& out, std::ostream& err);

}  // namespace Tarvik::Host
