/*
 * Loads one hidden page on the shared browser profile and reports what it fetches and contains.
 * Recorder sees each outgoing request and Page keeps the page silent. The probe itself turns the
 * engine's loading, download and renderer signals into loadEnded and requestSeen, and turns the
 * answer of an injected reading script into a ProbeSnapshot. Every signal is sent from a queued
 * call or a callback, and each one checks stopped_ when it runs, so nothing fires after Stop.
 * reading_ and readStarted_ keep to one reading in flight at a time.
 */
#include "platform/web/media_probe.h"

#include "common/media_url.h"
#include "common/text.h"
#include "platform/system_proxy.h"
#include "platform/web/browser_engine.h"

#include <QAuthenticator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace clipvane {

namespace {

// Most links, sources and frames taken from one reading.
constexpr int kMaxListed = 2000;

// Runs in a world of its own: the page's scripts can neither see it nor
// change what it calls. Properties (currentSrc, href) are read where they
// give absolute addresses; attributes are resolved against the document.
const char* const kReadDocumentScript = R"JS((function () {
  var max = %1;
  function abs(u) { try { return u ? new URL(u, document.baseURI).href : ''; } catch (e) { return ''; } }
  function skipped(u) { return !u || /^(blob|data):/i.test(u); }
  function height(el) {
    var names = ['size', 'res', 'data-res', 'data-height', 'data-quality', 'label', 'title'];
    for (var i = 0; i < names.length; ++i) {
      var m = /(\d{3,4})/.exec(el.getAttribute(names[i]) || '');
      if (m) return parseInt(m[1], 10);
    }
    return 0;
  }
  var out = {url: location.href, title: document.title || '', complete: document.readyState === 'complete',
             html: '', elements: [], links: [], frames: []};
  try { out.html = document.documentElement ? document.documentElement.outerHTML.slice(0, %2) : ''; } catch (e) {}
  var media = document.querySelectorAll('video, audio');
  for (var i = 0; i < media.length && out.elements.length < max; ++i) {
    var el = media[i], audio = el.tagName.toLowerCase() === 'audio';
    var current = el.currentSrc || '', playing = audio ? 0 : (el.videoHeight || 0);
    var add = function (src, h, type) {
      if (!skipped(src)) out.elements.push({src: src, height: src === current && playing ? playing : h,
                                            type: type || '', audio: audio});
    };
    add(current, playing, '');
    if (el.getAttribute('src')) add(abs(el.getAttribute('src')), 0, '');
    var sources = el.querySelectorAll('source');
    for (var j = 0; j < sources.length; ++j)
      add(abs(sources[j].getAttribute('src')), height(sources[j]), sources[j].getAttribute('type'));
  }
  var links = document.querySelectorAll('a[href]');
  for (var k = 0; k < links.length && k < max; ++k) out.links.push(links[k].href);
  var frames = document.querySelectorAll('iframe[src]');
  for (var f = 0; f < frames.length && f < max; ++f) out.frames.push(abs(frames[f].getAttribute('src')));
  return JSON.stringify(out);
})())JS";

// A value that is not a string, such as a missing key, gives an empty text.
std::string text(const QJsonValue& value) { return value.toString().toStdString(); }

// An array is expected; anything else gives an empty list, and an item that is not a string
// becomes an empty entry.
std::vector<std::string> texts(const QJsonValue& value) {
    std::vector<std::string> out;
    for (const QJsonValue& v : value.toArray())
        out.push_back(text(v));
    return out;
}

