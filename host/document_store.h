// document_store.h — the other plugins' resources, as the reference host keeps them.
//
// Defines: ResourceChange (Create, Update, Delete), DocumentStore (resource
// path to value; every change reports which event it raises),
// eventNameForUri (the event name under which a resource change is published)
// and resourceEventPayload (the structure a resource event carries). The host
// serves GET requests from the store and turns every change into events.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_value.h"

namespace Tarvik::Host {

enum class ResourceChange : uint8_t { Create = 0, Update = 1, Delete = 2 };

// "Create", "Update", "Delete": the enumerator names the payload carries.
const char* resourceChangeName(ResourceChange change) noexcept;

// The event group of a resource path: "OnJsonApiEvent" and the path's
// non-empty pieces joined with "_", keeping four entries (six under
// /qor-platform-config/). "/qor-summoner/v1/summoners/7" gives
// "OnJsonApiEvent_qor-summoner_v1_summoners".
std::string eventNameForUri(std::string_view uri);

// {uri, eventType: "Create" | "Update" | "Delete", data}.
HostValue resourceEventPayload(std::string_view uri, ResourceChange change, HostValue data);

// The path a request addresses: the text before any "?", with a leading "/".
std::string resourcePath(std::string_view requestPath);

class DocumentStore {
public:
    DocumentStore() = default;
    // A copy holds its own paths version: readers of the original keep watching the original.
    DocumentStore(const DocumentStore& other) : documents_(other.documents_) {}
    DocumentStore(DocumentStore&& other) noexcept : documents_(std::move(other.documents_)) {}
    DocumentStore& operator=(const DocumentStore& other);
    DocumentStore& operator=(DocumentStore&& other) noexcept;

    // The value at path, or null.
    const HostValue* get(std::string_view path) const;
    // Stores value at path: Create when the path was empty, else Update.
    ResourceChange put(std::string_view path, HostValue value);
    // Merges the entries of a map value into the map at path (a missing or
    // non-map document becomes the value itself).
    ResourceChange patch(std::string_view path, const HostValue& value);
    // Removes the document; false when there was none.
    bool remove(std::string_view path);
    std::vector<std::string> paths() const;
    std::size_t size() const noexcept { return documents_.size(); }
    // Changes whenever a path is added or removed (not when a document is replaced): a
    // reader of paths() asks for them again only when it differs.
    uint64_t pathsVersion() const noexcept { return pathsVersion_.load(std::memory_order_acquire); }
    // The same version for another thread to read without passing the host thread. It lives
    // as long as the store.
    const std::atomic<uint64_t>& pathsVersionCounter() const noexcept { return pathsVersion_; }

private:
    void pathsChanged() noexcept { pathsVersion_.fetch_add(1, std::memory_order_release); }

    std::map<std::string, HostValue, std::less<>> documents_;
    std::atomic<uint64_t> pathsVersion_{0};
};

}  // namespace Tarvik::Host
