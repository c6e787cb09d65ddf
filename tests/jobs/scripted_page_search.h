#pragma once
// A page search that answers from a function: what a page offers without
// the browser engine. Stop() is counted, so that a case can see the runner
// end the search it waits for.
#include "jobs/page_search.h"

#include <functional>
#include <utility>

namespace clipvane::test {

class ScriptedPageSearch final : public PageSearch {
public:
    using Answer = std::function<std::optional<DiscoveryResult>(const std::string& address, VideoQuality quality)>;

    explicit ScriptedPageSearch(Answer answer, int* stops = nullptr) : answer_(std::move(answer)), stops_(stops) {}

    std::optional<DiscoveryResult> Find(const std::string& address, VideoQuality quality) override {
        return answer_(address, quality);
    }
    void Stop() override {
        if (stops_)
            ++*stops_;
    }

private:
    Answer answer_;
    int* stops_;
};

} // namespace clipvane::test
