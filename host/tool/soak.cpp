#include "host/tool/soak.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <thread>

#include "host/gatekeeper_simulator.h"
#include "host/http/host_thread.h"
#include "host/plugin_documents.h"
#include "host/service_proxy_room.h"

#ifdef __linux__
#include <unistd.h>

#include <fstream>
#endif

namespace Tarvik::Host {
namespace {

using Clock = std::chrono::steady_clock;
using Random = std::mt19937_64;

constexpr const char* kV1 = "/qor-queue-eligibility/v1/eligibility";
constexpr const char* kV2 = "/qor-queue-eligibility/v2/eligibility";
constexpr const char* kV3 = "/qor-queue-eligibility/v3/eligibility";
constexpr const char* kCustom = "/qor-queue-eligibility/v3/custom";
constexpr const char* kCompletion = "/qor-queue-eligibility/v1/initial-configuration-complete";
constexpr std::size_t kKeptFailures = 20;
// At each quiescent point the plugin's blocks and bytes in use come back to the start's, give
// or take what its containers keep from a busier moment (a hash table's buckets, a vector's
// capacity: a block or two, a few dozen bytes in practice). Anything that grows with the number
// of requests is soon past these.
constexpr uint64_t kBlockSlack = 4;
constexpr uint64_t kByteSlack = 4096;

// The summoners who log in, in turn, and their starting levels.
constexpr uint64_t kSummoners[] = {1001, 1002, 1003, 1004};
constexpr uint32_t kStartLevels[] = {31, 25, 40, 60};
// Asked about but never logged in, and known to no plugin.
constexpr uint64_t kStranger = 9009;
constexpr int32_t kUnknownQueue = 777;

// The messages of the plugin's failure tables: an exact text, or a prefix its cause follows.
struct KnownFailure {
    const char* text;
    bool prefix;
};
constexpr KnownFailure kKnownFailures[] = {
    {"UNAVAILABLE", false},
    {"Failed to get gatekeeper restrictions : ", true},
    {"Error to get available game queues : ", true},
    {"Error to get available champions : ", true},
    {"Failed to get kr shutdown disabled queues: ", true},
    {"Failed to get kr shutdown for custom games: ", true},
};

// The reasons a penalty may carry, one the plugin does not know among them.
constexpr const char* kReasons[] = {"PLAYER_BANNED", "QUEUE_DODGER",       "RANKED_RESTRICTED",
                                    "LEAVER_BUSTED", "QUEUE_STATE_NOT_ON", "SOMETHING_NEW"};

QueueDocument queue(int32_t id, const char* type, int32_t maxGroup, uint32_t minLevel,
                    uint32_t maxLevel = 0) {
    QueueDocument queue;
    queue.id = id;
    queue.type = type;
    queue.maximumParticipantListSize = maxGroup;
    queue.minLevel = minLevel;
    queue.maxLevel = maxLevel;
    return queue;
}

std::vector<QueueDocument> startingQueues() {
    std::vector<QueueDocument> queues = {
        queue(400, "NORMAL", 5, 10),
        queue(420, "RANKED_SOLO_5x5", 2, 30),
        queue(430, "NORMAL", 5, 10),
        queue(440, "RANKED_FLEX_SR", 5, 30),
        queue(450, "ARAM_UNRANKED_5x5", 5, 10),
        queue(830, "BOT", 5, 1, 50),
        queue(1700, "CHERRY", 2, 15),
        queue(900, "URF", 5, 10),
    };
    queues[1].isRanked = true;
    queues[3].isRanked = true;
    queues[3].allowablePremadeSizes = {1, 2, 3, 5};
    queues[7].queueAvailability = "PlatformDisabled";
    return queues;
}

template <class T>
const T& pick(Random& random, const std::vector<T>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
}

template <class T, std::size_t N>
const T& pick(Random& random, const T (&list)[N]) {
    return list[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

bool chance(Random& random, double p) {
    return std::bernoulli_distribution(p)(random);
}

std::string idList(const std::vector<uint64_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(ids[i]);
    }
    return text + "]";
}

std::string idList(const std::vector<int32_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(ids[i]);
    }
    return text + "]";
}

uint64_t residentBytes() {
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    if (statm >> size >> resident) {
        return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    }
#endif
    return 0;
}

// Where expiredTimestamp is a monotonic-clock reading, two evaluations of one state differ in
// it alone: it is left out of comparisons.
void dropTimestamps(HostValue& value) {
    if (value.is(HostValue::Kind::Map)) {
        std::erase_if(value.entries(),
                      [](const HostValue::Entry& e) { return e.first == "expiredTimestamp"; });
        for (HostValue::Entry& entry : value.entries()) {
            dropTimestamps(entry.second);
        }
    } else if (value.is(HostValue::Kind::Array)) {
        for (HostValue& item : value.items()) {
            dropTimestamps(item);
        }
    }
}

// Lets the clients through one job at a time each, and the coordinator stop them all.
class Gate {
public:
    bool enter(const std::atomic<bool>& stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !paused_ || stop.load(); });
        if (stop.load()) {
            return false;
        }
        ++active_;
        return true;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        --active_;
        changed_.notify_all();
    }
    void pause() {
        std::unique_lock lock(mutex_);
        paused_ = true;
        changed_.wait(lock, [&] { return active_ == 0; });
    }
    void resume() {
        std::lock_guard lock(mutex_);
        paused_ = false;
        changed_.notify_all();
    }
    void wakeAll() {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    int active_ = 0;
};

// The host thread's side: the rooms, the documents and what the plugin has been told.
struct World {
    explicit World(CoreHost& host, uint64_t seed)
        : host(host), docs(host), room(host), gatekeeper(host, room), timing(seed) {
        room.setTimingChooser([this](const ProxyCall&) { return chooseTiming(); });
        queues = startingQueues();
        levels.assign(std::begin(kStartLevels), std::end(kStartLevels));
    }

