#pragma once
// The browser profile's cookies as the rest of the program asks for them:
// all cookies that a plain request to an address would carry, formatted
// "name=value; name=value" in the store's order, and the rule that takes the
// site's visitor cookie from that text. User-interface thread only.

#include <QObject>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QNetworkCookie;
class QWebEngineProfile;

namespace clipvane {

// One cookie as kept in the store, in plain bytes.
struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain; // ".example.com" for a domain cookie, the host itself otherwise
    std::string path;   // "/" when the cookie named none
    bool secure = false;
    std::int64_t expires = 0; // seconds since 1970; 0 for a session cookie
};

// The cookies of `cookies` (in their order) that a request to `address`
// carries at time `now`, formatted "name=value; name=value"; empty when none.
// Pure.
std::string FormatCookiesForAddress(const std::vector<StoredCookie>& cookies, std::string_view address,
                                    std::int64_t now);

// The visitor cookie "VISITOR_INFO1_LIVE=value;" when the store's text begins
// with it and holds a ";", else empty. Pure.
std::string VisitorCookieFromCookieText(std::string_view text);

// Follows the profile's cookie store from its creation: every stored cookie
// once its store has loaded, then each change as it happens.
class CookieMirror final : public QObject {
    Q_OBJECT
public:
    // Quiet time after which an empty store counts as loaded.
    static constexpr int kLoadWaitMs = 1500;

    explicit CookieMirror(QObject* profile); // a QWebEngineProfile, also the Qt parent
    // Waits (dispatching messages, at most kLoadWaitMs) until the store has
    // been read once, then returns its cookies.
    const std::vector<StoredCookie>& Cookies();

private:
    void added(const QNetworkCookie& cookie);
    void removed(const QNetworkCookie& cookie);

    QWebEngineProfile* profile_ = nullptr; // the parent
    std::vector<StoredCookie> cookies_;
    bool loaded_ = false;
};

// FormatCookiesForAddress over the profile's store, starting the engine when
// it is not running yet. Without a profile folder there is no stored cookie,
// and the engine is left unstarted.
std::string BrowserCookieText(const std::string& address);

} // namespace clipvane
