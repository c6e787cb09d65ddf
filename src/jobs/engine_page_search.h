#pragma once
// EnginePageSearch: the page search through the embedded browser engine
// (PageDiscovery), waited for in a nested event loop. User-interface thread
// only; a search of its own per Find(), so nothing outlives the call.

#include "jobs/page_discovery.h"
#include "jobs/page_search.h"

class QEventLoop;

namespace clipvane {

class EnginePageSearch final : public PageSearch {
public:
    explicit EnginePageSearch(DiscoverySettings settings = {}) : settings_(settings) {}

    std::optional<DiscoveryResult> Find(const std::string& address, VideoQuality quality) override;
    void Stop() override;

private:
    DiscoverySettings settings_;
    PageDiscovery* discovery_ = nullptr; // the running discovery, for Stop
    QEventLoop* wait_ = nullptr;         // its wait, ended by Stop
    bool stopped_ = false;               // Stop came before the wait began
};

} // namespace clipvane