    ReplyTiming chooseTiming() {
        const int kind = std::uniform_int_distribution<int>(0, 9)(timing);
        if (kind < 2) {
            return ReplyTiming::duringPost();
        }
        if (kind < 7) {
            return ReplyTiming::afterYields(
                std::uniform_int_distribution<std::size_t>(1, 4)(timing));
        }
        return ReplyTiming::otherThread(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 200)(timing)),
            std::uniform_int_distribution<std::size_t>(0, 2)(timing));
    }

    uint32_t levelOf(uint64_t summoner) const {
        for (std::size_t i = 0; i < std::size(kSummoners); ++i) {
            if (kSummoners[i] == summoner) {
                return levels[i];
            }
        }
        return 0;
    }

    // The session as the login plugin publishes it, and the summoner the plugin keeps.
    void setSession(const char* state, uint64_t summoner) {
        docs.setSession(state, summoner, summoner + 5000);
        const bool now = std::string(state) == "SUCCEEDED";
        if (!hasSummoner && now) {
            pluginSummoner = summoner;
        }
        hasSummoner = now;
        sessionSummoner = summoner;
        if (now) {
            docs.setCurrentSummoner(summoner, levelOf(summoner));
        }
    }
    void deleteSession() {
        if (docs.removeSession()) {
            hasSummoner = false;
            pluginSummoner = 0;
        }
    }

    // The starting documents: summoner 1001 logged in, gatekeeper on, no penalties.
    void stage() {
        levels.assign(std::begin(kStartLevels), std::end(kStartLevels));
        queues = startingQueues();
        for (std::size_t i = 0; i < std::size(kSummoners); ++i) {
            docs.setSummoner(kSummoners[i], levels[i]);
            ChampionDocument champion;
            champion.owned = true;
            docs.setChampionInventory(kSummoners[i], champion, 40);
            docs.setChampionCounts(kSummoners[i], {40, 0, 0, 0});
            docs.setLeagues(kSummoners[i], {});
        }
        docs.setQueues(queues);
        for (const QueueDocument& queue : queues) {
            docs.setQueueShutdown(queue.id, false);
        }
        docs.setDisabledQueues({});
        docs.setCustomShutdown(false);
        docs.setPracticeGameEnabled(true);
        docs.setGatekeeperEnabled(true);
        gatekeeper.clearPenalties();
        gatekeeper.clearScripts();
    }

    // Back to the start from whatever state: logged out first, so that the plugin takes the
    // starting summoner as its own again.
    void restore() {
        stage();
        setSession("LOGGING_OUT", sessionSummoner);
        host.runPending();
        setSession("SUCCEEDED", kSummoners[0]);
        markSelfDirty();
        host.runPending();
    }

    // The current summoner's level up and back: two level changes, which mark the self cache
    // dirty and change nothing the gatekeeper reads. It goes with every change the plugin's
    // tracker does not follow (penalties, other summoners' levels, queue fields other than
    // availability, the shutdown-law list), so that the cache is stale by design only where
    // the plugin is told; the quiescent check then catches a cache left stale by the order in
    // which events, replies and nested calls arrived.
    void markSelfDirty() {
        const uint32_t level = levelOf(sessionSummoner);
        docs.setCurrentSummoner(sessionSummoner, level + 1);
        docs.setCurrentSummoner(sessionSummoner, level);
    }

    std::vector<int32_t> queueIds() const {
        std::vector<int32_t> ids;
        for (const QueueDocument& queue : queues) {
            ids.push_back(queue.id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    CoreHost& host;
    PluginDocuments docs;
    ServiceProxyRoom room;
    GatekeeperSimulator gatekeeper;
    Random timing;  // the reply timings, drawn on the host thread
    std::vector<QueueDocument> queues;
    std::vector<uint32_t> levels;
    uint64_t sessionSummoner = kSummoners[0];
    bool hasSummoner = false;
    uint64_t pluginSummoner = 0;  // the plugin's logged-in summoner, as its tracker follows it
};

class Soak {
public:
    Soak(const SoakOptions& options, SoakReport& report) : options_(options), report_(report) {}

    void run(std::ostream* progress) {
        HostThreadOptions hostOptions;
        hostOptions.pluginPath = options_.pluginPath;
        hostOptions.entryName = options_.entryName;
        hostOptions.coreVersion = options_.coreVersion;
        hostOptions.maxNesting = options_.maxNesting;
        hostOptions.prepare = [this](CoreHost& host) {
            world_ = std::make_unique<World>(host, options_.seed);
            world_->stage();
            world_->setSession("SUCCEEDED", kSummoners[0]);
        };
        hostOptions.release = [this] { world_.reset(); };
        std::string error;
        if (!host_.start(hostOptions, &error)) {
            report_.fatal = error;
            return;
        }
        host_.run([this](CoreHost& host, LoadedModule& module) { warmUp(host, module); });

        const Clock::time_point start = Clock::now();
        const Clock::time_point end =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(std::max(0.0, options_.seconds)));
        std::vector<std::thread> clients;
        for (std::size_t c = 0; c < std::max<std::size_t>(1, options_.clients); ++c) {
            clients.emplace_back([this, c] { client(c); });
        }
        const double rssEvery =
            options_.rssEvery > 0 ? options_.rssEvery : std::max(1.0, options_.seconds / 30);
        Clock::time_point nextRss = start;
        sampleRss(start, progress);
        nextRss += seconds(rssEvery);
        while (Clock::now() < end) {
            const Clock::time_point next =
                std::min(end, Clock::now() + seconds(options_.quiescentEvery));
            std::this_thread::sleep_until(next);
            gate_.pause();
            quiesce();
            if (Clock::now() >= nextRss) {
                sampleRss(start, progress);
                nextRss += seconds(rssEvery);
            }
            gate_.resume();
        }
        stop_ = true;
        gate_.wakeAll();
        for (std::thread& client : clients) {
            client.join();
        }
        gate_.pause();
        quiesce();
        sampleRss(start, progress);
        report_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        host_.stop();
        report_.requests = requests_;
        report_.changes = changes_;
        report_.failedAnswers = failedAnswers_;
        report_.nestedJobs = nestedJobs_;
        report_.deepestNesting = deepest_;
    }

private:
    static Clock::duration seconds(double s) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(0.001, s)));
    }

    void fail(std::string text) {
        std::lock_guard lock(failures_);
        ++report_.checkFailures;
        if (report_.failures.size() < kKeptFailures) {
            report_.failures.push_back(std::move(text));
        }
    }

    void sampleRss(Clock::time_point start, std::ostream* progress) {
        SoakReport::RssSample sample;
        sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sample.requests = requests_;
        sample.bytes = residentBytes();
        report_.rss.push_back(sample);
        if (progress != nullptr) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "qe-host soak: %8.1f s  %12llu requests  RSS %.1f MB\n", sample.seconds,
                          static_cast<unsigned long long>(sample.requests),
                          static_cast<double>(sample.bytes) / (1024.0 * 1024.0));
            *progress << line << std::flush;
        }
    }

    // Every summoner of the pool logs in once, so that the watches the plugin opens for each
    // are open before the starting subscriptions are noted; then the start is restored.
    void warmUp(CoreHost& host, LoadedModule&) {
        for (uint64_t summoner : kSummoners) {
            world_->setSession("LOGGING_OUT", world_->sessionSummoner);
            host.runPending();
            world_->setSession("SUCCEEDED", summoner);
            host.runPending();
        }
        world_->restore();
        for (const Subscription& s : host.subscriptions()) {
            subscriptions_.insert(s.name);
        }
    }

    // ---- the clients

    void client(std::size_t number) {
        Random random(options_.seed * 1000003u + number);
        while (gate_.enter(stop_)) {
            const int kind = std::uniform_int_distribution<int>(0, 99)(random);
            const uint64_t seed = random();
            host_.run([&](CoreHost& host, LoadedModule& module) {
                noteNesting(host);
                Random local(seed);
                job(kind, local, host, module);
            });
            gate_.leave();
        }
    }

    void noteNesting(CoreHost& host) {
        const std::size_t depth = host.nestingDepth();
        if (depth > 0) {
            ++nestedJobs_;
        }
        std::size_t seen = deepest_.load();
        while (depth > seen && !deepest_.compare_exchange_weak(seen, depth)) {
        }
    }

    std::vector<int32_t> someQueues(Random& random) const {
        std::vector<int32_t> ids;
        for (const QueueDocument& queue : world_->queues) {
            if (chance(random, 0.5)) {
                ids.push_back(queue.id);
            }
        }
        if (chance(random, 0.1)) {
            ids.push_back(kUnknownQueue);
        }
        std::shuffle(ids.begin(), ids.end(), random);
        return ids;
    }

    std::vector<uint64_t> someSummoners(Random& random) const {
        std::vector<uint64_t> ids;
        const std::size_t count = std::uniform_int_distribution<std::size_t>(2, 5)(random);
        for (std::size_t i = 0; i < count; ++i) {
            ids.push_back(chance(random, 0.1) ? kStranger : pick(random, kSummoners));
        }
        return ids;
    }

    // One client job, on the host thread.
    void job(int kind, Random& random, CoreHost& host, LoadedModule& module) {
        World& world = *world_;
        if (kind < 25) {  // v3 self
            const std::vector<int32_t> queues = someQueues(random);
            query(module, kV3, {world.pluginSummoner}, queues, false);
        } else if (kind < 42) {  // v3 group
            query(module, kV3, someSummoners(random), someQueues(random), false);
        } else if (kind < 50) {  // v2
            query(module, kV2,
                  chance(random, 0.3) ? std::vector<uint64_t>{world.pluginSummoner}
                                      : someSummoners(random),
                  someQueues(random), true);
        } else if (kind < 56) {  // v1
            query(module, kV1, someSummoners(random), someQueues(random), true);
        } else if (kind < 60) {
            custom(module, std::uniform_int_distribution<int>(-1, 5)(random));
        } else if (kind < 62) {
            completion(module);
        } else if (kind < 72) {  // a level
            const std::size_t i = std::uniform_int_distribution<std::size_t>(0, 3)(random);
            world.levels[i] = std::uniform_int_distribution<uint32_t>(1, 80)(random);
            world.docs.setSummoner(kSummoners[i], world.levels[i]);
            if (kSummoners[i] == world.sessionSummoner) {
                world.docs.setCurrentSummoner(kSummoners[i], world.levels[i]);
            }
            world.markSelfDirty();
            ++changes_;
        } else if (kind < 78) {  // the queue list
            QueueDocument& queue = world.queues[std::uniform_int_distribution<std::size_t>(
                0, world.queues.size() - 1)(random)];
            if (chance(random, 0.5)) {
                queue.queueAvailability =
                    queue.queueAvailability == "Available" ? "PlatformDisabled" : "Available";
            } else {
                queue.minLevel = std::uniform_int_distribution<uint32_t>(1, 40)(random);
            }
            std::vector<QueueDocument> published = world.queues;
            std::shuffle(published.begin(), published.end(), random);
            world.docs.setQueues(published);
            world.markSelfDirty();
            ++changes_;
        } else if (kind < 82) {  // the switches
            if (chance(random, 0.5)) {
                world.docs.setPracticeGameEnabled(chance(random, 0.5));
            } else {
                const int value = std::uniform_int_distribution<int>(0, 9)(random);
                world.docs.setGatekeeperEnabled(value < 2   ? HostValue(false)
                                                : value < 4 ? HostValue()
                                                            : HostValue(true));
            }
            ++changes_;
        } else if (kind < 88) {  // the session
            const int what = std::uniform_int_distribution<int>(0, 9)(random);
            if (what < 5) {
                world.setSession("SUCCEEDED", pick(random, kSummoners));
            } else if (what < 8) {
                world.setSession("LOGGING_OUT", world.sessionSummoner);
            } else if (what < 9) {
                world.setSession("IN_PROGRESS", world.sessionSummoner);
            } else {
                world.deleteSession();
            }
            ++changes_;
        } else if (kind < 90) {  // the shutdown-law list
            std::vector<int32_t> disabled;
            if (chance(random, 0.5)) {
                disabled.push_back(pick(random, world.queues).id);
            }
            world.docs.setDisabledQueues(disabled);
            world.markSelfDirty();
            ++changes_;
        } else {  // the gatekeeper's data
            const int what = std::uniform_int_distribution<int>(0, 9)(random);
            const uint64_t summoner = pick(random, kSummoners);
            const int64_t remaining = chance(random, 0.5) ? 0 : 60000;
            if (what < 3) {
                world.gatekeeper.ban(summoner, remaining);
            } else if (what < 5) {
                world.gatekeeper.queueDodge(summoner, remaining);
            } else if (what < 6) {
                world.gatekeeper.rankedRestriction(summoner, remaining);
            } else if (what < 8) {
                world.gatekeeper.addRestriction(
                    summoner, pick(random, kReasons), remaining,
                    chance(random, 0.5) ? std::optional<int32_t>(pick(random, world.queues).id)
                                        : std::nullopt);
            } else if (what < 9) {
                world.gatekeeper.script(GatekeeperScript::error("backend overloaded"));
            } else {
                world.gatekeeper.clearPenalties();
            }
            world.markSelfDirty();
            ++changes_;
        }
        (void)host;
    }

    void query(LoadedModule& module, const char* route, const std::vector<uint64_t>& summoners,
               const std::vector<int32_t>& queues, bool body) {
        CallRequest request;
        request.path = route;
        if (body) {
            request.method = QE_METHOD_POST;
            request.contentType = "application/json";
            request.body =
                "{\"summonerIds\":" + idList(summoners) + ",\"queueIds\":" + idList(queues) + "}";
        } else {
            request.method = QE_METHOD_GET;
            request.path += "?summonerIds=" + idList(summoners) + "&queueIds=" + idList(queues);
        }
        const CallResult result = module.call(request);
        ++requests_;
        checkEligibility(request, result, queues);
    }

    void custom(LoadedModule& module, int teamSize) {
        CallRequest request;
        request.path =
            std::string(kCustom) + "?teamSize=" + std::to_string(teamSize) + "&pickMode=AllRandom";
        const CallResult result = module.call(request);
        ++requests_;
        checkEligibility(request, result, {-1});
    }

    void completion(LoadedModule& module) {
        CallRequest request;
        request.path = kCompletion;
        const CallResult result = module.call(request);
        ++requests_;
        if (!result.problem.empty() || result.failed || !result.value.is(HostValue::Kind::Bool) ||
            !result.value.asBool()) {
            fail(std::string("GET ") + kCompletion + ": " +
                 (result.problem.empty() ? result.error + " " + result.value.toString()
                                         : result.problem));
        }
    }

    // An answer of the documented shape with one entry per asked queue, or a failure of the
    // plugin's tables.
    void checkEligibility(const CallRequest& request, const CallResult& result,
                          std::vector<int32_t> asked) {
        const std::string what = methodText(request.method, "") + " " + request.path +
                                 (request.body ? " " + *request.body : "");
        if (!result.problem.empty()) {
            fail(what + ": " + result.problem);
            return;
        }
        if (result.failed) {
            ++failedAnswers_;
            const bool known = std::any_of(
                std::begin(kKnownFailures), std::end(kKnownFailures), [&](const KnownFailure& k) {
                    return k.prefix ? result.error.rfind(k.text, 0) == 0 : result.error == k.text;
                });
            if (!known || result.status != 500) {
                fail(what + ": status " + std::to_string(result.status) + ", error \"" +
                     result.error + "\"");
            }
            return;
        }
        std::string problem;
        std::vector<int32_t> answered;
        if (!result.value.is(HostValue::Kind::Array)) {
            problem = "not an array";
        }
        for (const HostValue& entry : result.value.items()) {
            const HostValue* queueId = entry.find("queueId");
            const HostValue* eligible = entry.find("eligible");
            const HostValue* restrictions = entry.find("restrictions");
            if (queueId == nullptr || eligible == nullptr || !eligible->is(HostValue::Kind::Bool) ||
                restrictions == nullptr || !restrictions->is(HostValue::Kind::Array)) {
                problem = "an entry without queueId, eligible or restrictions";
                break;
            }
            answered.push_back(static_cast<int32_t>(queueId->asSigned()));
            for (const HostValue& r : restrictions->items()) {
                const HostValue* code = r.find("restrictionCode");
                const HostValue* ids = r.find("summonerIds");
                const HostValue* args = r.find("restrictionArgs");
                if (code == nullptr || !code->is(HostValue::Kind::String) || ids == nullptr ||
                    !ids->is(HostValue::Kind::Array) || args == nullptr ||
                    !args->is(HostValue::Kind::Map) || r.find("expiredTimestamp") == nullptr) {
                    problem = "a malformed restriction";
                }
            }
            if (eligible->asBool() != restrictions->items().empty()) {
                problem = "eligible and its restrictions disagree on queue " +
                          std::to_string(queueId->asSigned());
            }
        }
        std::sort(asked.begin(), asked.end());
        std::sort(answered.begin(), answered.end());
        if (problem.empty() && asked != answered) {
            problem = "answers queues " + idList(answered);
        }
        if (!problem.empty()) {
            fail(what + ": " + problem + ": " + result.value.toString());
        }
    }

    // ---- quiescent points

    void quiesce() {
        ++report_.quiescentPoints;
        host_.run([this](CoreHost& host, LoadedModule& module) { checkQuiet(host, module); });
    }

    CallResult selfQuery(LoadedModule& module) {
        CallRequest request;
        request.path = std::string(kV3) +
                       "?summonerIds=" + idList(std::vector<uint64_t>{world_->pluginSummoner}) +
                       "&queueIds=" + idList(world_->queueIds());
        return module.call(request);
    }

    void checkQuiet(CoreHost& host, LoadedModule& module) {
        World& world = *world_;
        const std::string at = "quiescent point " + std::to_string(report_.quiescentPoints);
        // Whatever is still on its way arrives: queued events, replies from other threads.
        host.runPending();
        world.room.joinThreads();
        host.runPending();
        if (host.nestingDepth() != 0 || host.pendingCount() != 0) {
            fail(at + ": events still queued or a call still nested");
        }
        const ServiceProxyRoom::ReplyAccount account = world.room.replyAccount();
        report_.backendCalls = account.calls;
        if (account.outstanding != 0 || account.repeated != 0 || account.replies != account.calls) {
            fail(at + ": " + std::to_string(account.calls) + " backend calls, " +
                 std::to_string(account.replies) + " replies, " +
                 std::to_string(account.outstanding) + " unanswered, " +
                 std::to_string(account.repeated) + " answered twice or unasked");
        }
        std::set<std::string> names;
        for (const Subscription& s : host.subscriptions()) {
            names.insert(s.name);
        }
        if (names != subscriptions_) {
            fail(at + ": the plugin holds " + std::to_string(names.size()) +
                 " subscriptions, it held " + std::to_string(subscriptions_.size()));
        }
        // The self cache against a forced rebuild of the same state: the level goes up and back,
        // which marks the cache dirty and changes nothing the gatekeeper reads. A scripted error
        // still queued would fail one of the two.
        world.gatekeeper.clearScripts();
        const bool gatekeeperOn = [&] {
            const HostValue* value = host.store().get(PluginDocuments::kGatekeeperPath);
            return value == nullptr || value->isNone() || value->asBool();
        }();
        CallResult cached = selfQuery(module);
        const uint64_t current = world.sessionSummoner;
        world.markSelfDirty();
        host.runPending();
        CallResult rebuilt = selfQuery(module);
        dropTimestamps(cached.value);
        dropTimestamps(rebuilt.value);
        if (cached.failed != rebuilt.failed || cached.error != rebuilt.error ||
            !(cached.value == rebuilt.value)) {
            fail(at + ": self query for " + std::to_string(world.pluginSummoner) + " (session " +
                 std::to_string(current) + (world.hasSummoner ? " logged in" : " not logged in") +
                 ", gatekeeper " + (gatekeeperOn ? "on" : "off") + ") answered " +
                 (cached.failed ? cached.error : cached.value.toString()) +
                 "; rebuilt it answers " +
                 (rebuilt.failed ? rebuilt.error : rebuilt.value.toString()));
        }
        // Back to the start: what the plugin holds then is what it held at the first point.
        world.restore();
        CallResult start = selfQuery(module);
        host.runPending();
        world.room.joinThreads();
        host.runPending();
        if (start.failed) {
            fail(at + ": the self query of the starting state failed: " + start.error);
        }
        const QeMemoryStats stats = module.memoryStats();
        const uint64_t bytes = stats.bytesAllocated - stats.bytesFreed;
        const uint64_t blocks = stats.allocationCount - stats.freeCount;
        report_.lastBytes = bytes;
        report_.lastBlocks = blocks;
        report_.mostBlocks = std::max(report_.mostBlocks, blocks);
        if (!baseline_) {
            baseline_ = true;
            baselineBytes_ = bytes;
            baselineBlocks_ = blocks;
            report_.startBytes = bytes;
            report_.startBlocks = blocks;
        } else if (blocks > baselineBlocks_ + kBlockSlack ||
                   blocks + kBlockSlack < baselineBlocks_ || bytes > baselineBytes_ + kByteSlack ||
                   bytes + kByteSlack < baselineBytes_) {
            fail(at + ": the plugin has " + std::to_string(bytes) + " bytes in " +
                 std::to_string(blocks) + " blocks in use; at the start " +
                 std::to_string(baselineBytes_) + " in " + std::to_string(baselineBlocks_));
        }
    }

    const SoakOptions& options_;
    SoakReport& report_;
    HostThread host_;
    std::unique_ptr<World> world_;  // made, used and destroyed on the host thread
    Gate gate_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> failedAnswers_{0};
    std::atomic<uint64_t> nestedJobs_{0};
    std::atomic<std::size_t> deepest_{0};
    std::mutex failures_;
    // Host thread only.
    std::set<std::string> subscriptions_;
    bool baseline_ = false;
    uint64_t baselineBytes_ = 0;
    uint64_t baselineBlocks_ = 0;
};

}  // namespace

