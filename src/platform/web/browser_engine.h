#pragma once
// The program's one embedded browser engine: a persistent profile under
// $XDG_DATA_HOME/clipvane/browser (cookies and sign-in kept between runs),
// started on first use through the system proxy, headless and without GPU.
// User-interface thread only. The profile is owned by the application object
// and lives until it goes; every page on it must be deleted before that.

#include "platform/system_proxy.h"

#include <string>

class QWebEngineProfile;

namespace clipvane {

class CookieMirror;

// Where the profile keeps its data: $XDG_DATA_HOME/clipvane/browser, or
// ~/.local/share/clipvane/browser when XDG_DATA_HOME is unset or relative.
std::string BrowserStoragePath();

// The engine's command-line flags: `existing` (the user's own
// QTWEBENGINE_CHROMIUM_FLAGS), then ours, then the proxy when it is on.
std::string BrowserEngineFlags(const std::string& existing, const SystemProxy& proxy);

// The profile, created (and the engine started) on the first call.
QWebEngineProfile* BrowserProfile();
// True once BrowserProfile() has started the engine.
bool BrowserEngineStarted();
// The profile's cookies as they arrive from its store, in the store's order.
CookieMirror& BrowserCookies();

// The text that the document-ready script reports through the console
// (followed by a blank and the document's address).
inline constexpr const char* kDocumentReadyMarker = "clipvane-document-ready";

} // namespace clipvane
