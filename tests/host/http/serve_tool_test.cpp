// `qe-host serve` as a user runs it, with the real plugin: the lock file, what it
// prints, the API document and /docs, a second server in the same folder, and a
// clean stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/core_host.h"
#include "host/http/access.h"
#include "host/http/host_rooms.h"
#include "host/http/openapi.h"
#include "host/http/server.h"
#include "platform/platform.h"
#include "tests/host/http/http_test_support.h"

#if !defined(_WIN32)
// Runs the built qe-host as a child process and talks to it as a client would. ServeProcess starts
// and stops the child, awaitLock waits for the lock file, and the port and token read from it open
// the HTTP connection. Output goes to a file in a temporary folder, so the tests can read it while
// the server runs and again after it stopped. The server has to be stopped before that folder is
// removed. On POSIX systems this variable hands the child the test's own environment.
extern char** environ;
#endif

namespace Tarvik::Host {
namespace {

// A file that is missing or cannot be opened reads as "", which awaitLock takes as "not there
// yet".
std::string readText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The real plugin's description, read the way the server reads it.
ApiDescription pluginDescription() {
    // The function returns a value, so the fatal ASSERT macros cannot be used here. Failures are
    // recorded instead, and the caller gets an empty description when the module cannot be
    // entered.
    CoreHost host;
    std::string error;
    EXPECT_TRUE(host.load(QE_PLUGIN_PATH, &error)) << error;
    LoadedModule* module = host.enter({18, 0, 0}, &error);
    if (module == nullptr) {
        ADD_FAILURE() << error;
        return {};
    }
    module->init();
    // Work that init() left pending gets its turn before the description is read.
    host.runPending();
    ApiDescription api = module->description();
    module->shutdown();
    return api;
}

// The plugin's path for a server that runs in another folder: on Windows a path
// without a drive names one on the current folder's drive, which the temporary
// folder need not share.
std::string pluginPath() {
#if defined(_WIN32)
    // GetFullPathNameA returns 0 on failure, the length without the terminator on success, and the
    // size it would need when the buffer is too small. A length below the buffer's size therefore
    // means the path is complete; otherwise the path is used as it was given.
    char full[MAX_PATH + 1];
    DWORD length = GetFullPathNameA(QE_PLUGIN_PATH, sizeof full, full, nullptr);
    return length != 0 && length < sizeof full ? std::string(full, length) : QE_PLUGIN_PATH;
#else
    // Handed over unchanged, so it has to be absolute: the child would resolve a relative path in
    // its own folder.
    return QE_PLUGIN_PATH;
#endif
}

// qe-host serve in folder, its standard output in a file. It stops on SIGTERM; on
// Windows, which has no such signal, at the end of its standard input.
class ServeProcess {
public:
    ServeProcess() = default;
    // Two copies would hold the same process, and both would try to stop it.
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;
    // Ends the child when a failed ASSERT leaves the test early. After an explicit stop() this
    // does nothing, because stop() clears the process it held.
    ~ServeProcess() { stop(); }

#if defined(_WIN32)
    bool start(const std::string& folder, const std::string& out,
               const std::vector<std::string>& extra = {}) {
        // TRUE makes the handles created with it inheritable, without which the child could not
        // use them as its standard streams.
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // The sharing flags let the test open the file for reading while the server still writes
        // to it.
        HANDLE output = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, CREATE_ALWAYS, 0, nullptr);
        HANDLE input = INVALID_HANDLE_VALUE;
        if (output == INVALID_HANDLE_VALUE || !CreatePipe(&input, &input_, &inherited, 0)) {
            return false;
        }
        // The write end must stay with the test alone. If the child inherited it too, closing it
        // in stop() would not end the child's standard input, and the server would not see the
        // request to stop.
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        std::string commandLine =
            std::string(QE_HOST_TOOL) + " serve --plugin \"" + pluginPath() + "\"";
        for (const std::string& word : extra) {
            commandLine += " \"" + word + "\"";
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        bool started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, folder.c_str(), &startup, &process_) != 0;
        // The child has its own copies of both handles by now, so the test gives up its own
        // whether or not the start succeeded.
        CloseHandle(input);
        CloseHandle(output);
        return started;
    }
    long pid() const {
        return static_cast<long>(process_.dwProcessId);
    }
    // The exit code, or -1 when it did not stop within 30 s.
    int stop() {
        if (process_.hProcess == nullptr) {
            return -1;
        }
        // This is the request to stop: the server reads the end of its input. It has to come
        // before the wait, which would otherwise run its full 30 s.
        CloseHandle(input_);
        DWORD code = static_cast<DWORD>(-1);
        if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, static_cast<UINT>(-1));
            // Termination is not immediate. Waiting for it makes sure the process has let go of
            // its files before the caller removes the folder; the code stays -1.
            WaitForSingleObject(process_.hProcess, INFINITE);
        } else {
            GetExitCodeProcess(process_.hProcess, &code);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        // A null hProcess marks that nothing is running, so a second stop(), as from the
        // destructor, returns at once.
        process_ = {};
        return static_cast<int>(code);
    }

private:
    HANDLE input_ = nullptr;
    PROCESS_INFORMATION process_{};
#else
    bool start(const std::string& folder, const std::string& out,
               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> words = {QE_HOST_TOOL, "serve", "--plugin", pluginPath()};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        return started;
    }
    long pid() const {
        return static_cast<long>(pid_);
    }
    // The exit code, or -1 when it did not stop within 30 s.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, signal);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = 0;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
#endif
};

