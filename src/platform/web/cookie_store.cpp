#include "platform/web/cookie_store.h"

#include "common/text.h"
#include "platform/web/browser_engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace clipvane {

namespace {

struct AddressParts {
    std::string scheme;
    std::string host;
    std::string path;
};

AddressParts splitAddress(std::string_view address) {
    AddressParts parts;
    std::string_view rest = address;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        parts.scheme = LowerAscii(rest.substr(0, scheme));
        rest.remove_prefix(scheme + 3);
    } else {
        parts.scheme = "http";
    }
    const std::size_t pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos)
        authority = authority.substr(0, colon);
    parts.host = LowerAscii(authority);
    if (pathStart == std::string_view::npos || rest[pathStart] != '/') {
        parts.path = "/";
    } else {
        std::string_view path = rest.substr(pathStart);
        path = path.substr(0, path.find_first_of("?#"));
        parts.path = std::string(path);
    }
    return parts;
}

bool domainMatches(const std::string& cookieDomain, const std::string& host) {
    if (cookieDomain.empty())
        return true;
    const std::string domain = LowerAscii(cookieDomain);
    if (domain.front() != '.')
        return domain == host;
    const std::string bare = domain.substr(1);
    return host == bare || (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(),
                                                                          domain) == 0);
}

bool pathMatches(const std::string& cookiePath, const std::string& requestPath) {
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

StoredCookie toStored(const QNetworkCookie& cookie) {
    StoredCookie stored;
    stored.name = cookie.name().toStdString();
    stored.value = cookie.value().toStdString();
    stored.domain = cookie.domain().toStdString();
    stored.path = cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString();
    stored.secure = cookie.isSecure();
    stored.expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    return stored;
}

bool sameCookie(const StoredCookie& a, const StoredCookie& b) {
    return a.name == b.name && EqualsNoCase(a.domain, b.domain) && a.path == b.path;
}

} // namespace

std::string FormatCookiesForAddress(const std::vector<StoredCookie>& cookies, std::string_view address,
                                    std::int64_t now) {
    const AddressParts parts = splitAddress(address);
    std::string text;
    for (const StoredCookie& cookie : cookies) {
        if (cookie.expires != 0 && cookie.expires <= now)
            continue;
        if (cookie.secure && parts.scheme != "https")
            continue;
        if (!domainMatches(cookie.domain, parts.host) || !pathMatches(cookie.path, parts.path))
            continue;
        if (!text.empty())
            text += "; ";
        text += cookie.name.empty() ? cookie.value : cookie.name + "=" + cookie.value;
    }
    return text;
}

std::string VisitorCookieFromCookieText(std::string_view text) {
    constexpr std::string_view kName = "VISITOR_INFO1_LIVE=";
    if (text.substr(0, kName.size()) != kName)
        return {};
    const std::size_t end = text.find(';');
    if (end == std::string_view::npos)
        return {};
    return std::string(text.substr(0, end + 1));
}

CookieMirror::CookieMirror(QObject* profileObject) : QObject(profileObject) {
    auto* profile = qobject_cast<QWebEngineProfile*>(profileObject);
    if (!profile) {
        loaded_ = true;
        return;
    }
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &CookieMirror::added);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &CookieMirror::removed);
    profile_ = profile;
}

const std::vector<StoredCookie>& CookieMirror::Cookies() {
    if (loaded_)
        return cookies_;
    // The store answers only once the engine's network side is up, which a
    // page brings; a blank one is enough.
    std::unique_ptr<QWebEnginePage> starter;
    if (profile_) {
        starter = std::make_unique<QWebEnginePage>(profile_);
        starter->load(QUrl(QStringLiteral("about:blank")));
        profile_->cookieStore()->loadAllCookies();
    }
    // The store reports its contents as a burst of additions and says nothing
    // when it is empty: wait for the burst, or for a quiet spell.
    QElapsedTimer waited;
    waited.start();
    while (cookies_.empty() && waited.elapsed() < kLoadWaitMs) {
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(50);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents(); // the rest of a burst already queued
    loaded_ = true;
    return cookies_;
}

void CookieMirror::added(const QNetworkCookie& cookie) {
    StoredCookie stored = toStored(cookie);
    std::erase_if(cookies_, [&](const StoredCookie& c) { return sameCookie(c, stored); });
    cookies_.push_back(std::move(stored));
}

void CookieMirror::removed(const QNetworkCookie& cookie) {
    const StoredCookie gone = toStored(cookie);
    std::erase_if(cookies_, [&](const StoredCookie& c) { return sameCookie(c, gone); });
}

std::string BrowserCookieText(const std::string& address) {
    if (!BrowserEngineStarted() && !QFileInfo(QString::fromStdString(BrowserStoragePath())).isDir())
        return {};
    const auto now = QDateTime::currentSecsSinceEpoch();
    return FormatCookiesForAddress(BrowserCookies().Cookies(), address, now);
}

} // namespace clipvane
