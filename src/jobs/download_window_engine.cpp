// The job runner window over the embedded browser engine: its page browsers
// and its search of ordinary pages. Apart from download_window.cpp so that
// the window itself builds without the engine.
#include "jobs/download_window.h"

#include "jobs/engine_page_search.h"
#include "platform/web/web_browser.h"

namespace clipvane {

TfrmDownload::TfrmDownload(QWidget* owner, const BatchHost& host, TConvertProcess& converter,
                           const std::vector<std::string>& entries, BatchOptions options)
    : TfrmDownload(owner, std::make_unique<BatchRunner>(
                              host, converter, entries, std::move(options), std::make_unique<TWebBrowser>(),
                              std::make_unique<TWebBrowser>(), std::make_unique<EnginePageSearch>())) {}

} // namespace clipvane
