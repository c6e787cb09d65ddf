#include "platform/web/browser_engine.h"

#include "common/text.h"
#include "platform/web/cookie_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdlib>
#include <unistd.h>

namespace clipvane {

namespace {

QPointer<QWebEngineProfile> gProfile;
QPointer<CookieMirror> gCookies;

void prepareEngineEnvironment() {
    const std::string flags = BrowserEngineFlags(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(),
                                                 GetSystemProxy(), GetNoProxySetting());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    // Chromium refuses to start its sandbox as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

QWebEngineScript documentReadyScript() {
    // Runs in its own script world, so the page's scripts can neither see
    // nor replace the console it reports through.
    QWebEngineScript script;
    script.setName(QStringLiteral("clipvane-document-ready"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QStringLiteral("console.log('%1 ' + location.href);").arg(kDocumentReadyMarker));
    return script;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The engine's own libraries are not built with the sanitizer and free some
// of their objects with a size that differs from the one they were made
// with; that is theirs to fix, and it would stop every sanitizer run that
// loads a page. Our own code is still checked for everything else.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
// Likewise the engine and the font library keep a few objects until the
// process ends; leaks anywhere else are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n"; }
#endif

std::string BrowserStoragePath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return (base + QStringLiteral("/clipvane/browser")).toStdString();
}

std::string BrowserEngineFlags(const std::string& existing, const SystemProxy& proxy, std::string_view noProxy) {
    std::string flags = existing;
    auto add = [&flags](const std::string& flag) {
        if (flags.find(flag) != std::string::npos)
            return;
        if (!flags.empty())
            flags += ' ';
        flags += flag;
    };
    add("--disable-gpu");
    add("--disable-background-networking");
    if (proxy.enabled) {
        const std::optional<std::string> bypass = EngineProxyBypassList(noProxy);
        if (!bypass) {
            add("--no-proxy-server");
            return flags;
        }
        const bool ipv6 = proxy.host.find(':') != std::string::npos;
        add("--proxy-server=http://" + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port));
        // The engine would otherwise go around the proxy for loopback
        // addresses; the download client does not, and both must agree.
        add("--proxy-bypass-list=" + *bypass);
    }
    return flags;
}

std::optional<std::string> EngineProxyBypassList(std::string_view noProxy) {
    std::string list = "<-loopback>";
    for (const NoProxyEntry& entry : NoProxyEntries(noProxy)) {
        if (entry.everything)
            return std::nullopt;
        const std::string host = LowerAscii(entry.host);
        // Only the characters of a host name or an address: anything else
        // could end the flag (a blank) or the rule (";", ","), or become a
        // pattern ("*", "/" for a range) that matches more than ours does.
        const bool ipv6 = host.find(':') != std::string::npos;
        if (host.find_first_not_of(ipv6 ? "0123456789abcdef:." : "abcdefghijklmnopqrstuvwxyz0123456789-_.") !=
            std::string::npos)
            continue;
        if (ipv6)
            list += ";[" + host + "]";
        else if (entry.address)
            list += ";" + host;
        else
            // A name covers itself and every host below it.
            list += ";" + host + ";*." + host;
    }
    return list;
}

QWebEngineProfile* BrowserProfile() {
    if (gProfile)
        return gProfile;
    prepareEngineEnvironment();
    const QString storage = QString::fromStdString(BrowserStoragePath());
    QDir().mkpath(storage);
    auto* profile = new QWebEngineProfile(QStringLiteral("clipvane"), QCoreApplication::instance());
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(storage + QStringLiteral("/cache"));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->scripts()->insert(documentReadyScript());
    gProfile = profile;
    // A child: goes with the profile, writing its list as it goes.
    gCookies = new CookieMirror(profile, (storage + QLatin1Char('/')).toStdString() + CookieMirror::kListFileName);
    return profile;
}

bool BrowserEngineStarted() { return !gProfile.isNull(); }

CookieMirror& BrowserCookies() {
    BrowserProfile();
    return *gCookies;
}

} // namespace clipvane
