#pragma once
// Test-only access to the receiving side of THttpCli: puts a client in the
// state of a sent request and feeds it bytes as socket reads would, so the
// header parser and the body handler can be driven with exact splits and
// without a network. Used by the tests and the response fuzzer.

#include "net/http/http_cli.h"

#include <cstddef>
#include <cstdint>

namespace clipvane {

class THttpCliTestAccess {
public:
    // The client as after sending a request of `kind` for `URL` (on a
    // connection that is not really there).
    static void BeginResponse(THttpCli& client, THttpRequest kind) {
        ++client.FRequestSerial;
        client.FRequestType = kind;
        client.InternalClear();
        client.FLocation = client.URL;
        client.FCurrUsername = client.Username;
        client.FCurrPassword = client.Password;
        client.ResolveAddress();
        client.PrepareAuth();
        client.FConnHostName = client.FHostName;
        client.FConnPort = client.FPort;
        client.FConnProtocol = client.FProtocol;
        client.FParser.Start(kind == httpHEAD, client.FRequestVer == "1.1");
        client.FState = httpWaitingHeader;
    }
    // Runs the receiving steps on `data` as if one socket read had returned it.
    static void Feed(THttpCli& client, const char* data, std::size_t length) {
        client.FParser.Put(data, length);
        client.ProcessPending();
    }
    // The socket reported the connection closed with `error`.
    static void SessionClosed(THttpCli& client, std::uint16_t error) { client.SocketSessionClosed(error); }
};

} // namespace clipvane
