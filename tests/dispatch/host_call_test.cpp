// `qe-host call` against the test plugin: what it prints and the status it exits with.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/tool/call.h"

namespace Tarvik::Host {
namespace {

TEST(HostCallTool, PrintsStatusAndAnswerOrError) {
    const std::string bodyFile = ::testing::TempDir() + "qe_host_call_body.json";
    std::ofstream(bodyFile) << R"({"x": 1, "tags": ["q"]})";

    struct Case {
        const char* label;
        const char* method;
        const char* path;
        std::vector<std::string> headers;
        bool body;
        const char* contentType;
        int exitStatus;
        const char* out;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"query lists",
         "get",
         "/test/v1/lists?summonerIds=[1]&queueIds.0=3",
         {},
         false,
         "",
         0,
         "status 0\n{\n    \"queueIds\": [\n        3\n    ],\n    \"summonerIds\": [\n"
         "        1\n    ]\n}\n",
         ""},
        {"body from a file",
         "POST",
         "/test/v1/points",
         {},
         true,
         "application/json",
         0,
         "status 0\n{\n    \"color\": \"Red\",\n    \"tags\": [\n        \"q\"\n    ],\n"
         "    \"x\": 2,\n    \"y\": 0\n}\n",
         ""},
        {"header",
         "GET",
         "/test/v1/header",
         {"token=a=b"},
         false,
         "",
         0,
         "status 0\n\"a=b\"\n",
         ""},
        {"handler failure",
         "GET",
         "/test/v1/fail?message=boom&status=0",
         {},
         false,
         "",
         1,
         "status 500\nerror: boom\n",
         ""},
        {"no answer", "POST", "/test/v1/nothing?n=1", {}, false, "", 0, "status 0\n", ""},
        {"no such function",
         "GET",
         "/nowhere",
         {},
         false,
         "",
         1,
         "status 404\nerror: Invalid function\n",
         ""},
        {"bad header",
         "GET",
         "/test/v1/header",
         {"token"},
         false,
         "",
         2,
         "",
         "qe-host call: --header 'token' is not NAME=VALUE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CallOptions options;
        options.method = c.method;
        options.path = c.path;
        options.headers = c.headers;
        if (c.body) {
            options.bodyFile = bodyFile;
        }
        options.contentType = c.contentType;
        options.pluginPath = QE_TEST_PLUGIN_PATH;
        options.entryName = "load_qe_dispatch_test";
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runCall(options, out, err), c.exitStatus);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
    std::remove(bodyFile.c_str());
}

// Letter case is ignored for known methods. An unknown word such as PURGE is not an error but maps
// to the custom code.
TEST(HostCallTool, MethodNames) {
    EXPECT_EQ(methodCodeOf("GET"), static_cast<uint32_t>(QE_METHOD_GET));
    EXPECT_EQ(methodCodeOf("delete"), static_cast<uint32_t>(QE_METHOD_DELETE));
    EXPECT_EQ(methodCodeOf("Put"), static_cast<uint32_t>(QE_METHOD_PUT));
    EXPECT_EQ(methodCodeOf("PURGE"), static_cast<uint32_t>(QE_METHOD_CUSTOM));
}

}  // namespace
}  // namespace Tarvik::Host
