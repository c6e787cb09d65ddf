#pragma once
// TWebBrowser: an embedded browser that is never shown, on the program's one
// browser profile. Loads a page, tells how far its document has got
// (ReadyState), and captures the document's current text. Its page object is
// created on the first navigation, so a batch that never fetches a page never
// starts the engine. A proxy that asks for credentials gets those of the proxy
// setting; without any the request is refused and the page ends with the
// proxy's answer. Nobody is ever asked: nobody sees this browser.
//
// User-interface thread only. Owns its page; must be deleted before the
// application object (which owns the profile).

#include "platform/browser_control.h"

#include <QObject>

#include <memory>
#include <string>

class QAuthenticator;
class QWebEnginePage;
class QWebEngineLoadingInfo;

namespace clipvane {

class TWebBrowser final : public QObject, public BrowserControl {
    Q_OBJECT
public:
    // Longest wait for one capture of the document before it counts as failed.
    static constexpr int kCaptureTimeoutMs = 10000;
    // Longest wait for an about:blank still loading before the next page is asked for.
    static constexpr int kBlankingWaitMs = 2000;

    explicit TWebBrowser(QObject* parent = nullptr);
    ~TWebBrowser() override;

    void Navigate(const std::string& address) override;
    // About:blank on a browser that never loaded a page does nothing. A page
    // asked for while about:blank still loads waits for it (briefly,
    // dispatching messages), so the two cannot swap places.
    void Navigate2(const std::string& address) override;
    int ReadyState() const override;
    CaptureStatus CaptureDocument(std::string& text, const std::function<bool()>& cancelled) override;
    void SetOffline(bool offline) override { offline_ = offline; }
    std::string LoadFailure() const override { return loadFailure_; }
    bool Offline() const { return offline_; }

    // The page, or null before the first navigation.
    QWebEnginePage* page() const;

private:
    class HiddenPage;
    void ensurePage();
    void startNavigation(const std::string& address);
    // Waits until an about:blank asked for earlier has loaded.
    void finishBlanking();
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void answerProxyAuthentication(QAuthenticator* authenticator);
    void documentReady(const QString& address);

    std::unique_ptr<HiddenPage> page_;
    int state_ = 0;
    bool awaitingStart_ = false; // our navigation has not been seen starting yet
    bool targetBlank_ = false;   // the navigation goes to about:blank
    bool rendererGone_ = false;
    bool gotFile_ = false; // the navigation answered with a file, not a page
    bool offline_ = false;
    std::string loadFailure_; // of the current navigation
};

} // namespace clipvane
