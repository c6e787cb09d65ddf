/*
 * Runs one page discovery per Find() call and blocks in a nested event loop until it reports
 * finished or Stop() aborts it. The two methods share pointers to that call's discovery and loop.
 */
#include "jobs/engine_page_search.h"

#include <QEventLoop>

namespace clipvane {

std::optional<DiscoveryResult> EnginePageSearch::Find(const std::string& address, VideoQuality quality) {
    PageDiscovery discovery(nullptr, settings_);
    QEventLoop wait;
    std::optional<DiscoveryResult> found;
    QObject::connect(&discovery, &PageDiscovery::finished, &wait, [&](const DiscoveryResult& result) {
        found = result;
        wait.quit();
    });
    // These are set only while the call runs, so that Stop can reach the locals; they are cleared
    // before the locals are destroyed.
    discovery_ = &discovery;
    wait_ = &wait;
    stopped_ = false;
    discovery.Start(address, quality);
    // finished comes from the event loop, never from inside Start().
    if (!stopped_)
        wait.exec();
    discovery_ = nullptr;
    wait_ = nullptr;
    // Empty when Stop ended the wait before finished arrived.
    return found;
}

void EnginePageSearch::Stop() {
    stopped_ = true;
    if (discovery_)
        discovery_->Abort();
    if (wait_)
        wait_->quit();
}

} // namespace clipvane