// The lock file once the server listens (it is the client's way in); not an object when
// none appeared in time.
rapidjson::Document awaitLock(const std::string& lock) {
    rapidjson::Document info;
    // 1500 rounds of 20 ms make 30 s at least.
    for (int i = 0; i < 1500; ++i) {
        std::string text = readText(lock);
        // The closing newline is the sign that the file is complete. A lock caught half written
        // lacks it and is read again in the next round.
        if (!text.empty() && text.back() == '\n') {
            info.Parse(text.c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A timeout, a parse error and a missing member all end as null, so callers need a single
    // check. IsObject comes first because HasMember may be asked of an object only.
    if (!info.IsObject() || !info.HasMember("token") || !info.HasMember("port")) {
        info.SetNull();
    }
    return info;
}

TEST(ServeTool, ServesThePluginUntilStopped) {
    const std::string folder = Testing::newTemporaryFolder();
    const std::string out = folder + "/out.txt";
    const std::string lock = folder + "/" + kLockFileName;

    ServeProcess server;
    ASSERT_TRUE(server.start(folder, out));

    rapidjson::Document info = awaitLock(lock);
    if (info.IsNull()) {
        server.stop();
        FAIL() << "no lock file from qe-host serve:\n" << readText(out);
    }
    const std::string token = info["token"].GetString();
    const int port = info["port"].GetInt();
    EXPECT_EQ(token.size(), 64u);
#if !defined(_WIN32)
    // Windows has no file modes.
    EXPECT_EQ((std::filesystem::status(lock).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    EXPECT_EQ(info["pid"].GetInt64(), server.pid());
    EXPECT_EQ(info["url"].GetString(), "http://127.0.0.1:" + std::to_string(port) + "/");
    const std::string printed = readText(out);
    // Printed lines end up in logs: the token stays in the lock file, and the page's address
    // carries a ticket of its own.
    EXPECT_EQ(printed.find(token), std::string::npos) << printed;
    EXPECT_NE(printed.find("  explorer:   http://127.0.0.1:" + std::to_string(port) + "/?ticket="),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("  port:       " + std::to_string(port) + "\n"), std::string::npos);

    httplib::Client client("127.0.0.1", port);
    client.set_bearer_token_auth(token.c_str());
    auto document = client.Get("/openapi.json");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    Testing::expectValidOpenApi(document->body, "the plugin's /openapi.json");

    // Every published function the description lists is on the page (the
    // eligibility routes, once the plugin publishes them).
    const std::string page =
        Testing::renderedPage("http://" + std::string(kBasicUser) + ":" + token +
                              "@127.0.0.1:" + std::to_string(port) + "/docs");
    if (!IsSkipped()) {
        EXPECT_NE(page.find("class=\"swagger-ui\""), std::string::npos) << page;
        EXPECT_EQ(page.find("Failed to load API definition"), std::string::npos) << page;
        const std::vector<HttpOperation> operations = httpOperations(pluginDescription());
        EXPECT_EQ(operations.size(), 5u);  // the eligibility functions
        EXPECT_NE(page.find("data-path=\"" + std::string(kGatekeeperApiPath) + "\""),
                  std::string::npos);
        for (const HttpOperation& operation : operations) {
            EXPECT_NE(page.find("data-path=\"" + operation.path + "\""), std::string::npos)
                << operation.path;
            EXPECT_NE(page.find(">" + operation.operationId + "<"), std::string::npos)
                << operation.operationId;
        }
    }

    // A second server in the same folder leaves the running one alone.
    Testing::ProgramRun second =
        Testing::runProgram({QE_HOST_TOOL, "serve", "--plugin", pluginPath()}, 60, folder);
    EXPECT_EQ(second.status, 2);
    const std::string refusal =
        "exists: another qe-host serve (pid " + std::to_string(server.pid()) + ")";
    EXPECT_NE(second.err.find(refusal), std::string::npos) << second.err;
    EXPECT_TRUE(std::filesystem::exists(lock));

    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_NE(readText(out).find("qe-host serve: stopped\n"), std::string::npos);
    std::filesystem::remove_all(folder);
}

// A scenario's world and gatekeeper staged, its steps run once before the lock file
// appears, and the simulator served without a test's help: a change over HTTP gives the
// v2 route a different answer through the service proxy.
TEST(ServeTool, StagesAScenarioAndServesItsGatekeeper) {
    const std::string folder = Testing::newTemporaryFolder();
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the server starts.
    std::ofstream(folder + "/world.yaml") << R"(
plugins:
  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}
  queues: [{id: 450, type: ARAM_UNRANKED_5x5, minLevel: 10}]
  summoners: [{summonerId: 1001, summonerLevel: 40}, {summonerId: 1002, summonerLevel: 40}]
gatekeeper:
  bans: [{summonerId: 1002, remainingMillis: 60000}]
steps:
  - call:
      method: POST
      path: /qor-queue-eligibility/v2/eligibility
      body: {summonerIds: [1001, 1002], queueIds: [450]}
    expect: [{queueId: 450, eligible: false}]
  - change:
      path: /qor-summoner/v1/summoners/1002
      value: {summonerId: 1002, summonerLevel: 41}
)";
    ServeProcess server;
    // The scenario's name is relative and is found because the server runs in folder.
    ASSERT_TRUE(server.start(folder, folder + "/out.txt", {"--scenario", "world.yaml"}));
    rapidjson::Document info = awaitLock(folder + "/" + kLockFileName);
    if (info.IsNull()) {
        server.stop();
        FAIL() << "no lock file from qe-host serve:\n" << readText(folder + "/out.txt");
    }
    const std::string printed = readText(folder + "/out.txt");
    EXPECT_NE(printed.find("[1] call POST /qor-queue-eligibility/v2/eligibility\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\"restrictionCode\": \"PlayerBannedRestriction\""), std::string::npos);
    EXPECT_NE(printed.find("passed: 1 expectation held\n"), std::string::npos);
    // The steps have to be reported before the token is. If the first text is missing, find gives
    // npos, the largest value, and the check fails as well.
    EXPECT_LT(printed.find("serving the state they left"), printed.find("  token:"));

    httplib::Client client("127.0.0.1", info["port"].GetInt());
    client.set_bearer_token_auth(info["token"].GetString());
    auto level = client.Get("/qor-summoner/v1/summoners/1002");  // the step's change stayed
    ASSERT_TRUE(level);
    // The world starts this summoner at level 40 and the second step sets 41, so 41 shows that the
    // step ran and its effect was kept.
    EXPECT_EQ(level->body, R"({"summonerId":1002,"summonerLevel":41})");
    // Status and body are joined into one string so that a single comparison covers both. A failed
    // request becomes "no answer", which matches neither expectation below.
    auto duo = [&] {
        auto answer =
            client.Post("/qor-queue-eligibility/v2/eligibility",
                        R"({"summonerIds": [1001, 1002], "queueIds": [450]})", "application/json");
        return answer ? std::to_string(answer->status) + " " + answer->body : "no answer";
    };
    EXPECT_NE(duo().find("PlayerBannedRestriction"), std::string::npos);
    // An empty object replaces the gatekeeper's state, and with it the ban on 1002. Levels 40 and
    // 41 are both above the queue's minimum of 10, so the same request must now come back
    // eligible.
    auto cleared = client.Put(kGatekeeperApiPath, "{}", "application/json");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
    EXPECT_EQ(duo(), R"(200 [{"eligible":true,"queueId":450,"restrictions":[]}])");
    EXPECT_EQ(server.stop(), 0);
    std::filesystem::remove_all(folder);
}

// Without --scenario a new user's first query is answered: the default world is staged, and
// the server says so; --empty serves the bare host, where the plugin has nothing to answer from.
TEST(ServeTool, StartsOnTheDefaultWorldUnlessToldOtherwise) {
    const char* self = "/qor-queue-eligibility/v3/eligibility?summonerIds=[1001]&queueIds=[420]";
    const struct {
        std::vector<std::string> arguments;
        std::string printed;  // empty: no mention of the default world
        std::string answer;
    } cases[] = {
        {{},
         "qe-host serve: serving the default world (examples/default-world.yaml, built in",
         R"(200 [{"eligible":true,"queueId":420,"restrictions":[]}])"},
        {{"--empty"}, "", R"(500 {"message":"UNAVAILABLE"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "default" : c.arguments[0]);
        const std::string folder = Testing::newTemporaryFolder();
        ServeProcess server;
        ASSERT_TRUE(server.start(folder, folder + "/out.txt", c.arguments));
        rapidjson::Document info = awaitLock(folder + "/" + kLockFileName);
        if (info.IsNull()) {
            server.stop();
            FAIL() << "no lock file from qe-host serve:\n" << readText(folder + "/out.txt");
        }
        const std::string printed = readText(folder + "/out.txt");
        if (c.printed.empty()) {
            EXPECT_EQ(printed.find("default world"), std::string::npos) << printed;
        } else {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
            EXPECT_EQ(printed.find("EXPECTATION FAILED"), std::string::npos) << printed;
        }
        httplib::Client client("127.0.0.1", info["port"].GetInt());
        client.set_bearer_token_auth(info["token"].GetString());
        auto answer = client.Get(self);
        EXPECT_EQ(answer ? std::to_string(answer->status) + " " + answer->body : "no answer",
                  c.answer);
        EXPECT_EQ(server.stop(), 0);
        std::filesystem::remove_all(folder);
    }
}

TEST(ServeTool, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--scenario", "world.yaml"}, "qe-host serve: world.yaml: cannot read the file: "},
        {{"--scenario", "."}, "qe-host serve: .: is a directory, not a file\n"},
        // The scenario room's own reading and message: file, line, column, path.
        {{"--scenario", "refused.yaml"},
         "qe-host serve: refused.yaml:4:11: gatekeeper.bans[0].summonerId: Value x for "
         "'summonerId' of type uint64 is in an incorrect format\n"},
        {{"--plugin", "/nonexistent/plugin.so"}, "qe-host serve: "},
        // A limit that is not positive would turn the limit off.
        {{"--max-body=-5"}, "--max-body: -5 is not a positive number of bytes\n"},
        {{"--max-body", "0"}, "--max-body: 0 is not a positive number of bytes\n"},
    };
    const std::string folder = Testing::newTemporaryFolder();
    std::ofstream(folder + "/refused.yaml") << "steps:\n  - wait: 1\ngatekeeper:\n"
                                            << "  bans: [{summonerId: x}]\n";
    for (const Case& test : cases) {
        std::vector<std::string> arguments = {QE_HOST_TOOL, "serve"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        Testing::ProgramRun run = Testing::runProgram(arguments, 60, folder);
        EXPECT_EQ(run.status, 2) << test.arguments[0];
        EXPECT_EQ(run.err.rfind(test.message, 0), 0u) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + kLockFileName));
    }
    // A port another server listens on is refused, never shared with it: sharing
    // would hand it half the connections, and the tokens meant for it.
    HttpServer holder;
    HttpServerOptions options;
    options.host.pluginPath = QE_TEST_PLUGIN_PATH;
    options.host.entryName = "load_qe_dispatch_test";
    std::string error;
    ASSERT_TRUE(holder.start(options, &error)) << error;
    const std::string port = std::to_string(holder.port());
    Testing::ProgramRun taken = Testing::runProgram(
        {QE_HOST_TOOL, "serve", "--plugin", pluginPath(), "--port", port}, 60, folder);
    EXPECT_EQ(taken.status, 2);
    EXPECT_EQ(taken.err, "qe-host serve: port " + port + " is in use\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + kLockFileName));
    HttpServer second;
    options.port = holder.port();
    EXPECT_FALSE(second.start(options, &error));
    EXPECT_EQ(error, "port " + port + " is in use");
    httplib::Client client("127.0.0.1", holder.port());
    client.set_bearer_token_auth(holder.token().c_str());
    for (int i = 0; i < 8; ++i) {
        auto answer = client.Get("/test/v1/flag?flag");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    // A lock that is a directory: one line naming it, as for a lock another server holds.
    std::filesystem::create_directory(folder + "/" + kLockFileName);
    Testing::ProgramRun run =
        Testing::runProgram({QE_HOST_TOOL, "serve", "--plugin", pluginPath()}, 60, folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("qe-host serve: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(kLockFileName), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    std::filesystem::remove_all(folder);
}

// Each way a terminal stops a server removes the lock file, which holds the token.
TEST(ServeTool, EveryStopSignalRemovesTheLock) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no signals: its server stops at the end of its input";
#else
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string folder = Testing::newTemporaryFolder();
        ServeProcess server;
        ASSERT_TRUE(server.start(folder, folder + "/out.txt"));
        ASSERT_FALSE(awaitLock(folder + "/" + kLockFileName).IsNull())
            << readText(folder + "/out.txt");
        EXPECT_EQ(server.stop(signal), 0);
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + kLockFileName));
        std::filesystem::remove_all(folder);
    }
#endif
}

// The id of a process that has run and ended: it names no server.
long goneProcessId() {
#if defined(_WIN32)
    std::string commandLine = std::string(QE_HOST_TOOL) + " --help";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 0;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(process.dwProcessId);
#else
    pid_t gone = 0;
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    if (posix_spawn(&gone, argv[0], nullptr, nullptr, argv, environ) != 0) {
        return 0;
    }
    ::waitpid(gone, nullptr, 0);
    return static_cast<long>(gone);
#endif
}

TEST(ServeTool, ALockLeftByAGoneServerIsReplaced) {
    const std::string folder = Testing::newTemporaryFolder();
    const std::string path = folder + "/" + kLockFileName;
    const long gone = goneProcessId();
    ASSERT_NE(gone, 0);
    const long self = static_cast<long>(Platform::currentProcessId());
    std::string error;
    ASSERT_TRUE(writeLockFile(path, {gone, 1, "old"}, &error)) << error;
    EXPECT_TRUE(writeLockFile(path, {self, 2, "new"}, &error)) << error;
    EXPECT_EQ(readText(path), lockText({self, 2, "new"}));
    EXPECT_FALSE(writeLockFile(path, {1, 3, "third"}, &error));
    EXPECT_NE(error.find("another qe-host serve (pid " + std::to_string(self) + ")"),
              std::string::npos)
        << error;
    EXPECT_EQ(readText(path), lockText({self, 2, "new"}));
    // A folder where the lock goes is refused in one line, and left alone.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(writeLockFile(path, {self, 4, "fourth"}, &error));
    EXPECT_EQ(error, path + " is a folder, not a lock file; remove it");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Tarvik::Host
