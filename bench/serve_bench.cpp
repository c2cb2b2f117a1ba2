// qe-host serve under load: client threads, each on one keep-alive connection, send one
// route as fast as they get answers for a fixed time; the rate and the latency
// percentiles are reported per route and connection count.
//   - ours: the HTTP server over the built plugin, its world staged as `serve --scenario`
//     stages one (a logged-in summoner, 50 queues, a group of 5, the gatekeeper on);
//   - floor: the HTTP library's server on its own settings (the pool the host had before:
//     16 threads, a keep-alive connection holding one), answering the bytes ours answered;
//   - in-process: the same group call made on the host thread in a loop, no HTTP at all, its
//     answer released unread.
//   - waiting: ours with 64 connections open that send nothing, or half a request, while
//     one client sends the cheap route (goal: every answer within 100 ms).
// Printed after the runs: p99 at 64 connections on the cheap routes (goal: at most 5 ms,
// where the floor's own pool queues connections behind each other), and the v3 group
// rate at 8 connections against the in-process rate (goal: at least 0.8).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/timing_reporter.h"
#include "host/core_host.h"
#include "host/http/host_rooms.h"
#include "host/http/server.h"

namespace {

using namespace Tarvik;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = std::chrono::milliseconds(200);
constexpr auto kMeasured = std::chrono::milliseconds(1500);

struct Route {
    const char* name;
    std::string target;
};

std::string idList(const std::vector<long long>& ids) {
    std::string text = "%5B";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(ids[i]);
    }
    return text + "%5D";
}

std::vector<Route> routes() {
    std::vector<long long> self = {1001};
    std::vector<long long> group = {1001, 2002, 2003, 2004, 2005};
    std::vector<long long> selfQueues;
    for (int i = 0; i < 10; ++i) {
        selfQueues.push_back(1000 + 3 * i);
    }
    std::vector<long long> groupQueues;
    for (int i = 0; i < 45; ++i) {
        groupQueues.push_back(1000 + i);
    }
    const std::string v3 = "/qor-queue-eligibility/v3/eligibility?summonerIds=";
    return {
        {"initial-configuration-complete",
         "/qor-queue-eligibility/v1/initial-configuration-complete"},
        {"openapi", "/openapi.json"},
        {"v3-self-10", v3 + idList(self) + "&queueIds=" + idList(selfQueues)},
        {"v3-group-5x45", v3 + idList(group) + "&queueIds=" + idList(groupQueues)},
    };
}

// The world, as a scenario file: 50 queues, every fifth ranked with a level part of the
// group lacks; one ban and one ranked restriction, so that answers carry restrictions.
std::string worldYaml() {
    std::string yaml =
        "plugins:\n"
        "  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}\n"
        "  gatekeeperEnabled: true\n"
        "  queues:\n";
    for (int i = 0; i < 50; ++i) {
        yaml += "    - {id: " + std::to_string(1000 + i) +
                ", type: NORMAL, minLevel: " + (i % 5 == 0 ? "40" : "0") +
                ", isRanked: " + (i % 5 == 0 ? "true" : "false") +
                ", maximumParticipantListSize: 5}\n";
    }
    yaml += "  summoners:\n";
    const long long group[] = {1001, 2002, 2003, 2004, 2005};
    for (int i = 0; i < 5; ++i) {
        yaml += "    - {summonerId: " + std::to_string(group[i]) +
                ", summonerLevel: " + std::to_string(30 + 5 * i) + "}\n";
    }
    yaml +=
        "  inventories:\n"
        "    - summonerId: 1001\n"
        "      champions: [{owned: true, count: 20}]\n"
        "gatekeeper:\n"
        "  bans: [{summonerId: 1001, remainingMillis: 3600000}]\n"
        "  rankedRestrictions: [{summonerId: 2003, remainingMillis: 86400000}]\n"
        "steps:\n"
        "  - wait: 1\n";
    return yaml;
}

