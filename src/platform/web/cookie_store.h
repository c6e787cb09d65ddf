#pragma once
// The browser profile's cookies as the rest of the program asks for them:
// all cookies that a plain request to an address would carry, formatted
// "name=value; name=value" in the store's order, and the rule that takes the
// site's visitor cookie from that text. User-interface thread only.

#include "platform/cookie_list.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QNetworkCookie;

namespace clipvane {

// The cookies of `cookies` (in their order) that a request to `address`
// carries at time `now`, formatted "name=value; name=value"; empty when none.
// Pure.
std::string FormatCookiesForAddress(const std::vector<StoredCookie>& cookies, std::string_view address,
                                    std::int64_t now);

// The visitor cookie "VISITOR_INFO1_LIVE=value;" when the store's text begins
// with it (up to its first ";", or the whole text when it is the only
// cookie), else empty. Pure.
std::string VisitorCookieFromCookieText(std::string_view text);

// Follows the profile's cookie store: the cookies kept from earlier runs
// (our own list beside the profile, because the engine does not hand its
// stored cookies out), then every change the store reports. The list is
// written back shortly after each change and when the mirror goes; a write
// that fails leaves the old list as it was and its reason in LastSaveError().
class CookieMirror final : public QObject {
    Q_OBJECT
public:
    // File name of the list inside the profile folder.
    static constexpr const char* kListFileName = "clipvane-cookies";

    // `profile` is a QWebEngineProfile and the Qt parent; `listPath` the list's file.
    CookieMirror(QObject* profile, std::string listPath);
    ~CookieMirror() override;

    const std::vector<StoredCookie>& Cookies() const { return cookies_; }

    // Writes the list now, readable by the user only. False when the file
    // cannot be opened or the new list cannot take the old one's place, with
    // `error` (when given) saying why; the old list then stays as it was.
    bool Save(std::string* error = nullptr);
    // Why the last write the mirror made of its own accord failed; empty
    // when it worked.
    const std::string& LastSaveError() const { return lastSaveError_; }

private:
    void added(const QNetworkCookie& cookie);
    void removed(const QNetworkCookie& cookie);
    void scheduleSave();
    void saveChanges();

    struct Slot {
        StoredCookie cookie;
        std::size_t index;
    };

    std::string listPath_;
    std::vector<StoredCookie> cookies_;
    std::optional<Slot> lastRemoved_; // where the latest removal left a gap
    bool dirty_ = false;
    std::string lastSaveError_;
};

// The list file at `path` (empty when there is none).
std::vector<StoredCookie> ReadCookieListFile(const std::string& path);

// FormatCookiesForAddress over the profile's cookies: the live mirror when
// the engine runs, else the list kept from earlier runs. Never starts the
// engine.
std::string BrowserCookieText(const std::string& address);

} // namespace clipvane
