/*
 * Holds one process-wide notifier pointer in a function-local static. CurrentNotifier falls back
 * to a do-nothing notifier while that pointer is null, and InstallNotifier swaps the pointer and
 * returns the old one.
 */
#include "platform/desktop_notifier.h"

namespace clipvane {
namespace {

class SilentNotifier final : public DesktopNotifier {
public:
    void Notify(const DesktopNotice&) override {}
};

DesktopNotifier*& installed() {
    static DesktopNotifier* notifier = nullptr;
    return notifier;
}

} // namespace

DesktopNotifier& CurrentNotifier() {
    static SilentNotifier silent;
    DesktopNotifier* notifier = installed();
    return notifier ? *notifier : silent;
}

DesktopNotifier* InstallNotifier(DesktopNotifier* notifier) {
    DesktopNotifier* previous = installed();
    installed() = notifier;
    return previous;
}

} // namespace clipvane