struct Servers {
    Servers() {
        const std::string file =
            (std::filesystem::temp_directory_path() / "qe-serve-bench.yaml").string();
        std::ofstream(file) << worldYaml();
        Host::Scenario::ScenarioRead read = Host::Scenario::readScenarioFile(file);
        std::filesystem::remove(file);
        if (!read.ok()) {
            std::fprintf(stderr, "the bench world does not read: %s\n", read.error.c_str());
            return;
        }
        rooms = std::make_unique<Host::HostRooms>(
            std::make_shared<Host::Scenario::ScenarioRecord>(std::move(read.scenario)));
        Host::HttpServerOptions options;
        options.host.pluginPath = QE_PLUGIN_PATH;
        rooms->install(ours, options);
        std::string error;
        if (!ours.start(options, &error)) {
            std::fprintf(stderr, "the server does not start: %s\n", error.c_str());
            return;
        }
        rooms->runSteps(ours);

        // The floor answers what ours answered, byte for byte.
        httplib::Client client("127.0.0.1", ours.port());
        client.set_bearer_token_auth(ours.token().c_str());
        for (const Route& route : routes()) {
            auto answer = client.Get(route.target.c_str());
            if (!answer || answer->status != 200) {
                std::fprintf(stderr, "%s: %d %s\n", route.name, answer ? answer->status : 0,
                             answer ? answer->body.c_str() : "no answer");
                return;
            }
            answers[route.target.substr(0, route.target.find('?'))] = answer->body;
        }
        floor.new_task_queue = [] { return new httplib::ThreadPool(16); };
        floor.set_tcp_nodelay(true);
        floor.set_keep_alive_max_count(1000);
        floor.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_content(answers[request.path], "application/json; charset=utf-8");
        });
        floorPort = floor.bind_to_any_port("127.0.0.1");
        floorThread = std::thread([this] { floor.listen_after_bind(); });
        while (!floor.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ready = true;
    }
    ~Servers() {
        floor.stop();
        if (floorThread.joinable()) {
            floorThread.join();
        }
        ours.stop();
    }

    Host::HttpServer ours;
    std::unique_ptr<Host::HostRooms> rooms;
    httplib::Server floor;
    int floorPort = 0;
    std::thread floorThread;
    std::map<std::string, std::string> answers;  // by path; read-only once serving
    bool ready = false;
};

Servers& servers() {
    static Servers s;
    return s;
}

struct Load {
    double rate = 0;                   // answers per second
    double p50 = 0, p99 = 0, max = 0;  // milliseconds
    std::size_t failures = 0;
};

Load drive(int port, const std::string& token, const std::string& target, int connections) {
    std::atomic<bool> measuring{false};
    std::atomic<bool> done{false};
    std::atomic<std::size_t> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60, 0);
            client.set_bearer_token_auth(token.c_str());
            std::vector<double>& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(1 << 16);
            while (!done.load(std::memory_order_relaxed)) {
                const auto start = Clock::now();
                auto answer = client.Get(target.c_str());
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (!answer || answer->status != 200) {
                    ++failures;
                } else if (measuring.load(std::memory_order_relaxed)) {
                    mine.push_back(ms);
                }
            }
        });
    }
    std::this_thread::sleep_for(kWarmUp);
    measuring = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(kMeasured);
    measuring = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    for (std::thread& client : clients) {
        client.join();
    }
    std::vector<double> all;
    for (const auto& mine : latencies) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    Load load;
    load.failures = failures;
    if (all.empty()) {
        return load;
    }
    std::sort(all.begin(), all.end());
    load.rate = static_cast<double>(all.size()) / seconds;
    load.p50 = all[all.size() / 2];
    load.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    load.max = all.back();
    return load;
}

std::map<std::string, Load> g_loads;

void report(benchmark::State& state, const std::string& key, const Load& load) {
    g_loads[key] = load;
    state.counters["rate"] = load.rate;
    state.counters["p50_ms"] = load.p50;
    state.counters["p99_ms"] = load.p99;
    state.counters["max_ms"] = load.max;
    if (load.failures != 0) {
        state.SkipWithError("some requests failed");
    }
}

void served(benchmark::State& state, Route route, bool floor) {
    Servers& s = servers();
    const int connections = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto start = Clock::now();
        Load load =
            drive(floor ? s.floorPort : s.ours.port(), s.ours.token(), route.target, connections);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        report(state,
               std::string(floor ? "floor/" : "ours/") + route.name + "/" +
                   std::to_string(connections),
               load);
    }
}

