// plugin_documents.h — the other plugins' documents the eligibility plugin reads.
//
// Defines: QueueDocument, ChampionDocument, ChampionCountsDocument, LeagueDocument (plain
// host-side records, each turned into the HostValue its plugin would publish) and
// PluginDocuments, which puts them into a CoreHost's document store under their resource
// paths, changes and deletes them. Every change goes through CoreHost::setResource or
// removeResource, so it raises the same resource events a real plugin's change would, queued
// or delivered at once as the host is set up.
//
// Written, like the rest of the host, against the documents' published shape alone (field
// names, enumerator texts), never against the plugin's records. Single-threaded, as the host's
// store is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core_host.h"
#include "host/host_value.h"

namespace Tarvik::Host {

// One game queue of /qor-game-queues/v1/queues.
struct QueueDocument {
    int32_t id = 0;
    std::string type = "NORMAL";
    int32_t numPlayersPerTeam = 5;
    int32_t maximumParticipantListSize = 5;
    uint32_t minLevel = 0;
    uint32_t maxLevel = 0;
    std::string queueAvailability = "Available";  // or "PlatformDisabled", ...
    bool areFreeChampionsAllowed = true;
    bool isRanked = false;
    uint32_t championsRequiredToPlay = 0;
    std::vector<int32_t> allowablePremadeSizes;
    bool showPositionSelector = false;

    HostValue toValue() const;
};

// One champion of a champions-minimal inventory.
struct ChampionDocument {
    std::vector<std::string> disabledQueues;
    bool freeToPlay = false;
    bool freeToPlayReward = false;
    bool owned = false;
    bool rented = false;
    uint64_t purchased = 0;
    bool rankedPlayEnabled = true;

    HostValue toValue() const;
};

struct ChampionCountsDocument {
    uint32_t championsOwned = 0;
    uint32_t championsRented = 0;
    uint32_t championsFreeToPlay = 0;
    uint32_t championsFreeToPlayReward = 0;

    HostValue toValue() const;
};

struct LeagueDocument {
    std::string queueType;
    std::string leagueTier;

    HostValue toValue() const;
};

class PluginDocuments {
public:
    // How changes reach the host: as resource events (Publish), or into the store alone
    // (StoreOnly), for staging before the plugin is entered, when nobody could receive them.
    enum class Changes : uint8_t { Publish, StoreOnly };

    explicit PluginDocuments(CoreHost& host, Changes changes = Changes::Publish) noexcept
        : host_(&host), changes_(changes) {}

    // /qor-login/v1/session; state is the enumerator text ("SUCCEEDED", "LOGGING_OUT", ...).
    void setSession(const std::string& state, uint64_t summonerId, uint64_t accountId);
    void loggedIn(uint64_t summonerId, uint64_t accountId = 1) {
        setSession("SUCCEEDED", summonerId, accountId);
    }
    bool removeSession();

    // The two platform switches; a null value (HostValue()) is what an unset switch reads as.
    void setPracticeGameEnabled(HostValue value);
    void setGatekeeperEnabled(HostValue value);

    // /qor-game-queues/v1/queues, in the order given.
    void setQueues(const std::vector<QueueDocument>& queues);
    bool removeQueues();

    // /qor-summoner/v1/current-summoner and /qor-summoner/v1/summoners/%1.
    void setCurrentSummoner(uint64_t summonerId, uint32_t level);
    void setSummoner(uint64_t summonerId, uint32_t level);
    bool removeSummoner(uint64_t summonerId);

    // /qor-champions/v1/inventories/%1/champions-minimal and .../champions-playable-count.
    void setChampionInventory(uint64_t summonerId, const std::vector<ChampionDocument>& champions);
    // count champions made from one template.
    void setChampionInventory(uint64_t summonerId, const ChampionDocument& champion,
                              std::size_t count);
    bool removeChampionInventory(uint64_t summonerId);
    void setChampionCounts(uint64_t summonerId, const ChampionCountsDocument& counts);
    bool removeChampionCounts(uint64_t summonerId);

    // /qor-leagues/v1/summoner-leagues/%1.
    void setLeagues(uint64_t summonerId, const std::vector<LeagueDocument>& leagues);

    // /qor-kr-shutdown-law/v1/queue-status/%1, .../disabled-queues, .../custom-status.
    void setQueueShutdown(int32_t queueId, bool disabled);
    bool removeQueueShutdown(int32_t queueId);
    void setDisabledQueues(const std::vector<int32_t>& queueIds);
    bool removeDisabledQueues();
    void setCustomShutdown(bool disabled);
    bool removeCustomShutdown();

    // The paths, for tests that fail a read with CoreHost::onRequest.
    static std::string summonerPath(uint64_t summonerId);
    static std::string inventoryPath(uint64_t summonerId);
    static std::string championCountsPath(uint64_t summonerId);
    static std::string leaguesPath(uint64_t summonerId);
    static std::string queueShutdownPath(int32_t queueId);

    static constexpr const char* kSessionPath = "/qor-login/v1/session";
    static constexpr const char* kPracticeGamePath =
        "/qor-platform-config/v1/namespaces/ClientSystemStates/practiceGameEnabled";
    static constexpr const char* kGatekeeperPath =
        "/qor-platform-config/v1/namespaces/MoxLobby/QueueEligibilityGateKeeperEnabled";
    static constexpr const char* kQueuesPath = "/qor-game-queues/v1/queues";
    static constexpr const char* kCurrentSummonerPath = "/qor-summoner/v1/current-summoner";
    static constexpr const char* kDisabledQueuesPath = "/qor-kr-shutdown-law/v1/disabled-queues";
    static constexpr const char* kCustomStatusPath = "/qor-kr-shutdown-law/v1/custom-status";

private:
    void put(std::string_view path, HostValue value);

    CoreHost* host_;
    Changes changes_;
};

}  // namespace Tarvik::Host
