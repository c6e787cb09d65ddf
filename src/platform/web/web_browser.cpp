#include "platform/web/web_browser.h"

#include "platform/system_proxy.h"
#include "platform/web/browser_engine.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <new>
#include <string>

namespace clipvane {

namespace {

bool isBlank(const QUrl& url) { return url.scheme() == QLatin1String("about"); }

// Dispatches what is waiting, or waits for the next message for at most `ms`.
void waitForMessage(int ms) {
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The engine's code for a load that was cut off on purpose (a newer
// navigation, about:blank): no failure of the page.
constexpr int kAbortedLoad = -3;

// The engine's description of a failed load, as plain text: its error pages'
// templates leave markup in it.
std::string plainText(const QString& text) {
    QString plain;
    bool inTag = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            inTag = true;
        else if (c == QLatin1Char('>'))
            inTag = false;
        else if (!inTag)
            plain += c;
    }
    return plain.simplified().toStdString();
}

// Why a main-frame load gave no document of its own, or empty when it did:
// an HTTP error status, or any load that failed.
std::string loadFailureOf(const QWebEngineLoadingInfo& info) {
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400)
        return "HTTP " + std::to_string(info.errorCode());
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == kAbortedLoad)
        return {};
    const std::string text = plainText(info.errorString());
    return text.empty() ? "error " + std::to_string(info.errorCode()) : text;
}

} // namespace

// A page that nobody sees must never ask the user anything or open windows.
class TWebBrowser::HiddenPage final : public QWebEnginePage {
public:
    HiddenPage(QWebEngineProfile* profile, TWebBrowser& owner) : QWebEnginePage(profile), owner_(owner) {
        setAudioMuted(true);
    }

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString& source) override {
        // Our document-ready script has no source file; the page's own
        // messages always name one.
        static const QString marker = QString::fromLatin1(kDocumentReadyMarker) + QLatin1Char(' ');
        if (source.isEmpty() && message.startsWith(marker))
            owner_.documentReady(message.mid(marker.size()));
    }

private:
    TWebBrowser& owner_;
};

TWebBrowser::TWebBrowser(QObject* parent) : QObject(parent) {}

TWebBrowser::~TWebBrowser() = default;

QWebEnginePage* TWebBrowser::page() const { return page_.get(); }

void TWebBrowser::ensurePage() {
    if (page_)
        return;
    page_ = std::make_unique<HiddenPage>(BrowserProfile(), *this);
    connect(page_.get(), &QWebEnginePage::loadingChanged, this, &TWebBrowser::loadingChanged);
    // An address that answers with a file instead of a page becomes a download
    // request and never gives a document; nobody sees this browser to accept
    // it, so refuse it and count the load as over.
    connect(page_->profile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
        if (download->page() != page_.get())
            return;
        download->cancel();
        awaitingStart_ = false;
        gotFile_ = true;
        state_ = 4;
    });
    connect(page_.get(), &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* authenticator, const QString&) {
                answerProxyAuthentication(authenticator);
            });
    connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                rendererGone_ = true;
                state_ = 4;
            });
}

void TWebBrowser::Navigate(const std::string& address) { startNavigation(address); }

void TWebBrowser::Navigate2(const std::string& address) {
    // A browser that never loaded a page has nothing to drop: making its page
    // just for about:blank would start the engine (seconds, and a profile on
    // disk) for nothing.
    if (!page_ && isBlank(QUrl::fromUserInput(QString::fromStdString(address))))
        return;
    startNavigation(address);
}

void TWebBrowser::startNavigation(const std::string& address) {
    ensurePage();
    // Like the desktop browser controls, take "www.example.com/x" as an http address.
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(address));
    if (!isBlank(url))
        finishBlanking();
    targetBlank_ = isBlank(url);
    rendererGone_ = false;
    gotFile_ = false;
    loadFailure_.clear();
    if (!url.isValid()) {
        // Nothing will load, and nothing will say so: the old document stays,
        // as an error page would.
        awaitingStart_ = false;
        state_ = 4;
        return;
    }
    awaitingStart_ = true;
    state_ = 1;
    page_->load(url);
}

void TWebBrowser::finishBlanking() {
    // The engine may commit an about:blank that was asked for just before
    // this navigation after it, and then drop this one without a word; the
    // page would wait for ever. Letting the blank page arrive first keeps the
    // two in order. It comes at once; the bound is only a safety net.
    QElapsedTimer waited;
    waited.start();
    while (targetBlank_ && state_ != 4 && !rendererGone_ && waited.elapsed() < kBlankingWaitMs)
        waitForMessage(10);
}

void TWebBrowser::loadingChanged(const QWebEngineLoadingInfo& info) {
    if (awaitingStart_) {
        // Events of whatever was loading before belong to another document.
        if (isBlank(info.url()) != targetBlank_)
            return;
        awaitingStart_ = false;
    }
    state_ = info.status() == QWebEngineLoadingInfo::LoadStartedStatus ? 1 : 4;
    // Kept once seen: the engine may follow a failure with its own error page.
    if (std::string failure = loadFailureOf(info); state_ == 4 && !targetBlank_ && !failure.empty())
        loadFailure_ = std::move(failure);
}

void TWebBrowser::documentReady(const QString& address) {
    if (awaitingStart_ || isBlank(QUrl(address)) != targetBlank_)
        return;
    if (state_ < 3)
        state_ = 3;
}

void TWebBrowser::answerProxyAuthentication(QAuthenticator* authenticator) {
    // Leaving the authenticator empty refuses the request.
    const SystemProxy proxy = GetSystemProxy();
    if (proxy.username.empty())
        return;
    authenticator->setUser(QString::fromStdString(proxy.username));
    authenticator->setPassword(QString::fromStdString(proxy.password));
}

int TWebBrowser::ReadyState() const { return state_; }

CaptureStatus TWebBrowser::CaptureDocument(std::string& text, const std::function<bool()>& cancelled) {
    if (!page_ || state_ == 0)
        return CaptureStatus::NoDocument;
    if (rendererGone_)
        return CaptureStatus::Failed;
    if (gotFile_)
        return CaptureStatus::NotAPage;

    // The answer may come after this call has given up; it then lands in the
    // shared record and is dropped with it.
    struct Answer {
        bool arrived = false;
        QString html;
    };
    auto answer = std::make_shared<Answer>();
    page_->toHtml([answer](const QString& html) {
        answer->html = html;
        answer->arrived = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!answer->arrived) {
        if (waited.elapsed() >= kCaptureTimeoutMs || rendererGone_ || (cancelled && cancelled()))
            return CaptureStatus::Failed;
        waitForMessage(50);
    }
    // The engine says that an address gives a file only after the load has
    // ended; what was captured meanwhile is the document from before.
    if (gotFile_)
        return CaptureStatus::NotAPage;
    try {
        text = answer->html.toStdString();
    } catch (const std::bad_alloc&) {
        return CaptureStatus::OutOfMemory;
    }
    return CaptureStatus::Captured;
}

} // namespace clipvane
