#include "host/scenario/explain.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "host/plugin_documents.h"

namespace Tarvik::Host::Scenario {
namespace {

// The gatekeeper's reason texts and the restriction each becomes.
struct Reason {
    std::string_view text;
    std::string_view code;
};
constexpr Reason kReasons[] = {
    {"QUEUE_STATE_NOT_ON", "QueueDisabled"},
    {"PLAYER_BANNED", "PlayerBannedRestriction"},
    {"MIN_CHAMPIONS_RESTRICTED", "PlayerAvailableChampionRestriction"},
    {"MIN_CHAMPIONS_RESTRICTED_NO_FREE", "PlayerAvailableChampionRestriction"},
    {"TIER_DELTA_RESTRICTED", "TeamDivisionRestriction"},
    {"MAX_PREMADE_SIZE_VIOLATED", "TeamMaxSizeRestriction"},
    {"BINGE_PREVENTION", "PlayerBingeRestriction"},
    {"QUEUE_DODGER", "PlayerDodgeRestriction"},
    {"ALREADY_IN_GAME", "PlayerInGameRestriction"},
    {"LEAVER_BENCHED", "PlayerLeaverBenchedRestriction"},
    {"LEAVER_BENCHER_TAINTED_WARNING", "PlayerLeaverTaintedWarningRestriction"},
    {"MAX_LEVEL_RESTRICTED", "PlayerMaxLevelRestriction"},
    {"MIN_LEVEL_RESTRICTED", "PlayerMinLevelRestriction"},
    {"MINOR_RESTRICTED", "PlayerMinorRestriction"},
    {"RANKED_RESTRICTED", "PlayerRankedSuspensionRestriction"},
    {"HIGH_MMR_PREMADE_SIZE_RESTRICTED", "TeamHighMMRMaxSizeRestriction"},
    {"PREREQUISITE_QUEUES_NOT_PLAYED", "PrerequisiteQueuesNotPlayedRestriction"},
};
// Restrictions the plugin maps and then leaves out of every answer.
constexpr std::string_view kDroppedCodes[] = {"PlayerDodgeRestriction", "PlayerInGameRestriction",
                                              "PlayerLeaverBenchedRestriction",
                                              "PlayerLeaverTaintedWarningRestriction"};

std::string_view codeOfReason(std::string_view reason) {
    for (const Reason& entry : kReasons) {
        if (entry.text == reason) {
            return entry.code;
        }
    }
    return "UnknownRestriction";
}

bool dropped(std::string_view code) {
    return std::find(std::begin(kDroppedCodes), std::end(kDroppedCodes), code) !=
           std::end(kDroppedCodes);
}

int64_t signedOf(const HostValue& value) {
    switch (value.kind()) {
        case HostValue::Kind::Signed:
            return value.asSigned();
        case HostValue::Kind::Unsigned:
            return static_cast<int64_t>(value.asUnsigned());
        case HostValue::Kind::Float:
            return static_cast<int64_t>(value.asFloat());
        case HostValue::Kind::String:
            return std::strtoll(value.bytes().c_str(), nullptr, 10);
        default:
            return 0;
    }
}

uint64_t unsignedOf(const HostValue& value) {
    if (value.is(HostValue::Kind::String)) {
        return std::strtoull(value.bytes().c_str(), nullptr, 10);
    }
    return value.is(HostValue::Kind::Unsigned) ? value.asUnsigned()
                                               : static_cast<uint64_t>(signedOf(value));
}

int64_t fieldNumber(const HostValue* map, std::string_view key, int64_t fallback = 0) {
    const HostValue* value = map != nullptr ? map->find(key) : nullptr;
    return value != nullptr ? signedOf(*value) : fallback;
}

bool fieldBool(const HostValue* map, std::string_view key, bool fallback = false) {
    const HostValue* value = map != nullptr ? map->find(key) : nullptr;
    return value != nullptr && value->is(HostValue::Kind::Bool) ? value->asBool() : fallback;
}

std::string fieldText(const HostValue* map, std::string_view key) {
    const HostValue* value = map != nullptr ? map->find(key) : nullptr;
    return value != nullptr ? value->bytes() : std::string();
}

template <class T>
std::string listText(const std::vector<T>& items) {
    std::string text;
    for (const T& item : items) {
        text += (text.empty() ? "" : ", ") + std::to_string(item);
    }
    return text;
}

std::string summonersText(const std::vector<uint64_t>& ids) {
    if (ids.empty()) {
        return "no summoner";
    }
    return (ids.size() == 1 ? "summoner " : "summoners ") + listText(ids);
}

// "1 summoner", "3 summoners".
std::string countText(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Comma-separated numbers, with or without brackets, as a query value carries a list. A piece
// that is no number is skipped: the plugin answers about the text, the host only reads it.
template <class T>
void readIds(const HostValue& value, std::vector<T>& out) {
    if (value.is(HostValue::Kind::Array)) {
        for (const HostValue& item : value.items()) {
            readIds(item, out);
        }
        return;
    }
    if (!value.is(HostValue::Kind::String)) {
        if constexpr (std::is_signed_v<T>) {
            out.push_back(static_cast<T>(signedOf(value)));
        } else {
            out.push_back(static_cast<T>(unsignedOf(value)));
        }
        return;
    }
    std::string text = value.bytes();
    std::replace(text.begin(), text.end(), '[', ' ');
    std::replace(text.begin(), text.end(), ']', ' ');
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, end - start);
        // A piece is a number, never read as a list again: that would recurse for ever.
        const std::size_t from = piece.find_first_not_of(' ');
        if (from != std::string::npos) {
            T id{};
            const char* begin = piece.data() + from;
            const char* end = piece.data() + piece.size();
            if (std::from_chars(begin, end, id).ec == std::errc()) {
                out.push_back(id);
            }
        }
        start = end + 1;
    }
}

class Documents {
public:
    explicit Documents(const ExplainInput& input) : input_(input) {}

