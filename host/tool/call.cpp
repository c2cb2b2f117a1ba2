#include "host/tool/call.h"

#include <ostream>

#include "binding/host_object.h"
#include "codecs/json.h"
#include "host/core_host.h"
#include "host/scenario/gatekeeper_link.h"
#include "host/scenario/runner.h"

namespace Tarvik::Host {
namespace {

// The answer as the plugin's own JSON writer prints it: through a host object, so that the
// tool shows exactly the value the core received.
bool answerJson(const HostValue& value, std::string& json, std::string& error) {
    QeHostObject object{};
    if (!Host::toHostObject(value, object)) {
        error = "out of memory";
        return false;
    }
    QeHostResult problems{};
    BindingProperty property;
    const bool read = Tarvik::fromHostObject(problems, property, object, "<result>");
    if (!read) {
        // The message is copied here because freeHostResult below releases problems; object
        // likewise stays alive until the read is over.
        error = problems.error != nullptr ? problems.error : "unreadable answer";
    }
    Tarvik::freeHostResult(problems);
    Host::freeHostObject(object);
    if (read) {
        json = writeJson(property, nullptr, "\n");
    }
    return read;
}

}  // namespace

uint32_t methodCodeOf(const std::string& text) {
    static const char* const kNames[] = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                         "PATCH",  "POST", "PUT"};
    std::string upper;
    for (char c : text) {
        // Changes ASCII letters only, so the locale has no influence.
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (uint32_t i = 0; i < std::size(kNames); ++i) {
        if (upper == kNames[i]) {
            // The order of kNames carries the codes: "get" becomes "GET", found at index 1, and
            // yields 2. Moving or inserting a name would shift them.
            return i + 1;
        }
    }
    return QE_METHOD_CUSTOM;
}

int runCall(const CallOptions& options, std::ostream& out, std::ostream& err) {
    CallRequest request;
    request.method = methodCodeOf(options.method);
    if (request.method == QE_METHOD_CUSTOM) {
        request.customMethod = options.method;
    }
    request.path = options.path;
    request.contentType = options.contentType;
    for (const std::string& header : options.headers) {
        const std::size_t equals = header.find('=');
        if (equals == std::string::npos || equals == 0) {
            err << "qe-host call: --header '" << header << "' is not NAME=VALUE\n";
            return 2;
        }
        request.headers.emplace_back(header.substr(0, equals), header.substr(equals + 1));
    }
    if (options.bodyFile) {
        std::string body;
        std::string error;
        if (!readInputFile(*options.bodyFile, options.maxInputBytes, body, error)) {
            err << "qe-host call: " << error << "\n";
            return 2;
        }
        request.body = std::move(body);
    }

    Scenario::ScenarioRecord world;
    if (options.scenarioFile) {
        Scenario::ScenarioRead read =
            Scenario::readScenarioFile(*options.scenarioFile, options.maxInputBytes);
        if (!read.ok()) {
            err << "qe-host call: " << read.error << "\n";
            return 2;
        }
        world = std::move(read.scenario);
    }

    CoreHost host;
    std::string error;
    if (!host.load(options.pluginPath, &error, options.entryName.c_str())) {
        err << "qe-host call: " << error << "\n";
        return 2;
    }
    Scenario::stageScenario(host, world.plugins);
    // Backend calls through the login plugin's service proxy reach the gatekeeper simulator.
    Scenario::GatekeeperLink gatekeeper(host, world.gatekeeper);
    host.runPending();  // changes staged before the plugin existed reach nobody
    LoadedModule* module = host.enter(options.coreVersion, &error);
    if (module == nullptr) {
        err << "qe-host call: " << error << "\n";
        return 2;
    }
    module->init();
    host.runPending();
    if (options.scenarioFile) {
        Scenario::RunReport steps;
        Scenario::runSteps(world, host, *module, gatekeeper, steps);
    }
    // A path no route takes gets the dispatcher's answer for it, as the core gives it.
    CallResult result;
    const ApiDescription description = module->description();
    if (const FunctionInfo* function =
            findFunction(description, request.method, request.customMethod, request.path)) {
        result = module->call(*function, request);
    } else {
        result.failed = true;
        result.status = 404;
        result.error = "Invalid function";
    }
    module->shutdown();
    if (!result.problem.empty() && !result.failed) {
        err << "qe-host call: " << result.problem << "\n";
        return 2;
    }
    if (result.failed && result.error.empty() && !result.problem.empty()) {
        err << "qe-host call: " << result.problem << "\n";
        return 2;
    }
    out << "status " << result.status << "\n";
    if (result.failed) {
        out << "error: " << result.error << "\n";
        return 1;
    }
    std::string json;
    if (!answerJson(result.value, json, error)) {
        err << "qe-host call: " << error << "\n";
        return 2;
    }
    out << json << (json.empty() ? "" : "\n");
    return 0;
}

}  // namespace Tarvik::Host
