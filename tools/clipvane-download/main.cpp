// clipvane-download: a batch of `clipvane-tool download` with a page in it,
// through the program's own job runner window, offscreen, with the page
// browsers and the page search of the browser engine. Started by the tool,
// which cannot host the window or the engine itself; see batch_command.h for
// what it prints and its status.
#include "batch_command.h"
#include "common/site_constants.h"
#include "jobs/download_window.h"
#include "platform/web/cookie_store.h"

#include <QApplication>

#include <cstdio>

namespace {

using namespace clipvane;

// The engine and the offscreen platform chat on standard error (debug notes,
// a size-hint warning per dialog); the tool's own lines must stay readable.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

class WindowView final : public tool::BatchView {
public:
    WindowView(const BatchHost& host, TConvertProcess& converter, const std::vector<std::string>& entries,
               BatchOptions options)
        : window_(nullptr, host, converter, entries, std::move(options)) {}
    BatchRunner& Runner() override { return window_.Runner(); }
    void Run() override { window_.exec(); }

private:
    TfrmDownload window_;
};

} // namespace

int main(int argc, char** argv) {
    const std::optional<tool::BatchCommand> command = tool::ParseBatchCommand({argv + 1, argv + argc});
    if (!command) {
        std::fprintf(stderr, "usage: clipvane-tool download %s\n", tool::kBatchUsage);
        return 2;
    }
    // Headless unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(quietQtMessages);
    QApplication app(argc, argv);

    // As Start does: the site's visitor cookie from the browser's store.
    const std::string cookie = VisitorCookieFromCookieText(BrowserCookieText(PrimarySiteHome));
    return tool::RunBatchCommand(*command, cookie,
                                 [](const BatchHost& host, TConvertProcess& converter, std::vector<std::string> entries,
                                    BatchOptions options) -> std::unique_ptr<tool::BatchView> {
                                     return std::make_unique<WindowView>(host, converter, entries, std::move(options));
                                 });
}