    // The document at path, or null when it is absent or its reads fail.
    const HostValue* get(const std::string& path) const {
        if (std::find(input_.unreadable.begin(), input_.unreadable.end(), path) !=
            input_.unreadable.end()) {
            return nullptr;
        }
        return input_.store.get(path);
    }
    const HostValue* queues() const { return get(PluginDocuments::kQueuesPath); }
    // The local rules read the queue list on every call; the gatekeeper path uses the one its
    // watch delivered last.
    void useStoredQueues(bool stored) noexcept { storedQueues_ = stored; }
    const HostValue* queue(int32_t id) const {
        const HostValue* list =
            storedQueues_ ? input_.watched.get(PluginDocuments::kQueuesPath) : queues();
        if (list == nullptr) {
            return nullptr;
        }
        for (const HostValue& queue : list->items()) {
            if (fieldNumber(&queue, "id") == id) {
                return &queue;
            }
        }
        return nullptr;
    }
    const HostValue* summoner(uint64_t id) const { return get(PluginDocuments::summonerPath(id)); }
    // The logged-in summoner as the session shows it; 0 when nobody is.
    uint64_t sessionSummoner() const {
        const HostValue* session = input_.watched.get(PluginDocuments::kSessionPath);
        if (session == nullptr || fieldText(session, "state") != "SUCCEEDED" ||
            fieldNumber(session, "accountId") == 0) {
            return 0;
        }
        return static_cast<uint64_t>(fieldNumber(session, "summonerId"));
    }
    // The gatekeeper switch: absent or null reads as on.
    bool gatekeeperOn() const {
        const HostValue* value = input_.watched.get(PluginDocuments::kGatekeeperPath);
        return value == nullptr || !value->is(HostValue::Kind::Bool) || value->asBool();
    }
    const GatekeeperData& gatekeeper() const { return input_.gatekeeper; }
    const std::vector<GatekeeperRecord>& reported() const { return input_.reported; }
    bool disabledByShutdown(int32_t queueId) const {
        const HostValue* list = get(PluginDocuments::kDisabledQueuesPath);
        if (list == nullptr) {
            return false;
        }
        for (const HostValue& id : list->items()) {
            if (signedOf(id) == queueId) {
                return true;
            }
        }
        return false;
    }

