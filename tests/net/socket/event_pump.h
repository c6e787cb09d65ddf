#pragma once
// Runs the calling thread's event loop until a condition holds. The time
// limit only keeps a broken build from hanging the run; tests assert the
// condition, never how long it took.

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace clipvane::test {

inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QEventLoop ensureDispatcher; // threads not started by Qt need one made
    auto* dispatcher = QAbstractEventDispatcher::instance();
    QTimer tick;
    tick.start(5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs whatever is queued now (several rounds, without waiting for more).
inline void PumpPending(int rounds = 20) {
    QEventLoop ensureDispatcher;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < rounds; ++i)
        dispatcher->processEvents(QEventLoop::AllEvents);
}

} // namespace clipvane::test
