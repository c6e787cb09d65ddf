#pragma once
// The program's one embedded browser engine: a persistent profile under
// $XDG_DATA_HOME/clipvane/browser (cookies and sign-in kept between runs),
// started on first use through the system proxy, headless and without GPU.
// User-interface thread only. The profile is owned by the application object
// and lives until it goes; every page on it must be deleted before that.

#include "platform/system_proxy.h"

#include <optional>
#include <string>
#include <string_view>

class QWebEngineProfile;

namespace clipvane {

class CookieMirror;

// Where the profile keeps its data: $XDG_DATA_HOME/clipvane/browser, or
// ~/.local/share/clipvane/browser when XDG_DATA_HOME is unset or relative.
std::string BrowserStoragePath();

// The engine's command-line flags: `existing` (the user's own
// QTWEBENGINE_CHROMIUM_FLAGS), then ours, then the proxy when it is on,
// with the hosts that the no_proxy text `noProxy` sends direct.
std::string BrowserEngineFlags(const std::string& existing, const SystemProxy& proxy, std::string_view noProxy);

// The engine's proxy bypass list for the no_proxy text `noProxy`: the hosts
// that our download client sends direct, in the engine's own syntax, after
// "<-loopback>" (loopback goes through the proxy unless no_proxy names it).
// Nullopt when no_proxy says "*": nothing goes through the proxy. Entries
// the engine could misread (blanks, wildcards, ranges) are left out; under
// our rule they match no host that an address can name either.
std::optional<std::string> EngineProxyBypassList(std::string_view noProxy);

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
