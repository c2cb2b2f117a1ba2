#include "host/plugin_documents.h"

#include <utility>

namespace Tarvik::Host {

namespace {

template <class T>
HostValue arrayOf(const std::vector<T>& items) {
    std::vector<HostValue> values;
    values.reserve(items.size());
    for (const T& item : items) {
        if constexpr (requires { item.toValue(); }) {
            values.push_back(item.toValue());
        } else {
            values.emplace_back(item);
        }
    }
    return HostValue::array(std::move(values));
}

HostValue summonerValue(uint64_t summonerId, uint32_t level) {
    return HostValue::map({{"summonerId", summonerId}, {"summonerLevel", level}});
}

HostValue shutdownValue(bool disabled) {
    return HostValue::map({{"isDisabled", disabled}});
}

}  // namespace

HostValue QueueDocument::toValue() const {
    return HostValue::map({
        {"id", id},
        {"type", type},
        {"numPlayersPerTeam", numPlayersPerTeam},
        {"maximumParticipantListSize", maximumParticipantListSize},
        {"minLevel", minLevel},
        {"maxLevel", maxLevel},
        {"queueAvailability", queueAvailability},
        {"areFreeChampionsAllowed", areFreeChampionsAllowed},
        {"isRanked", isRanked},
        {"championsRequiredToPlay", championsRequiredToPlay},
        {"allowablePremadeSizes", arrayOf(allowablePremadeSizes)},
        {"showPositionSelector", showPositionSelector},
    });
}

HostValue ChampionDocument::toValue() const {
    return HostValue::map({
        {"disabledQueues", arrayOf(disabledQueues)},
        {"freeToPlay", freeToPlay},
        {"ownership", HostValue::map({{"freeToPlayReward", freeToPlayReward},
                                      {"owned", owned},
                                      {"rental", HostValue::map({{"rented", rented}})}})},
        {"purchased", purchased},
        {"rankedPlayEnabled", rankedPlayEnabled},
    });
}

HostValue ChampionCountsDocument::toValue() const {
    return HostValue::map({
        {"championsOwned", championsOwned},
        {"championsRented", championsRented},
        {"championsFreeToPlay", championsFreeToPlay},
        {"championsFreeToPlayReward", championsFreeToPlayReward},
    });
}

HostValue LeagueDocument::toValue() const {
    return HostValue::map({{"queueType", queueType}, {"leagueTier", leagueTier}});
}

std::string PluginDocuments::summonerPath(uint64_t summonerId) {
    return "/qor-summoner/v1/summoners/" + std::to_string(summonerId);
}

std::string PluginDocuments::inventoryPath(uint64_t summonerId) {
    return "/qor-champions/v1/inventories/" + std::to_string(summonerId) + "/champions-minimal";
}

std::string PluginDocuments::championCountsPath(uint64_t summonerId) {
    return "/qor-champions/v1/inventories/" + std::to_string(summonerId) +
           "/champions-playable-count";
}

std::string PluginDocuments::leaguesPath(uint64_t summonerId) {
    return "/qor-leagues/v1/summoner-leagues/" + std::to_string(summonerId);
}

std::string PluginDocuments::queueShutdownPath(int32_t queueId) {
    return "/qor-kr-shutdown-law/v1/queue-status/" + std::to_string(queueId);
}

void PluginDocuments::put(std::string_view path, HostValue value) {
    if (changes_ == Changes::StoreOnly) {
        host_->store().put(path, std::move(value));
    } else {
        host_->setResource(path, std::move(value));
    }
}

void PluginDocuments::setSession(const std::string& state, uint64_t summonerId,
                                 uint64_t accountId) {
    put(kSessionPath,
        HostValue::map({{"state", state}, {"summonerId", summonerId}, {"accountId", accountId}}));
}

bool PluginDocuments::removeSession() {
    return host_->removeResource(kSessionPath);
}

void PluginDocuments::setPracticeGameEnabled(HostValue value) {
    put(kPracticeGamePath, std::move(value));
}

void PluginDocuments::setGatekeeperEnabled(HostValue value) {
    put(kGatekeeperPath, std::move(value));
}

void PluginDocuments::setQueues(const std::vector<QueueDocument>& queues) {
    put(kQueuesPath, arrayOf(queues));
}

bool PluginDocuments::removeQueues() {
    return host_->removeResource(kQueuesPath);
}

void PluginDocuments::setCurrentSummoner(uint64_t summonerId, uint32_t level) {
    put(kCurrentSummonerPath, summonerValue(summonerId, level));
}

void PluginDocuments::setSummoner(uint64_t summonerId, uint32_t level) {
    put(summonerPath(summonerId), summonerValue(summonerId, level));
}

bool PluginDocuments::removeSummoner(uint64_t summonerId) {
    return host_->removeResource(summonerPath(summonerId));
}

void PluginDocuments::setChampionInventory(uint64_t summonerId,
                                           const std::vector<ChampionDocument>& champions) {
    put(inventoryPath(summonerId), arrayOf(champions));
}

void PluginDocuments::setChampionInventory(uint64_t summonerId, const ChampionDocument& champion,
                                           std::size_t count) {
    setChampionInventory(summonerId, std::vector<ChampionDocument>(count, champion));
}

bool PluginDocuments::removeChampionInventory(uint64_t summonerId) {
    return host_->removeResource(inventoryPath(summonerId));
}

void PluginDocuments::setChampionCounts(uint64_t summonerId, const ChampionCountsDocument& counts) {
    put(championCountsPath(summonerId), counts.toValue());
}

bool PluginDocuments::removeChampionCounts(uint64_t summonerId) {
    return host_->removeResource(championCountsPath(summonerId));
}

void PluginDocuments::setLeagues(uint64_t summonerId, const std::vector<LeagueDocument>& leagues) {
    put(leaguesPath(summonerId), arrayOf(leagues));
}

void PluginDocuments::setQueueShutdown(int32_t queueId, bool disabled) {
    put(queueShutdownPath(queueId), shutdownValue(disabled));
}

bool PluginDocuments::removeQueueShutdown(int32_t queueId) {
    return host_->removeResource(queueShutdownPath(queueId));
}

void PluginDocuments::setDisabledQueues(const std::vector<int32_t>& queueIds) {
    put(kDisabledQueuesPath, arrayOf(queueIds));
}

bool PluginDocuments::removeDisabledQueues() {
    return host_->removeResource(kDisabledQueuesPath);
}

void PluginDocuments::setCustomShutdown(bool disabled) {
    put(kCustomStatusPath, shutdownValue(disabled));
}

bool PluginDocuments::removeCustomShutdown() {
    return host_->removeResource(kCustomStatusPath);
}

}  // namespace Tarvik::Host
