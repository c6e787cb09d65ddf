#pragma once
// The job runner window over a runner with scripted page browsers (no
// browser engine), a scripted loopback server for the streams and the real
// ffmpeg: the fixture shared by the download flow tests.
#include "batch_runner_fixture.h"
#include "jobs/download_window.h"

namespace clipvane::test {

class DownloadFlowTest : public RunnerTest {
protected:
    // A window whose runner's browsers show `pages`; the browsers stay
    // reachable through first_ and second_.
    std::unique_ptr<TfrmDownload> makeWindow(const std::vector<std::string>& entries, JobMode mode,
                                             const std::map<std::string, std::string>& pages,
                                             QWidget* owner = nullptr) {
        return std::make_unique<TfrmDownload>(owner, makeRunner(entries, mode, pages));
    }
};

} // namespace clipvane::test
