#pragma once
// Test-only access to TCustomWSocket: the message whose handler raises, for
// the tests of errors raised inside the socket's own message handling.

#include "net/socket/custom_wsocket.h"

namespace clipvane {

class TCustomWSocketTestAccess {
public:
    // Posts the test-error message: its handler raises "Test exception in WSocket".
    static void PostTestError(TCustomWSocket& socket) { socket.PostMessage(socket.FMsg_WM_TRIGGER_EXCEPTION); }
};

} // namespace clipvane
