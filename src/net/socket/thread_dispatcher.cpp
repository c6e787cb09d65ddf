#include "net/socket/thread_dispatcher.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>

namespace clipvane {

QAbstractEventDispatcher* EnsureEventDispatcher() {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        return dispatcher;
    // Making an event loop makes the thread's dispatcher; the loop itself is
    // not needed.
    QEventLoop makesTheDispatcher;
    return QAbstractEventDispatcher::instance();
}

} // namespace clipvane
