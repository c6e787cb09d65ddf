#include "support/pump.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace clipvane::test {

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop ensureDispatcher; // threads not started by Qt need one made
    auto* dispatcher = QAbstractEventDispatcher::instance();
    // Wakes the loop now and then: the condition may change on another thread
    // without posting anything here.
    QTimer tick;
    tick.start(5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Comes true at `end`; the wider limit only stops it from ending first.
    (void)PumpUntil([end] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

void PumpPending(int rounds) {
    QEventLoop ensureDispatcher;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < rounds; ++i)
        dispatcher->processEvents(QEventLoop::AllEvents);
}

} // namespace clipvane::test