// The group call on the host thread, back to back, as no HTTP request could make it faster:
// its answer is neither imported nor printed.
void inProcess(benchmark::State& state, Route route) {
    Servers& s = servers();
    const Host::FunctionInfo* function =
        Host::findFunction(s.ours.hostThread().description(), QE_METHOD_GET, "", route.target);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t calls = 0;
        std::size_t failures = 0;
        s.ours.hostThread().run([&](Host::CoreHost&, Host::LoadedModule& module) {
            Host::CallRequest request;
            request.path = route.target;
            // The answer released unread: the plugin's call alone, the least any server pays.
            request.writeAnswer = [](const QeHostObject&, std::string&) { return true; };
            while (Clock::now() - start < kMeasured) {
                Host::CallResult result = module.call(*function, request);
                failures += result.failed ? 1 : 0;
                ++calls;
            }
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        Load load;
        load.rate = static_cast<double>(calls) / seconds;
        load.failures = failures;
        report(state, std::string("in-process/") + route.name, load);
    }
}

// 64 connections that wait: idle ones, half a head, a head and half its body.
void besideWaiting(benchmark::State& state, Route route) {
    Servers& s = servers();
    std::vector<int> waiting;
    const std::string auth = "Authorization: Bearer " + s.ours.token() + "\r\n";
    const std::string halves[] = {
        "",
        "GET " + route.target + " HTTP/1.1\r\nHost: x",
        "PUT /bench/v1/half HTTP/1.1\r\n" + auth + "Content-Length: 100\r\n\r\n[1,",
    };
    for (int i = 0; i < 64; ++i) {
        int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(s.ours.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            state.SkipWithError("cannot connect");
        }
        const std::string& half = halves[i % 3];
        if (!half.empty() && ::send(socket, half.data(), half.size(), MSG_NOSIGNAL) < 0) {
            state.SkipWithError("cannot send");
        }
        waiting.push_back(socket);
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        Load load = drive(s.ours.port(), s.ours.token(), route.target, 1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        report(state, std::string("waiting/") + route.name, load);
    }
    for (int socket : waiting) {
        ::close(socket);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!servers().ready) {
        return 1;
    }
    for (const Route& route : routes()) {
        for (bool floor : {true, false}) {
            benchmark::RegisterBenchmark(
                (std::string("serve/") + route.name + (floor ? "/floor" : "/ours")).c_str(),
                [route, floor](benchmark::State& state) { served(state, route, floor); })
                ->ArgName("connections")
                ->Arg(1)
                ->Arg(8)
                ->Arg(64)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        if (std::string(route.name) == "initial-configuration-complete") {
            benchmark::RegisterBenchmark(
                (std::string("serve/") + route.name + "/beside-64-waiting").c_str(),
                [route](benchmark::State& state) { besideWaiting(state, route); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        if (std::string(route.name) == "v3-group-5x45") {
            benchmark::RegisterBenchmark(
                (std::string("serve/") + route.name + "/in-process").c_str(),
                [route](benchmark::State& state) { inProcess(state, route); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-32s %6s %12s %12s %9s %9s %9s %9s\n", "route", "conns", "floor/s", "ours/s",
                "ours/flr", "floor p99", "ours p99", "ours max");
    for (const Route& route : routes()) {
        for (int connections : {1, 8, 64}) {
            const std::string suffix = std::string(route.name) + "/" + std::to_string(connections);
            auto floor = g_loads.find("floor/" + suffix);
            auto ours = g_loads.find("ours/" + suffix);
            if (floor == g_loads.end() || ours == g_loads.end()) {
                continue;
            }
            std::printf("%-32s %6d %12.0f %12.0f %9.2f %7.2fms %7.2fms %7.2fms\n", route.name,
                        connections, floor->second.rate, ours->second.rate,
                        floor->second.rate > 0 ? ours->second.rate / floor->second.rate : 0,
                        floor->second.p99, ours->second.p99, ours->second.max);
            if (connections == 64 && (std::string(route.name) == "initial-configuration-complete" ||
                                      std::string(route.name) == "openapi")) {
                Bench::summary(std::string("serve p99 ms at 64 connections, ") + route.name,
                               ours->second.p99, "<= 5.00");
            }
        }
    }
    auto beside = g_loads.find("waiting/initial-configuration-complete");
    if (beside != g_loads.end()) {
        std::printf(
            "\ninitial-configuration-complete beside 64 waiting connections: %.0f/s, p99 "
            "%.2f ms, slowest %.2f ms (goal: at most 100 ms)\n",
            beside->second.rate, beside->second.p99, beside->second.max);
        Bench::summary("serve slowest answer ms beside 64 waiting connections", beside->second.max,
                       "<= 100.00");
    }
    auto group = g_loads.find("ours/v3-group-5x45/8");
    auto local = g_loads.find("in-process/v3-group-5x45");
    if (group != g_loads.end() && local != g_loads.end() && local->second.rate > 0) {
        const double ratio = group->second.rate / local->second.rate;
        std::printf(
            "\nv3 group of 5 x 45 at 8 connections / the same call in-process on the host "
            "thread: %.2f (goal: at least 0.80; %.0f/s against %.0f/s)\n",
            ratio, group->second.rate, local->second.rate);
        Bench::summary("serve v3 group 5x45 at 8 connections / in-process", ratio, ">= 0.80");
    }
    return 0;
}
