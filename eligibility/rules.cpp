/*
 * Turns queue, summoner, champion and shutdown data into eligibility entries, where an entry
 * starts open and is closed by each restriction added to it. EvaluateLocal runs the whole path: it
 * reads the queues, splits the requested ids into rejected and kept, reads the summoners and, when
 * needed, one champion inventory, then sends each kept queue through the size, level, champion and
 * shutdown rules. The availability-group, premade-size, custom-game and disabled-list functions
 * are outside that path and work on entries their caller holds. Rules share nothing but the entry,
 * and the premade-size rule depends on restrictions already in it.
 */
#include "eligibility/rules.h"

#include <algorithm>
#include <limits>

#include "diagnostics/format.h"
#include "diagnostics/log.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;
using Code = EligibilityRestrictionCode;

namespace {

// The log formats use %+lld, which needs a signed argument. An id above the signed 64-bit maximum
// therefore prints as negative: 2^64-1 appears as -1.
long long signedId(uint64_t id) noexcept {
    return static_cast<long long>(static_cast<int64_t>(id));
}

}  // namespace

// The result points into the storage behind the span, so that storage must outlive the pointer.
// With duplicate ids the earlier queue wins.
const Queue* findQueue(std::span<const Queue> queues, int32_t id) noexcept {
    for (const Queue& queue : queues) {
        if (queue.id == id) {
            return &queue;
        }
    }
    return nullptr;
}

// Every restriction in these rules goes through here, which keeps a non-empty restriction list and
// a false eligible flag in step. Nothing sets the flag back to true, so the order of rules cannot
// reopen an entry. A value passed with a null key is dropped.
void addRestriction(Eligibility& entry, Code code, const char* key, std::string value,
                    std::vector<uint64_t> summonerIds) {
    EligibilityRestriction& restriction = entry.restrictions.emplace_back();
    restriction.restrictionCode = code;
    if (key != nullptr) {
        restriction.restrictionArgs.emplace(key, std::move(value));
    }
    restriction.summonerIds = std::move(summonerIds);
    entry.eligible = false;
}

void AddMinorRestriction(Eligibility& entry, uint64_t currentSummonerId) {
    addRestriction(entry, Code::PlayerMinorRestriction, nullptr, {}, {currentSummonerId});
}

void ApplyTeamSizeRule(Eligibility& entry, const Queue& queue, std::size_t summonerCount) {
    // Clamping before narrowing stops a huge count from wrapping to a small one. A negative
    // maximum converts to a large unsigned number, -1 becoming 4294967295, which no count exceeds,
    // so the rule then never fires. With a maximum of 5, six summoners are refused with the
    // argument "5" and five pass.
    const auto count = static_cast<uint32_t>(
        std::min<std::size_t>(summonerCount, std::numeric_limits<uint32_t>::max()));
    if (count > static_cast<uint32_t>(queue.maximumParticipantListSize)) {
        addRestriction(entry, Code::TeamMaxSizeRestriction, RestrictionArgs::kTeamMaxSize,
                       std::to_string(queue.maximumParticipantListSize));
    }
}

void ApplyLevelRule(Eligibility& entry, const Queue& queue,
                    std::span<const SummonerResource> summoners) {
    // All summoners that are too low share one restriction. With minLevel 30, levels 29 and 30
    // give a list holding only the first. A summoner missing from the span is not judged.
    std::vector<uint64_t> below;
    for (const SummonerResource& summoner : summoners) {
        if (summoner.summonerLevel < queue.minLevel) {
            below.push_back(summoner.summonerId);
        }
    }
    if (!below.empty()) {
        addRestriction(entry, Code::PlayerLevelRestriction, RestrictionArgs::kPlayerLevel,
                       std::to_string(queue.minLevel), std::move(below));
    }
}

bool championRuleApplies(const Queue& queue) noexcept {
    return queue.isRanked || queue.showPositionSelector;
}

void ApplyChampionRule(const ChampionMap& champions, const Queue& queue, Eligibility& entry) {
    if (!championRuleApplies(queue)) {
        return;
    }
    std::vector<uint64_t> lacking;
    // Only summoners present in the map are judged, so an empty map adds nothing, whereas a
    // summoner present with an empty inventory counts zero and fails any non-zero requirement.
    for (const auto& [summonerId, inventory] : champions) {
        uint64_t count = 0;
        for (const CollectionsChampion& champion : inventory) {
            // Any form of ownership or rental suffices by itself. Plain free-to-play counts only
            // where the queue allows it, while a free-to-play reward counts in every queue.
            const bool playable = champion.purchased != 0 || champion.ownership.owned ||
                                  champion.ownership.freeToPlayReward ||
                                  champion.ownership.rental.rented ||
                                  (champion.freeToPlay && queue.areFreeChampionsAllowed);
            const bool disabled =
                std::find(champion.disabledQueues.begin(), champion.disabledQueues.end(),
                          queue.type) != champion.disabledQueues.end();
            // Outside ranked queues this is true for every champion, so rankedPlayEnabled matters
            // only when the queue is ranked.
            const bool ranked = !queue.isRanked || champion.rankedPlayEnabled;
            if (playable && !disabled && ranked) {
                ++count;
            }
        }
        if (count < queue.championsRequiredToPlay) {
            lacking.push_back(summonerId);
        }
    }
    if (!lacking.empty()) {
        addRestriction(entry, Code::PlayerAvailableChampionRestriction,
                       RestrictionArgs::kPlayerAvailableChampion,
                       std::to_string(queue.championsRequiredToPlay), std::move(lacking));
    }
}