    const HostValue* watched(const std::string& path) const { return input_.watched.get(path); }

private:
    const ExplainInput& input_;
    bool storedQueues_ = false;
};

std::string availabilityOf(const HostValue* queue) {
    const HostValue* value = queue != nullptr ? queue->find("queueAvailability") : nullptr;
    if (value == nullptr) {
        return "Available";
    }
    if (value->is(HostValue::Kind::String)) {
        return value->bytes();
    }
    switch (signedOf(*value)) {
        case 0:
            return "Available";
        case 1:
            return "PlatformDisabled";
        case 2:
            return "DoesntMeetRequirements";
        default:
            return std::to_string(signedOf(*value));
    }
}

// Champions of an inventory that count for queue, by the champion rule.
uint32_t playableChampions(const HostValue& inventory, const HostValue& queue) {
    const bool ranked = fieldBool(&queue, "isRanked");
    const bool freeAllowed = fieldBool(&queue, "areFreeChampionsAllowed");
    const std::string type = fieldText(&queue, "type");
    uint32_t count = 0;
    for (const HostValue& champion : inventory.items()) {
        const HostValue* ownership = champion.find("ownership");
        const HostValue* rental = ownership != nullptr ? ownership->find("rental") : nullptr;
        const bool playable =
            fieldNumber(&champion, "purchased") != 0 || fieldBool(ownership, "owned") ||
            fieldBool(ownership, "freeToPlayReward") || fieldBool(rental, "rented") ||
            (fieldBool(&champion, "freeToPlay") && freeAllowed);
        bool disabled = false;
        if (const HostValue* queues = champion.find("disabledQueues")) {
            for (const HostValue& entry : queues->items()) {
                disabled = disabled || entry.bytes() == type;
            }
        }
        if (playable && !disabled && (!ranked || fieldBool(&champion, "rankedPlayEnabled"))) {
            ++count;
        }
    }
    return count;
}

std::string championCountText(const Documents& docs, uint64_t summonerId, const HostValue& queue,
                              int32_t queueId) {
    const HostValue* inventory = docs.get(PluginDocuments::inventoryPath(summonerId));
    if (inventory == nullptr) {
        return "summoner " + std::to_string(summonerId) + "'s champion inventory cannot be read";
    }
    const uint32_t count = playableChampions(*inventory, queue);
    std::string text = "summoner " + std::to_string(summonerId) + " has " +
                       countText(count, "champion", "champions") + " playable in queue " +
                       std::to_string(queueId);
    if (fieldBool(&queue, "isRanked")) {
        text += " (ranked: only champions with rankedPlayEnabled count)";
    }
    return text + "; it needs " + std::to_string(fieldNumber(&queue, "championsRequiredToPlay"));
}

std::string levelText(const Documents& docs, uint64_t summonerId) {
    const HostValue* summoner = docs.summoner(summonerId);
    if (summoner == nullptr) {
        return "summoner " + std::to_string(summonerId) + "'s level cannot be read";
    }
    return "summoner " + std::to_string(summonerId) + " is level " +
           std::to_string(fieldNumber(summoner, "summonerLevel"));
}

std::string argumentOf(const HostValue& restriction, std::string_view key) {
    const HostValue* args = restriction.find("restrictionArgs");
    return fieldText(args, key);
}

std::vector<uint64_t> idsOf(const HostValue& restriction) {
    std::vector<uint64_t> ids;
    if (const HostValue* list = restriction.find("summonerIds")) {
        for (const HostValue& id : list->items()) {
            ids.push_back(unsignedOf(id));
        }
    }
    return ids;
}

std::string minorText(const std::vector<uint64_t>& ids) {
    const uint64_t named = ids.empty() ? 0 : ids.front();
    return named == 0 ? "; the restriction names summoner 0, as nobody is logged in"
                      : "; the restriction names the logged-in summoner " + std::to_string(named);
}

// ---- local rules

std::string localRestriction(const Documents& docs, const CallShape& shape, int32_t queueId,
                             const HostValue& restriction) {
    const std::string code = fieldText(&restriction, "restrictionCode");
    const HostValue* queue = docs.queue(queueId);
    const std::string q = "queue " + std::to_string(queueId);
    if (code == "QueueDisabled") {
        return queue == nullptr ? q + " is not in the queue list"
                                : q + " is " + availabilityOf(queue) + " in the queue list";
    }
    if (code == "QueueUnsupported") {
        return q + " is " + availabilityOf(queue) + " in the queue list";
    }
    if (code == "TeamMaxSizeRestriction") {
        return countText(shape.summonerIds.size(), "summoner", "summoners") + " asked about; " + q +
               " takes at most " + argumentOf(restriction, "teamMaxSizeRestriction") + " together";
    }
    if (code == "PlayerLevelRestriction") {
        std::string text;
        for (uint64_t id : idsOf(restriction)) {
            text += (text.empty() ? "" : ", ") + levelText(docs, id);
        }
        return text + "; " + q + " needs " + argumentOf(restriction, "playerLevelRestriction");
    }
    if (code == "PlayerAvailableChampionRestriction" && queue != nullptr) {
        std::string text;
        for (uint64_t id : idsOf(restriction)) {
            text += (text.empty() ? "" : "; ") + championCountText(docs, id, *queue, queueId);
        }
        return text;
    }
    if (code == "PlayerMinorRestriction") {
        return "the shutdown-law plugin reports " + q + " closed (queue-status isDisabled)" +
               minorText(idsOf(restriction));
    }
    return code + " (no local rule gives it)";
}

void localPassed(const Documents& docs, const CallShape& shape, int32_t queueId, Explanation& out) {
    const HostValue* queue = docs.queue(queueId);
    if (queue == nullptr) {
        return;
    }
    const std::string q = "queue " + std::to_string(queueId);
    out.passed.push_back(q + " is Available in the queue list");
    out.passed.push_back(countText(shape.summonerIds.size(), "summoner", "summoners") +
                         " asked about; " + q + " takes at most " +
                         std::to_string(fieldNumber(queue, "maximumParticipantListSize")) +
                         " together");
    const int64_t minLevel = fieldNumber(queue, "minLevel");
    std::string levels;
    for (uint64_t id : shape.summonerIds) {
        if (docs.summoner(id) == nullptr) {
            out.notes.push_back("summoner " + std::to_string(id) +
                                " cannot be read, so the level rule leaves it out");
            continue;
        }
        levels += (levels.empty() ? "" : ", ") + levelText(docs, id);
    }
    out.passed.push_back(minLevel == 0
                             ? q + " needs no level"
                             : (levels.empty() ? std::string("no readable summoner") : levels) +
                                   "; " + q + " needs " + std::to_string(minLevel));
    if (!fieldBool(queue, "isRanked") && !fieldBool(queue, "showPositionSelector")) {
        out.passed.push_back(q + " is not ranked and has no position selector: no champion rule");
    } else {
        const uint64_t me = docs.sessionSummoner();
        if (std::find(shape.summonerIds.begin(), shape.summonerIds.end(), me) !=
            shape.summonerIds.end()) {
            out.passed.push_back(championCountText(docs, me, *queue, queueId));
        } else {
            out.passed.push_back(
                "the champion rule reads only the logged-in summoner's inventory, and none of "
                "the summoners asked about is logged in");
        }
    }
    const HostValue* status = docs.get(PluginDocuments::queueShutdownPath(queueId));
    out.passed.push_back(status == nullptr ? "the shutdown-law status of " + q +
                                                 " cannot be read, so no minor restriction is added"
                                           : "the shutdown-law plugin reports " + q + " open");
}

// ---- the gatekeeper path

const GatekeeperRecord* reported(const Documents& docs, int32_t queueId, uint64_t summonerId,
                                 std::string_view code) {
    for (const GatekeeperRecord& record : docs.reported()) {
        if (record.queueId == queueId && record.summonerId == summonerId &&
            codeOfReason(record.reason) == code) {
            return &record;
        }
    }
    return nullptr;
}

std::string reportText(const GatekeeperRecord& record) {
    std::string text = "the gatekeeper reports " + record.reason + " for summoner " +
                       std::to_string(record.summonerId) + " on queue " +
                       std::to_string(record.queueId);
    if (record.remainingMillis > 0) {
        text += ", " + remainingText(record.remainingMillis);
    }
    return text;
}

std::string groupRestriction(const Documents& docs, const std::vector<uint64_t>& asked,
                             int32_t queueId, const HostValue& restriction) {
    const std::string code = fieldText(&restriction, "restrictionCode");
    const HostValue* queue = docs.queue(queueId);
    const std::string q = "queue " + std::to_string(queueId);
    if (code == "QueueDisabled" && queue != nullptr && availabilityOf(queue) != "Available") {
        return q + " is " + availabilityOf(queue) + " in the queue list";
    }
    if (code == "QueueUnsupported") {
        return q + " is not in the queue list";
    }
    if (code == "PlayerMinorRestriction" && docs.disabledByShutdown(queueId)) {
        return q + " is on the shutdown-law plugin's disabled-queues list" +
               minorText(idsOf(restriction));
    }
    if (code == "TeamSizeRestriction") {
        std::vector<int64_t> sizes;
        if (const HostValue* list =
                queue != nullptr ? queue->find("allowablePremadeSizes") : nullptr) {
            for (const HostValue& size : list->items()) {
                sizes.push_back(signedOf(size));
            }
        }
        return countText(asked.size(), "summoner", "summoners") + " asked about; " + q +
               " allows premade sizes " + (sizes.empty() ? "(none)" : listText(sizes));
    }
    // A gatekeeper restriction: the reports behind it, grouped by reason and time left, and
    // the data it concerns (per summoner for levels).
    // Levels, and champions where the host holds the inventory, are told per summoner.
    const bool champions = code == "PlayerAvailableChampionRestriction" && queue != nullptr;
    const bool perSummoner =
        code == "PlayerMinLevelRestriction" || code == "PlayerMaxLevelRestriction" || champions;
    std::string subject;
    if (code == "PlayerAvailableChampionRestriction") {
        subject = q + " needs " + argumentOf(restriction, "playerAvailableChampionRestriction") +
                  " playable champions";
    } else if (code == "TeamMaxSizeRestriction") {
        subject = countText(asked.size(), "summoner", "summoners") + " asked about; " + q +
                  " takes at most " + argumentOf(restriction, "teamMaxSizeRestriction") +
                  " together";
    }
    struct Group {
        std::string reason;
        int64_t remaining = 0;
        std::vector<uint64_t> ids;
    };
    std::vector<Group> groups;
    std::string text;
    for (uint64_t id : idsOf(restriction)) {
        const GatekeeperRecord* record = reported(docs, queueId, id, code);
        if (perSummoner) {
            std::string line;
            if (champions) {
                line = docs.get(PluginDocuments::inventoryPath(id)) != nullptr
                           ? championCountText(docs, id, *queue, queueId)
                           : subject;
            } else {
                line = levelText(docs, id) + "; " + q +
                       (code == "PlayerMinLevelRestriction"
                            ? " needs " + argumentOf(restriction, "playerMinLevelRestriction")
                            : " allows at most " +
                                  argumentOf(restriction, "playerMaxLevelRestriction"));
            }
            line += " (" +
                    (record != nullptr ? reportText(*record)
                                       : "the gatekeeper reported " + code + " for summoner " +
                                             std::to_string(id)) +
                    ")";
            text += (text.empty() ? "" : "; ") + line;
            continue;
        }
        const std::string reason = record != nullptr ? record->reason : std::string();
        const int64_t remaining = record != nullptr ? record->remainingMillis : 0;
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& group) {
            return group.reason == reason && group.remaining == remaining;
        });
        if (found == groups.end()) {
            groups.push_back({reason, remaining, {id}});
        } else {
            found->ids.push_back(id);
        }
    }
    if (perSummoner) {
        return text;
    }
    std::string sources;
    for (const Group& group : groups) {
        std::string source =
            group.reason.empty()
                ? "the gatekeeper reported " + code + " for " + summonersText(group.ids)
                : "the gatekeeper reports " + group.reason + " for " + summonersText(group.ids) +
                      " on " + q;
        if (group.remaining > 0) {
            source += ", " + remainingText(group.remaining);
        }
        if (!group.reason.empty() && code == "UnknownRestriction") {
            source += ", a reason the plugin does not know";
        }
        sources += (sources.empty() ? "" : "; ") + source;
    }
    if (sources.empty()) {
        sources = code + " from the gatekeeper";
    }
    return subject.empty() ? sources : subject + " (" + sources + ")";
}

