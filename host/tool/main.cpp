// qe-host: the command-line face of the reference core host.
//
//   qe-host describe [--plugin PATH] [--entry NAME] [--json] [--core-version X.Y.Z] [--verbose]
//   qe-host decode --from json|msgpack|yaml FILE [--typed]
//   qe-host call METHOD PATH [--body FILE --content-type TYPE] [--header NAME=VALUE]...
//                [--plugin PATH] [--entry NAME] [--core-version X.Y.Z]
//   qe-host serve [--plugin PATH] [--entry NAME] [--scenario FILE] [--port N] [--docs-dir DIR]
//                 [--max-body BYTES] [--core-version X.Y.Z] [--page-dir DIR] [--record FILE]
//                 [--max-nesting N] [--verbose]
//   qe-host run SCENARIO.yaml [--explain] [--json] [--plugin PATH] [--core-version X.Y.Z]
//               [--max-nesting N]
//   qe-host soak [--seconds N] [--seed S] [--clients C] [--max-nesting N] [--plugin PATH]
#include <CLI/CLI.hpp>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "host/tool/call.h"
#include "host/tool/decode.h"
#include "host/tool/describe.h"
#include "host/tool/run.h"
#include "host/tool/serve.h"
#include "host/tool/soak.h"
#include "platform/platform.h"

namespace {

std::string executableDirectory() {
    std::string executable = Tarvik::Platform::executablePath();
    std::size_t cut = executable.find_last_of(Tarvik::Platform::kPathSeparators);
    return cut == std::string::npos ? "." : executable.substr(0, cut);
}

// Beside the executable first (an installed layout), then where the build
// tree puts the plugin.
std::string defaultPluginPath() {
    const std::string directory = executableDirectory();
    const std::vector<std::string> candidates = {
        directory + "/" + QE_PLUGIN_FILE_NAME,
        directory + "/" + QE_PLUGIN_RELATIVE_DIR + "/" + QE_PLUGIN_FILE_NAME,
    };
    for (const std::string& candidate : candidates) {
        if (std::FILE* file = std::fopen(candidate.c_str(), "rb")) {
            std::fclose(file);
            return candidate;
        }
    }
    return candidates.back();
}

}  // namespace

// What every subcommand's exit status may also be.
constexpr const char* kCommonExits =
    "  2    a usage error: an unknown option, a missing or malformed argument\n"
    "  134  (3 on Windows) the plugin refused the core version (--core-version) and stopped the\n"
    "       process: its fatal stop, after an assertion report on stderr\n";

void exitCodes(CLI::App* command, const std::string& own) {
    command->footer("Exit status:\n" + own + kCommonExits);
}

// The cap on the files a subcommand reads.
void addMaxInput(CLI::App* command, std::size_t& bytes, const char* what) {
    command
        ->add_option("--max-input", bytes,
                     std::string("Largest ") + what + " in bytes; larger ones are refused unread")
        ->check(CLI::Validator(
            [](const std::string& text) {
                const bool digits =
                    !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                return digits && text.find_first_not_of('0') != std::string::npos
                           ? std::string()
                           : "'" + text + "' is not a positive number of bytes";
            },
            "BYTES"))
        ->capture_default_str();
}

