// The event dispatcher of a thread that Qt did not start: made on first
// need, then the same one for as long as the thread runs, and its own.
#include "net/socket/thread_dispatcher.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace clipvane {
namespace {

TEST(ThreadDispatcherTest, APlainThreadGetsOneOfItsOwnOnFirstNeed) {
    QAbstractEventDispatcher* mainDispatcher = EnsureEventDispatcher();
    ASSERT_NE(mainDispatcher, nullptr);
    EXPECT_EQ(EnsureEventDispatcher(), mainDispatcher);

    // Looked at on the thread itself: its dispatcher goes when it ends.
    bool hadOne = true, made = false, sameAgain = false, ownThread = false, notTheMainOne = false;
    std::thread plain([&] {
        hadOne = QAbstractEventDispatcher::instance() != nullptr;
        QAbstractEventDispatcher* dispatcher = EnsureEventDispatcher();
        made = dispatcher != nullptr;
        sameAgain = EnsureEventDispatcher() == dispatcher;
        ownThread = made && dispatcher->thread() == QThread::currentThread();
        notTheMainOne = dispatcher != mainDispatcher;
    });
    plain.join();

    EXPECT_FALSE(hadOne) << "a thread Qt did not start has no dispatcher until one is made";
    EXPECT_TRUE(made);
    EXPECT_TRUE(sameAgain) << "asked again, the thread keeps the one it has";
    EXPECT_TRUE(ownThread);
    EXPECT_TRUE(notTheMainOne);
}

} // namespace
} // namespace clipvane
