#pragma once
// The calling thread's Qt event dispatcher. Socket notifiers, timers and the
// endpoints' message pumps need one from the start, but a thread that Qt did
// not start (a std::thread, or the main thread before its first event loop)
// has none until something makes it.
//
// Callable from any thread; the dispatcher belongs to that thread and lives
// as long as it does.

class QAbstractEventDispatcher;

namespace clipvane {

// The calling thread's dispatcher, made first when the thread has none yet.
QAbstractEventDispatcher* EnsureEventDispatcher();

} // namespace clipvane
