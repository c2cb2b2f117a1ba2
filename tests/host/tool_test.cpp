// qe-host as a user runs it: a separate process, its output and exit status.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/json.h"

#if !defined(_WIN32)
// Starts the built qe-host as a child process and compares its output and exit code with fixed
// texts. runTool exists once for Windows and once for POSIX with the same signature, so the tests
// below it are shared. Both send the child's output and error streams to temporary files, wait for
// it to end and only then read them into a ProgramRun. Files, unlike pipes, cannot fill up and
// block the child while the parent waits. POSIX leaves it to the program to declare environ, which
// hands the child this process's environment.
extern char** environ;
#endif

namespace Tarvik {
namespace {

// The status keeps its -1 when the program could not be started at all, so tests that expect a
// definite exit code fail then too.
struct ProgramRun {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

#if defined(_WIN32)
// One argument as the C runtime splits a command line: quoted when it holds a
// blank or a quote; backslashes doubled only where a quote follows them.
std::string quoted(const std::string& word) {
    // An empty word needs quotes as well; bare, it would vanish from the command line and shift
    // the arguments after it.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
        return word;
    }
    std::string text = "\"";
    // A run of backslashes is held back until the next character shows whether it must be doubled.
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1, the odd one escaping the quote: one
        // backslash and a quote turn into three and a quote. Before other characters the run is
        // copied unchanged.
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote follows a trailing run, so it is doubled; otherwise its last backslash
    // would escape that quote and the next argument would be drawn in.
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

// A file in the user's temporary folder, inheritable as a child's standard stream,
// gone once closed. (The C runtime's tmpfile puts its files at the drive's root,
// which a user may not be allowed to write.)
HANDLE temporaryFile() {
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameA picks a free name and creates the file to reserve it.
    // That is why the open below uses CREATE_ALWAYS, which accepts an existing file.
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "qe", 0, path) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    // The TRUE marks the handle as inheritable; without it the child could not use it as a
    // standard stream.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The whole file, closed; the program writes its lines in text mode, the
// expectations are in "\n".
std::string readAll(HANDLE file) {
    std::string text;
    // The child wrote through an inherited handle that shares this file position, so it stands at
    // the end of the output.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD count = 0;
    // At the end of a file ReadFile succeeds with a count of 0, so both conditions are needed to
    // stop.
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count != 0) {
        text.append(buffer, count);
    }
    CloseHandle(file);
    // Only the carriage return is erased, leaving at on the newline, where the search resumes. A
    // carriage return on its own stays.
    for (std::string::size_type at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
        text.erase(at, 1);
    }
    return text;
}

ProgramRun runTool(const std::vector<std::string>& arguments) {
    std::string commandLine = quoted(QE_HOST_TOOL);
    for (const std::string& word : arguments) {
        commandLine += " " + quoted(word);
    }
    ProgramRun run;
    HANDLE out = temporaryFile();
    HANDLE err = temporaryFile();
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child gets NUL as input, so a read ends at once instead of waiting for the console.
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE ||
        input == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no temporary files";
        // Any of the three may have failed, so just the handles that were opened are closed.
        for (HANDLE handle : {out, err, input}) {
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
            }
        }
        return run;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // With no application name given, the program is taken from the first word of the command
    // line, which is why that path is quoted too. The TRUE lets the child inherit the three stream
    // handles.
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        DWORD code = 0;
        // The exit code is final only once the wait has succeeded; a running process would report
        // a placeholder code.
        if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process.hProcess, &code)) {
            run.status = static_cast<int>(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(input);
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}
#else
// The spawned child shares the file offset through its duplicated descriptor, so the rewind is
// needed to reach the start of the output. Closing a tmpfile also deletes it.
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

ProgramRun runTool(const std::vector<std::string>& arguments) {
    // Owns the strings that argv points into, so it must stay alive and unchanged until the spawn.
    std::vector<std::string> words = {QE_HOST_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // The argument array is required to end in a null pointer.
    argv.push_back(nullptr);

    ProgramRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        ADD_FAILURE() << "no temporary files";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 of the child become the temporary files; its standard input is inherited
    // from the test.
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    pid_t pid = 0;
    // posix_spawn takes the path as it stands, without a PATH search, and returns an error number
    // instead of setting errno.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is valid only after a successful spawn, and status only after the
    // wait. A child ended by a signal fails WIFEXITED and leaves -1.
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}
#endif

std::string data(const char* name) {
    return std::string(QE_HOST_TEST_DATA) + "/" + name;
}

constexpr const char* kSampleJson = R"({
    "count": 3,
    "delta": -2,
    "name": "x",
    "ratio": 2.5,
    "tags": [
        "a",
        true,
        null
    ]
}
)";

