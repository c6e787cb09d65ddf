// THttpCli: the trace and the firing step of each event.
#include "net/http/http_cli.h"

namespace clipvane {

// ---------------------------------------------------------------- trace and events

void THttpCli::Trace(const std::string& line) {
    // Forwards the line only when CheckTrace allows it.
    if (CheckTrace())
        FNetLogger(line);
}

// An unset handler is skipped. An exception thrown by the handler is not caught here and reaches
// the caller.
void THttpCli::FireNotify(const TNotifyEvent& e) {
    if (e)
        e(this);
}

void THttpCli::TriggerStateChange() { FireNotify(OnStateChange); }
// The handler may clear accept, which is passed by reference.
void THttpCli::TriggerCookie(const std::string& data, bool& accept) {
    if (OnCookie)
        OnCookie(this, data, accept);
}
void THttpCli::TriggerSessionConnected() {
    Trace("SessionConnected");
    FireNotify(OnSessionConnected);
}
void THttpCli::TriggerSessionClosed() { FireNotify(OnSessionClosed); }
// The handler receives the header lines by reference, so it can change them before they are sent.
void THttpCli::TriggerBeforeHeaderSend(const std::string& method, std::vector<std::string>& headers) {
    if (OnBeforeHeaderSend)
        OnBeforeHeaderSend(this, method, headers);
}
void THttpCli::TriggerRequestHeaderBegin() { FireNotify(OnRequestHeaderBegin); }
void THttpCli::TriggerRequestHeaderEnd() { FireNotify(OnRequestHeaderEnd); }
void THttpCli::TriggerHeaderBegin() { FireNotify(OnHeaderBegin); }
void THttpCli::TriggerHeaderEnd() { FireNotify(OnHeaderEnd); }
void THttpCli::TriggerDocBegin() {
    Trace("DocBegin");
    FireNotify(OnDocBegin);
}
void THttpCli::TriggerDocData(const char* data, int len) {
    if (OnDocData)
        OnDocData(this, data, len);
}
void THttpCli::TriggerDocEnd() {
    Trace("DocEnd");
    FireNotify(OnDocEnd);
}
void THttpCli::TriggerSendBegin() { FireNotify(OnSendBegin); }
void THttpCli::TriggerSendData(const char* data, int len) {
    if (OnSendData)
        OnSendData(this, data, len);
}
void THttpCli::TriggerSendEnd() { FireNotify(OnSendEnd); }
// The handler receives the request type and FRequestDoneError, which is the socket error recorded
// for the request.
void THttpCli::TriggerRequestDone() {
    Trace("RequestDone");
    if (OnRequestDone)
        OnRequestDone(this, FRequestType, FRequestDoneError);
}

} // namespace clipvane
