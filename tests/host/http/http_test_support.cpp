/*
 * Runs external programs for tests and returns their exit status and output, and builds on that to
 * validate OpenAPI documents and to render a page in a browser. Each public function has one body
 * for Windows and one for POSIX, chosen by the preprocessor. A child writes into temporary files,
 * not pipes, so the parent can wait for it to end and read afterwards without a full pipe blocking
 * the child. Problems are recorded as gtest failures and the function still returns, so a caller
 * goes on with an empty or default result.
 */
#include "tests/host/http/http_test_support.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#if !defined(_WIN32)
// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the child
// gets the parent's environment.
extern char** environ;
#endif

namespace Tarvik::Host::Testing {
namespace {

#if defined(_WIN32)
// One argument as the C runtime splits a command line: quoted when it holds a
// blank or a quote; backslashes doubled only where a quote follows them.
std::string quoted(const std::string& word) {
    // An empty word also has to be quoted: it becomes a pair of quotes, where a bare one would
    // vanish from the command line.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
        return word;
    }
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. One backslash before a
        // quote becomes 1 * 2 + 1 = 3, the last of which escapes the quote; before another
        // character it stays one.
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled to keep that quote
    // from being escaped.
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

// A file in the user's temporary folder, inheritable as a child's standard stream,
// gone once closed (the C runtime's tmpfile writes at the drive's root).
HANDLE temporaryFile() {
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameA picks a unique name and creates the file, which is
    // why the later open uses CREATE_ALWAYS and not a mode that demands a new file.
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "qe", 0, path) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The whole file, closed, with the program's text-mode "\r\n" read as "\n".
std::string readAll(HANDLE file) {
    std::string text;
    // The child's inherited handle shares its file position with this one, so the position stands
    // at the end of the output until it is moved back.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count != 0) {
        text.append(buffer, count);
    }
    CloseHandle(file);
    // Each step erases the carriage return and continues at the newline that took its place. A
    // carriage return without a newline after it is kept.
    for (std::string::size_type at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
        text.erase(at, 1);
    }
    return text;
}
#else

// Takes ownership of the file: closing it also deletes it, since it comes from tmpfile. The rewind
// is needed because the child wrote through a duplicate descriptor that shares the file offset.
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
#endif

}  // namespace

#if defined(_WIN32)
// The status is assigned only when the child ends in time and its exit code can be read; otherwise
// it keeps the initial value from ProgramRun. The first argument names the program, so the list
// must not be empty.
ProgramRun runProgram(const std::vector<std::string>& arguments, int timeoutSeconds,
                      const std::string& workingDirectory) {
    ProgramRun run;
    std::string commandLine;
    for (const std::string& word : arguments) {
        commandLine += (commandLine.empty() ? "" : " ") + quoted(word);
    }
    HANDLE out = temporaryFile();
    HANDLE err = temporaryFile();
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Reading standard input from NUL gives the child an immediate end of file instead of a wait
    // for typing.
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE ||
        input == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no temporary files";
        for (HANDLE handle : {out, err, input}) {
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
            }
        }
        return run;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles set below would be ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // With no separate application name, Windows takes the program from the first word of the
    // command line. The TRUE lets the child inherit the handles that were opened as inheritable.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start " << arguments[0] << " (error " << GetLastError() << ")";
    } else {
        DWORD code = 0;
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) !=
            WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            // Termination is only requested by the call above, so this wait makes sure the child
            // has ended before its output is read.
            WaitForSingleObject(process.hProcess, INFINITE);
            ADD_FAILURE() << arguments[0] << " did not finish within " << timeoutSeconds << " s";
        } else if (GetExitCodeProcess(process.hProcess, &code)) {
            run.status = static_cast<int>(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(input);
    // These calls also run when the child could not be started, because readAll is what closes the
    // two files.
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

// Names are tried in order and the first one found wins. The .exe ending is added only to a name
// without an extension; an empty string means that none was found.
std::string findOnPath(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        char found[MAX_PATH + 1];
        if (SearchPathA(nullptr, name.c_str(), ".exe", sizeof found, found, nullptr) != 0) {
            return found;
        }
    }
    return "";
}

std::string newTemporaryFolder() {
    static std::atomic<unsigned> made{0};
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string folder = ::testing::TempDir() + "qe-http-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
        // create_directory returns false for a folder that already exists, so a leftover name just
        // leads to the next number. The process id separates concurrent processes, and the atomic
        // counter separates calls within one.
        if (std::filesystem::create_directory(folder, error)) {
            return folder;
        }
    }
    ADD_FAILURE() << "no temporary folder";
    return ::testing::TempDir();
}