// An unknown id gives QueueUnsupported here, whereas EvaluateLocal answers QueueDisabled for it,
// so the two mappings cannot be swapped.
void ApplyAvailabilityGroupRule(std::span<Eligibility> result, std::span<const Queue> queues) {
    for (Eligibility& entry : result) {
        const Queue* queue = findQueue(queues, entry.queueId);
        if (queue == nullptr) {
            addRestriction(entry, Code::QueueUnsupported);
        } else if (queue->queueAvailability != QueueAvailability::Available) {
            addRestriction(entry, Code::QueueDisabled);
        }
    }
}

void ApplyPremadeSizeRule(std::span<Eligibility> result, std::span<const Queue> queues,
                          std::size_t summonerCount) {
    constexpr int32_t kFlexQueue = 440;
    for (Eligibility& entry : result) {
        if (entry.queueId != kFlexQueue) {
            continue;
        }
        const Queue* queue = findQueue(queues, kFlexQueue);
        if (queue == nullptr) {
            log(kLogWarn, kGroupDbg, EligibilityMessages::kQueue440MissingLog, kFlexQueue);
            continue;
        }
        const auto& sizes = queue->allowablePremadeSizes;
        // The sign test comes first because a negative size would turn into a huge unsigned number
        // in the cast. With sizes 1, 2, 3 and 5, a group of 4 gets the argument "4". An empty list
        // allows no size at all.
        if (std::any_of(sizes.begin(), sizes.end(), [&](int32_t size) {
                return size >= 0 && static_cast<uint64_t>(size) == summonerCount;
            })) {
            continue;
        }
        // A team size restriction already present explains the refusal, so no second one is added.
        // This works only if the rules that add those restrictions have run on the entry before.
        if (std::any_of(entry.restrictions.begin(), entry.restrictions.end(),
                        [](const EligibilityRestriction& restriction) {
                            return restriction.restrictionCode == Code::TeamMinSizeRestriction ||
                                   restriction.restrictionCode == Code::TeamMaxSizeRestriction;
                        })) {
            continue;
        }
        addRestriction(entry, Code::TeamSizeRestriction, RestrictionArgs::kTeamSize,
                       std::to_string(summonerCount));
    }
}

// The two checks are independent, so a team size of -1 with practice games off yields two
// restrictions. A team size of 0 passes. The id -1 is fixed and is not looked up among the queues.
Eligibility CustomGameEntry(int32_t teamSize, bool practiceGameEnabled) {
    Eligibility entry;
    entry.queueId = -1;
    entry.eligible = true;
    if (teamSize < 0) {
        addRestriction(entry, Code::TeamMinSizeRestriction);
    }
    if (!practiceGameEnabled) {
        addRestriction(entry, Code::QueueDisabled);
    }
    return entry;
}

// On a failed read the entry keeps whatever state the earlier rules gave it, so an open queue
// stays open.
void CheckQueueShutdown(EligibilityReads& reads, Eligibility& entry, uint64_t currentSummonerId) {
    auto status = reads.queueShutdownStatus(entry.queueId);
    if (status.failed()) {
        log(kLogError, kGroupDbg, EligibilityMessages::kQueueStatusUnreadableLog,
            status.failure().message().c_str());
        log(kLogError, kGroupDbg, EligibilityMessages::kQueueShutdownUnreadableLog, entry.queueId);
        return;
    }
    if (status.value().isDisabled) {
        AddMinorRestriction(entry, currentSummonerId);
    }
}

// The list is read once for the whole result, and a failure returns before any entry is touched.
// An entry that already carries a minor restriction gets another, as duplicates are not checked.
MaybeType<Failure, Empty> CheckDisabledQueues(EligibilityReads& reads,
                                              std::span<Eligibility> result,
                                              uint64_t currentSummonerId) {
    auto disabled = reads.disabledQueues();
    if (disabled.failed()) {
        std::string message = formatText(EligibilityMessages::kDisabledQueuesUnreadable,
                                         disabled.failure().message());
        // The finished message is passed as an argument, not as the format, so a percent sign
        // inside the read's text is not taken as a conversion.
        log(kLogError, kGroupDbg, "%s", message.c_str());
        return Failure(std::move(message));
    }
    const std::vector<int32_t>& ids = disabled.value();
    for (Eligibility& entry : result) {
        if (std::find(ids.begin(), ids.end(), entry.queueId) != ids.end()) {
            AddMinorRestriction(entry, currentSummonerId);
        }
    }
    return Empty{};
}

