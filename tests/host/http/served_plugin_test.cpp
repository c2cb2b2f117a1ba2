// The real plugin served with the host's rooms, as `qe-host serve` holds them: a
// scenario's staged world, a document change and a gatekeeper change over HTTP, each
// followed by a different eligibility answer, and the API document that lists both.
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "host/http/host_rooms.h"
#include "host/http/server.h"
#include "tests/host/http/http_test_support.h"

namespace Tarvik::Host {
namespace {

// 1002 is below ranked's level; the gatekeeper switch is off, so the local rules answer.
constexpr const char* kWorld = R"(
plugins:
  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}
  practiceGameEnabled: true
  gatekeeperEnabled: false
  queues:
    - {id: 420, type: RANKED_SOLO_5x5, isRanked: true, minLevel: 30, maximumParticipantListSize: 2}
  summoners:
    - {summonerId: 1001, summonerLevel: 30}
    - {summonerId: 1002, summonerLevel: 12}
  inventories:
    - summonerId: 1001
      champions: [{owned: true, count: 25}]
gatekeeper:
  bans: [{summonerId: 1002, remainingMillis: 60000}]
steps:
  - wait: 1
)";
constexpr const char* kDuo =
    "/qor-queue-eligibility/v3/eligibility?summonerIds=[1001,1002]"
    "&queueIds=[420]";
constexpr const char* kSwitch =
    "/qor-platform-config/v1/namespaces/MoxLobby/QueueEligibilityGateKeeperEnabled";

// The codes of the first entry's restrictions, and who they name: "Code:1002 ...".
std::string restrictionsOf(const httplib::Result& answer) {
    if (!answer) {
        return "no answer";
    }
    rapidjson::Document doc;
    doc.Parse(answer->body.c_str());
    if (answer->status != 200 || !doc.IsArray() || doc.Empty()) {
        return std::to_string(answer->status) + " " + answer->body;
    }
    std::string codes;
    for (const auto& restriction : doc[0]["restrictions"].GetArray()) {
        codes +=
            (codes.empty() ? "" : " ") + std::string(restriction["restrictionCode"].GetString());
        for (const auto& id : restriction["summonerIds"].GetArray()) {
            codes += ":" + std::to_string(id.GetUint64());
        }
    }
    return codes;
}