// The validators and Chromium are Linux programs: a Windows program under wine can
// start one, but gets no process to wait for and no exit status, so it cannot tell
// their verdict. The wine-hosted server is checked by them from the Linux side
// instead (qe_host_http_wine_serve).
void expectValidOpenApi(const std::string& json, const std::string& label) {
    // Emptiness is still checked before the skip, so a missing document fails here too.
    EXPECT_FALSE(json.empty()) << label;
    GTEST_SKIP() << label << " is not validated here: the OpenAPI validators are Linux "
                 << "programs, whose exit status a Windows program under wine cannot read";
}

std::string renderedPage(const std::string&) {
    // GTEST_SKIP returns without a value, which a function returning a string cannot do, so it
    // sits in a lambda. It leaves only that lambda, and the empty string is returned after it.
    [] {
        GTEST_SKIP() << "no page rendered here: Chromium is a Linux program, whose output and "
                     << "exit status a Windows program under wine cannot read";
    }();
    return "";
}
#else
ProgramRun runProgram(const std::vector<std::string>& arguments, int timeoutSeconds,
                      const std::string& workingDirectory) {
    ProgramRun run;
    // The words are copied because argv needs writable pointers. The copy must not change once
    // those pointers are taken, as they point into its strings.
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
    // The child applies these actions in the order they were added: empty input first, then its
    // output and error streams onto the temporary files.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    pid_t pid = 0;
    // A program name without a slash is looked up on PATH. Errors come back as the return value,
    // so zero means success.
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
        // WNOHANG makes the call return 0 while the child is still running, which lets the loop
        // check the deadline.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // An exit code is passed on as it is, while a child ended by a signal gives -1.
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // A child past the deadline is killed and then waited for, so that it leaves no zombie and
        // writes nothing more. The steady clock keeps changes of the system time out of this
        // limit.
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
        // For a PATH of /a:/b, start takes the values 0 and 3, then 6, which is past the size of 5
        // and ends the loop. Empty entries are skipped by the end > start test.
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
    // mkdtemp replaces the six X characters in place, so the pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return ::testing::TempDir();
    }
    return pattern;
}

void expectValidOpenApi(const std::string& json, const std::string& label) {
    const std::string folder = newTemporaryFolder();
    const std::string file = folder + "/openapi.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a validator opens it.
    std::ofstream(file) << json;
    int validators = 0;
    const std::string python = findOnPath({"python3"});
    // Importing the module is a cheap probe: a nonzero status means this validator is unavailable,
    // which is noted but is not a failure by itself.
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
        // A zero exit status is not enough for this validator; its output must also declare the
        // document valid.
        EXPECT_NE(run.out.find("\"valid\": true"), std::string::npos)
            << label << ": validate-api:\n"
            << run.out << run.err;
    }
    std::filesystem::remove_all(folder);
    // Either validator may be absent, but at least one must have run, or the document would pass
    // unchecked.
    EXPECT_GT(validators, 0) << "no OpenAPI validator: Python's openapi-spec-validator is "
                                "missing and the build's npm step did not install validate-api";
}

std::string renderedPage(const std::string& url) {
    // The environment variable takes precedence over the PATH search. If it is set but empty, that
    // counts as having no browser.
    std::string chromium = std::getenv("QE_CHROMIUM") != nullptr ? std::getenv("QE_CHROMIUM")
                                                                 : findOnPath({"chromium"});
    if (chromium.empty()) {
        ADD_FAILURE() << "no chromium on PATH: ./test.sh installs Debian's chromium";
        return "";
    }
    const std::string profile = newTemporaryFolder();
    // The fresh profile folder keeps state from other runs out. The virtual time budget of 5000
    // milliseconds gives the page's scripts and timers time to act before the page is dumped.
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
    // This option prints the page's DOM after scripts have run to standard output, which is how
    // the page ends up in run.out.
    arguments.push_back("--dump-dom");
    arguments.push_back(url);
    ProgramRun run = runProgram(arguments, 90);
    std::error_code ignored;
    // Passing an error code keeps a failed cleanup from throwing, so leftover profile files do not
    // fail the test.
    std::filesystem::remove_all(profile, ignored);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

#endif

}  // namespace Tarvik::Host::Testing
