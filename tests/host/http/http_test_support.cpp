#include "tests/host/http/http_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace Tarvik::Host::Testing {
namespace {

std::string readAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) != 0) {
        text.append(buffer, count);
    }
    std::fclose(file);
    return text;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, int timeoutSeconds,
                      const std::string& workingDirectory) {
    ProgramRun run;
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        ADD_FAILURE() << "no temporary files";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << arguments[0];
        std::fclose(out);
        std::fclose(err);
        return run;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << arguments[0] << " did not finish within " << timeoutSeconds << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

std::string findOnPath(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (const std::string& name : names) {
        std::size_t start = 0;
        while (start <= folders.size()) {
            std::size_t end = folders.find(':', start);
            if (end == std::string::npos) {
                end = folders.size();
            }
            std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            start = end + 1;
        }
    }
    return "";
}

std::string newTemporaryFolder() {
    std::string pattern = ::testing::TempDir() + "qe-http-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return ::testing::TempDir();
    }
    return pattern;
}

void expectValidOpenApi(const std::string& json, const std::string& label) {
    const std::string folder = newTemporaryFolder();
    const std::string file = folder + "/openapi.json";
    std::ofstream(file) << json;
    int validators = 0;
    const std::string python = findOnPath({"python3"});
    if (!python.empty() &&
        runProgram({python, "-c", "import openapi_spec_validator"}, 60).status == 0) {
        ++validators;
        ProgramRun run = runProgram({python, "-m", "openapi_spec_validator", file}, 120);
        EXPECT_EQ(run.status, 0) << label << ": openapi-spec-validator:\n" << run.out << run.err;
    } else {
        std::printf(
            "note: python3 has no openapi_spec_validator; %s is checked by the npm "
            "validator alone\n",
            label.c_str());
    }
    if (::access(QE_NPM_VALIDATOR, X_OK) == 0) {
        ++validators;
        ProgramRun run = runProgram({QE_NPM_VALIDATOR, file}, 120);
        EXPECT_EQ(run.status, 0) << label << ": validate-api:\n" << run.out << run.err;
        EXPECT_NE(run.out.find("\"valid\": true"), std::string::npos)
            << label << ": validate-api:\n"
            << run.out << run.err;
    }
    std::filesystem::remove_all(folder);
    EXPECT_GT(validators, 0) << "no OpenAPI validator: Python's openapi-spec-validator is "
                                "missing and the build's npm step did not install validate-api";
}

std::string renderedPage(const std::string& url) {
    std::string chromium = std::getenv("QE_CHROMIUM") != nullptr ? std::getenv("QE_CHROMIUM")
                                                                 : findOnPath({"chromium"});
    if (chromium.empty()) {
        ADD_FAILURE() << "no chromium on PATH: ./test.sh installs Debian's chromium";
        return "";
    }
    const std::string profile = newTemporaryFolder();
    std::vector<std::string> arguments = {
        chromium,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile,
        "--virtual-time-budget=5000",
    };
    if (::geteuid() == 0) {
        arguments.push_back("--no-sandbox");  // Chromium refuses to start as root otherwise
    }
    arguments.push_back("--dump-dom");
    arguments.push_back(url);
    ProgramRun run = runProgram(arguments, 90);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

}  // namespace Tarvik::Host::Testing