void groupPassed(const Documents& docs, const std::vector<uint64_t>& asked, int32_t queueId,
                 Explanation& out) {
    const std::string q = "queue " + std::to_string(queueId);
    out.passed.push_back(q + " is Available in the queue list");
    out.passed.push_back(q + " is not on the shutdown-law plugin's disabled-queues list");
    bool any = false;
    for (const GatekeeperRecord& record : docs.reported()) {
        any = any || (record.queueId == queueId &&
                      std::find(asked.begin(), asked.end(), record.summonerId) != asked.end());
    }
    if (!any) {
        out.passed.push_back("the gatekeeper reports nothing for " + summonersText(asked) + " on " +
                             q);
    }
    if (queueId == 440) {
        out.passed.push_back("a premade of " + std::to_string(asked.size()) +
                             " is one of queue 440's allowed sizes");
    }
}

// Penalties that never reach an answer: the ones the plugin asks the gatekeeper to leave out,
// and the reported ones it drops.
void droppedNotes(const Documents& docs, const std::vector<uint64_t>& asked, int32_t queueId,
                  Explanation& out) {
    auto isAsked = [&](uint64_t id) {
        return std::find(asked.begin(), asked.end(), id) != asked.end();
    };
    for (const GatekeeperRecord& record : docs.reported()) {
        if (record.queueId == queueId && dropped(codeOfReason(record.reason)) &&
            isAsked(record.summonerId)) {
            out.notes.push_back(reportText(record) +
                                "; not shown: the plugin leaves queue-dodge, in-game and leaver "
                                "restrictions out of its answers");
        }
    }
    if (docs.gatekeeper().honourExclusions) {
        for (const PenaltyRecord& dodge : docs.gatekeeper().queueDodges) {
            if (isAsked(dodge.summonerId)) {
                out.notes.push_back(
                    "the gatekeeper knows a queue dodge for summoner " +
                    std::to_string(dodge.summonerId) +
                    (dodge.remainingMillis > 0 ? " (" + remainingText(dodge.remainingMillis) + ")"
                                               : std::string()) +
                    ", but the plugin asks it to leave queue dodges and leaver penalties out");
            }
        }
    }
}

