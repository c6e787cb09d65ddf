// libFuzzer target: arbitrary bytes as the response to a request, through
// the response parser alone and through THttpCli's own receive code (header
// parser, body handler, chunk decoder, relocation targets, authentication
// challenges, the end of the connection) over a connection that is not
// really there. Nothing reaches the network: the client's posted messages
// (a relocated request's login among them) are dropped after each input.
//
// Input: byte 0 chooses the request (bit 0 HEAD, bit 1 HTTP/1.1, bit 2
// through a proxy, bit 3 relocation off, bit 4 server credentials with
// Basic prepared, bit 5 content coding on, bit 6 feed no end of input);
// byte 1 the size of the pieces the bytes arrive in (0: all at once); the
// rest is what the server sends.
#include "fuzz_check.h"
#include "net/http/http_cli.h"
#include "net/http/http_cli_test_access.h"
#include "net/http/memory_stream.h"
#include "net/http/response_parser.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

using clipvane::ResponseEvent;
using clipvane::ResponseParser;
using clipvane::THttpCli;
using clipvane::THttpCliTestAccess;

namespace {

struct Input {
    std::uint8_t options = 0;
    std::size_t piece = 0;
    const char* data = nullptr;
    std::size_t size = 0;
};

void ParseAlone(const Input& in) {
    ResponseParser parser;
    parser.Start(in.options & 1);
    bool failed = false;
    std::int64_t body = 0;
    auto drain = [&] {
        while (!failed) {
            const ResponseEvent ev = parser.Next();
            if (ev.kind == ResponseEvent::NeedMore)
                return;
            if (ev.kind == ResponseEvent::Body) {
                FUZZ_CHECK(ev.size > 0); // a body event always carries bytes
                body += static_cast<std::int64_t>(ev.size);
            }
            failed = ev.kind == ResponseEvent::Error || !ev.error.empty();
        }
    };
    const std::size_t step = in.piece == 0 ? in.size : in.piece;
    for (std::size_t at = 0; at < in.size && !failed; at += step) {
        const std::size_t n = in.size - at < step ? in.size - at : step;
        parser.Put(in.data + at, n);
        drain();
    }
    FUZZ_CHECK(failed || body == parser.BodyCount()); // every body byte handed out is counted
    if (!failed && !(in.options & 64))
        parser.PutEof();
}

void ReceiveThroughTheClient(const Input& in) {
    THttpCli client;
    clipvane::MemoryStream stream;
    client.ReceiveStream = &stream;
    client.URL = "http://127.0.0.1:9/dir/file.flv?x=1";
    if (in.options & 2)
        client.SetRequestVer("1.1");
    if (in.options & 4) {
        client.Proxy = "127.0.0.1";
        client.ProxyPort = "9";
    }
    client.FollowRelocation = !(in.options & 8);
    if (in.options & 16) {
        client.Username = "user";
        client.Password = "secret";
        client.ServerAuth = clipvane::httpAuthBasic;
    }
    if (in.options & 32)
        client.SetOptions({clipvane::httpoEnableContentCoding});
    THttpCliTestAccess::BeginResponse(client, (in.options & 1) ? clipvane::httpHEAD : clipvane::httpGET);
    const std::size_t step = in.piece == 0 ? in.size : in.piece;
    for (std::size_t at = 0; at < in.size; at += step) {
        const std::size_t n = in.size - at < step ? in.size - at : step;
        THttpCliTestAccess::Feed(client, in.data + at, n);
    }
    if (!(in.options & 64) && client.State() != clipvane::httpReady)
        THttpCliTestAccess::SessionClosed(client, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    Input in;
    in.options = data[0];
    in.piece = data[1];
    in.data = reinterpret_cast<const char*>(data + 2);
    in.size = size - 2;
    ParseAlone(in);
    ReceiveThroughTheClient(in);
    // The messages the client posted (set-ready, request-done, a relocated
    // request's login, a delayed close) must not run: they could reach out.
    QCoreApplication::removePostedEvents(nullptr);
    return 0;
}
