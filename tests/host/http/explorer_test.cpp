// The explorer room's routes on a served plugin: explanations, the event stream, the page's
// ticket, and the recorder's round trip (record over HTTP, replay with the scenario runner).
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/http/explorer_room.h"
#include "host/http/host_rooms.h"
#include "host/http/page_access.h"
#include "host/http/server.h"
#include "host/scenario/runner.h"

namespace Tarvik::Host {
namespace {

constexpr const char* kWorld = R"(
plugins:
  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}
  practiceGameEnabled: true
  gatekeeperEnabled: true
  queues:
    - {id: 400, type: NORMAL, minLevel: 10}
    - {id: 420, type: RANKED_SOLO_5x5, isRanked: true, minLevel: 30, maximumParticipantListSize: 2}
  summoners:
    - {summonerId: 1001, summonerLevel: 40}
    - {summonerId: 1002, summonerLevel: 25}
  inventories:
    - summonerId: 1001
      champions: [{owned: true, count: 30}]
gatekeeper:
  bans: [{summonerId: 1001, remainingMillis: 259200000}]
steps:
  - wait: 1
)";
constexpr const char* kDuo = "/_qe-host/v1/explain?summonerIds=[1001,1002]&queueIds=[400,420]";
constexpr const char* kSelf = "/_qe-host/v1/explain?summonerIds=[1001]&queueIds=[420]";
constexpr const char* kSwitch =
    "/qor-platform-config/v1/namespaces/MoxLobby/QueueEligibilityGateKeeperEnabled";

class Explorer : public ::testing::Test {
protected:
    void SetUp() override {
        Scenario::ScenarioRead read = Scenario::readScenario("world.yaml", kWorld);
        ASSERT_TRUE(read.ok()) << read.error;
        rooms_ = std::make_unique<HostRooms>(
            std::make_shared<Scenario::ScenarioRecord>(std::move(read.scenario)));
        explorer_ = std::make_unique<ExplorerRoom>(*rooms_, ExplorerOptions{});
        HttpServerOptions options;
        options.host.pluginPath = QE_PLUGIN_PATH;
        options.pageDirectory = QE_EXPLORER_DIR;
        rooms_->install(server_, options);
        explorer_->install(server_, options);
        std::string error;
        ASSERT_TRUE(server_.start(options, &error)) << error;
        explorer_->begin(server_);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
        client_->set_bearer_token_auth(server_.token().c_str());
    }
    void TearDown() override { server_.stop(); }

    rapidjson::Document getJson(const std::string& path, int status = 200) {
        rapidjson::Document doc;
        auto answer = client_->Get(path);
        if (!answer) {
            ADD_FAILURE() << "no answer for " << path;
            return doc;
        }
        EXPECT_EQ(answer->status, status) << path << ": " << answer->body;
        doc.Parse(answer->body.c_str());
        return doc;
    }
    int send(const std::string& method, const std::string& path, const std::string& body) {
        httplib::Result answer =
            method == "PUT"      ? client_->Put(path, body, "application/json")
            : method == "PATCH"  ? client_->Patch(path, body, "application/json")
            : method == "DELETE" ? client_->Delete(path)
                                 : client_->Post(path, body, "application/json");
        return answer ? answer->status : -1;
    }

    HttpServer server_;
    std::unique_ptr<HostRooms> rooms_;
    std::unique_ptr<ExplorerRoom> explorer_;
    std::unique_ptr<httplib::Client> client_;
};

std::string codes(const rapidjson::Value& entry) {
    std::string out;
    for (const auto& restriction : entry["restrictions"].GetArray()) {
        out += (out.empty() ? "" : " ") + std::string(restriction["restrictionCode"].GetString());
    }
    return out;
}