TEST(ServedPlugin, DocumentAndGatekeeperChangesChangeTheAnswer) {
    Scenario::ScenarioRead read = Scenario::readScenario("world.yaml", kWorld);
    ASSERT_TRUE(read.ok()) << read.error;
    HostRooms rooms(std::make_shared<Scenario::ScenarioRecord>(std::move(read.scenario)));
    HttpServer server;
    HttpServerOptions options;
    options.host.pluginPath = QE_PLUGIN_PATH;
    rooms.install(server, options);
    std::string error;
    ASSERT_TRUE(server.start(options, &error)) << error;
    httplib::Client client("127.0.0.1", server.port());
    client.set_bearer_token_auth(server.token().c_str());
    auto put = [&](const std::string& path, const std::string& body, const char* type) {
        return client.Put(path, body, type);
    };

    // The five eligibility functions and the simulator's endpoints, in a valid document.
    rapidjson::Document api;
    api.Parse(server.openApi().c_str());
    for (const char* path :
         {"/qor-queue-eligibility/v1/eligibility", "/qor-queue-eligibility/v2/eligibility",
          "/qor-queue-eligibility/v3/eligibility", "/qor-queue-eligibility/v3/custom",
          "/qor-queue-eligibility/v1/initial-configuration-complete", kGatekeeperApiPath,
          "/_qe-host/v1/gatekeeper/queries"}) {
        EXPECT_TRUE(api["paths"].HasMember(path)) << path;
    }
    Testing::expectValidOpenApi(server.openApi(), "the served plugin's /openapi.json");

    // Local rules: a document change is read on the next call.
    EXPECT_EQ(restrictionsOf(client.Get(kDuo)), "PlayerLevelRestriction:1002");
    auto levelled = put("/qor-summoner/v1/summoners/1002",
                        R"({"summonerId": 1002, "summonerLevel": 30})", "application/json");
    ASSERT_TRUE(levelled);
    EXPECT_EQ(levelled->status, 200);
    EXPECT_EQ(restrictionsOf(client.Get(kDuo)), "");

    // The gatekeeper path, through the service proxy: the scenario's ban first.
    ASSERT_TRUE(put(kSwitch, "true", "application/json"));
    EXPECT_EQ(restrictionsOf(client.Get(kDuo)), "PlayerBannedRestriction:1002");

    // What the simulator knows reads back in the scenario's fields and goes in again as it is.
    auto known = client.Get(kGatekeeperApiPath);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->status, 200);
    EXPECT_NE(known->body.find(R"("bans":[{"remainingMillis":60000,"summonerId":1002}])"),
              std::string::npos)
        << known->body;
    auto again = put(kGatekeeperApiPath, known->body, "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, known->body);

    // Each change is answered with the new knowledge and changes the next answer. Scripted
    // calls count from the next one; PATCH replaces only the sections it names.
    struct Change {
        const char* method;
        const char* body;
        const char* type;
        int status;
        std::string answer;  // of the duo's next call
    };
    const Change changes[] = {
        {"PUT", R"({"rankedRestrictions": [{"summonerId": 1001}]})", "application/json", 200,
         "PlayerRankedSuspensionRestriction:1001"},
        {"PATCH", "calls:\n  - {call: 1, error: down}\n", "application/x-yaml", 200,
         "500 {\"message\":\"Failed to get gatekeeper restrictions : down\"}"},
        {"PATCH", R"({"bans": [{"summonerId": 1002}]})", "application/json", 200,
         "PlayerRankedSuspensionRestriction:1001 PlayerBannedRestriction:1002"},
        // A script waiting for a later call survives a PATCH of other sections.
        {"PATCH", R"({"calls": [{"call": 2, "error": "later"}]})", "application/json", 200,
         "PlayerRankedSuspensionRestriction:1001 PlayerBannedRestriction:1002"},
        {"PATCH", R"({"honourExclusions": false})", "application/json", 200,
         "500 {\"message\":\"Failed to get gatekeeper restrictions : later\"}"},
        {"DELETE", "", "", 204, ""},
        {"PUT", R"({"bans": [{"summonerId": "x"}]})", "application/json", 400, ""},
        {"PUT", R"({"calls": [{"call": 0}]})", "application/json", 400, ""},
        {"PUT", "[]", "application/json", 400, ""},
        {"PUT", "{}", "text/plain", 415, ""},
    };
    for (const Change& change : changes) {
        httplib::Request request;
        request.method = change.method;
        request.path = kGatekeeperApiPath;
        if (*change.type != '\0') {
            request.set_header("Content-Type", change.type);
            request.body = change.body;
        }
        auto answer = client.send(request);
        ASSERT_TRUE(answer) << change.body;
        EXPECT_EQ(answer->status, change.status) << change.body << "\n" << answer->body;
        EXPECT_EQ(restrictionsOf(client.Get(kDuo)), change.answer) << change.body;
    }
    auto refused =
        put(kGatekeeperApiPath, R"({"bans": [{"summonerId": "x"}]})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body,
              R"({"message":"body: bans[0].summonerId: Value x for 'summonerId' of type uint64 )"
              R"(is in an incorrect format"})");

    // Every gatekeeper call the plugin made, and forgetting them.
    auto queries = client.Get(std::string(kGatekeeperApiPath) + "/queries");
    ASSERT_TRUE(queries);
    rapidjson::Document asked;
    asked.Parse(queries->body.c_str());
    ASSERT_TRUE(asked.IsArray()) << queries->body;
    EXPECT_EQ(asked.Size(), 11u);  // every duo call since the switch went on
    EXPECT_EQ(asked[0]["summonerIds"][1].GetUint64(), 1002u);
    auto forgotten = client.Delete(std::string(kGatekeeperApiPath) + "/queries");
    ASSERT_TRUE(forgotten);
    EXPECT_EQ(forgotten->status, 204);
    EXPECT_EQ(client.Get(std::string(kGatekeeperApiPath) + "/queries")->body, "[]");
    server.stop();
}

}  // namespace
}  // namespace Tarvik::Host
