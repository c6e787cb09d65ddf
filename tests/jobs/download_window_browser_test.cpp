// The window's page retrieval with the real browser engine, offscreen,
// against a loopback server. Each case starts the engine in its own process.
#include "jobs/download_window.h"

#include "convert/convert_process.h"
#include "platform/web/browser_engine.h"
#include "platform/web/web_browser.h"
#include "support/run_modal_batch.h"
#include "support/scripted_http_server.h"
#include "support/scripted_message_boxes.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace clipvane {
namespace {

// The window's own browsers are the engine's.
TWebBrowser& web(BrowserControl* browser) { return dynamic_cast<TWebBrowser&>(*browser); }

using test::ScriptedHttpServer;

TEST(WindowPageRetrieval, StopWhileThePageLoadsLeavesAtOnceAndBlanksTheBrowser) {
    // The profile keeps its data in a folder of its own, and the page goes
    // straight to the loopback server.
    QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    setenv("XDG_DATA_HOME", dataHome.path().toUtf8().constData(), 1);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    ASSERT_FALSE(BrowserEngineStarted());

    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Stall(); // the page never arrives
    test::ScriptedMessageBoxes boxes;
    TConvertProcess converter;
    FunctionBatchHost host({}, {}, {});
    TfrmDownload window(nullptr, host, converter, {server.url("/watch?v=abcdefghijk")});
    window.FBrowser = window.WebBrowser_1; // as the window's show sets it

    bool clicked = false;
    // A page that never asks the server would keep the load wait going.
    bool hung = false;
    const PageRetrieval::Result result = test::RunWatched(
        window,
        [&] {
            if (!clicked && !server.Requests().empty()) {
                clicked = true;
                window.bStop->click();
            }
        },
        [&] { return window.RetrievePage(window.FEntries[0]); }, hung);

    ASSERT_FALSE(hung) << "the page request never reached the server";
    EXPECT_TRUE(clicked);
    EXPECT_EQ(result, PageRetrieval::Result::Left);
    EXPECT_EQ(window.ModalResult(), ModalResult::Abort);
    EXPECT_TRUE(window.eDownloadUrl.empty());
    EXPECT_FALSE(window.FStopped) << "no transfer was started";
    EXPECT_EQ(window.FBrowser, window.WebBrowser_1);
    EXPECT_TRUE(BrowserEngineStarted());
    EXPECT_NE(web(window.WebBrowser_1).page(), nullptr);
    EXPECT_TRUE(web(window.WebBrowser_1).Offline()) << "Stop blanks the browser in use";
    EXPECT_EQ(web(window.WebBrowser_2).page(), nullptr) << "the second browser was never needed";
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
} // namespace clipvane