// ---- custom games

std::string customRestriction(const Documents& docs, const CallShape& shape,
                              const HostValue& restriction) {
    const std::string code = fieldText(&restriction, "restrictionCode");
    if (code == "TeamMinSizeRestriction") {
        return "teamSize " + std::to_string(shape.teamSize) + " is negative";
    }
    if (code == "QueueDisabled") {
        const HostValue* flag = docs.watched(PluginDocuments::kPracticeGamePath);
        return flag != nullptr && flag->is(HostValue::Kind::Bool)
                   ? "custom games are switched off: practiceGameEnabled is false"
                   : "practiceGameEnabled has not been published, and custom games start off";
    }
    if (code == "PlayerMinorRestriction") {
        return "the shutdown-law plugin reports custom games closed (custom-status "
               "isDisabled)" +
               minorText(idsOf(restriction));
    }
    return code;
}

}  // namespace

const char* evaluationName(Evaluation evaluation) noexcept {
    switch (evaluation) {
        case Evaluation::Local:
            return "local rules";
        case Evaluation::Group:
            return "gatekeeper path";
        case Evaluation::SelfCache:
            return "self-eligibility cache";
        case Evaluation::Custom:
            return "custom-game rule";
        case Evaluation::Completion:
            return "completion flag";
        case Evaluation::None:
            break;
    }
    return "none";
}

