#pragma once
// Runs a job runner window modally for a test. `whileRunning` is called every
// 10 ms during the batch; a batch that never ends by itself is stopped after a
// minute and the test fails, so a hang shows as a failure, not a time-out.

#include "jobs/download_window.h"
#include "support/run_batch.h"

#include <gtest/gtest.h>

#include <functional>

namespace clipvane::test {

// The window's modal result as the runner's result.
inline ModalResult RunModalBatch(TfrmDownload& window, const std::function<void()>& whileRunning = {}) {
    bool hung = false;
    const int result =
        RunWatched([&window] { window.bStopClick(&window); }, whileRunning, [&window] { return window.exec(); }, hung);
    EXPECT_FALSE(hung) << "the batch did not end by itself";
    return static_cast<ModalResult>(result);
}

} // namespace clipvane::test
