// The soak of the built plugin, short: client threads, nested jobs, random reply timings, and
// the checks of every answer and quiescent point (host/tool/soak.h).
#include "host/tool/soak.h"

#include <gtest/gtest.h>

#include <string>

namespace Tarvik::Host {
namespace {

TEST(HostSoak, AShortRunHoldsEveryCheck) {
    SoakOptions options;
    options.pluginPath = QE_PLUGIN_PATH;
    options.seconds = 1.5;
    options.clients = 4;
    options.seed = 23;
    const SoakReport report = runSoak(options, nullptr);
    ASSERT_EQ(report.fatal, "");
    EXPECT_TRUE(report.passed()) << renderSoak(options, report);
    EXPECT_GT(report.requests, 0u);
    EXPECT_GT(report.changes, 0u);
    EXPECT_GT(report.backendCalls, 0u);
    EXPECT_GT(report.nestedJobs, 0u);  // the jobs did meet inside the plugin's yields
    EXPECT_GE(report.quiescentPoints, 3u);
}

TEST(HostSoak, AMissingPluginIsReportedAndNothingRuns) {
    SoakOptions options;
    options.pluginPath = "/nonexistent/plugin.so";
    options.seconds = 0.1;
    const SoakReport report = runSoak(options, nullptr);
    EXPECT_NE(report.fatal, "");
    EXPECT_FALSE(report.passed());
    EXPECT_EQ(report.requests, 0u);
}

}  // namespace
}  // namespace Tarvik::Host
