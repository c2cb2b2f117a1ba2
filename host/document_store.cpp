#include "host/document_store.h"

namespace Tarvik::Host {

const char* resourceChangeName(ResourceChange change) noexcept {
    switch (change) {
        case ResourceChange::Create:
            return "Create";
        case ResourceChange::Update:
            return "Update";
        case ResourceChange::Delete:
            return "Delete";
    }
    return "";
}

std::string eventNameForUri(std::string_view uri) {
    std::vector<std::string_view> pieces{"OnJsonApiEvent"};
    std::size_t start = 0;
    // The last piece sets start to uri.size() + 1, which ends the loop. Doubled or trailing
    // slashes give an end equal to start, so they add no empty piece.
    while (start <= uri.size()) {
        std::size_t slash = uri.find('/', start);
        std::size_t end = slash == std::string_view::npos ? uri.size() : slash;
        if (end > start) {
            pieces.push_back(uri.substr(start, end - start));
        }
        start = end + 1;
    }
    // The count includes the leading "OnJsonApiEvent". "/qor-platform-config/v1/namespaces/A/B/C"
    // splits into seven pieces and keeps six:
    // "OnJsonApiEvent_qor-platform-config_v1_namespaces_A_B".
    std::size_t keep = pieces.size() >= 2 && pieces[1] == "qor-platform-config" ? 6 : 4;
    if (pieces.size() > keep) {
        pieces.resize(keep);
    }
    std::string name;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        name.append(i == 0 ? "" : "_").append(pieces[i]);
    }
    return name;
}

HostValue resourceEventPayload(std::string_view uri, ResourceChange change, HostValue data) {
    return HostValue::map({{"uri", HostValue(uri)},
                           {"eventType", HostValue(resourceChangeName(change))},
                           {"data", std::move(data)}});
}

std::string resourcePath(std::string_view requestPath) {
    std::string_view path = requestPath.substr(0, requestPath.find('?'));
    std::string result;
    if (path.empty() || path.front() != '/') {
        result.push_back('/');
    }
    result.append(path);
    return result;
}

DocumentStore& DocumentStore::operator=(const DocumentStore& other) {
    if (this != &other) {
        documents_ = other.documents_;
        pathsChanged();
    }
    return *this;
}

DocumentStore& DocumentStore::operator=(DocumentStore&& other) noexcept {
    documents_ = std::move(other.documents_);
    pathsChanged();
    return *this;
}

// The pointer survives changes to other paths, but put and patch on this path alter the value
// behind it, and remove ends it.
const HostValue* DocumentStore::get(std::string_view path) const {
    auto it = documents_.find(path);
    return it == documents_.end() ? nullptr : &it->second;
}

ResourceChange DocumentStore::put(std::string_view path, HostValue value) {
    auto it = documents_.find(path);
    if (it == documents_.end()) {
        documents_.emplace(std::string(path), std::move(value));
        pathsChanged();
        return ResourceChange::Create;
    }
    it->second = std::move(value);
    return ResourceChange::Update;
}

ResourceChange DocumentStore::patch(std::string_view path, const HostValue& value) {
    auto it = documents_.find(path);
    if (it == documents_.end() || !it->second.is(HostValue::Kind::Map) ||
        !value.is(HostValue::Kind::Map)) {
        return put(path, value);
    }
    // The merge is shallow: a nested map is replaced whole. Each key set also moves to the end of
    // the entry order.
    for (const auto& [key, entry] : value.entries()) {
        it->second.set(key, entry);
    }
    return ResourceChange::Update;
}

bool DocumentStore::remove(std::string_view path) {
    auto it = documents_.find(path);
    if (it == documents_.end()) {
        return false;
    }
    documents_.erase(it);
    pathsChanged();
    return true;
}

std::vector<std::string> DocumentStore::paths() const {
    std::vector<std::string> result;
    result.reserve(documents_.size());
    for (const auto& [path, value] : documents_) {
        result.push_back(path);
    }
    return result;
}

}  // namespace Tarvik::Host
