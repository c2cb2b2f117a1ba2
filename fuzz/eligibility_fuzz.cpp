// The built plugin in process on the reference host, with the gatekeeper simulator behind the
// service proxy. Each input is a short program (see the Op list): stage the other plugins'
// documents, valid or mangled, change and delete them, script the gatekeeper's replies,
// call the five routes with any query string and body, and run some operations as the host's
// nested calls inside the plugin's yields (in a call that awaits the gatekeeper). Checked:
//   - every call answers: a sound response, a success of the route's shape, or a failure
//     whose message has the shape of one of the texts the dispatcher, the converters, the
//     readers and the eligibility rules give (kFailureTexts);
//   - the host saw no fault (subscriptions, payloads, unreleased answers), and no gatekeeper
//     call asked about more than 20 queues;
//   - once the module has shut down, the plugin's heap holds what it held before it started
//     (the counters of a probe module that lives for the whole run).
// fuzz/make_eligibility_seeds.py writes the seeds in this format.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core_host.h"
#include "host/gatekeeper_simulator.h"
#include "host/plugin_documents.h"
#include "host/service_proxy_room.h"

namespace {

using namespace Tarvik::Host;

constexpr QeApiVersion kCore{18, 0, 0};
constexpr std::size_t kMaxNesting = 3;

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_eligibility: %s\n", what.c_str());
    if (std::getenv("FZ_NOABORT") == nullptr)
        std::abort();
}

// ---------------------------------------------------------------------------
// Failure texts: %N and {name} stand for any text (a nested message, a number, a name).

constexpr const char* kFailureTexts[] = {
    // dispatcher
    "Invalid function",
    "Unknown argument '%1' for '%2'.",
    "Argument '%1' for '%2' was specified in an invalid location.",
    "Expected value for argument '%1'.",
    "Index %1 is in an incorrect format",
    "Index %1 is out of range",
    "Couldn't deserialize MessagePack value for parameter '%1' of '%2': %3",
    "Couldn't deserialize JSON value for parameter '%1' of '%2': %3",
    "Couldn't deserialize YAML value for parameter '%1' of '%2': %3",
    "Unsupported body content type",
    "Extra MessgePack data found in body",
    "Internal server error",
    // conversions
    "A value for '%1' is required.",
    "Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.",
    "Value %1 for '%2' of type bool is in an incorrect format. Options are \"true\", "
    "\"false\", \"1\", \"0\".",
    "Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.",
    "Value %1 for '%2' of type %3 is in an incorrect format",
    "Value %1 for '%2' of type %3 is out of range",
    "Couldn't assign value to '%1' because the input is not a string.",
    "%1 is not a valid enumeration value for '%2'.",
    "%1 is not a valid %2 enumeration value for '%3'.",
    "Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.",
    "Couldn't assign value to '%1' because the input is an unregistered structure or not a "
    "structure at all.",
    "Couldn't assign value to '%1' of type %2 because the input not a structure.",
    "Couldn't assign value to '%1' of type %2 because the input structure doesn't have "
    "required field '%3'.",
    "Couldn't assign value to '%1' of type vector because the input not a collection.",
    "Couldn't assign value to '%1' of type map because the input not a structure.",
    // readers (bodies)
    "Error: %1 at offset %2.",
    "Invalid MessagePack data. %1",
    "Invalid MessagePack data at position %1.",
    "Invalid MessagePack data at position %1. Map keys must be strings.",
    "Multi-document YAML is not supported.",
    "Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2",
    "Unexpected start of sequence. At line: %1 col: %2",
    "Unexpected start of mapping. At line: %1 col: %2",
    "Duplicate occurrence of anchor \"%1\". At line: %2 col: %3",
    "Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3",
    "Undefined alias encountered: \"%1\". At line: %2 col: %3",
    "YAML aliases expand to more than %1 nodes. Alias \"%2\". At line: %3 col: %4",
    "Unsupported YAML tag '%1'.",
    "YAML parser error: %1. At line: %2 col: %3",
    // eligibility
    "UNAVAILABLE",
    "Failed to get gatekeeper restrictions : %1",
    "Error to get available game queues : %1",
    "Error to get available champions : %1",
    "Failed to get kr shutdown disabled queues: %1",
    "Failed to get kr shutdown for custom games: %1",
};

