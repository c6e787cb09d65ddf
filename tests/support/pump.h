#pragma once
// Runs the calling thread's Qt event loop while a test waits for something.
// The time limits only keep a broken build from hanging the run: tests assert
// that the condition came true, never how long it took. Works on any thread,
// including ones not started by Qt.

#include <functional>

namespace clipvane::test {

// The limit a wait gets unless the caller knows better.
constexpr int kPumpLimitMs = 10000;

// Runs events until `done` holds or `limitMs` passed; says whether it held.
// Callers assert the result; a wait for something that must not happen reads
// EXPECT_FALSE(PumpUntil(..., short limit)).
[[nodiscard]] bool PumpUntil(const std::function<bool()>& done, int limitMs = kPumpLimitMs);

// Runs events for `ms` whatever happens, so that late events land before a
// test looks at the state they would change.
void PumpFor(int ms);

// Runs whatever is queued now (several rounds, without waiting for more).
void PumpPending(int rounds = 20);

} // namespace clipvane::test
