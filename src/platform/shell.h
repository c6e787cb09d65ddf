#pragma once
// Hands a folder or a web address to the desktop, which opens it in the
// user's file browser or web browser. Tests install a hook that records the
// targets instead, so nothing leaves the test machine.
//
// User-interface thread only.

#include <functional>
#include <string>

namespace clipvane {

// Receives the target instead of the desktop; returns what OpenInShell returns.
using ShellHook = std::function<bool(const std::string& target)>;

// Opens `target`: an existing local path as a file URL, anything with a
// scheme ("http://...") as it stands. Returns false when the desktop refused.
bool OpenInShell(const std::string& target);

// Installs `hook` (empty restores the desktop); returns the previous hook.
ShellHook InstallShellHook(ShellHook hook);

// Opens `target` as OpenInShell does; when the desktop cannot (no web browser
// or file manager to hand it to), says so in an error box that shows the
// target, so that a click never silently does nothing. Returns what
// OpenInShell returned.
bool OpenInShellOrReport(const std::string& target);

// The text of that box: the target, and what could not be started for it.
std::string CannotOpenText(const std::string& target);

} // namespace clipvane
