#include "host/scenario/runner.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "binding/host_object.h"
#include "codecs/json.h"
#include "host/core_host.h"
#include "host/plugin_documents.h"
#include "host/scenario/gatekeeper_link.h"

namespace Tarvik::Host::Scenario {
namespace {

constexpr uint32_t kNoRouteStatus = 404;
constexpr const char* kNoRouteMessage = "Invalid function";

// The position is the code: entry i stands for method code i + 1 in both functions below, and
// runSteps passes QE_METHOD_ constants to methodName, so moving or inserting an entry shifts every
// later code.
constexpr const char* kMethodNames[] = {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"};

// Upper-cases ASCII letters only, so the locale plays no part, then looks the word up: "get"
// becomes "GET", found at index 1, which gives code 2. A word not in the table gives
// QE_METHOD_CUSTOM, and the caller must then carry the word itself.
uint32_t methodCode(const std::string& text) {
    std::string upper;
    for (char c : text) {
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (uint32_t i = 0; i < std::size(kMethodNames); ++i) {
        if (upper == kMethodNames[i]) {
            return i + 1;
        }
    }
    return QE_METHOD_CUSTOM;
}

// The reverse lookup; 0 and codes past the table give "CUSTOM", so the index code - 1 stays in
// range.
const char* methodName(uint32_t code) {
    return code >= 1 && code <= std::size(kMethodNames) ? kMethodNames[code - 1] : "CUSTOM";
}

// The one text form of a scalar, shared by query strings and by compareExpected. Two values of
// different kinds count as equal there when this function prints them alike, so a change of format
// here changes which expectations hold.
std::string scalarText(const HostValue& value) {
    switch (value.kind()) {
        case HostValue::Kind::None:
            return "null";
        case HostValue::Kind::Bool:
            return value.asBool() ? "true" : "false";
        case HostValue::Kind::Signed:
            return std::to_string(value.asSigned());
        case HostValue::Kind::Unsigned:
            return std::to_string(value.asUnsigned());
        case HostValue::Kind::Float: {
            char text[32];
            // Seventeen significant digits tell any two doubles apart: 0.1 prints as
            // 0.10000000000000001. A whole number has no decimal point, so 2.0 prints as "2" and
            // equals the integer 2. The longest such text is 24 characters, within the buffer.
            std::snprintf(text, sizeof text, "%.17g", value.asFloat());
            return text;
        }
        default:
            return value.bytes();
    }
}

// A query value as the dispatcher reads it: a list as its JSON text, a scalar as its text; then
// percent-encoded, so that no character of a value ends it or reads as another parameter.
std::string queryText(const BindingProperty& value) {
    const std::string text =
        value.is(PropertyKind::Collection) ? writeJson(value) : scalarText(hostValueOf(value));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Unreserved characters, and the brackets and commas of a list, stay readable.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '[' || c == ']' || c == ',') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::vector<ChampionDocument> championsOf(const InventoryRecord& inventory) {
    std::vector<ChampionDocument> champions;
    for (const ChampionRecord& record : inventory.champions) {
        ChampionDocument champion;
        champion.disabledQueues = record.disabledQueues;
        champion.freeToPlay = record.freeToPlay;
        champion.freeToPlayReward = record.freeToPlayReward;
        champion.owned = record.owned;
        champion.rented = record.rented;
        champion.purchased = record.purchased;
        champion.rankedPlayEnabled = record.rankedPlayEnabled;
        // A record stands for count equal champions: count 3 appends three copies and count 0
        // none. The list therefore grows with the number in the scenario, which checkSteps caps
        // per inventory.
        champions.insert(champions.end(), record.count, champion);
    }
    return champions;
}

// Playable counts as the champions plugin would publish them for an inventory.
ChampionCountsDocument countsOf(const InventoryRecord& inventory) {
    ChampionCountsDocument counts;
    for (const ChampionRecord& record : inventory.champions) {
        // The first branch that holds takes the whole record, so no champion is counted twice: a
        // record of 5 that is both rented and free to play adds 5 to championsRented and nothing
        // to championsFreeToPlay.
        if (record.owned || record.purchased != 0) {
            counts.championsOwned += record.count;
        } else if (record.rented) {
            counts.championsRented += record.count;
        } else if (record.freeToPlayReward) {
            counts.championsFreeToPlayReward += record.count;
        } else if (record.freeToPlay) {
            counts.championsFreeToPlay += record.count;
        }
    }
    return counts;
}

bool isNumber(const HostValue& value) {
    return value.is(HostValue::Kind::Signed) || value.is(HostValue::Kind::Unsigned) ||
           value.is(HostValue::Kind::Float);
}

// Scalars match when they are of one sort (text, truth value, number) and equal; numbers by
// value, whatever their kind: 420 read from YAML is Unsigned, the answer's queueId Signed.
bool sameScalar(const HostValue& a, const HostValue& b) {
    if (isNumber(a) && isNumber(b)) {
        if (a.is(HostValue::Kind::Float) || b.is(HostValue::Kind::Float)) {
            const auto number = [](const HostValue& v) {
                return v.is(HostValue::Kind::Float)      ? v.asFloat()
                       : v.is(HostValue::Kind::Unsigned) ? static_cast<double>(v.asUnsigned())
                                                         : static_cast<double>(v.asSigned());
            };
            return number(a) == number(b);
        }
        const bool aNegative = a.is(HostValue::Kind::Signed) && a.asSigned() < 0;
        const bool bNegative = b.is(HostValue::Kind::Signed) && b.asSigned() < 0;
        const auto magnitude = [](const HostValue& v) {
            return v.is(HostValue::Kind::Unsigned) ? v.asUnsigned()
                                                   : static_cast<uint64_t>(v.asSigned());
        };
        return aNegative == bNegative && magnitude(a) == magnitude(b);
    }
    if (a.kind() != b.kind()) {
        const bool texts = (a.is(HostValue::Kind::String) || a.is(HostValue::Kind::Blob)) &&
                           (b.is(HostValue::Kind::String) || b.is(HostValue::Kind::Blob));
        return texts && a.bytes() == b.bytes();
    }
    return a == b;
}

}  // namespace

void stageScenario(CoreHost& host, const PluginsRecord& plugins) {
    // Nobody is subscribed yet: the documents go into the store without events.
    PluginDocuments docs(host, PluginDocuments::Changes::StoreOnly);
    if (plugins.session) {
        docs.setSession(sessionStateName(plugins.session->state), plugins.session->summonerId,
                        plugins.session->accountId);
    }
    if (plugins.practiceGameEnabled) {
        docs.setPracticeGameEnabled(*plugins.practiceGameEnabled);
    }
    if (plugins.gatekeeperEnabled) {
        docs.setGatekeeperEnabled(*plugins.gatekeeperEnabled);
    }
    if (plugins.queues) {
        std::vector<QueueDocument> queues;
        for (const QueueRecord& record : *plugins.queues) {
            QueueDocument queue;
            queue.id = record.id;
            queue.type = record.type;
            queue.numPlayersPerTeam = record.numPlayersPerTeam;
            queue.maximumParticipantListSize = record.maximumParticipantListSize;
            queue.minLevel = record.minLevel;
            queue.maxLevel = record.maxLevel;
            queue.queueAvailability = queueAvailabilityName(record.queueAvailability);
            queue.areFreeChampionsAllowed = record.areFreeChampionsAllowed;
            queue.isRanked = record.isRanked;
            queue.championsRequiredToPlay = record.championsRequiredToPlay;
            queue.allowablePremadeSizes = record.allowablePremadeSizes;
            queue.showPositionSelector = record.showPositionSelector;
            queues.push_back(std::move(queue));
        }
        docs.setQueues(queues);
    }
    for (const SummonerRecord& summoner : plugins.summoners) {
        docs.setSummoner(summoner.summonerId, summoner.summonerLevel);
    }
    if (plugins.currentSummoner) {
        docs.setCurrentSummoner(plugins.currentSummoner->summonerId,
                                plugins.currentSummoner->summonerLevel);
    } else if (plugins.session) {
        for (const SummonerRecord& summoner : plugins.summoners) {
            if (summoner.summonerId == plugins.session->summonerId) {
                docs.setCurrentSummoner(summoner.summonerId, summoner.summonerLevel);
            }
        }
    }
    for (const InventoryRecord& inventory : plugins.inventories) {
        docs.setChampionInventory(inventory.summonerId, championsOf(inventory));
        if (!plugins.championCounts) {
            docs.setChampionCounts(inventory.summonerId, countsOf(inventory));
        }
    }
    if (plugins.championCounts) {
        for (const ChampionCountsRecord& record : *plugins.championCounts) {
            docs.setChampionCounts(record.summonerId,
                                   {record.championsOwned, record.championsRented,
                                    record.championsFreeToPlay, record.championsFreeToPlayReward});
        }
    }
    for (const LeaguesRecord& record : plugins.leagues) {
        std::vector<LeagueDocument> leagues;
        for (const LeagueRecord& league : record.leagues) {
            leagues.push_back({league.queueType, league.leagueTier});
        }
        docs.setLeagues(record.summonerId, leagues);
    }
    const ShutdownRecord& shutdown = plugins.shutdown;
    std::vector<int32_t> statuses = shutdown.closedQueues;
    if (plugins.queues) {
        for (const QueueRecord& queue : *plugins.queues) {
            statuses.push_back(queue.id);
        }
    }
    for (int32_t id : statuses) {
        const bool closed = std::find(shutdown.closedQueues.begin(), shutdown.closedQueues.end(),
                                      id) != shutdown.closedQueues.end();
        docs.setQueueShutdown(id, closed);
    }
    docs.setDisabledQueues(shutdown.disabledQueues);
    docs.setCustomShutdown(shutdown.customGamesClosed);
    for (const std::string& path : plugins.unreadable) {
        host.onRequest(path, [path](const Request&) {
            return Answer::failure("Resource unavailable: " + path, 503);
        });
    }
}

namespace {

// Joins the expectations that are present: status 404 with error "x" gives: status 404, error "x".
// An expected answer follows as JSON, on a new line if something stands before it.
std::string expectedText(const StepRecord& step) {
    std::string text;
    if (step.expectStatus) {
        text = "status " + std::to_string(*step.expectStatus);
    }
    if (step.expectError) {
        text += (text.empty() ? "" : ", ") + std::string("error \"") + *step.expectError + "\"";
    }
    if (!step.expect.isEmpty()) {
        text += (text.empty() ? "" : "\n") + writeJson(step.expect, nullptr, "\n");
    }
    return text;
}

// Checks the expectations of step against a call's outcome; fills matched and mismatch.
void check(const StepRecord& step, const StepOutcome& call, StepOutcome& out) {
    // When a step checks its own call, call and out are the same object. Only expected, matched
    // and mismatch may be written here, and none of them may be read as part of the outcome.
    out.expected = expectedText(step);
    std::string problem;
    // A wrong status is reported alone and hides the rest. A right one falls through to the error
    // or the answer, so expecting 404 together with an error text checks both.
    if (step.expectStatus && call.status != *step.expectStatus) {
        problem = "status " + std::to_string(call.status) + ", expected " +
                  std::to_string(*step.expectStatus);
    } else if (step.expectError) {
        if (!call.failed) {
            problem = "the call succeeded, expected the error \"" + *step.expectError + "\"";
        } else if (call.error != *step.expectError) {
            problem = "error \"" + call.error + "\", expected \"" + *step.expectError + "\"";
        }
    } else if (!step.expect.isEmpty()) {
        // A failed call has no answer to compare, so its error becomes the mismatch.
        problem = call.failed ? "the call failed: " + call.error
                              : compareExpected(step.expect, call.answer);
    }
    out.matched = problem.empty();
    out.mismatch = problem;
}

}  // namespace

bool RunReport::passed() const noexcept {
    if (!fatal.empty()) {
        return false;
    }
    for (const StepOutcome& step : steps) {
        // An unset matched means the step expected nothing, which doesn't count against the run;
        // only an explicit false does.
        if (step.matched && !*step.matched) {
            return false;
        }
    }
    return true;
}

// Sends the value through the host object form and back before printing. Failure at either stage
// yields a bracketed text in place of JSON, so the report still has something to show and the step
// goes on.
std::string answerJson(const HostValue& value, const char* lineBreak) {
    QeHostObject object{};
    if (!Host::toHostObject(value, object)) {
        return "<out of memory>";
    }
    QeHostResult problems{};
    BindingProperty property;
    const bool read = Tarvik::fromHostObject(problems, property, object, "<result>");
    Tarvik::freeHostResult(problems);
    Host::freeHostObject(object);
    return read ? writeJson(property, nullptr, lineBreak) : "<unreadable answer>";
}

HostValue hostValueOf(const BindingProperty& value) {
    switch (value.kind()) {
        case PropertyKind::Empty:
            return {};
        case PropertyKind::Bool:
            return value.asBool();
        case PropertyKind::Signed:
            return value.asSigned();
        case PropertyKind::Unsigned:
            return value.asUnsigned();
        case PropertyKind::Float:
            return value.asFloat();
        case PropertyKind::String:
            return value.asString();
        case PropertyKind::Blob: {
            auto bytes = value.asBlob();
            // The bytes are taken as they are, with an explicit length, so zero bytes inside a
            // blob survive.
            return HostValue::blob({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        }
        case PropertyKind::Enum:
            // Only the number of an enum value is kept, so comparisons and query texts use the
            // number and not the name.
            return static_cast<int64_t>(value.asEnum().number);
        case PropertyKind::Collection: {
            std::vector<HostValue> items;
            for (const BindingProperty& element : value.elements()) {
                items.push_back(hostValueOf(element));
            }
            return HostValue::array(std::move(items));
        }
        case PropertyKind::Structure: {
            std::vector<HostValue::Entry> entries;
            for (auto [name, field] : value.fields()) {
                entries.emplace_back(std::string(name.text()), hostValueOf(field));
            }
            return HostValue::map(std::move(entries));
        }
    }
    // Reached only by a kind without a case above; it becomes null.
    return {};
}

std::string compareExpected(const BindingProperty& expected, const HostValue& actual,
                            const std::string& path) {
    if (expected.isEmpty()) {
        return "";
    }
    if (expected.is(PropertyKind::Structure)) {
        if (!actual.is(HostValue::Kind::Map)) {
            return path + ": expected an object, the answer has " + actual.toString();
        }
        for (auto [name, field] : expected.fields()) {
            const std::string at = path + "." + std::string(name.text());
            const HostValue* member = actual.find(name.text());
            if (member == nullptr) {
                return at + ": missing from the answer";
            }
            if (std::string problem = compareExpected(field, *member, at); !problem.empty()) {
                return problem;
            }
        }
        return "";
    }
    if (expected.is(PropertyKind::Collection)) {
        if (!actual.is(HostValue::Kind::Array)) {
            return path + ": expected an array, the answer has " + actual.toString();
        }
        if (actual.items().size() != expected.size()) {
            return path + ": " + std::to_string(actual.items().size()) + " elements, expected " +
                   std::to_string(expected.size());
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            std::string problem = compareExpected(expected.element(i), actual.items()[i],
                                                  path + "[" + std::to_string(i) + "]");
            if (!problem.empty()) {
                return problem;
            }
        }
        return "";
    }
    if (actual.is(HostValue::Kind::Map) || actual.is(HostValue::Kind::Array)) {
        return path + ": expected " + scalarText(hostValueOf(expected)) + ", the answer has " +
               actual.toString();
    }
    const HostValue want = hostValueOf(expected);
    if (sameScalar(want, actual)) {
        return "";
    }
    const auto shown = [](const HostValue& value) {
        return value.is(HostValue::Kind::String) ? "\"" + value.bytes() + "\"" : scalarText(value);
    };
    return path + ": " + shown(actual) + ", expected " + shown(want);
}

RunReport runScenario(const ScenarioRecord& scenario, const RunOptions& options) {
    RunReport report;
    report.name = scenario.name;
    report.description = scenario.description;
    CoreHost host;
    std::string error;
    if (!host.load(options.pluginPath, &error, options.entryName.c_str())) {
        report.fatal = error;
        return report;
    }
    stageScenario(host, scenario.plugins);
    GatekeeperLink gatekeeper(host, scenario.gatekeeper);
    host.runPending();  // changes staged before the plugin existed reach nobody
    LoadedModule* module = host.enter(options.coreVersion, &error);
    if (module == nullptr) {
        report.fatal = error;
        return report;
    }
    if (!module->init()) {
        report.fatal = "the plugin did not start";
        module->shutdown();
        return report;
    }
    host.runPending();
    host.setMaxNesting(options.maxNesting);
    runSteps(scenario, host, *module, gatekeeper, report);
    module->shutdown();
    return report;
}

namespace {

// The documents whose values the plugin keeps once its watches deliver them, and that the
// explanations read as the plugin holds them.
constexpr const char* kHeldPaths[] = {
    PluginDocuments::kSessionPath, PluginDocuments::kPracticeGamePath,
    PluginDocuments::kGatekeeperPath, PluginDocuments::kQueuesPath};

bool held(const std::string& path) {
    return std::find(std::begin(kHeldPaths), std::end(kHeldPaths), path) != std::end(kHeldPaths);
}

// One change, as its events reach the plugin: a value its watch converts replaces what the
// plugin holds; a value that does not convert is dropped before the handler; a Delete leaves
// the switches and the queue list as they were and only logs the session out.
void deliver(DocumentStore& watched, const std::string& path,
             const std::optional<HostValue>& value) {
    if (!held(path)) {
        return;
    }
    if (!value) {
        if (path == PluginDocuments::kSessionPath) {
            watched.remove(path);
        }
        return;
    }
    const bool converts = path == PluginDocuments::kGatekeeperPath
                              ? value->is(HostValue::Kind::Bool) || value->isNone()
                          : path == PluginDocuments::kPracticeGamePath
                              ? value->is(HostValue::Kind::Bool)
                          : path == PluginDocuments::kQueuesPath ? value->is(HostValue::Kind::Array)
                                                                 : value->is(HostValue::Kind::Map);
    if (converts) {
        watched.put(path, *value);
    }
}

// The held documents as the watches delivered them when the plugin started.
DocumentStore heldDocuments(const DocumentStore& store) {
    DocumentStore watched;
    for (const char* path : kHeldPaths) {
        if (const HostValue* value = store.get(path)) {
            deliver(watched, path, *value);
        }
    }
    return watched;
}

constexpr const char* kRebuildLine =
    "Queue Eligibility configuration: self eligibility is dirty, rebuilding";

}  // namespace

namespace {

// Runs a list of steps (the scenario's, or a call's during list) and the during lists inside.
class StepRunner {
public:
    StepRunner(const ScenarioRecord& scenario, CoreHost& host, LoadedModule& module,
               GatekeeperLink& gatekeeper, RunReport& report)
        : scenario_(scenario),
          host_(host),
          module_(&module),
          gatekeeper_(gatekeeper),
          report_(report),
          description_(module.description()),
          watched_(heldDocuments(host.store())),
          knowledge_(scenario.gatekeeper),
          explainInput_{host.store(), watched_, scenario.plugins.unreadable, knowledge_,
                        gatekeeper.reported()} {}

    void runAll() {
        std::size_t lastCall = 0;
        for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
            runOne(scenario_.steps[i], i + 1, std::to_string(i + 1), "", lastCall);
        }
    }

private:
    // The during list of a call in progress: the steps run one per yield of that call (the
    // yields made at its own depth, not those of calls nested deeper).
    struct During {
        const std::vector<StepRecord>* steps = nullptr;
        std::size_t next = 0;
        std::size_t yields = 0;
        std::size_t ownerDepth = 0;
        std::size_t number = 0;  // the top-level step it belongs to
        std::string label;       // the call's label
        std::size_t lastCall = 0;
    };

    // Runs step; its outcome takes the next place in the report, before the outcomes of the
    // steps its call runs during its yields.
    void runOne(const StepRecord& step, std::size_t number, const std::string& label,
                const std::string& titlePrefix, std::size_t& lastCall) {
        const std::size_t slot = report_.steps.size();
        report_.steps.emplace_back();
        StepOutcome out;
        out.number = number;
        out.label = label;
        out.note = step.note;
        run(step, out, lastCall);
        out.title = titlePrefix + out.title;
        report_.steps[slot] = std::move(out);
        if (report_.steps[slot].isCall) {
            lastCall = slot + 1;
        }
    }

    void runDuring(During& during, std::size_t atYield) {
        const std::size_t index = during.next++;
        const std::string label = during.label + "." + std::to_string(index + 1);
        const std::string prefix =
            atYield > 0 ? "during [" + during.label + "] yield " + std::to_string(atYield) + ": "
                        : "after [" + during.label + "] returned (it yielded " +
                              std::to_string(during.yields) + " times): ";
        runOne((*during.steps)[index], during.number, label, prefix, during.lastCall);
        report_.steps.back().atYield = atYield;
    }

    void run(const StepRecord& step, StepOutcome& out, std::size_t lastCall) {
        CoreHost& host = host_;
        LoadedModule* module = module_;
        const ApiDescription& description = description_;
        const std::vector<std::string>& undelivered = undelivered_;
        GatekeeperLink& gatekeeper = gatekeeper_;
        const ExplainInput& explainInput = explainInput_;
        if (step.call) {
            std::unique_ptr<During> during;
            std::function<bool()> previous = host.nestedCalls();
            if (!step.during.empty()) {
                during = std::make_unique<During>();
                during->steps = &step.during;
                during->ownerDepth = host.nestingDepth();
                during->number = out.number;
                during->label = out.label;
                host.setNestedCalls([this, at = during.get(), previous]() {
                    if (host_.nestingDepth() == at->ownerDepth + 1) {
                        ++at->yields;
                        if (at->next < at->steps->size()) {
                            runDuring(*at, at->yields);
                            return true;
                        }
                    }
                    return previous ? previous() : false;
                });
            }
            const CallRecord& record = *step.call;
            CallRequest request;
            request.path = record.path;
            char separator = record.path.find('?') == std::string::npos ? '?' : '&';
            for (const auto& [name, value] : record.query) {
                request.path += separator + name + "=" + queryText(value);
                separator = '&';
            }
            request.method = QE_METHOD_GET;
            if (!record.method.empty()) {
                request.method = methodCode(record.method);
                if (request.method == QE_METHOD_CUSTOM) {
                    request.customMethod = record.method;
                }
            } else {
                for (uint32_t method : {QE_METHOD_GET, QE_METHOD_POST, QE_METHOD_PUT,
                                        QE_METHOD_PATCH, QE_METHOD_DELETE}) {
                    if (findFunction(description, method, "", request.path) != nullptr) {
                        request.method = method;
                        break;
                    }
                }
            }
            if (!record.body.isEmpty()) {
                request.body = writeJson(record.body);
                request.contentType = "application/json";
            }
            out.isCall = true;
            out.title = std::string("call ") +
                        (request.method == QE_METHOD_CUSTOM ? record.method.c_str()
                                                            : methodName(request.method)) +
                        " " + request.path;
            if (host.pendingCount() == 0) {
                delivered();
            }
            for (const std::string& path : undelivered) {
                const std::string name = eventNameForUri(path);
                for (const Subscription& subscription : host.subscriptions()) {
                    if (subscription.name == name) {
                        out.undelivered.push_back(path);
                        break;
                    }
                }
            }
            const std::size_t logBefore = host.logLineCount();
            const std::size_t callsBefore = gatekeeper.callCount();
            const std::size_t yieldsBefore = host.yieldCount();
            // A path no route takes gets the dispatcher's answer for it, as the core gives it.
            CallResult result;
            if (const FunctionInfo* function =
                    findFunction(description, request.method, request.customMethod, request.path)) {
                result = module->call(*function, request);
            } else {
                result.failed = true;
                result.status = kNoRouteStatus;
                result.error = kNoRouteMessage;
            }
            if (during) {
                host.setNestedCalls(previous);
            }
            // The log is a ring: read from the count of lines received, not from its size.
            for (const LogLine& line : host.logLinesSince(logBefore)) {
                out.cacheRebuilt = out.cacheRebuilt || line.message == kRebuildLine;
                if (line.level == 1 || line.level == 2) {
                    out.pluginLog.push_back((line.level == 1 ? "WARN " : "ERROR ") + line.message);
                }
            }
            gatekeeper.update();
            // Events delivered inside the call's yields reached the plugin meanwhile; the
            // explanation still reads the state the call started from.
            const bool deliveredDuringCall = host.pendingCount() == 0 && !undelivered.empty();
            const bool yielded = host.yieldCount() > yieldsBefore;
            out.backendCalls = gatekeeper.callCount() - callsBefore;
            out.status = result.status;
            out.failed = result.failed || !result.problem.empty();
            out.error = result.failed ? result.error : result.problem;
            if (!out.failed) {
                out.answer = result.value;
                out.answerJson = answerJson(result.value, "\n");
            }
            std::vector<HostValue::Entry> query;
            for (const auto& [name, value] : record.query) {
                query.emplace_back(name, hostValueOf(value));
            }
            const CallShape shape =
                shapeOf(record.path, HostValue::map(std::move(query)), hostValueOf(record.body));
            Evaluation evaluation = evaluationOf(shape, explainInput, out.evaluation);
            if (out.failed && result.status == kNoRouteStatus && result.error == kNoRouteMessage) {
                evaluation = Evaluation::None;
                out.evaluation = "no route takes the path: no function was called";
            } else if (out.failed && result.status == 0 && evaluation != Evaluation::None) {
                // Status 0: the dispatcher refused the call before its handler ran.
                evaluation = Evaluation::None;
                out.evaluation =
                    "the call was refused before its handler ran: nothing was evaluated and "
                    "the gatekeeper was not asked";
            } else if (evaluation == Evaluation::Local && out.backendCalls > 0) {
                out.evaluation +=
                    "; yet the plugin asked the gatekeeper meanwhile, so the switch "
                    "it holds was on: the host cannot tell which value it read";
            }
            if (!out.undelivered.empty() && yielded && evaluation != Evaluation::None) {
                out.evaluation +=
                    "; changes on their way were delivered while the call awaited the "
                    "gatekeeper: the host cannot tell whether the plugin read them before or "
                    "after";
            }
            out.evaluationKind = evaluation;
            if (out.failed) {
                out.failureReason = explainFailure(out.error, explainInput);
            } else if (evaluation == Evaluation::Completion) {
                out.evaluation = explainCompletion(out.answer.asBool(), explainInput);
            } else if (evaluation != Evaluation::None && out.answer.is(HostValue::Kind::Array)) {
                out.explanations = explainAnswer(shape, out.answer, explainInput);
            }
            if (!step.expect.isEmpty() || step.expectError || step.expectStatus) {
                check(step, out, out);
            }
            if (deliveredDuringCall) {
                delivered();
            }
            if (during) {
                // Steps the call's yields did not take run now, in order.
                while (during->next < during->steps->size()) {
                    runDuring(*during, 0);
                }
            }
        } else if (step.change) {
            out.title = "change " + step.change->path;
            host.setResource(step.change->path, hostValueOf(step.change->value));
            changed(step.change->path, hostValueOf(step.change->value));
        } else if (step.remove) {
            out.title = "delete " + *step.remove;
            changed(*step.remove, std::nullopt);
            if (!host.removeResource(*step.remove)) {
                out.matched = false;
                out.mismatch = "there is no document at " + *step.remove;
            }
        } else if (step.gatekeeper) {
            out.title = "gatekeeper";
            GatekeeperSimulator& simulator = gatekeeper.simulator();
            simulator.clearPenalties();
            simulator.clearScripts();
            loadGatekeeper(simulator, *step.gatekeeper);
            knowledge_ = *step.gatekeeper;
        } else if (step.wait) {
            out.title = "wait " + std::to_string(*step.wait);
            for (uint32_t round = 0; round < *step.wait; ++round) {
                host.runPending();
            }
            delivered();
        } else {
            const StepOutcome& call = report_.steps[lastCall - 1];
            out.title = "expect (step " + call.label + ")";
            check(step, call, out);
        }
    }

    // One change, as its events will reach the plugin.
    void changed(const std::string& path, std::optional<HostValue> value) {
        undelivered_.push_back(path);
        changes_.emplace_back(path, std::move(value));
    }
    // The queued changes have all been delivered.
    void delivered() {
        for (const auto& [path, value] : changes_) {
            deliver(watched_, path, value);
        }
        changes_.clear();
        undelivered_.clear();
    }

    const ScenarioRecord& scenario_;
    CoreHost& host_;
    LoadedModule* module_;
    GatekeeperLink& gatekeeper_;
    RunReport& report_;
    const ApiDescription description_;
    DocumentStore watched_;     // the held documents as the plugin holds them
    GatekeeperData knowledge_;  // what the simulator was last told
    const ExplainInput explainInput_;
    // The changes whose events are queued, in order; delivered() once none is left.
    std::vector<std::pair<std::string, std::optional<HostValue>>> changes_;
    std::vector<std::string> undelivered_;  // paths changed since the last delivery
};

}  // namespace

void runSteps(const ScenarioRecord& scenario, CoreHost& host, LoadedModule& plugin,
              GatekeeperLink& gatekeeper, RunReport& report) {
    StepRunner(scenario, host, plugin, gatekeeper, report).runAll();
}

}  // namespace Tarvik::Host::Scenario
