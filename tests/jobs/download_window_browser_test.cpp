// The window's page retrieval with the real browser engine, offscreen,
// against a loopback server. Each case starts the engine in its own process.
#include "jobs/download_window.h"

#include "convert/convert_process.h"
#include "net/http/http_cli.h"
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
TWebBrowser& web(BrowserControl& browser) { return dynamic_cast<TWebBrowser&>(browser); }

using test::ScriptedHttpServer;

TEST(WindowPageRetrieval, StopWhileThePageLoadsLeavesAtOnceAndBlanksTheBrowser) {
    // The profile keeps its data in a folder of its own, and the page goes
    // to the loopback server as the proxy.
    QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    setenv("XDG_DATA_HOME", dataHome.path().toUtf8().constData(), 1);
    unsetenv("HTTP_PROXY");
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    ASSERT_FALSE(BrowserEngineStarted());

    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Stall(); // the page never arrives
    setenv("http_proxy", server.url("/").c_str(), 1);
    test::ScriptedMessageBoxes boxes;
    TConvertProcess converter;
    FunctionBatchHost host({}, {}, {});
    TfrmDownload window(nullptr, host, converter, {"http://www.youtube.com/watch?v=abcdefghijk"}, {});
    BatchRunner& runner = window.Runner();

    bool clicked = false;
    // A page that never asks the server would keep the load wait going.
    const ModalResult result = test::RunModalBatch(window, [&] {
        if (!clicked && !server.Requests().empty()) {
            clicked = true;
            window.bStop->click();
        }
    });
    unsetenv("http_proxy");

    ASSERT_TRUE(clicked) << "the page request never reached the server";
    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_EQ(runner.Summary().end, BatchEnd::Stopped);
    EXPECT_EQ(server.Requests().size(), 1u) << "no stream was requested";
    EXPECT_TRUE(runner.Client().URL.empty()) << "no transfer was started";
    EXPECT_EQ(runner.BrowserInUse(), &runner.FirstBrowser());
    EXPECT_TRUE(BrowserEngineStarted());
    EXPECT_NE(web(runner.FirstBrowser()).page(), nullptr);
    EXPECT_TRUE(web(runner.FirstBrowser()).Offline()) << "Stop blanks the browser in use";
    EXPECT_EQ(web(runner.SecondBrowser()).page(), nullptr) << "the second browser was never needed";
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
} // namespace clipvane
