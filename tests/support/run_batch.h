#pragma once
// Runs a batch runner to its end without any window, for a test.
// `whileRunning` is called every 10 ms during the batch; a batch that never
// ends by itself is stopped after a minute and the test fails, so a hang
// shows as a failure, not a time-out.

#include "jobs/batch_runner.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace clipvane::test {

// Runs `run` with `whileRunning` called every 10 ms; a run still going after
// a minute is stopped with `stop` and `hung` is set.
template <typename Run>
auto RunWatched(const std::function<void()>& stop, const std::function<void()>& whileRunning, Run run, bool& hung) {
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
        stop();
    });
    watchdog.start(60000);
    return run();
}

// Begins the batch and returns its result once the runner has closed.
inline ModalResult RunBatch(BatchRunner& runner, const std::function<void()>& whileRunning = {}) {
    bool hung = false;
    const ModalResult result = RunWatched([&runner] { runner.Stop(); }, whileRunning,
                                          [&runner] {
                                              QEventLoop loop;
                                              bool closed = false;
                                              QObject::connect(&runner, &BatchRunner::closed, &loop, [&] {
                                                  closed = true;
                                                  loop.quit();
                                              });
                                              runner.Begin();
                                              if (!closed)
                                                  loop.exec();
                                              return runner.Result();
                                          },
                                          hung);
    EXPECT_FALSE(hung) << "the batch did not end by itself";
    return result;
}

} // namespace clipvane::test