TEST_F(Explorer, ExplainGivesTheAnswerItsLinesAndTheBackendCalls) {
    rapidjson::Document duo = getJson(kDuo);
    ASSERT_TRUE(duo.IsObject() && duo.HasMember("answer") && duo["answer"].IsArray());
    EXPECT_FALSE(duo["failed"].GetBool());
    ASSERT_EQ(duo["answer"].Size(), 2u);
    EXPECT_EQ(codes(duo["answer"][1]), "PlayerBannedRestriction PlayerMinLevelRestriction");
    ASSERT_EQ(duo["explanations"].Size(), 2u);
    const auto& lines = duo["explanations"][1]["restrictions"];
    ASSERT_EQ(lines.Size(), 2u);
    EXPECT_NE(std::string(lines[1].GetString()).find("summoner 1002 is level 25"),
              std::string::npos)
        << lines[1].GetString();
    EXPECT_EQ(duo["backendCalls"].Size(), 1u);
    EXPECT_FALSE(duo["fromCache"].GetBool());
    EXPECT_STREQ(duo["evaluationKind"].GetString(), "gatekeeper path");
    EXPECT_GT(duo["steadyNowMillis"].GetInt64(), 0);

    // The self query builds the cache once; the next one answers from it.
    getJson(kSelf);
    rapidjson::Document cached = getJson(kSelf);
    EXPECT_TRUE(cached["fromCache"].GetBool());
    EXPECT_EQ(cached["backendCalls"].Size(), 0u);

    // A failed call: its message and the host's reading of it.
    ASSERT_EQ(send("PATCH", kGatekeeperApiPath, R"({"calls": [{"call": 1, "error": "boom"}]})"),
              200);
    rapidjson::Document failed = getJson(kDuo);
    EXPECT_TRUE(failed["failed"].GetBool());
    EXPECT_EQ(failed["status"].GetUint(), 500u);
    EXPECT_STREQ(failed["error"].GetString(), "Failed to get gatekeeper restrictions : boom");
}

TEST_F(Explorer, ExplainRefusesWhatItCannotCall) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"POST", "/_qe-host/v1/explain", 405},
        {"GET", "/_qe-host/v1/explain?path=/qor-nothing/v1/here", 404},
        {"GET", "/_qe-host/v1/explain?path=/qor-queue-eligibility/v1/eligibility", 404},
        {"GET", "/_qe-host/v1/explain?path=relative", 400},
        {"GET", "/_qe-host/v1/explain/more", 404},
        {"PUT", "/_qe-host/v1/events", 405},
        {"PUT", "/_qe-host/v1/recording", 405},
        {"GET", "/_qe-host/v1/recording/save", 405},
        {"POST", "/_qe-host/v1/recording/save", 409},  // no --record file
    };
    for (const Case& c : cases) {
        auto answer = std::string(c.method) == "GET" ? client_->Get(c.path)
                      : std::string(c.method) == "PUT"
                          ? client_->Put(c.path, "{}", "application/json")
                          : client_->Post(c.path, "", "application/json");
        ASSERT_TRUE(answer) << c.method << " " << c.path;
        EXPECT_EQ(answer->status, c.status) << c.method << " " << c.path << ": " << answer->body;
    }
    // The custom route is a GET function too.
    rapidjson::Document custom = getJson(
        "/_qe-host/v1/explain?path=/qor-queue-eligibility/v3/"
        "custom&teamSize=2&pickMode=BLIND_PICK");
    ASSERT_TRUE(custom.IsObject() && custom.HasMember("answer") && custom["answer"].IsArray());
    EXPECT_STREQ(custom["evaluationKind"].GetString(), "custom-game rule");
    EXPECT_TRUE(custom["answer"][0]["eligible"].GetBool());
}