std::string remainingText(int64_t millis) {
    if (millis <= 0) {
        return "no end time";
    }
    const int64_t seconds = millis / 1000;
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds % 3600 / 60;
    std::string text;
    if (hours > 0) {
        text += std::to_string(hours) + " h";
    }
    if (minutes > 0) {
        text += (text.empty() ? "" : " ") + std::to_string(minutes) + " min";
    }
    if (hours == 0 && seconds % 60 > 0) {
        text += (text.empty() ? "" : " ") + std::to_string(seconds % 60) + " s";
    }
    return (text.empty() ? std::string("under 1 s") : text) + " left";
}

CallShape shapeOf(const std::string& path, const HostValue& query, const HostValue& body) {
    CallShape shape;
    const std::string route = resourcePath(path);
    if (route == "/qor-queue-eligibility/v1/eligibility") {
        shape.route = RouteKind::V1;
    } else if (route == "/qor-queue-eligibility/v2/eligibility") {
        shape.route = RouteKind::V2;
    } else if (route == "/qor-queue-eligibility/v3/eligibility") {
        shape.route = RouteKind::V3;
    } else if (route == "/qor-queue-eligibility/v3/custom") {
        shape.route = RouteKind::Custom;
    } else if (route == "/qor-queue-eligibility/v1/initial-configuration-complete") {
        shape.route = RouteKind::Completion;
    }
    HostValue values = query.is(HostValue::Kind::Map) ? query : HostValue::map();
    if (const std::size_t mark = path.find('?'); mark != std::string::npos) {
        std::size_t start = mark + 1;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('&', start), path.size());
            const std::string pair = path.substr(start, end - start);
            const std::size_t equals = pair.find('=');
            if (equals != std::string::npos) {
                values.set(pair.substr(0, equals), HostValue(pair.substr(equals + 1)));
            }
            start = end + 1;
        }
    }
    const HostValue& source =
        shape.route == RouteKind::V1 || shape.route == RouteKind::V2 ? body : values;
    if (const HostValue* ids = source.find("summonerIds")) {
        readIds(*ids, shape.summonerIds);
    }
    if (const HostValue* ids = source.find("queueIds")) {
        readIds(*ids, shape.queueIds);
    }
    if (const HostValue* size = values.find("teamSize")) {
        shape.teamSize = signedOf(*size);
    }
    return shape;
}