// The keys match the `out` object of kReadDocumentScript. JSON that does not parse yields an empty
// object, so the snapshot keeps its defaults.
ProbeSnapshot snapshotFromJson(const QString& json) {
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    ProbeSnapshot snapshot;
    snapshot.pageAddress = text(object.value(QLatin1String("url")));
    snapshot.title = text(object.value(QLatin1String("title")));
    snapshot.complete = object.value(QLatin1String("complete")).toBool();
    snapshot.html = text(object.value(QLatin1String("html")));
    for (const QJsonValue& v : object.value(QLatin1String("elements")).toArray()) {
        const QJsonObject element = v.toObject();
        // The braces fill ProbeElement in its field order: address, height, type, audio. A height
        // that is not a number becomes 0.
        snapshot.elements.push_back(
            {text(element.value(QLatin1String("src"))), element.value(QLatin1String("height")).toInt(),
             text(element.value(QLatin1String("type"))), element.value(QLatin1String("audio")).toBool()});
    }
    snapshot.links = texts(object.value(QLatin1String("links")));
    snapshot.frames = texts(object.value(QLatin1String("frames")));
    return snapshot;
}

} // namespace

bool HasMediaOrManifestExtension(const std::string& address) {
    if (IsDirectMediaUrl(address))
        return true;
    // Only QUrl's path is compared, so a query or fragment cannot hide or fake the extension.
    const QUrl url(QString::fromStdString(address));
    const std::string path = LowerAscii(url.path().toStdString());
    for (std::string_view extension : kManifestExtensions) {
        // The size test keeps compare from starting before the path's first character when the
        // path is shorter than the extension.
        if (path.size() >= extension.size() &&
            path.compare(path.size() - extension.size(), extension.size(), extension) == 0)
            return true;
    }
    return false;
}

// Sees every request of the page and its frames before it goes out; keeps
// the ones for media and manifests. Never changes or blocks a request.
class TMediaProbe::Recorder final : public QWebEngineUrlRequestInterceptor {
public:
    explicit Recorder(TMediaProbe& owner) : owner_(owner) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const std::string address = info.requestUrl().toString(QUrl::FullyEncoded).toStdString();
        // A request is kept when the engine types it as media, or when its path carries a media or
        // manifest extension.
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMedia && !HasMediaOrManifestExtension(address))
            return;
        // The page itself: an address that gives a file reports through the download.
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        // The origin of the requesting document; it stays empty when the engine does not know it.
        const std::string initiator = info.initiator().toString(QUrl::FullyEncoded).toStdString();
        // Reported from the event loop, as the header promises.
        QPointer<TMediaProbe> owner(&owner_);
        // The request is copied into the call. The QPointer covers a probe deleted before the call
        // runs, and stopped_ is read at run time, so a Stop made in between also silences it.
        QMetaObject::invokeMethod(
            &owner_,
            [owner, request = ProbeRequest{address, initiator, {}}] {
                if (owner && !owner->stopped_)
                    emit owner->requestSeen(request);
            },
            Qt::QueuedConnection);
    }

private:
    TMediaProbe& owner_;
};

// A page that nobody sees must never ask anything, open windows or sound.
class TMediaProbe::Page final : public QWebEnginePage {
public:
    // Muted from the start, before any load can play sound.
    explicit Page(QWebEngineProfile* profile) : QWebEnginePage(profile) { setAudioMuted(true); }

protected:
    // Alerts vanish, confirms and prompts answer "cancel", pop-ups are refused and console output
    // is dropped.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// The recorder exists for the probe's whole life; the page is made on the first Load.
TMediaProbe::TMediaProbe(QObject* parent) : QObject(parent), recorder_(std::make_unique<Recorder>(*this)) {}

TMediaProbe::~TMediaProbe() {
    // Set first, so that queued reports still waiting see a stopped probe and drop themselves.
    stopped_ = true;
    page_.reset(); // before the recorder it uses
}

// Calling this starts the engine if it is not yet running.
std::string TMediaProbe::UserAgent() { return BrowserProfile()->httpUserAgent().toStdString(); }

void TMediaProbe::Load(const std::string& address) {
    // The page and its connections are made once and reused by later loads, so no handler is ever
    // connected twice.
    if (!page_) {
        page_ = std::make_unique<Page>(BrowserProfile());
        page_->setUrlRequestInterceptor(recorder_.get());
        connect(page_.get(), &QWebEnginePage::loadingChanged, this, &TMediaProbe::loadingChanged);
        // downloadRequested comes from the whole profile, so downloads of other pages arrive here
        // too; the handler filters them out.
        connect(page_->profile(), &QWebEngineProfile::downloadRequested, this, &TMediaProbe::downloadRequested);
        connect(page_.get(), &QWebEnginePage::proxyAuthenticationRequired, this,
                [](const QUrl&, QAuthenticator* authenticator, const QString&) {
                    // Leaving the authenticator empty refuses the request.
                    const SystemProxy proxy = GetSystemProxy();
                    // With no user name the authenticator stays empty and the proxy refuses.
                    if (proxy.username.empty())
                        return;
                    authenticator->setUser(QString::fromStdString(proxy.username));
                    authenticator->setPassword(QString::fromStdString(proxy.password));
                });
        connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                    if (!stopped_)
                        emit loadEnded(QStringLiteral("the page's renderer ended"));
                });
    }
    // A new load clears reading_, so a reading left unanswered by the previous document cannot
    // block the next one.
    stopped_ = false;
    reading_ = false;
    const QUrl url(QString::fromStdString(address));
    if (!url.isValid()) {
        // Queued even for this immediate failure, to keep the header's rule that no signal fires
        // inside a call.
        QMetaObject::invokeMethod(
            this, [this] { emit loadEnded(QStringLiteral("the address cannot be loaded")); }, Qt::QueuedConnection);
        return;
    }
    page_->load(url);
}