SoakReport runSoak(const SoakOptions& options, std::ostream* progress) {
    SoakReport report;
    Soak(options, report).run(progress);
    return report;
}

std::string renderSoak(const SoakOptions& options, const SoakReport& report) {
    std::string out = "qe-host soak: " + std::to_string(options.clients) + " clients, seed " +
                      std::to_string(options.seed) + ", nesting up to " +
                      std::to_string(options.maxNesting) + "\n";
    if (!report.fatal.empty()) {
        return out + "cannot run: " + report.fatal + "\n";
    }
    char line[600];
    std::snprintf(line, sizeof line,
                  "  ran:              %.1f s\n"
                  "  requests:         %llu (%llu answered with a failure of the plugin's tables)\n"
                  "  changes:          %llu\n"
                  "  backend calls:    %llu\n"
                  "  nested jobs:      %llu (deepest %llu)\n"
                  "  quiescent points: %llu\n",
                  report.seconds, static_cast<unsigned long long>(report.requests),
                  static_cast<unsigned long long>(report.failedAnswers),
                  static_cast<unsigned long long>(report.changes),
                  static_cast<unsigned long long>(report.backendCalls),
                  static_cast<unsigned long long>(report.nestedJobs),
                  static_cast<unsigned long long>(report.deepestNesting),
                  static_cast<unsigned long long>(report.quiescentPoints));
    out += line;
    std::snprintf(
        line, sizeof line,
        "  plugin in use:    %llu bytes in %llu blocks at the first quiescent point, %llu "
        "in %llu at the last (most blocks %llu)\n",
        static_cast<unsigned long long>(report.startBytes),
        static_cast<unsigned long long>(report.startBlocks),
        static_cast<unsigned long long>(report.lastBytes),
        static_cast<unsigned long long>(report.lastBlocks),
        static_cast<unsigned long long>(report.mostBlocks));
    out += line;
    out += "  RSS:             ";
    for (const SoakReport::RssSample& sample : report.rss) {
        std::snprintf(line, sizeof line, " %.0fs/%lluk:%.1fMB", sample.seconds,
                      static_cast<unsigned long long>(sample.requests / 1000),
                      static_cast<double>(sample.bytes) / (1024.0 * 1024.0));
        out += line;
    }
    out += "\n";
    for (const std::string& failure : report.failures) {
        out += "  CHECK FAILED: " + failure + "\n";
    }
    if (report.checkFailures > report.failures.size()) {
        out += "  ... and " + std::to_string(report.checkFailures - report.failures.size()) +
               " more\n";
    }
    out += report.passed() ? "passed: every check held\n"
                           : "FAILED: " + std::to_string(report.checkFailures) + " checks\n";
    return out;
}

int runSoakTool(const SoakOptions& options, std::ostream& out, std::ostream& err) {
    const SoakReport report = runSoak(options, &err);
    out << renderSoak(options, report) << std::flush;
    if (!report.fatal.empty()) {
        return 2;
    }
    return report.passed() ? 0 : 1;
}

}  // namespace Tarvik::Host