Evaluation evaluationOf(const CallShape& shape, const ExplainInput& input, std::string& why) {
    const Documents docs(input);
    switch (shape.route) {
        case RouteKind::V1:
            why = "v1 always evaluates with the local rules, ids in the order received";
            return Evaluation::Local;
        case RouteKind::V2:
        case RouteKind::V3: {
            // The switch as the plugin holds it: its watch's last delivered value.
            const HostValue* published = input.store.get(PluginDocuments::kGatekeeperPath);
            const HostValue* delivered = input.watched.get(PluginDocuments::kGatekeeperPath);
            std::string held;
            if (published == nullptr && delivered != nullptr) {
                held =
                    " (as last delivered: its document has since been deleted, and a Delete "
                    "leaves the switch as it was)";
            } else if (published != nullptr && delivered != nullptr &&
                       !(*published == *delivered) && !published->is(HostValue::Kind::Bool) &&
                       !published->isNone()) {
                held = " (as last delivered: its document now holds " + published->toString() +
                       ", which is no bool, so the plugin keeps the switch as it was)";
            }
            if (!docs.gatekeeperOn()) {
                why = "QueueEligibilityGateKeeperEnabled is false" + held +
                      ": the local rules answer, ids sorted";
                return Evaluation::Local;
            }
            const uint64_t me = docs.sessionSummoner();
            if (shape.summonerIds.size() == 1 && me != 0 && shape.summonerIds[0] == me) {
                why = "the gatekeeper switch is on" + held + " and only the logged-in summoner " +
                      std::to_string(me) +
                      " is asked about: the answer comes from the self-eligibility cache, "
                      "which the plugin rebuilds through the gatekeeper when it is stale";
                return Evaluation::SelfCache;
            }
            why = "the gatekeeper switch is on" + held +
                  ": queues are closed by availability and the shutdown-law list, the gatekeeper "
                  "is asked about the rest";
            return Evaluation::Group;
        }
        case RouteKind::Custom:
            why = "custom games: team size, the practice-game switch and the shutdown law";
            return Evaluation::Custom;
        case RouteKind::Completion:
            return Evaluation::Completion;
        case RouteKind::Other:
            break;
    }
    return Evaluation::None;
}