std::string CheckCustomGameShutdown(EligibilityReads& reads, Eligibility& entry,
                                    uint64_t currentSummonerId) {
    auto status = reads.customShutdownStatus();
    if (status.failed()) {
        const std::string& reason = status.failure().message();
        log(kLogError, kGroupDbg, EligibilityMessages::kCustomStatusUnreadableLog, reason.c_str());
        return formatText(EligibilityMessages::kCustomStatusUnreadable, reason);
    }
    if (status.value().isDisabled) {
        AddMinorRestriction(entry, currentSummonerId);
    }
    // An empty string can stand for success because the failure text always contains the fixed
    // words of its template.
    return {};
}

MaybeType<Failure, std::vector<Eligibility>> EvaluateLocal(EligibilityReads& reads,
                                                           uint64_t currentSummonerId,
                                                           std::span<const uint64_t> summonerIds,
                                                           std::span<const int32_t> queueIds) {
    std::vector<Eligibility> result;
    // An empty request succeeds with an empty result and makes no reads.
    if (queueIds.empty() || summonerIds.empty()) {
        return result;
    }
    auto queues = reads.queues();
    if (queues.failed()) {
        const std::string& reason = queues.failure().message();
        log(kLogError, kGroupDbg, EligibilityMessages::kQueuesUnreadableLog, reason.c_str());
        return Failure(formatText(EligibilityMessages::kQueuesUnreadable, reason));
    }

    // These pointers refer to elements held by queues, which must stay alive and unchanged until
    // the last loop ends. A queue id requested twice is kept twice and gives two entries.
    std::vector<const Queue*> kept;
    for (int32_t queueId : queueIds) {
        const Queue* queue = findQueue(queues.value(), queueId);
        if (queue != nullptr && queue->queueAvailability == QueueAvailability::Available) {
            kept.push_back(queue);
            continue;
        }
        Eligibility& rejected = result.emplace_back();
        rejected.queueId = queueId;
        // A queue that exists but is closed to this client becomes QueueUnsupported. An unknown id
        // and one disabled by the platform both become QueueDisabled.
        const bool unsupported =
            queue != nullptr && queue->queueAvailability != QueueAvailability::PlatformDisabled;
        addRestriction(rejected, unsupported ? Code::QueueUnsupported : Code::QueueDisabled);
    }
    if (kept.empty()) {
        return result;
    }

    // One kept queue that uses the champion rule is enough to require the inventory. If none does,
    // the read is skipped and cannot fail the evaluation.
    const bool championsNeeded = std::any_of(
        kept.begin(), kept.end(), [](const Queue* queue) { return championRuleApplies(*queue); });
    std::vector<SummonerResource> summoners;
    summoners.reserve(summonerIds.size());
    ChampionMap champions;
    for (uint64_t summonerId : summonerIds) {
        auto summoner = reads.summoner(summonerId);
        // A failed summoner read is tolerated: that summoner drops out of the level rule but still
        // counts towards team size, which uses the number of requested ids.
        if (summoner.failed()) {
            log(kLogError, kGroupDbg, EligibilityMessages::kSummonerUnreadableLog,
                signedId(summonerId), summoner.failure().message().c_str());
        } else {
            summoners.push_back(std::move(summoner).value());
        }
        // Only the current summoner's inventory is read, so the champion rule never names the
        // others. If the current summoner is not among the requested ids, the map stays empty and
        // the rule adds nothing.
        if (!championsNeeded || summonerId != currentSummonerId) {
            continue;
        }
        auto inventory = reads.championInventory(summonerId);
        if (inventory.failed()) {
            const std::string& reason = inventory.failure().message();
            log(kLogError, kGroupDbg, EligibilityMessages::kInventoryUnreadableLog,
                signedId(summonerId), reason.c_str());
            // Unlike a summoner failure, this one ends the evaluation, and the queues already
            // rejected are discarded with it.
            return Failure(formatText(EligibilityMessages::kInventoryUnreadable, reason));
        }
        // Requested twice, the logged-in summoner is read twice; its inventory is kept once.
        auto stored = std::find_if(champions.begin(), champions.end(),
                                   [&](const auto& held) { return held.first == summonerId; });
        if (stored == champions.end()) {
            champions.emplace_back(summonerId, std::move(inventory).value());
        } else {
            stored->second = std::move(inventory).value();
        }
    }

    result.reserve(result.size() + kept.size());
    for (const Queue* queue : kept) {
        Eligibility entry;
        entry.queueId = queue->id;
        entry.eligible = true;
        ApplyTeamSizeRule(entry, *queue, summonerIds.size());
        ApplyLevelRule(entry, *queue, summoners);
        // The flag covers the kept queues as a group, so the rule tests each queue again and
        // leaves those that do not use it alone.
        if (championsNeeded) {
            ApplyChampionRule(champions, *queue, entry);
        }
        CheckQueueShutdown(reads, entry, currentSummonerId);
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace Tarvik::Client::QueueEligibility