// Reads an event stream on its own thread, keeping what arrived.
class StreamReader {
public:
    StreamReader(uint16_t port, const std::string& token) : client_("127.0.0.1", port) {
        client_.set_bearer_token_auth(token.c_str());
        client_.set_read_timeout(60, 0);
        thread_ = std::thread([this] {
            client_.Get(kEventsApiPath, [this](const char* data, std::size_t length) {
                std::lock_guard lock(mutex_);
                text_.append(data, length);
                arrived_.notify_all();
                return !stop_.load();
            });
        });
    }
    ~StreamReader() {
        stop_ = true;
        client_.stop();
        thread_.join();
    }
    // True once text appears (generous deadline: the stream, not the clock, is tested).
    bool waitFor(const std::string& part) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return text_.find(part) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    httplib::Client client_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Explorer, TheEventStreamReportsEveryChangeAndNothingElse) {
    StreamReader stream(server_.port(), server_.token());
    ASSERT_TRUE(stream.waitFor("retry: ")) << stream.text();
    getJson(kDuo);  // a call changes nothing
    ASSERT_EQ(send("PUT", "/qor-summoner/v1/summoners/1002",
                   R"({"summonerId": 1002, "summonerLevel": 30})"),
              200);
    ASSERT_EQ(send("PATCH", kGatekeeperApiPath, R"({"bans": []})"), 200);
    ASSERT_EQ(send("DELETE", "/qor-summoner/v1/summoners/1002", ""), 204);
    ASSERT_TRUE(stream.waitFor("\"change\":\"Delete\"")) << stream.text();
    const std::string text = stream.text();
    const std::size_t update = text.find(
        "event: change\ndata: "
        "{\"path\":\"/qor-summoner/v1/summoners/1002\",\"change\":\"Update\"}");
    const std::size_t gatekeeper = text.find("event: gatekeeper\n");
    ASSERT_NE(update, std::string::npos) << text;
    ASSERT_NE(gatekeeper, std::string::npos) << text;
    EXPECT_LT(update, gatekeeper);
    EXPECT_EQ(text.find("event: ", text.find("event: ", gatekeeper + 1) + 1), std::string::npos)
        << "more events than changes:\n"
        << text;
    // The stopping server ends the stream. Under wine the reader's stop does not interrupt a
    // pending read, which would then wait for the next idle comment.
    server_.stop();
}

TEST_F(Explorer, ThePageTicketWorksOnceAndItsCookieOnlyFromThePage) {
    httplib::Client browser("127.0.0.1", server_.port());
    const std::string ticket = server_.pageUrl().substr(server_.url().size());
    auto first = browser.Get(ticket);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    const std::string cookie = first->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find(server_.token()), std::string::npos);
    auto again = browser.Get(ticket);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);

    const std::string session = cookie.substr(0, cookie.find(';'));
    const std::string own = "http://127.0.0.1:" + std::to_string(server_.port());
    struct Case {
        const char* label;
        httplib::Headers headers;
        bool write;
        int status;
    };
    const Case cases[] = {
        {"the page", {{"Cookie", session}}, false, 200},
        {"a change from the page", {{"Cookie", session}, {"Origin", own}}, true, 201},
        {"a change without an origin", {{"Cookie", session}}, true, 403},
        {"a change from another origin",
         {{"Cookie", session}, {"Origin", "http://127.0.0.1:1"}},
         true,
         403},
        {"another site", {{"Cookie", session}, {"Sec-Fetch-Site", "cross-site"}}, false, 403},
        {"a wrong cookie", {{"Cookie", std::string(kPageCookie) + "=0"}}, false, 401},
    };
    for (const Case& c : cases) {
        auto answer =
            c.write ? browser.Put("/qor-summoner/v1/summoners/7", c.headers,
                                  R"({"summonerId": 7, "summonerLevel": 1})", "application/json")
                    : browser.Get("/", c.headers);
        ASSERT_TRUE(answer) << c.label;
        EXPECT_EQ(answer->status, c.status) << c.label << ": " << answer->body;
    }
}

// One session of the round trip: requests made in order, then the recorded scenario replayed.
struct Session {
    const char* label;
    std::vector<std::vector<std::string>> requests;  // method, path, body
};

class RoundTrip : public Explorer, public ::testing::WithParamInterface<Session> {};