std::vector<Explanation> explainAnswer(const CallShape& shape, const HostValue& answer,
                                       const ExplainInput& input) {
    std::vector<Explanation> out;
    std::string why;
    const Evaluation evaluation = evaluationOf(shape, input, why);
    Documents docs(input);
    docs.useStoredQueues(evaluation == Evaluation::Group || evaluation == Evaluation::SelfCache);
    std::vector<uint64_t> asked = shape.summonerIds;
    if (shape.route != RouteKind::V1) {
        std::sort(asked.begin(), asked.end());
    }
    CallShape sortedShape = shape;
    sortedShape.summonerIds = asked;
    for (const HostValue& entry : answer.items()) {
        Explanation explanation;
        explanation.queueId = static_cast<int32_t>(fieldNumber(&entry, "queueId"));
        explanation.eligible = fieldBool(&entry, "eligible");
        const HostValue* restrictions = entry.find("restrictions");
        static const HostValue kNone = HostValue::array();
        for (const HostValue& restriction :
             (restrictions != nullptr ? *restrictions : kNone).items()) {
            std::string line;
            switch (evaluation) {
                case Evaluation::Local:
                    line = localRestriction(docs, sortedShape, explanation.queueId, restriction);
                    break;
                case Evaluation::Group:
                case Evaluation::SelfCache:
                    line = groupRestriction(docs, asked, explanation.queueId, restriction);
                    break;
                case Evaluation::Custom:
                    line = customRestriction(docs, shape, restriction);
                    break;
                default:
                    line = fieldText(&restriction, "restrictionCode");
            }
            explanation.restrictions.push_back(std::move(line));
        }
        if (explanation.eligible) {
            switch (evaluation) {
                case Evaluation::Local:
                    localPassed(docs, sortedShape, explanation.queueId, explanation);
                    break;
                case Evaluation::Group:
                case Evaluation::SelfCache:
                    groupPassed(docs, asked, explanation.queueId, explanation);
                    break;
                case Evaluation::Custom:
                    explanation.passed = {
                        "teamSize " + std::to_string(shape.teamSize) + " is not negative",
                        "practiceGameEnabled is true",
                        "the shutdown-law plugin reports custom games open"};
                    break;
                default:
                    break;
            }
        }
        if (evaluation == Evaluation::Group || evaluation == Evaluation::SelfCache) {
            droppedNotes(docs, asked, explanation.queueId, explanation);
        }
        out.push_back(std::move(explanation));
    }
    return out;
}

std::string explainFailure(const std::string& error, const ExplainInput& input) {
    const Documents docs(input);
    if (error == "UNAVAILABLE") {
        return "the plugin has no queue list yet: /qor-game-queues/v1/queues has not reached it";
    }
    if (error.rfind("Failed to get gatekeeper restrictions : ", 0) == 0) {
        for (const GatekeeperCallRecord& call : docs.gatekeeper().calls) {
            if (call.error && error.find(*call.error) != std::string::npos) {
                return "the gatekeeper's backend call " + std::to_string(call.call) +
                       " was scripted to fail with \"" + *call.error +
                       "\"; a failed backend call fails the whole query, with no partial answer";
            }
            if (call.undecodable) {
                return "the gatekeeper's backend call " + std::to_string(call.call) +
                       " was scripted to answer a payload no reader accepts; the whole query "
                       "fails";
            }
        }
        return "the backend call to the gatekeeper failed; the whole query fails";
    }
    if (error.rfind("Failed to get kr shutdown disabled queues: ", 0) == 0) {
        return "the shutdown-law plugin's disabled-queues list cannot be read; the gatekeeper "
               "path needs it";
    }
    if (error.rfind("Failed to get kr shutdown for custom games: ", 0) == 0) {
        return "the shutdown-law plugin's custom-status cannot be read";
    }
    if (error.rfind("Error to get available game queues : ", 0) == 0) {
        return "the queue list cannot be read; the local rules need it";
    }
    if (error.rfind("Error to get available champions : ", 0) == 0) {
        return "the logged-in summoner's champion inventory cannot be read, and a ranked or "
               "position-select queue needs it";
    }
    return "";
}

std::string explainCompletion(bool complete, const ExplainInput& input) {
    const Documents docs(input);
    const uint64_t me = docs.sessionSummoner();
    const bool queues = docs.queues() != nullptr;
    const bool counts = me != 0 && docs.get(PluginDocuments::championCountsPath(me)) != nullptr;
    if (complete) {
        return "the queue list and the champion counts have both arrived (the flag never goes "
               "back)";
    }
    std::string missing;
    if (!queues) {
        missing = "the queue list";
    }
    if (!counts) {
        missing += (missing.empty() ? "" : " and ") +
                   std::string(me == 0 ? "the champion counts (nobody is logged in)"
                                       : "the champion counts");
    }
    return missing.empty() ? "the plugin has not received every document yet"
                           : "waiting for " + missing;
}

}  // namespace Tarvik::Host::Scenario
