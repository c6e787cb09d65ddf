#pragma once
// The one way the program tells the desktop that something finished while
// nobody may be watching its windows. main.cpp installs the freedesktop
// notification service's client; tests install a recording one. Without one,
// notices go nowhere, silently: a notice is a courtesy, never a duty.
//
// User-interface thread only. Notify never blocks and never reports a
// failure to the user.

#include <string>

namespace clipvane {

struct DesktopNotice {
    std::string summary; // one short line
    std::string body;    // plain text; lines separated by '\n'
    std::string folder;  // when not empty, offered with a "Show Files" action that opens it
};

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Hands `notice` to the desktop and returns at once.
    virtual void Notify(const DesktopNotice& notice) = 0;
};

// The installed notifier; without one, a notifier that drops every notice.
DesktopNotifier& CurrentNotifier();
// Installs `notifier` (not owned; nullptr restores the silent one). Returns the previous one.
DesktopNotifier* InstallNotifier(DesktopNotifier* notifier);

} // namespace clipvane
