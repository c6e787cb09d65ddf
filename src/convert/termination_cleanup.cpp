#include "convert/termination_cleanup.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <unistd.h>

namespace clipvane {

namespace {

// A handful of converters at most run at once; the table is fixed so the
// handler never touches memory that may be changing under it.
struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 published
    std::atomic<pid_t> child{0};
    char path[PATH_MAX] = {};
};

std::array<Slot, 16> gSlots;

void onTerminationSignal(int sig) {
    // Only async-signal-safe calls from here on.
    for (Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) != 2)
            continue;
        const pid_t child = slot.child.load(std::memory_order_acquire);
        if (child > 0)
            ::kill(child, SIGKILL);
        if (slot.path[0] != '\0')
            ::unlink(slot.path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void InstallTerminationCleanup() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    // One cleanup at a time, even when a second signal follows the first.
    for (int sig : signals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : signals)
        ::sigaction(sig, &action, nullptr);
}

int RegisterForTermination(pid_t child, const std::string& temporaryFile) {
    if (temporaryFile.size() >= PATH_MAX)
        return -1;
    for (std::size_t i = 0; i < gSlots.size(); ++i) {
        int expected = 0;
        if (!gSlots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            continue;
        gSlots[i].child.store(child, std::memory_order_relaxed);
        std::memcpy(gSlots[i].path, temporaryFile.c_str(), temporaryFile.size() + 1);
        gSlots[i].state.store(2, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void SetTerminationChild(int slot, pid_t child) {
    if (slot < 0 || slot >= static_cast<int>(gSlots.size()))
        return;
    gSlots[static_cast<std::size_t>(slot)].child.store(child, std::memory_order_release);
}

void UnregisterForTermination(int slot) {
    if (slot < 0 || slot >= static_cast<int>(gSlots.size()))
        return;
    gSlots[static_cast<std::size_t>(slot)].state.store(1, std::memory_order_release);
    gSlots[static_cast<std::size_t>(slot)].child.store(0, std::memory_order_relaxed);
    gSlots[static_cast<std::size_t>(slot)].path[0] = '\0';
    gSlots[static_cast<std::size_t>(slot)].state.store(0, std::memory_order_release);
}

} // namespace clipvane