// Shows what the JSON text cannot: 3 is held as unsigned, -2 as signed, and null as an empty
// value.
constexpr const char* kSampleTyped = R"(structure (5 fields)
  "count": unsigned 3
  "delta": signed -2
  "name": string "x"
  "ratio": float 2.5
  "tags": collection (3 elements)
    [0]: string "a"
    [1]: bool true
    [2]: empty
)";

TEST(QeHostDecodeTest, TheThreeFormatsPrintTheSameValue) {
    for (const char* format : {"json", "msgpack", "yaml"}) {
        SCOPED_TRACE(format);
        std::string file = data((std::string("sample.") + format).c_str());
        ProgramRun pretty = runTool({"decode", "--from", format, file});
        EXPECT_EQ(pretty.status, 0) << pretty.err;
        EXPECT_EQ(pretty.out, kSampleJson);
        ProgramRun typed = runTool({"decode", "--from", format, "--typed", file});
        EXPECT_EQ(typed.status, 0) << typed.err;
        EXPECT_EQ(typed.out, kSampleTyped);
        EXPECT_EQ(typed.err, "");
    }
}

TEST(QeHostDecodeTest, AnEmptyDocumentIsNull) {
    for (const char* format : {"json", "msgpack", "yaml"}) {
        SCOPED_TRACE(format);
        ProgramRun pretty = runTool({"decode", "--from", format, data("empty")});
        EXPECT_EQ(pretty.status, 0) << pretty.err;
        EXPECT_EQ(pretty.out, "null\n");
        EXPECT_EQ(runTool({"decode", "--from", format, "--typed", data("empty")}).out, "empty\n");
    }
}

TEST(QeHostDecodeTest, BadInputGivesTheReadersMessageAndFails) {
    const struct {
        const char* format;
        std::string file;
        std::string message;
    } cases[] = {
        {"json", data("bad.json"), "Error: Missing a name for object member. at offset 13.\n"},
        {"yaml", data("bad.yaml"),
         "YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0\n"},
        {"msgpack", data("bad.msgpack"), "Invalid MessagePack data at position 1.\n"},
        {"msgpack", data("trailing.msgpack"),
         "Extra MessagePack data after the value: it ends at byte 1 of 2\n"},
        {"json", data("missing.json"),
         "qe-host decode: " + data("missing.json") +
             ": cannot read the file: No such file or directory\n"},
        {"json", QE_HOST_TEST_DATA,
         "qe-host decode: " QE_HOST_TEST_DATA ": is a directory, not a file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ProgramRun run = runTool({"decode", "--from", c.format, c.file});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
    }
}

// What the subcommands read is capped: past the cap the file is refused unread, with the
// option that raises the cap; a directory is refused the same way everywhere.
TEST(QeHostInputTest, FilesPastTheCapAndDirectoriesAreRefused) {
    const std::string sample = data("sample.json");
    const std::string tooLarge = sample +
                                 ": larger than 10 bytes, the input limit (--max-input "
                                 "BYTES raises it)\n";
    const std::string directory = std::string(QE_HOST_TEST_DATA) + ": is a directory, not a file\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"decode", "--from", "json", "--max-input", "10", sample},
         1,
         "qe-host decode: " + tooLarge},
        {{"run", "--max-input", "10", sample}, 2, "qe-host run: " + tooLarge},
        {{"call", "POST", "/x", "--max-input", "10", "--body", sample},
         2,
         "qe-host call: " + tooLarge},
        {{"run", QE_HOST_TEST_DATA}, 2, "qe-host run: " + directory},
        {{"call", "POST", "/x", "--body", QE_HOST_TEST_DATA}, 2, "qe-host call: " + directory},
#if !defined(_WIN32)
        // An endless source stops at the cap.
        {{"decode", "--from", "yaml", "--max-input", "1000", "/dev/zero"},
         1,
         "qe-host decode: /dev/zero: larger than 1000 bytes, the input limit (--max-input BYTES "
         "raises it)\n"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
        ProgramRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    ProgramRun within = runTool({"decode", "--from", "json", "--max-input", "1000", sample});
    EXPECT_EQ(within.status, 0) << within.err;
}

TEST(QeHostDecodeTest, UsageErrorsAndHelp) {
    ProgramRun unknown = runTool({"decode", "--from", "xml", data("sample.json")});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--from: xml not in {json,msgpack,yaml}"), std::string::npos)
        << unknown.err;
    // Every refusal of the command line is a usage error, exit 2, whatever the parser's reason.
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {},
             {"run"},
             {"call", "GET"},
             {"decode", "--from", "json", "--max-input", "-5", data("sample.json")},
             {"describe", "--nonsense"},
             {"serve", "--port", "x"}}) {
        ProgramRun run = runTool(usage);
        EXPECT_EQ(run.status, 2) << (usage.empty() ? "" : usage[0]) << "\n" << run.err;
        EXPECT_NE(run.err, "");
    }
    for (const char* command : {"describe", "decode", "call", "run", "serve"}) {
        SCOPED_TRACE(command);
        ProgramRun help = runTool({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("qe-host ") + command), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Exit status:\n  0 "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("  2    a usage error"), std::string::npos) << help.out;
    }
    // A core version the plugin refuses ends in its fatal stop, as the help says.
    ProgramRun refused = runTool({"describe", "--core-version", "17.0.0"});
#if defined(_WIN32)
    EXPECT_EQ(refused.status, 3);
#else
    EXPECT_EQ(refused.status, -1);  // SIGABRT
#endif
    EXPECT_NE(refused.err.find("is not compatible with core's plugin API 17.0.0"),
              std::string::npos)
        << refused.err;
}

