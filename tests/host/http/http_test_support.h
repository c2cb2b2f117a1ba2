// http_test_support.h — what the qe-host serve tests share: programs run with a
// deadline, the OpenAPI validators and a headless Chromium.
#pragma once

#include <string>
#include <vector>

namespace Tarvik::Host::Testing {

struct ProgramRun {
    int status = -1;  // exit code; -1 when it did not exit by itself in time
    std::string out;
    std::string err;
};

// Runs arguments[0] (a path, or a name looked up on PATH) and waits at most
// timeoutSeconds; a program still running then is killed.
ProgramRun runProgram(const std::vector<std::string>& arguments, int timeoutSeconds,
                      const std::string& workingDirectory = "");

// The first name found on PATH, as a path; "" when none is.
std::string findOnPath(const std::vector<std::string>& names);

// A new empty folder under the test's temporary folder.
std::string newTemporaryFolder();

// Validates an OpenAPI document with every validator at hand: Python's
// openapi-spec-validator and the npm validator the build installed. Each
// failure, or having neither, becomes a test failure naming the tool.
void expectValidOpenApi(const std::string& json, const std::string& label);

// The DOM of url after its scripts ran, from a headless Chromium with a fresh
// profile; a missing Chromium fails the test (./test.sh installs it). On Windows
// neither tool can be used: both skip the test, saying why, and "" is returned.
std::string renderedPage(const std::string& url);

}  // namespace Tarvik::Host::Testing
