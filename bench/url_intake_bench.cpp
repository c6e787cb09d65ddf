// How long the clipboard intake takes for a big paste against a long job
// list: 100,000 clipboard lines against 10,000 listed entries. The goal is
// well under 100 ms per run; a scan of the list per line would take seconds.
// A second benchmark runs the list-scanning way for comparison.
#include "common/text.h"
#include "common/url_intake.h"
#include "common/video_url.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> makeList(int n) {
    std::vector<std::string> list;
    for (int i = 0; i < n; ++i)
        list.push_back("http://www.youtube.com/watch?v=" + std::to_string(i * 7));
    return list;
}

// Mixed content: listed addresses in other letter case, new ones, repeats,
// non-video lines, CR LF ends.
std::string makeClipboard(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        switch (i % 4) {
        case 0: text += "HTTP://WWW.YOUTUBE.COM/WATCH?V=" + std::to_string(i % 70000) + "\r\n"; break;
        case 1: text += "http://www.youtube.com/watch?v=new" + std::to_string(i) + "\r\n"; break;
        case 2: text += "just some words copied along with the addresses " + std::to_string(i) + "\n"; break;
        default: text += "http://www.youtube.com/watch?v=new" + std::to_string(i - 2) + "\n"; break;
        }
    }
    return text;
}

void BM_ExtractNewUrls(benchmark::State& state) {
    const auto list = makeList(static_cast<int>(state.range(1)));
    const std::string text = makeClipboard(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The main window builds the set from its list on every paste: measure both.
        clipvane::FoldedEntrySet listed(list);
        auto result = clipvane::ExtractNewUrls(text, listed);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtractNewUrls)->Args({100000, 10000})->Unit(benchmark::kMillisecond);

// The naive way: compare every line with every listed entry. Kept small, it
// is quadratic; the ratio of items per second tells the difference.
void BM_ExtractByScanning(benchmark::State& state) {
    const auto list = makeList(static_cast<int>(state.range(1)));
    const std::string text = makeClipboard(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> result;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t lf = text.find('\n', start);
            if (lf == std::string::npos)
                lf = text.size();
            std::string line = text.substr(start, lf - start);
            if (!line.empty() && line.back() == '\r' && lf != text.size())
                line.pop_back();
            start = lf + 1;
            if (line.empty() || !clipvane::IsVideoUrl(line))
                continue;
            bool seen = false;
            for (const auto& e : list)
                seen = seen || clipvane::EqualsNoCase(e, line);
            for (const auto& e : result)
                seen = seen || clipvane::EqualsNoCase(e, line);
            if (!seen)
                result.push_back(line);
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtractByScanning)->Args({10000, 10000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
