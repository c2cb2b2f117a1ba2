#include "host/tool/serve.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>

#include "host/http/access.h"
#include "host/http/explorer_room.h"
#include "host/http/host_rooms.h"
#include "host/http/server.h"
#include "host/tool/default_world.h"
#include "host/tool/run.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace Tarvik::Host {

int runServe(const ServeOptions& options, std::ostream& out, std::ostream& err) {
    std::shared_ptr<Scenario::ScenarioRecord> scenario;
    if (options.scenario) {
        Scenario::ScenarioRead read =
            Scenario::readScenarioFile(*options.scenario, options.maxInputBytes);
        if (!read.ok()) {
            err << "qe-host serve: " << read.error << "\n";
            return 2;
        }
        scenario = std::make_shared<Scenario::ScenarioRecord>(std::move(read.scenario));
    } else if (!options.empty) {
        Scenario::ScenarioRead read = Scenario::readScenario(kDefaultWorldName, kDefaultWorldText);
        if (!read.ok()) {  // a fault of the build: the example is tested
            err << "qe-host serve: the default world: " << read.error << "\n";
            return 2;
        }
        scenario = std::make_shared<Scenario::ScenarioRecord>(std::move(read.scenario));
    }
#ifndef _WIN32
    // Every thread started from here on inherits the blocked signals, so only
    // the sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A closed terminal: the lock file, which holds the token, goes as on the others.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
#endif

    HttpServerOptions serverOptions;
    serverOptions.host.pluginPath = options.pluginPath;
    serverOptions.host.entryName = options.entryName;
    serverOptions.host.coreVersion = options.coreVersion;
    serverOptions.host.maxNesting = options.maxNesting;
    static std::mutex logMutex;
    if (options.verbose) {
        serverOptions.host.logSink = [&err](const LogLine& line) {
            std::lock_guard lock(logMutex);
            err << "plugin log " << line.level << ": " << line.message << "\n";
        };
    }
    serverOptions.port = options.port;
    serverOptions.docsDirectory = options.docsDirectory;
    serverOptions.maxBodyBytes = options.maxBodyBytes;
    serverOptions.pageDirectory = options.pageDirectory;

    HttpServer server;
    // The service proxy with the gatekeeper simulator behind it, as qe-host call has them,
    // and the scenario's documents and gatekeeper data.
    HostRooms rooms(scenario);
    rooms.install(server, serverOptions);
    ExplorerRoom explorer(rooms, {options.recordFile});
    explorer.install(server, serverOptions);
    std::string error;
    if (!server.start(serverOptions, &error)) {
        err << "qe-host serve: " << error << "\n";
        return 2;
    }
    if (scenario && options.scenario) {
        // Before the lock file names the token: no client can interleave with the steps.
        Scenario::RunReport report = rooms.runSteps(server);
        report.file = *options.scenario;
        out << renderText(report, false) << "qe-host serve: ran the " << report.steps.size()
            << " steps of " << *options.scenario << " once; serving the state they left\n\n"
            << std::flush;
    } else if (scenario) {
        Scenario::RunReport report = rooms.runSteps(server);
        report.file = kDefaultWorldName;
        // Its steps only check the world; their report is worth showing when one did not hold
        // (another plugin than the one it was written for, say).
        if (!report.passed()) {
            out << renderText(report, false) << "\n";
        }
        out << "qe-host serve: serving the default world (" << kDefaultWorldName
            << ", built in; --empty serves a bare host, --scenario FILE another world):\n";
        std::string description = scenario->description;
        for (std::size_t at = 0; (at = description.find('\n', at)) != std::string::npos;) {
            if (at + 1 < description.size()) {
                description.insert(at + 1, "  ");
            }
            ++at;
        }
        out << "  " << description << (description.ends_with('\n') ? "" : "\n") << "\n"
            << std::flush;
    }
    explorer.begin(server);
    LockInfo lock;
    lock.pid = static_cast<long>(Platform::currentProcessId());
    lock.port = server.port();
    lock.token = server.token();
    if (!writeLockFile(kLockFileName, lock, &error)) {
        server.stop();
        err << "qe-host serve: " << error << "\n";
        return 2;
    }
    // The token stays in the lock file: printed lines end up in logs. The page's address
    // carries a ticket that works once.
    out << "qe-host serve: " << server.hostThread().shortName() << " on " << server.url() << "/\n"
        << "  explorer:   " << server.pageUrl() << " (opens once, without a prompt)\n"
        << "  port:       " << server.port() << "\n"
        << "  token:      in the lock file\n"
        << "  lock file:  " << kLockFileName << "\n"
        << "  API:        " << server.url() << "/openapi.json\n"
        << "  docs:       " << server.url() << "/docs (user " << kBasicUser
        << ", the token as password)\n"
        << "  try:        curl -u " << kBasicUser << ":TOKEN " << server.url() << "/openapi.json\n"
        << std::flush;

#ifndef _WIN32
    int received = 0;
    sigwait(&stopSignals, &received);
#else
    out << "Press Enter to stop.\n" << std::flush;
    std::string line;
    std::getline(std::cin, line);
#endif
    if (!options.recordFile.empty()) {
        std::size_t steps = 0;
        if (explorer.save(server, &error, &steps)) {
            out << "qe-host serve: saved the session (" << steps << " steps) to "
                << options.recordFile << "\n";
        } else {
            err << "qe-host serve: " << error << "\n";
        }
    }
    server.stop();
    removeLockFile(kLockFileName);
    out << "qe-host serve: stopped\n" << std::flush;
    return 0;
}

}  // namespace Tarvik::Host