// qe-host call stages a world first when told to: without one the plugin has no queue list.
TEST(QeHostCallTest, AScenarioStagesTheWorldBeforeTheCall) {
    const std::string duo =
        "/qor-queue-eligibility/v3/eligibility?summonerIds=[1001,1003]"
        "&queueIds=[420]";
    ProgramRun bare = runTool({"call", "GET", duo});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out, "status 500\nerror: UNAVAILABLE\n");
    ProgramRun staged = runTool(
        {"call", "GET", duo, "--scenario", std::string(QE_EXAMPLES_DIR) + "/default-world.yaml"});
    EXPECT_EQ(staged.status, 0) << staged.err;
    EXPECT_EQ(staged.out.rfind("status 0\n", 0), 0u) << staged.out;
    EXPECT_NE(staged.out.find("\"restrictionCode\": \"PlayerRankedSuspensionRestriction\""),
              std::string::npos)
        << staged.out;
    ProgramRun refused = runTool({"call", "GET", duo, "--scenario", data("bad.yaml")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "qe-host call: " + data("bad.yaml") +
                               ":2:1: did not find expected ',' or ']' (while parsing a flow "
                               "sequence)\n");
}

TEST(QeHostDescribeTest, TextNamesThePluginItsVersionAndItsEvents) {
    // Without --plugin: the library built beside qe-host.
    ProgramRun run = runTool({"describe"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Leading blanks and the closing newline pin a whole line; the enum entry stops before its
    // size, leaving that number open.
    for (const char* line :
         {"Plugin qor-queue-eligibility\n", "  plugin API: 18.0.0 (entered as core 18.0.0)\n",
          "  started:    yes\n", "  enum PluginResourceEventType [hclient] size ",
          "    Delete = 2\n",
          "  OnJsonApiEvent: PluginResourceEvent [hclient] - Fired when a "
          "resource is changed.\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
    }
    EXPECT_EQ(run.out.find("Problems"), std::string::npos) << run.out;
}

TEST(QeHostDescribeTest, JsonCarriesTheSameDescription) {
    // The core version differs from the API version here, so a mix-up of the two fields would
    // show.
    ProgramRun run =
        runTool({"describe", "--json", "--plugin", QE_PLUGIN_PATH, "--core-version", "18.2.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    BindingResult parsed = readJson(run.out);
    ASSERT_TRUE(parsed.ok()) << parsed.errorMessage();
    const BindingProperty& root = parsed.value();
    EXPECT_EQ(root.findField("shortName").asString(), "qor-queue-eligibility");
    EXPECT_EQ(root.findField("apiVersion").asString(), "18.0.0");
    EXPECT_EQ(root.findField("coreVersion").asString(), "18.2.1");
    EXPECT_EQ(root.findField("problems").size(), 0u);
    // Without this flag the test would pass if the event were absent, since the type check would
    // not run.
    bool found = false;
    for (const BindingProperty& event : root.findField("events").elements()) {
        if (event.findField("name").asString() == "OnServiceProxyUuidEvent") {
            found = true;
            EXPECT_EQ(event.findField("type").asString(), "PluginServiceProxyResponse");
        }
    }
    EXPECT_TRUE(found) << run.out;
}

TEST(QeHostDescribeTest, BadArgumentsFailWithAMessage) {
    ProgramRun missing = runTool({"describe", "--plugin", "/nonexistent/plugin.so"});
    EXPECT_EQ(missing.status, 1);
    // rfind from position 0 tests for a prefix; the rest of the message may vary.
    EXPECT_EQ(missing.err.rfind("qe-host describe: /nonexistent/plugin.so: cannot open", 0), 0u)
        << missing.err;
    ProgramRun version = runTool({"describe", "--core-version", "18.x"});
    // A malformed argument exits with 2, a plugin that cannot be opened with 1.
    EXPECT_EQ(version.status, 2);
    EXPECT_EQ(version.err, "--core-version: '18.x' is not X.Y.Z\n");
}

}  // namespace
}  // namespace Tarvik
