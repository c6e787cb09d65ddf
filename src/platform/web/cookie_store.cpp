#include "platform/web/cookie_store.h"

#include "common/address.h"
#include "common/text.h"
#include "platform/web/browser_engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QNetworkCookie>
#include <QSaveFile>
#include <QTimer>

#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace clipvane {

namespace {

// Scheme, host (lower-case, without brackets) and path of a request address
// as the cookie rules compare them; a text without a scheme is taken as an
// http address. Nothing when the text is no address.
struct CookieTarget {
    std::string scheme;
    std::string host;
    std::string path;
};

std::optional<CookieTarget> cookieTarget(std::string_view address) {
    std::optional<AddressParts> parts = SplitAddress(address);
    if (!parts && address.find("://") == std::string_view::npos)
        parts = SplitAddress("http://" + std::string(address));
    if (!parts)
        return std::nullopt;
    return CookieTarget{parts->scheme, LowerAscii(parts->host), parts->path.empty() ? "/" : parts->path};
}

bool domainMatches(const std::string& cookieDomain, const std::string& host) {
    if (cookieDomain.empty())
        return true;
    const std::string domain = LowerAscii(cookieDomain);
    if (domain.front() != '.')
        return domain == host;
    const std::string bare = domain.substr(1);
    return host == bare ||
           (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0);
}

bool pathMatches(const std::string& cookiePath, const std::string& requestPath) {
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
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

std::vector<StoredCookie> ReadCookieListFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // A list far beyond any real store is not ours: ignore it rather than hold it.
    constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxListBytes)
        return {};
    const QByteArray bytes = file.readAll();
    return ParseCookieList(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::string FormatCookiesForAddress(const std::vector<StoredCookie>& cookies, std::string_view address,
                                    std::int64_t now) {
    const std::optional<CookieTarget> target = cookieTarget(address);
    if (!target)
        return {};
    const CookieTarget& parts = *target;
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
    // The store writes no ";" after its last cookie: when the visitor cookie
    // is the site's only one, it ends with the text.
    if (end == std::string_view::npos)
        return std::string(text) + ";";
    return std::string(text.substr(0, end + 1));
}

CookieMirror::CookieMirror(QObject* profileObject, std::string listPath)
    : QObject(profileObject), listPath_(std::move(listPath)) {
    cookies_ = ReadCookieListFile(listPath_);
    auto* profile = qobject_cast<QWebEngineProfile*>(profileObject);
    if (!profile)
        return;
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &CookieMirror::added);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &CookieMirror::removed);
    // Engines that do hand out their stored cookies report them as additions.
    store->loadAllCookies();
}

CookieMirror::~CookieMirror() {
    if (dirty_)
        saveChanges();
}

void CookieMirror::scheduleSave() {
    if (dirty_)
        return;
    dirty_ = true;
    // A page sets its cookies in a burst: one write for the lot.
    QTimer::singleShot(200, this, [this] {
        if (dirty_)
            saveChanges();
    });
}

void CookieMirror::saveChanges() {
    std::string error;
    lastSaveError_ = Save(&error) ? std::string() : error;
}

bool CookieMirror::Save(std::string* error) {
    dirty_ = false;
    if (listPath_.empty())
        return true; // nowhere to keep the list: nothing to fail
    QSaveFile file(QString::fromStdString(listPath_));
    const auto fail = [&] {
        if (error)
            *error = "cannot write " + listPath_ + ": " + file.errorString().toStdString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // Cookies are credentials: readable by the user only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string text = SerializeCookieList(cookies_, QDateTime::currentSecsSinceEpoch());
    // A short write makes the commit fail.
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit())
        return fail();
    return true;
}

void CookieMirror::added(const QNetworkCookie& cookie) {
    StoredCookie stored = toStored(cookie);
    // A changed cookie keeps its place, as the store keeps its creation time.
    // The store reports a change as the old cookie's removal followed by the
    // new one's addition.
    const std::optional<Slot> slot = std::exchange(lastRemoved_, std::nullopt);
    for (StoredCookie& c : cookies_) {
        if (sameCookie(c, stored)) {
            c = std::move(stored);
            scheduleSave();
            return;
        }
    }
    if (slot && sameCookie(slot->cookie, stored))
        cookies_.insert(cookies_.begin() + static_cast<std::ptrdiff_t>(std::min(slot->index, cookies_.size())),
                        std::move(stored));
    else
        cookies_.push_back(std::move(stored));
    scheduleSave();
}

void CookieMirror::removed(const QNetworkCookie& cookie) {
    StoredCookie gone = toStored(cookie);
    lastRemoved_.reset();
    for (std::size_t i = 0; i < cookies_.size(); ++i) {
        if (sameCookie(cookies_[i], gone)) {
            cookies_.erase(cookies_.begin() + static_cast<std::ptrdiff_t>(i));
            lastRemoved_ = Slot{std::move(gone), i};
            scheduleSave();
            return;
        }
    }
}

std::string BrowserCookieText(const std::string& address) {
    const auto now = QDateTime::currentSecsSinceEpoch();
    if (BrowserEngineStarted())
        return FormatCookiesForAddress(BrowserCookies().Cookies(), address, now);
    return FormatCookiesForAddress(ReadCookieListFile(BrowserStoragePath() + "/" + CookieMirror::kListFileName),
                                   address, now);
}

} // namespace clipvane