void TMediaProbe::Stop() {
    stopped_ = true;
    // Only the load is halted; the page stays for the next Load.
    if (page_)
        page_->triggerAction(QWebEnginePage::Stop);
}

void TMediaProbe::ReadDocument() {
    // Example: a reading asked for at 0 ms sets reading_. A second request at 400 ms is dropped.
    // At 1200 ms, still without an answer, a new reading goes out.
    if (!page_ || stopped_ || (reading_ && readStarted_.elapsed() < kReadWaitMs))
        return;
    reading_ = true;
    readStarted_.start();
    // The first arg fills %1, the list limit, and the second fills %2, the markup length.
    const QString script = QString::fromLatin1(kReadDocumentScript).arg(kMaxListed).arg(kMaxDocumentChars);
    QPointer<TMediaProbe> self(this);
    // The script runs in the application world, out of the page's reach. The callback may come
    // after the probe is gone, hence the QPointer.
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant& result) {
        if (self)
            self->snapshotArrived(result.toString());
    });
}

void TMediaProbe::snapshotArrived(const QString& json) {
    reading_ = false;
    // A script that threw or returned no string gives an empty text, and no snapshot is sent for
    // it.
    if (stopped_ || json.isEmpty())
        return;
    emit documentRead(snapshotFromJson(json));
}

void TMediaProbe::loadingChanged(const QWebEngineLoadingInfo& info) {
    // Every status after the start ends the load once. A stop made by the engine itself ends it
    // with an empty error, the same as success.
    if (stopped_ || info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    QString error;
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        error = info.errorString().isEmpty() ? QStringLiteral("the page could not be loaded") : info.errorString();
        // An HTTP failure is reported by its code alone; a 404, for example, becomes "HTTP 404".
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
            error = QStringLiteral("HTTP %1").arg(info.errorCode());
    }
    emit loadEnded(error);
}

void TMediaProbe::downloadRequested(QWebEngineDownloadRequest* download) {
    // Downloads started by other pages on the shared profile are left alone.
    if (download->page() != page_.get())
        return;
    // The address answered with a file rather than a page: the file itself
    // is what the page offers. Nobody sees this browser to accept it.
    download->cancel();
    // The download is cancelled before this test, so a stopped probe still refuses it.
    if (stopped_)
        return;
    // A download has no initiator here; the engine's MIME type fills contentType instead.
    const ProbeRequest request{
        download->url().toString(QUrl::FullyEncoded).toStdString(), {}, download->mimeType().toStdString()};
    QPointer<TMediaProbe> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, request] {
            if (self && !self->stopped_)
                emit self->requestSeen(request);
        },
        Qt::QueuedConnection);
}

} // namespace clipvane
