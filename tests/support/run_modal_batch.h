#pragma once
// Runs a job runner window modally for a test. `whileRunning` is called every
// 10 ms during the batch; a batch that never ends by itself is stopped after a
// minute and the test fails, so a hang shows as a failure, not a time-out.

#include "jobs/download_window.h"

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace clipvane::test {

// Runs `run` (the window's modal loop, or one step of it) with `whileRunning`
// called every 10 ms; a run still going after a minute is stopped with the
// window's Stop and `hung` is set.
template <typename Run>
auto RunWatched(TfrmDownload& window, const std::function<void()>& whileRunning, Run run, bool& hung) {
    QTimer poll;
    if (whileRunning) {
        QObject::connect(&poll, &QTimer::timeout, whileRunning);
        poll.start(10);
    }
    hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        hung = true;
        window.bStopClick(&window);
    });
    watchdog.start(60000);
    return run();
}

inline int RunModalBatch(TfrmDownload& window, const std::function<void()>& whileRunning = {}) {
    bool hung = false;
    const int result = RunWatched(
        window, whileRunning, [&] { return window.exec(); }, hung);
    EXPECT_FALSE(hung) << "the batch did not end by itself";
    return result;
}

} // namespace clipvane::test