int main(int argc, char** argv) {
    // Named, so that usage lines say "qe-host" whatever path and suffix it was run by.
    CLI::App app{"The reference core host: loads the queue-eligibility plugin and reads documents",
                 "qe-host"};
    app.require_subcommand(1);
    // Options are "--name" everywhere: on Windows CLI11 would also take "/name" for one,
    // and so misread a path given with forward slashes. Subcommands inherit this.
    app.allow_windows_style_options(false);

    CLI::App* describe = app.add_subcommand(
        "describe", "Print the plugin's names, API version, functions, types and events");
    std::string pluginPath;
    bool json = false;
    bool verbose = false;
    std::string coreVersionText = "18.0.0";
    describe->add_option("--plugin", pluginPath,
                         "Plugin library (default: the one built beside qe-host)");
    describe->add_flag("--json", json, "Print JSON instead of text");
    describe->add_option("--core-version", coreVersionText, "Core plugin API version to enter with")
        ->capture_default_str();
    std::string describeEntry = QE_PLUGIN_ENTRY_NAME;
    describe->add_option("--entry", describeEntry, "Name of the plugin's entry function")
        ->capture_default_str();
    describe->add_flag("--verbose", verbose, "Print the log lines the plugin forwards to stderr");

    CLI::App* decode = app.add_subcommand(
        "decode", "Read a document with the project's readers and print its value");
    std::string format;
    std::string file;
    bool typed = false;
    decode->add_option("--from", format, "Document format")
        ->required()
        ->check(CLI::IsMember({"json", "msgpack", "yaml"}));
    decode->add_option("FILE", file, "Document to read")->required();
    decode->add_flag("--typed", typed, "Show each value's kind instead of JSON");
    std::size_t decodeMaxInput = Tarvik::Host::kDefaultMaxInputBytes;
    addMaxInput(decode, decodeMaxInput, "document");

    CLI::App* call = app.add_subcommand(
        "call", "Call a published function of the plugin and print its status and answer");
    Tarvik::Host::CallOptions callOptions;
    std::string callBody;
    std::string callCoreVersion = "18.0.0";
    call->add_option("METHOD", callOptions.method, "GET, POST, ... or a custom method name")
        ->required();
    call->add_option("PATH", callOptions.path, "Request path, query string included")->required();
    call->add_option("--body", callBody, "File whose bytes are the request body");
    call->add_option("--content-type", callOptions.contentType, "Content type of the body");
    addMaxInput(call, callOptions.maxInputBytes, "body or scenario file");
    std::string callScenario;
    call->add_option("--scenario", callScenario,
                     "Scenario file: its documents and gatekeeper data are staged, its steps run "
                     "(silently), then the call");
    call->add_option("--header", callOptions.headers, "A request header as NAME=VALUE");
    call->add_option("--plugin", callOptions.pluginPath,
                     "Plugin library (default: the one built beside qe-host)");
    call->add_option("--entry", callOptions.entryName, "Name of the plugin's entry function")
        ->capture_default_str();
    call->add_option("--core-version", callCoreVersion, "Core plugin API version to enter with")
        ->capture_default_str();

    CLI::App* serve = app.add_subcommand(
        "serve", "Serve the plugin's functions and the staged documents over HTTP on 127.0.0.1");
    Tarvik::Host::ServeOptions serveOptions;
    // Relative to the executable, so that no path of the build machine is in it.
    serveOptions.docsDirectory = executableDirectory() + "/" + QE_SWAGGER_UI_RELATIVE_DIR;
    serveOptions.pageDirectory = executableDirectory() + "/" + QE_EXPLORER_RELATIVE_DIR;
    std::string serveScenario;
    std::string serveCoreVersion = "18.0.0";
    serve->add_option("--plugin", serveOptions.pluginPath,
                      "Plugin library (default: the one built beside qe-host)");
    serve->add_option("--entry", serveOptions.entryName, "Name of the plugin's entry function")
        ->capture_default_str();
    CLI::Option* serveScenarioOption = serve->add_option(
        "--scenario", serveScenario,
        "Scenario file: its documents and gatekeeper data are staged, its steps run "
        "once, then serving");
    addMaxInput(serve, serveOptions.maxInputBytes, "scenario file");
    serve
        ->add_flag("--empty", serveOptions.empty,
                   "Serve a bare host: no default world (without --scenario the default world "
                   "is staged: a logged-in player, a few queues, the gatekeeper on)")
        ->excludes(serveScenarioOption);
    serve->add_option("--port", serveOptions.port, "Port on 127.0.0.1 (default: a free one)");
    serve->add_option("--docs-dir", serveOptions.docsDirectory, "The swagger-ui-dist folder")
        ->capture_default_str();
    // Signed, so that a negative value is refused rather than wrapped into no limit.
    long long serveMaxBody = static_cast<long long>(serveOptions.maxBodyBytes);
    serve->add_option("--max-body", serveMaxBody, "Largest request body in bytes (positive)")
        ->capture_default_str();
    serve->add_option("--core-version", serveCoreVersion, "Core plugin API version to enter with")
        ->capture_default_str();
    serve
        ->add_option("--max-nesting", serveOptions.maxNesting,
                     "How deep requests nest inside the plugin's yields (0: one at a time)")
        ->capture_default_str();
    serve->add_option("--page-dir", serveOptions.pageDirectory, "The explorer page's folder")
        ->capture_default_str();
    serve->add_option("--record", serveOptions.recordFile,
                      "Scenario file the explorer session is saved to (the page's save button, "
                      "and at stop)");
    serve->add_flag("--verbose", serveOptions.verbose,
                    "Print the log lines the plugin forwards to stderr");

    CLI::App* run = app.add_subcommand(
        "run", "Run a scenario file: stage documents, call routes, check and explain answers");
    Tarvik::Host::RunToolOptions runOptions;
    std::string runCoreVersion = "18.0.0";
    run->add_option("SCENARIO", runOptions.file, "Scenario file (YAML)")->required();
    run->add_flag("--explain", runOptions.explain, "Explain every restriction in plain words");
    run->add_flag("--json", runOptions.json, "Print the report as JSON");
    addMaxInput(run, runOptions.maxInputBytes, "scenario file");
    run->add_option("--plugin", runOptions.run.pluginPath,
                    "Plugin library (default: the one built beside qe-host)");
    run->add_option("--core-version", runCoreVersion, "Core plugin API version to enter with")
        ->capture_default_str();
    run->add_option("--max-nesting", runOptions.run.maxNesting,
                    "How deep during steps nest inside the plugin's yields (0: after the call)")
        ->capture_default_str();

    CLI::App* soak = app.add_subcommand(
        "soak",
        "Load the plugin from many client threads with calls nested in its yields, and "
        "check every answer and each quiescent point");
    Tarvik::Host::SoakOptions soakOptions;
    soak->add_option("--seconds", soakOptions.seconds, "How long to run")->capture_default_str();
    soak->add_option("--seed", soakOptions.seed, "Seed of the clients' and replies' choices")
        ->capture_default_str();
    soak->add_option("--clients", soakOptions.clients, "Client threads")
        ->capture_default_str()
        ->check(CLI::Range(1, 256));
    soak->add_option("--max-nesting", soakOptions.maxNesting,
                     "How deep jobs nest inside the plugin's yields (0: one at a time)")
        ->capture_default_str();
    soak->add_option("--plugin", soakOptions.pluginPath,
                     "Plugin library (default: the one built beside qe-host)");

    exitCodes(describe,
              "  0    the description was printed\n"
              "  1    the plugin could not be loaded or entered\n");
    exitCodes(decode,
              "  0    the value was printed\n"
              "  1    the file could not be read, is larger than --max-input, or the reader "
              "refused it\n");
    exitCodes(call,
              "  0    the function answered; its status and answer were printed\n"
              "  1    the call failed; its status and error were printed (500: the handler "
              "failed,\n"
              "       0: refused before the handler ran, 404: no route takes the path)\n"
              "  2    also: the call could not be made (body file, scenario file, plugin, an\n"
              "       unusable answer)\n");
    exitCodes(serve,
              "  0    stopped cleanly (Ctrl-C, SIGTERM, SIGHUP; Enter on Windows)\n"
              "  2    also: it could not start (scenario file refused, port in use, lock file,\n"
              "       plugin)\n");
    exitCodes(soak,
              "  0    every check held\n"
              "  1    a check did not hold (each is printed)\n"
              "  2    also: the plugin could not be started\n");
    exitCodes(run,
              "  0    every expectation held\n"
              "  1    an expectation did not hold\n"
              "  2    also: the file was refused or the plugin could not be run; nothing ran\n");
    app.footer("Exit status: see each subcommand's --help. Usage errors exit with 2.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& problem) {
        // --help prints and exits 0; every other refusal of the command line is a usage error.
        const int status = app.exit(problem);
        return status == 0 ? 0 : 2;
    }

    if (*soak) {
        if (soakOptions.pluginPath.empty()) {
            soakOptions.pluginPath = defaultPluginPath();
        }
        return Tarvik::Host::runSoakTool(soakOptions, std::cout, std::cerr);
    }

    if (*serve) {
        auto version = Tarvik::Host::parseApiVersion(serveCoreVersion);
        if (!version) {
            std::cerr << "--core-version: '" << serveCoreVersion << "' is not X.Y.Z\n";
            return 2;
        }
        serveOptions.coreVersion = *version;
        if (serveMaxBody <= 0 || static_cast<unsigned long long>(serveMaxBody) >
                                     std::numeric_limits<std::size_t>::max()) {
            std::cerr << "--max-body: " << serveMaxBody << " is not a positive number of bytes\n";
            return 2;
        }
        serveOptions.maxBodyBytes = static_cast<std::size_t>(serveMaxBody);
        if (!serveScenario.empty()) {
            serveOptions.scenario = serveScenario;
        }
        if (serveOptions.pluginPath.empty()) {
            serveOptions.pluginPath = defaultPluginPath();
        }
        return Tarvik::Host::runServe(serveOptions, std::cout, std::cerr);
    }
    if (*run) {
        auto version = Tarvik::Host::parseApiVersion(runCoreVersion);
        if (!version) {
            std::cerr << "--core-version: '" << runCoreVersion << "' is not X.Y.Z\n";
            return 2;
        }
        runOptions.run.coreVersion = *version;
        if (runOptions.run.pluginPath.empty()) {
            runOptions.run.pluginPath = defaultPluginPath();
        }
        return Tarvik::Host::runScenarioTool(runOptions, std::cout, std::cerr);
    }

    if (*call) {
        auto version = Tarvik::Host::parseApiVersion(callCoreVersion);
        if (!version) {
            std::cerr << "--core-version: '" << callCoreVersion << "' is not X.Y.Z\n";
            return 2;
        }
        callOptions.coreVersion = *version;
        if (!callBody.empty()) {
            callOptions.bodyFile = callBody;
        }
        if (!callScenario.empty()) {
            callOptions.scenarioFile = callScenario;
        }
        if (callOptions.pluginPath.empty()) {
            callOptions.pluginPath = defaultPluginPath();
        }
        return Tarvik::Host::runCall(callOptions, std::cout, std::cerr);
    }
    if (*decode) {
        return Tarvik::Host::runDecode(*Tarvik::Host::parseDocumentFormat(format), file, typed,
                                       std::cout, std::cerr, decodeMaxInput);
    }

    auto coreVersion = Tarvik::Host::parseApiVersion(coreVersionText);
    if (!coreVersion) {
        std::cerr << "--core-version: '" << coreVersionText << "' is not X.Y.Z\n";
        return 2;
    }
    if (pluginPath.empty()) {
        pluginPath = defaultPluginPath();
    }
    Tarvik::Host::PluginSummary summary;
    std::string error;
    if (!Tarvik::Host::describePlugin(pluginPath, *coreVersion, verbose ? &std::cerr : nullptr,
                                      summary, error, describeEntry.c_str())) {
        std::cerr << "qe-host describe: " << error << "\n";
        return 1;
    }
    std::cout << (json ? Tarvik::Host::describeJson(summary) + "\n"
                       : Tarvik::Host::describeText(summary));
    return 0;
}