TEST_P(RoundTrip, TheRecordedScenarioPassesUnderRun) {
    const Session& session = GetParam();
    for (const std::vector<std::string>& request : session.requests) {
        if (request[0] == "GET") {
            getJson(request[1]);
        } else {
            const int status = send(request[0], request[1], request[2]);
            EXPECT_GE(status, 200) << request[0] << " " << request[1];
            EXPECT_LT(status, 300) << request[0] << " " << request[1];
        }
    }
    auto text = client_->Get("/_qe-host/v1/recording/scenario");
    ASSERT_TRUE(text);
    ASSERT_EQ(text->status, 200);
    Scenario::ScenarioRead read = Scenario::readScenario("recorded.yaml", text->body);
    ASSERT_TRUE(read.ok()) << read.error << "\n" << text->body;
    Scenario::RunOptions options;
    options.pluginPath = QE_PLUGIN_PATH;
    const Scenario::RunReport report = Scenario::runScenario(read.scenario, options);
    EXPECT_TRUE(report.fatal.empty()) << report.fatal;
    std::size_t checked = 0;
    for (const Scenario::StepOutcome& step : report.steps) {
        if (step.matched) {
            ++checked;
            EXPECT_TRUE(*step.matched)
                << "step " << step.number << " " << step.title << ": " << step.mismatch << "\n"
                << text->body;
        }
    }
    std::size_t calls = 0;
    for (const auto& request : session.requests) {
        calls += request[0] == "GET" && request[1].rfind("/_qe-host/v1/explain", 0) == 0;
    }
    EXPECT_EQ(checked, calls) << text->body;
}

const std::string kCustom =
    "/_qe-host/v1/explain?path=/qor-queue-eligibility/v3/custom&teamSize=2&pickMode=BLIND_PICK";

INSTANTIATE_TEST_SUITE_P(
    Sessions, RoundTrip,
    ::testing::Values(
        Session{
            "documents",
            {{"GET", kDuo, ""},
             {"PUT", "/qor-summoner/v1/summoners/1002",
              R"({"summonerId": 1002, "summonerLevel": 35})"},
             {"GET", kDuo, ""},
             {"PUT", "/qor-game-queues/v1/queues",
              R"([{"id": 400, "type": "NORMAL", "minLevel": 10, "queueAvailability": "PlatformDisabled"},
                      {"id": 420, "type": "RANKED_SOLO_5x5", "isRanked": true, "minLevel": 50,
                       "maximumParticipantListSize": 2, "allowablePremadeSizes": [1, 2]}])"},
             {"GET", kDuo, ""},
             {"PUT", "/qor-summoner/v1/summoners/1003",
              R"({"summonerId": 1003, "summonerLevel": 8})"},
             {"GET", "/_qe-host/v1/explain?summonerIds=[1001,1002,1003]&queueIds=[400,420]", ""},
             {"PUT", "/qor-summoner/v1/current-summoner",
              R"({"summonerId": 1001, "summonerLevel": 20})"},
             {"DELETE", "/qor-summoner/v1/summoners/1002", ""},
             {"PUT", "/qor-kr-shutdown-law/v1/custom-status", R"({"isDisabled": true})"},
             {"GET", kCustom, ""},
             {"GET", kSelf, ""}}},
        Session{
            "gatekeeper",
            {{"GET", kSelf, ""},
             {"PATCH", kGatekeeperApiPath,
              R"({"bans": [], "rankedRestrictions": [{"summonerId": 1002, "remainingMillis": 600000}],
                      "queueDodges": [{"summonerId": 1001, "remainingMillis": 0}]})"},
             {"GET", kDuo, ""},
             {"PATCH", kGatekeeperApiPath, R"({"honourExclusions": false})"},
             {"GET", kDuo, ""},
             {"DELETE", kGatekeeperApiPath, ""},
             {"GET", kSelf, ""}}},
        Session{"failing backend",
                {{"PATCH", kGatekeeperApiPath,
                  R"({"calls": [{"call": 2, "error": "503 Service Unavailable"}]})"},
                 {"GET", kDuo, ""},
                 {"GET", kDuo, ""},
                 {"GET", kDuo, ""}}},
        Session{"switch flipped mid-session",
                {{"GET", kDuo, ""},
                 {"GET", kSelf, ""},
                 {"PUT", kSwitch, "false"},
                 {"GET", kDuo, ""},
                 {"GET", kSelf, ""},
                 {"PUT", kSwitch, "true"},
                 {"GET", kSelf, ""},
                 {"GET", kDuo, ""}}}),
    [](const ::testing::TestParamInfo<Session>& info) {
        std::string name;
        for (const char* c = info.param.label; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

}  // namespace
}  // namespace Tarvik::Host