// Glob match where each placeholder takes any text, the empty text included.
bool matches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    std::size_t hole = std::string_view::npos;
    std::size_t holeLength = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9') {
            hole = i;
            holeLength = 2;
            break;
        }
        if (pattern[i] == '{') {
            const std::size_t close = pattern.find('}', i);
            if (close != std::string_view::npos) {
                hole = i;
                holeLength = close - i + 1;
                break;
            }
        }
    }
    if (hole == std::string_view::npos) {
        return pattern == text;
    }
    const std::string_view head = pattern.substr(0, hole);
    const std::string_view rest = pattern.substr(hole + holeLength);
    if (text.substr(0, head.size()) != head) {
        return false;
    }
    for (std::size_t start = head.size(); start <= text.size(); ++start) {
        if (matches(rest, text.substr(start))) {
            return true;
        }
    }
    return false;
}

bool knownFailure(std::string_view message) {
    for (const char* text : kFailureTexts) {
        if (matches(text, message)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The input, read from the front; past its end every read gives zeros.

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool more() const noexcept { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint64_t raw(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= uint64_t{byte()} << (8 * i);
        }
        return value;
    }
    bool flag() { return (byte() & 1) != 0; }
    // length byte, then that many bytes
    std::string text() {
        const std::size_t length = byte();
        std::string out;
        while (out.size() < length && more()) {
            out.push_back(static_cast<char>(byte()));
        }
        return out;
    }

    uint64_t summonerId() {
        static constexpr uint64_t kIds[] = {1001,
                                            2002,
                                            3003,
                                            0,
                                            1,
                                            std::numeric_limits<uint64_t>::max(),
                                            (uint64_t{1} << 53) + 1,
                                            uint64_t{1} << 63,
                                            42};
        const uint8_t pick = byte();
        return pick < std::size(kIds) ? kIds[pick] : pick == 0xFF ? raw(8) : pick;
    }
    int32_t queueId() {
        static constexpr int32_t kIds[] = {420,
                                           440,
                                           450,
                                           400,
                                           830,
                                           -1,
                                           0,
                                           std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max(),
                                           1000};
        const uint8_t pick = byte();
        if (pick < std::size(kIds)) {
            return kIds[pick];
        }
        return pick == 0xFF ? static_cast<int32_t>(raw(4)) : 1000 + pick;
    }
    int64_t millis() {
        static constexpr int64_t kTimes[] = {0,
                                             60000,
                                             -1,
                                             1,
                                             std::numeric_limits<int64_t>::max(),
                                             std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max() / 1000000,
                                             86400000};
        const uint8_t pick = byte();
        return pick < std::size(kTimes) ? kTimes[pick] : static_cast<int64_t>(raw(8));
    }
    uint32_t level() {
        static constexpr uint32_t kLevels[] = {30, 0, 29, 500, 501, 0xFFFFFFFFu, 1};
        const uint8_t pick = byte();
        return pick < std::size(kLevels) ? kLevels[pick] : pick;
    }
    std::string pick(std::initializer_list<const char*> texts) {
        const uint8_t choice = byte();
        if (choice >= texts.size()) {
            return text();
        }
        return *(texts.begin() + choice);
    }

    // Any host value, up to a small depth.
    HostValue value(int depth = 0) {
        switch (byte() % 10) {
            case 0:
                return {};
            case 1:
                return flag();
            case 2:
                return static_cast<int64_t>(raw(byte() % 9));
            case 3:
                return raw(byte() % 9);
            case 4: {
                const uint64_t bits = raw(8);
                double d;
                static_assert(sizeof d == sizeof bits);
                __builtin_memcpy(&d, &bits, sizeof d);
                return d;
            }
            case 5:
                return text();
            case 6:
                return HostValue::blob(text());
            case 7: {
                std::vector<HostValue> items;
                const int count = depth > 4 ? 0 : byte() % 5;
                for (int i = 0; i < count; ++i) {
                    items.push_back(value(depth + 1));
                }
                return HostValue::array(std::move(items));
            }
            case 8: {
                std::vector<HostValue::Entry> entries;
                const int count = depth > 4 ? 0 : byte() % 5;
                for (int i = 0; i < count; ++i) {
                    std::string key =
                        pick({"id", "summonerId", "summonerLevel", "state", "queueAvailability",
                              "isDisabled", "minLevel", "queueIds", "championsOwned"});
                    entries.emplace_back(std::move(key), value(depth + 1));
                }
                return HostValue::map(std::move(entries));
            }
            default:
                return queueId();
        }
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// ---------------------------------------------------------------------------
// The run-long pieces: the plugin's path and a probe module whose counters are read.

struct Probe {
    std::unique_ptr<CoreHost> host;
    LoadedModule* module = nullptr;
};
Probe* gProbe = nullptr;

struct Route {
    uint32_t method;
    const char* path;
};
constexpr Route kRoutes[] = {
    {QE_METHOD_POST, "/qor-queue-eligibility/v1/eligibility"},
    {QE_METHOD_POST, "/qor-queue-eligibility/v2/eligibility"},
    {QE_METHOD_GET, "/qor-queue-eligibility/v3/eligibility"},
    {QE_METHOD_GET, "/qor-queue-eligibility/v3/custom"},
    {QE_METHOD_GET, "/qor-queue-eligibility/v1/initial-configuration-complete"},
};

QueueDocument standardQueue(int32_t id) {
    QueueDocument q;
    q.id = id;
    if (id == 420 || id == 440) {
        q.type = id == 420 ? "RANKED_SOLO_5x5" : "RANKED_FLEX_SR";
        q.isRanked = true;
        q.minLevel = 30;
        q.maxLevel = 500;
        q.championsRequiredToPlay = 20;
        q.maximumParticipantListSize = id == 420 ? 2 : 5;
        if (id == 440) {
            q.allowablePremadeSizes = {1, 2, 3, 5};
        }
    }
    if (id == 830) {
        q.queueAvailability = "PlatformDisabled";
    }
    return q;
}

// One input's world and program.
class Run {
public:
    explicit Run(Input& in) : in_(in), docs_(host_), proxy_(host_), gatekeeper_(host_, proxy_) {}

    void go() {
        std::string error;
        if (!host_.load(QE_PLUGIN_PATH, &error)) {
            fail("load: " + error);
        }
        stage(in_.byte());
        host_.runPending();
        module_ = host_.enter(kCore, &error);
        if (module_ == nullptr || !module_->init()) {
            fail("the module did not start: " + error);
        }
        functions_ = module_->description();
        // Nest operations run as the host's nested calls: one per yield, after its deliveries.
        host_.setMaxNesting(kMaxNesting);
        host_.setNestedCalls([this] {
            if (deferred_ == 0) {
                return false;
            }
            --deferred_;
            op();
            return true;
        });
        host_.runPending();
        for (int ops = 0; ops < 64 && in_.more(); ++ops) {
            op();
        }
        host_.runPending();
        module_->shutdown();
        host_.runPending();
        proxy_.joinThreads();
        for (const GatekeeperQuery& query : gatekeeper_.queries()) {
            if (query.queueIds.size() > 20) {
                fail("a gatekeeper call asked about " + std::to_string(query.queueIds.size()) +
                     " queues");
            }
        }
        if (!host_.faults().empty()) {
            fail("host fault: " + host_.faults().front());
        }
        if (host_.unreleasedAnswers() != 0) {
            fail("answers not released: " + std::to_string(host_.unreleasedAnswers()));
        }
    }

private:
    // Bits of the first byte: a usual client's documents, each present or not.
    void stage(uint8_t bits) {
        if (bits & 0x01) {
            docs_.loggedIn(1001);
        }
        if (bits & 0x02) {
            docs_.setPracticeGameEnabled(true);
        }
        if (bits & 0x04) {
            docs_.setGatekeeperEnabled(true);
        }
        if (bits & 0x08) {
            docs_.setQueues({standardQueue(400), standardQueue(420), standardQueue(440),
                             standardQueue(450), standardQueue(830)});
        }
        if (bits & 0x10) {
            docs_.setCurrentSummoner(1001, 30);
            docs_.setSummoner(1001, 30);
            docs_.setSummoner(2002, 20);
            docs_.setSummoner(3003, 40);
        }
        if (bits & 0x20) {
            docs_.setChampionCounts(1001, {20, 0, 0, 0});
        }
        if (bits & 0x40) {
            docs_.setDisabledQueues({});
            docs_.setCustomShutdown(false);
        }
        if (bits & 0x80) {
            ChampionDocument champion;
            champion.owned = true;
            docs_.setChampionInventory(1001, champion, 20);
        }
    }

    std::vector<QueueDocument> queues() {
        std::vector<QueueDocument> list;
        const uint8_t count = in_.byte();
        if (count & 0x80) {  // many queues: more than one gatekeeper chunk
            for (int i = 0; i < 20 + (count & 0x3F); ++i) {
                list.push_back(standardQueue(1000 + i));
            }
            return list;
        }
        for (int i = 0; i < (count & 7); ++i) {
            QueueDocument q = standardQueue(in_.queueId());
            const uint8_t shape = in_.byte();
            if (shape & 1) {
                q.type = in_.pick({"NORMAL", "RANKED_SOLO_5x5", "RANKED_FLEX_SR", "ARAM"});
                q.numPlayersPerTeam = static_cast<int8_t>(in_.byte());
                q.maximumParticipantListSize = static_cast<int8_t>(in_.byte());
                q.minLevel = in_.level();
                q.maxLevel = in_.level();
                q.queueAvailability =
                    in_.pick({"Available", "PlatformDisabled", "DoesntMeetRequirements"});
                const uint8_t flags = in_.byte();
                q.areFreeChampionsAllowed = flags & 1;
                q.isRanked = flags & 2;
                q.showPositionSelector = flags & 4;
                q.championsRequiredToPlay = in_.level();
                q.allowablePremadeSizes.clear();
                for (int k = 0; k < (flags >> 4); ++k) {
                    q.allowablePremadeSizes.push_back(static_cast<int8_t>(in_.byte()));
                }
            }
            list.push_back(q);
        }
        return list;
    }

    std::vector<GatekeeperRecord> records() {
        std::vector<GatekeeperRecord> list;
        const int count = in_.byte() % 6;
        for (int i = 0; i < count; ++i) {
            GatekeeperRecord r;
            r.summonerId = in_.summonerId();
            r.queueId = in_.queueId();
            r.reason = in_.pick({"MIN_LEVEL_RESTRICTED", "QUEUE_DODGER", "PLAYER_BANNED",
                                 "MAX_PREMADE_SIZE_VIOLATED", "MIN_CHAMPIONS_RESTRICTED",
                                 "MAX_LEVEL_RESTRICTED", "ALREADY_IN_GAME", "QUEUE_STATE_NOT_ON",
                                 "RANKED_RESTRICTED", "LEAVER_BENCHED", "NOT_A_REASON", ""});
            r.remainingMillis = in_.millis();
            if (in_.flag()) {
                r.summonerName = in_.text();
                r.payload = in_.text();
            }
            list.push_back(std::move(r));
        }
        return list;
    }

    ReplyTiming timing() {
        const uint8_t t = in_.byte() % 4;
        return t == 0 ? ReplyTiming::duringPost() : ReplyTiming::afterYields(t);
    }

    std::string documentPath() {
        const uint8_t which = in_.byte() % 13;
        switch (which) {
            case 0:
                return PluginDocuments::kSessionPath;
            case 1:
                return PluginDocuments::kPracticeGamePath;
            case 2:
                return PluginDocuments::kGatekeeperPath;
            case 3:
                return PluginDocuments::kQueuesPath;
            case 4:
                return PluginDocuments::kCurrentSummonerPath;
            case 5:
                return PluginDocuments::kDisabledQueuesPath;
            case 6:
                return PluginDocuments::kCustomStatusPath;
            case 7:
                return PluginDocuments::summonerPath(in_.summonerId());
            case 8:
                return PluginDocuments::inventoryPath(in_.summonerId());
            case 9:
                return PluginDocuments::championCountsPath(in_.summonerId());
            case 10:
                return PluginDocuments::leaguesPath(in_.summonerId());
            case 11:
                return PluginDocuments::queueShutdownPath(in_.queueId());
            default:
                return "/" + in_.text();
        }
    }

    void call() {
        const uint8_t shape = in_.byte();
        const Route& route = kRoutes[shape % std::size(kRoutes)];
        CallRequest request;
        request.method = (shape & 0x80) ? in_.byte() % 10 : route.method;
        request.path = route.path;
        const uint8_t parts = in_.byte();
        if (parts & 1) {
            request.path += "?" + in_.text();
        }
        if (parts & 2) {
            request.contentType =
                in_.pick({"application/json", "application/x-msgpack", "application/x-yaml",
                          "application/vnd.api+json", "text/plain", "APPLICATION/JSON; x=1"});
            request.body = in_.text();
        }
        if (parts & 4) {
            request.headers.emplace_back(in_.pick({"summonerids", "queueids", "teamsize"}),
                                         in_.text());
        }
        if (parts & 8) {
            request.path += in_.text();  // past the route, or its query string
        }
        const FunctionInfo* function = nullptr;
        for (const FunctionInfo& f : functions_.functions) {
            if (f.path == route.path) {
                function = &f;
            }
        }
        if (function == nullptr) {
            fail(std::string("no function for ") + route.path);
        }
        const CallResult result = module_->call(*function, request);
        check(route, request, result);
    }

    void check(const Route& route, const CallRequest& request, const CallResult& result) {
        const std::string where = "method " + std::to_string(request.method) + " " + request.path;
        if (std::getenv("QE_FUZZ_TRACE") != nullptr) {  // what a seed does, for its author
            std::fprintf(stderr, "%s -> %s\n", where.c_str(),
                         result.failed ? ("failed: " + result.error).c_str()
                                       : result.value.toString().c_str());
        }
        if (!result.problem.empty()) {
            fail(where + ": unsound response: " + result.problem);
        }
        if (result.failed) {
            if (!knownFailure(result.error)) {
                fail(where + ": failure text of no known shape: \"" + result.error + "\"");
            }
            if (result.status != 0 && result.status != 404 && result.status != 500) {
                fail(where + ": failure status " + std::to_string(result.status));
            }
            if (!result.value.isNone()) {
                fail(where + ": a failure with a value");
            }
            return;
        }
        if (result.status != 0) {
            fail(where + ": success status " + std::to_string(result.status));
        }
        if (std::string_view(route.path).ends_with("initial-configuration-complete")) {
            if (!result.value.is(HostValue::Kind::Bool)) {
                fail(where + ": not a bool: " + result.value.toString());
            }
            return;
        }
        if (!result.value.is(HostValue::Kind::Array)) {
            fail(where + ": not a list: " + result.value.toString());
        }
        for (const HostValue& entry : result.value.items()) {
            const HostValue* eligible = entry.find("eligible");
            const HostValue* restrictions = entry.find("restrictions");
            if (eligible == nullptr || !eligible->is(HostValue::Kind::Bool) ||
                entry.find("queueId") == nullptr || restrictions == nullptr ||
                !restrictions->is(HostValue::Kind::Array)) {
                fail(where + ": not an eligibility record: " + entry.toString());
            }
            if (eligible->asBool() != restrictions->items().empty()) {
                fail(where + ": eligible disagrees with the restrictions: " + entry.toString());
            }
        }
    }

    void penalty() {
        const uint8_t kind = in_.byte() % 5;
        const uint64_t id = in_.summonerId();
        const int64_t millis = in_.millis();
        switch (kind) {
            case 0:
                gatekeeper_.ban(id, millis);
                break;
            case 1:
                gatekeeper_.queueDodge(id, millis);
                break;
            case 2:
                gatekeeper_.rankedRestriction(id, millis);
                break;
            case 3: {
                std::string reason = in_.pick({"MINOR_RESTRICTED", "BINGE_PREVENTION", "ODD"});
                std::optional<int32_t> queue;
                if (in_.flag()) {
                    queue = in_.queueId();
                }
                gatekeeper_.addRestriction(id, std::move(reason), millis, queue);
                break;
            }
            default:
                gatekeeper_.clearPenalties();
                gatekeeper_.setHonourExclusions(in_.flag());
        }
    }

    void script() {
        const uint8_t kind = in_.byte() % 6;
        switch (kind) {
            case 0:
                gatekeeper_.script(GatekeeperScript::simulate(timing()));
                break;
            case 1:
                gatekeeper_.script(GatekeeperScript::records(records(), timing()));
                break;
            case 2:
                gatekeeper_.script(GatekeeperScript::answer(in_.text(), timing()));
                break;
            case 3:
                gatekeeper_.script(GatekeeperScript::error(in_.text(), timing()));
                break;
            case 4:
                gatekeeper_.script(GatekeeperScript::undecodable(timing()));
                break;
            default:
                gatekeeper_.clearScripts();
        }
    }

    void op() {
        const uint8_t code = in_.byte() % 20;
        switch (code) {
            case 0: {
                std::string state = in_.pick({"SUCCEEDED", "LOGGING_OUT", "IN_PROGRESS", "ERROR"});
                const uint64_t summoner = in_.summonerId();
                docs_.setSession(state, summoner, in_.summonerId());
                break;
            }
            case 1:
                docs_.removeSession();
                break;
            case 2:
                docs_.setPracticeGameEnabled(in_.flag() ? HostValue(in_.flag()) : in_.value());
                break;
            case 3:
                docs_.setGatekeeperEnabled(in_.flag() ? HostValue(in_.flag()) : in_.value());
                break;
            case 4:
                docs_.setQueues(queues());
                break;
            case 5:
                docs_.removeQueues();
                break;
            case 6: {
                const uint8_t kind = in_.byte() % 3;
                const uint64_t id = in_.summonerId();
                if (kind == 0) {
                    docs_.setCurrentSummoner(id, in_.level());
                } else if (kind == 1) {
                    docs_.setSummoner(id, in_.level());
                } else {
                    docs_.removeSummoner(id);
                }
                break;
            }
            case 7: {
                const uint8_t kind = in_.byte() % 4;
                const uint64_t id = in_.summonerId();
                if (kind == 0) {
                    ChampionDocument c;
                    const uint8_t flags = in_.byte();
                    c.freeToPlay = flags & 1;
                    c.freeToPlayReward = flags & 2;
                    c.owned = flags & 4;
                    c.rented = flags & 8;
                    c.rankedPlayEnabled = flags & 16;
                    if (flags & 32) {
                        c.disabledQueues.push_back(in_.pick({"420", "440", "x"}));
                    }
                    docs_.setChampionInventory(id, c, in_.byte());
                } else if (kind == 1) {
                    docs_.removeChampionInventory(id);
                } else if (kind == 2) {
                    docs_.setChampionCounts(id,
                                            {in_.level(), in_.level(), in_.level(), in_.level()});
                } else {
                    docs_.removeChampionCounts(id);
                }
                break;
            }
            case 8: {
                const uint64_t id = in_.summonerId();
                std::vector<LeagueDocument> leagues;
                for (int i = in_.byte() % 3; i > 0; --i) {
                    leagues.push_back({in_.pick({"RANKED_SOLO_5x5", "RANKED_FLEX_SR"}),
                                       in_.pick({"IRON", "DIAMOND", "CHALLENGER", ""})});
                }
                docs_.setLeagues(id, leagues);
                break;
            }
            case 9: {
                const uint8_t kind = in_.byte() % 6;
                if (kind == 0) {
                    const int32_t queue = in_.queueId();
                    docs_.setQueueShutdown(queue, in_.flag());
                } else if (kind == 1) {
                    docs_.removeQueueShutdown(in_.queueId());
                } else if (kind == 2) {
                    std::vector<int32_t> ids;
                    for (int i = in_.byte() % 4; i > 0; --i) {
                        ids.push_back(in_.queueId());
                    }
                    docs_.setDisabledQueues(ids);
                } else if (kind == 3) {
                    docs_.removeDisabledQueues();
                } else if (kind == 4) {
                    docs_.setCustomShutdown(in_.flag());
                } else {
                    docs_.removeCustomShutdown();
                }
                break;
            }
            case 10: {  // a mangled document
                std::string path = documentPath();
                host_.setResource(path, in_.value());
                break;
            }
            case 11:
                host_.removeResource(documentPath());
                break;
            case 12:
            case 13:
                script();
                break;
            case 14:
                penalty();
                break;
            case 15:
            case 16:
            case 17:
                call();
                break;
            case 18:
                host_.runPending();
                break;
            default:  // the next operations run inside the coming yields
                deferred_ = 1 + in_.byte() % 3;
        }
    }

    Input& in_;
    CoreHost host_;
    PluginDocuments docs_;
    ServiceProxyRoom proxy_;
    GatekeeperSimulator gatekeeper_;
    LoadedModule* module_ = nullptr;
    ApiDescription functions_;
    int deferred_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The probe starts first, so that everything the library makes once per process exists
    // before any input is measured; then one full program warms up what calls make once.
    gProbe = new Probe;
    gProbe->host = std::make_unique<CoreHost>();
    std::string error;
    if (!gProbe->host->load(QE_PLUGIN_PATH, &error)) {
        fail("load: " + error);
    }
    gProbe->module = gProbe->host->enter(kCore, &error);
    if (gProbe->module == nullptr || !gProbe->module->init()) {
        fail("the probe did not start: " + error);
    }
    gProbe->host->runPending();
    return 0;
}

namespace {

// Bytes and blocks the plugin's heap gained over one run of the program.
std::pair<uint64_t, uint64_t> growth(const uint8_t* bytes, std::size_t size) {
    auto inUse = [](const QeMemoryStats& s) { return s.bytesAllocated - s.bytesFreed; };
    auto blocks = [](const QeMemoryStats& s) { return s.allocationCount - s.freeCount; };
    const QeMemoryStats before = gProbe->module->memoryStats();
    {
        Input in(bytes, size);
        Run run(in);
        run.go();
    }
    const QeMemoryStats after = gProbe->module->memoryStats();
    return {inUse(after) - inUse(before), blocks(after) - blocks(before)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    // What the library makes once per process (a type's name the first time a path needs
    // it) stays; a second run of the same program must then leave the heap as it found it.
    if (growth(bytes, size) != std::pair<uint64_t, uint64_t>{0, 0}) {
        const auto [heldBytes, heldBlocks] = growth(bytes, size);
        if (heldBytes != 0 || heldBlocks != 0) {
            fail("the plugin's heap holds " + std::to_string(heldBytes) + " bytes in " +
                 std::to_string(heldBlocks) + " blocks more after the module shut down");
        }
    }
    return 0;
}
