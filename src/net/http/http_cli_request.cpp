// THttpCli: the request bytes (header lines in their fixed order, the
// closing empty line) and the body of POST and PUT.
#include "net/http/http_cli.h"

#include "net/http/request_lines.h"

#include <cstdio>
#include <ctime>

namespace clipvane {

// ---------------------------------------------------------------- the request bytes

std::string THttpCli::BuildModifiedSince() const {
    // Three letters per name, Monday first, so a day index d selects the name at offset 3*d; for
    // example tm_wday 0 (Sunday) becomes (0+6)%7 = 6, offset 18, "Sun".
    static const char kDays[] = "MonTueWedThuFriSatSun";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm t = ModifiedSince;
    // Only the weekday is computed; the value itself goes out as given.
    std::tm probe = t;
    // timegm normalizes the copy and fills in its tm_wday from the date fields, so t keeps the
    // caller's fields untouched.
    timegm(&probe);
    const int day = (probe.tm_wday + 6) % 7; // Monday first
    // An out-of-range month is wrapped into 0..11 so the table offset stays inside kMonths; tm_mon
    // -1 gives (-1+12)%12 = 11, "Dec".
    const int month = (t.tm_mon % 12 + 12) % 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3s, %2.2d %.3s %4.4d %2.2d:%2.2d:%2.2d", kDays + 3 * day, t.tm_mday,
                  kMonths + 3 * month, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(buf) + " GMT";
}

// OnCommand may rewrite the line before it is checked; a line it leaves empty is dropped, not
// sent.
void THttpCli::SendCommand(const std::string& cmd) {
    std::string line = cmd;
    if (OnCommand)
        OnCommand(this, line);
    if (HasControlByte(line)) {
        // A value with a line break (or any control byte) would make request
        // lines of its own.
        const auto colon = line.find(':');
        // While the buffer is still empty the line is the request line, so the error names it
        // rather than a header.
        if (FRequestBuffer.empty() || colon == std::string::npos)
            throw EHttpLocalFailure("Invalid character in the request line");
        throw EHttpLocalFailure("Invalid character in request header \"" + line.substr(0, colon) + "\"");
    }
    if (!line.empty()) {
        FRequestBuffer += line;
        FRequestBuffer += "\r\n";
    }
}

// Authorization stays empty here; SendRequest fills it in before the lines are built.
RequestLineValues THttpCli::RequestValues(const std::string& method, const std::string& version) const {
    RequestLineValues v;
    v.method = method;
    v.target = WireTarget();
    v.version = version;
    v.sender = Sender;
    v.accept = Accept;
    v.referer = Reference;
    v.connection = FCurrConnection;
    v.acceptLanguage = AcceptLanguage;
    v.acceptEncoding = FContentCoding.HeaderText();
    v.contentType = ContentTypePost;
    v.agent = Agent;
    v.host = FTargetHost;
    v.port = FTargetPort;
    v.defaultPort = DefaultPortFor(TargetOrigin().scheme);
    v.noCache = NoCache;
    // Inside a tunnel the server is spoken to, not the proxy.
    if (!FProxyConnected)
        v.proxyConnection = FCurrProxyConnection;
    // The length is what remains from the stream's current position: a size of 100 read up to 30
    // gives 70, and no stream gives 0.
    if (FRequestType == httpPOST || FRequestType == httpPUT)
        v.contentLength = SendStream ? SendStream->Size() - SendStream->Position() : 0;
    // A struct with year and day both zero counts as unset and adds no If-Modified-Since line.
    if (ModifiedSince.tm_year != 0 || ModifiedSince.tm_mday != 0)
        v.modifiedSince = BuildModifiedSince();
    v.cookie = CookieForTarget();
    v.rangeBegin = ContentRangeBegin;
    v.rangeEnd = ContentRangeEnd;
    return v;
}

void THttpCli::SendRequest(const std::string& method, const std::string& version) {
    FBandwidthCount = 0;
    if (FOptions.Contains(httpoBandwidthControl))
        StartBandwidthTimer();

    // The buffer must start empty for SendCommand to recognise the first line as the request line.
    FRequestBuffer.clear();
    TriggerRequestHeaderBegin();

    std::vector<std::string> lines;
    if (method == "CONNECT") {
        lines = ConnectRequestLines(version);
    } else {
        RequestLineValues values = RequestValues(method, version);
        AppendAuthorizationLines(method, values.authorization);
        lines = BuildRequestLines(values);
        // A range is asked for once; the answer tells what came.
        ContentRangeBegin.clear();
        ContentRangeEnd.clear();
        AcceptRanges.clear();
    }

    TriggerBeforeHeaderSend(method, lines);
    Trace(std::to_string(lines.size()) + " header lines to send");
    for (const auto& line : lines) {
        Trace(">" + line);
        SendCommand(line);
    }
    TriggerRequestHeaderEnd();
    {
        // The closing empty line goes to OnCommand too, but the CRLF is appended whatever the
        // handler does with it.
        std::string empty;
        if (OnCommand)
            OnCommand(this, empty);
        FRequestBuffer += "\r\n";
    }
    // The whole header goes to the socket in one piece; Send with no data then starts the
    // transmission.
    FCtrlSocket->PutDataInSendBuffer(FRequestBuffer.data(), static_cast<int>(FRequestBuffer.size()));
    FRequestBuffer.clear();
    FCtrlSocket->Send(nullptr, 0);
    Trace("SendRequest Done");
}

// While a body is being sent, each call sends the next chunk of up to 8192 bytes from SendStream;
// a read of zero ends the body and fires TriggerSendEnd.
void THttpCli::SocketDataSent(std::uint16_t) {
    if (!FSendingBody)
        return;
    char buf[8192];
    const std::size_t n = SendStream ? SendStream->Read(buf, sizeof buf) : 0;
    if (n > 0) {
        FSentCount += static_cast<std::int64_t>(n);
        TriggerSendData(buf, static_cast<int>(n));
        FCtrlSocket->Send(buf, static_cast<int>(n));
        return;
    }
    FSendingBody = false;
    TriggerSendEnd();
    // A ready state held back during the body is posted only after the last chunk.
    if (FReadyPostedAfterSend) {
        FReadyPostedAfterSend = false;
        PostSetReady();
    }
}

} // namespace clipvane
