// clipvane-fetch-page: the page step of one batch entry in the embedded
// browser, without a window. Started by `clipvane-tool fetch-page`, which
// cannot host the browser engine itself (the engine needs a GUI application
// object). Prints the same lines as `clipvane-tool parse-page`.
#include "jobs/page_retrieval.h"
#include "jobs/page_tool_options.h"
#include "platform/web/web_browser.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a window there is no Stop button: a page that never becomes
// usable (a server that never answers) is given up after this long.
constexpr int kToolDeadlineMs = 180000;

class ToolHost final : public clipvane::PageRetrievalHost {
public:
    explicit ToolHost(clipvane::WatchPageWork work) : work_(std::move(work)) {}
    int ModalResult() const override { return modal_; }
    clipvane::WatchPageWork ReadWork() const override { return work_; }
    void WriteWork(const clipvane::WatchPageWork& work) override { work_ = work; }
    void bStopClick() override { modal_ = clipvane::kRetrievalAbort; }
    void GiveUp() {
        modal_ = clipvane::kRetrievalAbort;
        gaveUp_ = true;
    }
    bool gaveUp() const { return gaveUp_; }
    void PostCloseMessage() override { closed_ = true; }
    void SetLabel1Text(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

    const clipvane::WatchPageWork& work() const { return work_; }
    bool closed() const { return closed_; }

private:
    clipvane::WatchPageWork work_;
    int modal_ = 0;
    bool closed_ = false;
    bool gaveUp_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: clipvane-tool fetch-page [--quality Q] [--file-name TEXT] [--download-url TEXT] "
                        "[--job-mode N] ADDRESS\n";
    clipvane::PageToolOptions options;
    std::vector<std::string> rest;
    if (!clipvane::ParsePageToolOptions(std::vector<std::string>(argv + 1, argv + argc), options, rest) ||
        rest.size() != 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Headless unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);

    ToolHost host(options.work);
    int status = 0;
    {
        clipvane::PageRetrieval retrieval(std::make_unique<clipvane::TWebBrowser>(),
                                          std::make_unique<clipvane::TWebBrowser>());
        QTimer::singleShot(kToolDeadlineMs, [&host] { host.GiveUp(); });
        retrieval.Run(rest[0], host);
        std::printf("%s", clipvane::FormatPageResult(retrieval.LastOutcome(), host.work()).c_str());
        if (host.closed()) {
            std::fprintf(stderr, "clipvane-tool: the page could not be captured in either browser\n");
            status = 1;
        }
        if (host.gaveUp()) {
            std::fprintf(stderr, "clipvane-tool: gave up waiting for the page\n");
            status = 1;
        }
    }
    return status;
}
