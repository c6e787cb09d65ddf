// THttpCli, receiving side: the receive buffer, line splitting, the header
// parser, the body handler with the chunk decoder, and the session-closed step.
#include "net/http/http_cli.h"

#include "common/text.h"
#include "net/http/parse_url.h"
#include "net/http/response_fields.h"

#include <algorithm>
#include <cstring>

namespace clipvane {

namespace {

// Failures of our own while a response is handled; they end the request.
class EResponseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first allocation of the receive buffer. Larger reads mean fewer
// system calls and event-loop turns per megabyte; the buffer then grows by
// the usual rule (never less than 8 KiB free after the pending bytes).
constexpr std::size_t kInitialReceiveBuffer = 256 * 1024;
constexpr std::size_t kMinFreeSpace = 8192;

} // namespace

void THttpCli::FireDataHandlerEvent(const TNotifyEvent& e) {
    // A handler's error must not cost the transfer its data: it is dropped
    // and the response goes on.
    try {
        FireNotify(e);
    } catch (const std::exception& ex) {
        Trace(std::string("Exception in a data handler dropped: ") + ex.what());
    } catch (...) {
        Trace("Exception in a data handler dropped");
    }
}

void THttpCli::SocketDataAvailable(std::uint16_t error) {
    if (FInReceive) {
        // A handler of ours is pumping messages while a block of the receive
        // buffer is being delivered: that buffer must not move now. Take the
        // bytes aside; the outer delivery handles them when it is done.
        char side[16384];
        const int n = FCtrlSocket->Receive(side, static_cast<int>(sizeof side));
        if (n > 0 && FRequestType != httpABORT) {
            FBandwidthCount += n;
            FNestedBytes.append(side, static_cast<std::size_t>(n));
        }
        return;
    }
    if (FReceiveBuffer.size() < FReceiveLen + kMinFreeSpace)
        FReceiveBuffer.resize(std::max(FReceiveLen + kMinFreeSpace + 1,
                                       FReceiveBuffer.empty() ? kInitialReceiveBuffer : 0));
    std::size_t room = FReceiveBuffer.size() - FReceiveLen - 1;
    if (FOptions.Contains(httpoBandwidthControl) && FBandwidthMaxCount > 0) {
        // Never take more than what is left of this sample's allowance, so the
        // limit holds however large the buffer is.
        const std::int64_t allowance = std::max<std::int64_t>(1, FBandwidthMaxCount - FBandwidthCount);
        room = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(room), allowance));
    }
    const int n = FCtrlSocket->Receive(FReceiveBuffer.data() + FReceiveLen, static_cast<int>(room));
    if (FRequestType == httpABORT)
        return; // no request was ever started: nothing to do with the bytes
    if (n <= 0)
        return;
    FBandwidthCount += n;
    BandwidthAfterReceive();
    FReceiveLen += static_cast<std::size_t>(n);
    FReceiveBuffer[FReceiveLen] = 0;
    FInReceive = true;
    ProcessPending(error);
    while (!FNestedBytes.empty()) {
        const std::string more = std::move(FNestedBytes);
        FNestedBytes.clear();
        if (FReceiveBuffer.size() < FReceiveLen + more.size() + 1)
            FReceiveBuffer.resize(FReceiveLen + more.size() + 1);
        std::memcpy(FReceiveBuffer.data() + FReceiveLen, more.data(), more.size());
        FReceiveLen += more.size();
        FReceiveBuffer[FReceiveLen] = 0;
        ProcessPending(error);
    }
    FInReceive = false;
    if (FDeferredClose) {
        auto close = std::move(FDeferredClose);
        FDeferredClose = nullptr;
        // Inside the socket's receive loop an error would be dropped and the
        // request left hanging; handle it as the close event itself would.
        try {
            close();
        } catch (const std::exception& e) {
            HandleBackGroundException(e);
        } catch (...) {
            HandleBackGroundException(std::runtime_error("Unknown exception"));
        }
    }
}

void THttpCli::SocketClosedEvent(std::uint16_t error, bool location) {
    if (FInReceive) {
        FDeferredClose = [this, error, location] {
            location ? LocationSessionClosed(error) : SocketSessionClosed(error);
        };
        return;
    }
    location ? LocationSessionClosed(error) : SocketSessionClosed(error);
}

void THttpCli::FeedReceivedForTest(const char* data, std::size_t length) {
    if (FReceiveBuffer.size() < FReceiveLen + length + 1)
        FReceiveBuffer.resize(FReceiveLen + length + 1);
    std::memcpy(FReceiveBuffer.data() + FReceiveLen, data, length);
    FReceiveLen += length;
    FReceiveBuffer[FReceiveLen] = 0;
    ProcessPending(0);
}

void THttpCli::BeginResponseForTest(THttpRequest kind) {
    ++FRequestSerial;
    FRequestType = kind;
    InternalClear();
    FLocation = URL;
    FPath = "/";
    FDocName = "document.htm";
    FNext = NextLine::Header;
    FState = httpWaitingHeader;
}

void THttpCli::ProcessPending(std::uint16_t error) {
    const std::uint64_t serial = FRequestSerial;
    try {
        while (FState != httpWaitingBody && FReceiveLen > 0) {
            char* buf = FReceiveBuffer.data();
            const std::size_t lf = FindLineFeed(buf, FReceiveLen);
            if (lf == std::string::npos) {
                if (FHeaderBytes + FReceiveLen > kMaxHeaderBytes) {
                    if (FState == httpWaitingHeader)
                        throw EResponseError("Response header too large");
                    FReceiveLen = 0; // stray bytes between requests: not worth keeping
                }
                return; // wait for the rest of the line
            }
            FLastResponse = LineBefore(buf, lf);
            FLastRawLine.assign(buf, lf + 1);
            FReceiveLen -= lf + 1;
            std::memmove(buf, buf + lf + 1, FReceiveLen);
            buf[FReceiveLen] = 0;
            if (FState == httpWaitingHeader || FState == httpWaitingBody) {
                if (FNext == NextLine::Header)
                    GetHeaderLineNext();
                else if (FNext == NextLine::Body)
                    GetBodyLineNext();
                else
                    SetReady();
            } else if (OnDataPush) {
                try {
                    OnDataPush(this, error);
                } catch (...) {
                }
            }
            if (serial != FRequestSerial)
                return; // the request was ended or restarted meanwhile
        }
        if (FState == httpWaitingBody && FReceiveLen > 0) {
            if (FRequestType == httpHEAD) {
                FReceiveLen = 0;
                FCtrlSocket->Abort();
                return;
            }
            DeliverBody(FReceiveLen);
            if (serial != FRequestSerial)
                return;
            if (FNext != NextLine::None)
                BodyHandle(0, 0);
            else if (FLocationFlag)
                StartRelocation();
            else
                SetReady();
        }
    } catch (const EResponseError& e) {
        if (serial == FRequestSerial)
            FailRequest(e.what(), 0);
    }
}

void THttpCli::DeliverBody(std::size_t pending) {
    std::int64_t n = static_cast<std::int64_t>(pending);
    // A chunked body carries its own framing; a Content-Length beside it is ignored.
    if (FContentLength >= 0 && FTransferEncoding != "chunked")
        n = std::min(n, FContentLength - FRcvdCount);
    if (n < 0)
        n = 0;
    const std::uint64_t serial = FRequestSerial;
    const std::size_t used = BodyHandle(0, n);
    if (serial != FRequestSerial)
        return;
    const std::size_t take = std::min(used, FReceiveLen);
    FReceiveLen -= take;
    if (FReceiveLen > 0)
        std::memmove(FReceiveBuffer.data(), FReceiveBuffer.data() + take, FReceiveLen);
    FReceiveBuffer[FReceiveLen] = 0;
}

// ---------------------------------------------------------------- header parser

void THttpCli::GetHeaderLineNext() {
    const std::string line = FLastResponse;
    if (FHeaderLineCount == 0) {
        FHeaderInProgress = true;
        FireDataHandlerEvent(OnHeaderBegin);
    }
    if (FHeaderLineCount < 0)
        FHeaderLineCount = 0; // the real header after an interim 100
    ++FHeaderLineCount;
    FHeaderBytes += FLastRawLine.size();
    if (FHeaderBytes > kMaxHeaderBytes)
        throw EResponseError("Response header too large");

    if (FHeaderLineCount == 1 && !line.empty() && line[0] == '<' &&
        (StartsWithNoCase(line, "<HTML>") || StartsWithNoCase(line, "<!DOCTYPE"))) {
        // No header at all: the page itself. Its first line is body too.
        FHeaderless = true;
        if (FContentType.empty())
            FContentType = "text/html";
        StateChange(httpWaitingBody);
        FNext = NextLine::Body;
        FHeaderInProgress = false;
        FHeaderComplete = true;
        FireDataHandlerEvent(OnHeaderEnd);
        const std::uint64_t serial = FRequestSerial;
        BodyHandle(0, 0);
        if (serial != FRequestSerial)
            return;
        const std::string raw = FLastRawLine;
        BodyHandleExternal(raw.data(), raw.size());
        return;
    }

    if (!line.empty()) {
        FRcvdHeader.push_back(line);
        if (FHeaderLineCount == 1) {
            const StatusLine st = ParseStatusLine(line);
            if (!st.isHttp) {
                FireDataHandlerEvent(OnDataPush2);
            } else {
                FResponseVersion = st.version;
                if (FRequestVer == "1.1" && FResponseVersion == "1.0")
                    FCloseAfterResponse = true;
                else if (FRequestVer == "1.0")
                    FCloseAfterResponse = true;
                else if (FRequestVer == "1.1")
                    FCloseAfterResponse = false;
                if (!st.status)
                    throw EResponseError("Invalid status line: " + line.substr(0, 200));
                FStatusCode = *st.status;
                FReasonPhrase = st.reason;
            }
        } else if (auto field = ParseHeaderField(line)) {
            const std::string& name = field->name;
            const std::string& value = field->value;
            if (name == "location") {
                AcceptLocation(value);
            } else if (name == "content-length") {
                FContentLength = ParseContentLength(value);
            } else if (name == "transfer-encoding") {
                FTransferEncoding = LowerAscii(value);
            } else if (name == "content-range") {
                const ContentRange r = ParseContentRange(value);
                ContentRangeBegin = r.begin;
                ContentRangeEnd = r.end;
            } else if (name == "accept-ranges") {
                AcceptRanges = value;
            } else if (name == "content-type") {
                FContentType = LowerAscii(value);
            } else if (name == "www-authenticate" || name == "proxy-authenticate") {
                FAuthChallenges.push_back(value);
            } else if (name == "set-cookie") {
                bool accept = true;
                try {
                    TriggerCookie(value, accept);
                } catch (...) {
                }
            } else if (name == "connection" || name == "proxy-connection") {
                const int d = ConnectionDirective(value);
                if (d == 1)
                    FCloseAfterResponse = true;
                else if (d == 0)
                    FCloseAfterResponse = false;
            } else if (name == "content-encoding") {
                FContentEncoding = value;
            }
        }
        FireDataHandlerEvent(OnHeaderData);
        return;
    }

    // The empty line: end of the header.
    if (FResponseVersion == "1.1" && FStatusCode == 100) {
        FRcvdHeader.clear();
        FHeaderLineCount = -1;
        FStatusCode = 0;
        return;
    }
    FHeaderInProgress = false;
    FHeaderComplete = true;
    Trace("End of header");
    const std::uint64_t serial = FRequestSerial;
    FireDataHandlerEvent(OnHeaderEnd);
    if (FState == httpReady || serial != FRequestSerial) {
        FReceiveLen = 0;
        return;
    }

    if (ExpectsNoBody(FContentLength, FRequestType == httpHEAD, FTransferEncoding, FStatusCode)) {
        FNext = NextLine::None;
        if (FCloseAfterResponse) {
            if (FLocationFlag) {
                StartRelocation();
            } else {
                if (FRequestType == httpHEAD) {
                    FReceiveLen = 0;
                    StateChange(httpWaitingBody);
                }
                FCtrlSocket->CloseDelayed();
            }
        } else if (FLocationFlag) {
            StartRelocation();
        } else if (FRequestType == httpHEAD) {
            FReceiveLen = 0;
            StateChange(httpWaitingBody);
            PostSetReady();
        } else {
            SetReady();
        }
        return;
    }

    // A body follows.
    {
        const auto dot = FDocName.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : LowerAscii(FDocName.substr(dot));
        if ((ext == ".exe" || ext.empty()) && FContentType == "text/html") {
            if (dot == std::string::npos)
                FDocName += ".htm";
            else
                FDocName = FDocName.substr(0, dot + 1) + "htm";
        }
    }
    StateChange(httpWaitingBody);
    FNext = NextLine::Body;
    if (FReceiveLen > 0) {
        DeliverBody(FReceiveLen);
        if (serial != FRequestSerial)
            return;
    }
    if (FNext == NextLine::None) {
        if (FLocationFlag)
            StartRelocation();
        else
            SetReady();
    }
}

void THttpCli::GetBodyLineNext() {
    // A whole line reached the body handler (the header is over but lines
    // are still being split): it is body, line end included.
    const std::string raw = FLastRawLine;
    BodyHandleExternal(raw.data(), raw.size());
}

// ---------------------------------------------------------------- body handler

std::size_t THttpCli::BodyHandleExternal(const char* data, std::size_t length) {
    FExternalBlock = data;
    const std::size_t used = BodyHandle(0, static_cast<std::int64_t>(length));
    FExternalBlock = nullptr;
    return used;
}

std::size_t THttpCli::BodyHandle(std::size_t offset, std::int64_t length) {
    const char* block = (FExternalBlock ? FExternalBlock : FReceiveBuffer.data()) + offset;
    const std::uint64_t serial = FRequestSerial;
    if (FBodyLineCount == 0) {
        FChunk.Reset();
        FireDataHandlerEvent(OnDocBegin);
        if (serial != FRequestSerial)
            return 0;
        FContentCoding.Prepare(FContentEncoding);
        FBodyStartSize = ReceiveStream ? ReceiveStream->Size() : 0;
    }
    ++FBodyLineCount;

    if (FTransferEncoding != "chunked") {
        if (length > 0) {
            DeliverBytes(block, static_cast<std::size_t>(length));
            if (serial != FRequestSerial)
                return static_cast<std::size_t>(length);
        }
        if (FRcvdCount == FContentLength) {
            Trace("End of document");
            EndDocument();
            if (serial != FRequestSerial)
                return static_cast<std::size_t>(length);
            if (FCloseAfterResponse)
                FCtrlSocket->CloseDelayed();
            else
                SetReady();
        }
        return static_cast<std::size_t>(length);
    }

    const std::size_t used = FChunk.Feed(block, static_cast<std::size_t>(length),
                                         [&](const char* d, std::size_t n) {
                                             if (serial == FRequestSerial)
                                                 DeliverBytes(d, n);
                                         });
    if (serial != FRequestSerial)
        return used;
    if (FChunk.Failed())
        throw EResponseError("Invalid chunk size in response");
    if (FChunk.Done()) {
        Trace("httpChunkDone, end of document");
        EndDocument();
        if (serial != FRequestSerial)
            return used;
        if (FCloseAfterResponse)
            FCtrlSocket->CloseDelayed();
    }
    return used;
}

void THttpCli::DeliverBytes(const char* data, std::size_t length) {
    FRcvdCount += static_cast<std::int64_t>(length);
    FContentCoding.Input(data, length);
}

void THttpCli::WriteToStream(const char* data, std::size_t length) {
    if (ReceiveStream) {
        const std::size_t written = ReceiveStream->Write(data, length);
        if (written < length) {
            // Only what reached the stream counts as received.
            FRcvdCount -= static_cast<std::int64_t>(length - written);
            throw EResponseError("Cannot write the received data: " + ReceiveStream->ErrorText());
        }
    }
    try {
        TriggerDocData(data, static_cast<int>(length));
    } catch (...) {
        // A progress handler's error does not end the transfer.
    }
}

void THttpCli::EndDocument() {
    FBodyLineCount = 0;
    FNext = NextLine::None;
    StateChange(httpBodyReceived);
    StopBandwidthTimer();
    FContentCoding.Complete();
    FireDataHandlerEvent(OnDocEnd);
}

// ---------------------------------------------------------------- session closed

void THttpCli::SocketSessionClosed(std::uint16_t error) {
    Trace("SessionClosed Error: " + std::to_string(error));
    FReceiveLen = 0;
    if (error != 0)
        FRequestDoneError = error;
    FConnected = false;
    FProxyConnected = false;
    const bool active = FState != httpReady && FState != httpAborting;

    if (FHeaderInProgress) {
        FHeaderInProgress = false;
        FireDataHandlerEvent(OnHeaderEnd);
        if (FLocationFlag) {
            LocationSessionClosed(error);
            return;
        }
        // Without the rest of the header there is nothing more to wait for.
        if (active) {
            SetLocalFailure(kTextClosedInHeader);
        }
        TriggerSessionClosed();
        if (FState != httpReady)
            PostSetReady();
        return;
    }

    bool truncated = false;
    if (FBodyLineCount > 0) {
        // The body ends with the connection: complete when its length was
        // unknown, cut short when it had a length or a chunk was still open.
        if (FTransferEncoding == "chunked")
            truncated = !FChunk.Done();
        else
            truncated = FContentLength >= 0 && FRcvdCount < FContentLength;
        FBodyLineCount = 0;
        FNext = NextLine::None;
        StopBandwidthTimer();
        FContentCoding.Complete();
        FireDataHandlerEvent(OnDocEnd);
    } else if (FState == httpWaitingBody && FNext == NextLine::Body && !FHeaderless &&
               (FContentLength > 0 || FTransferEncoding == "chunked")) {
        truncated = true; // a body was announced and not one byte of it came
    }
    if (FLocationFlag) {
        LocationSessionClosed(error);
        return;
    }
    if (active) {
        if (FState == httpWaitingHeader && !FHeaderComplete && !FHeaderless &&
            FStatusCode == 0) {
            SetLocalFailure(kTextClosedInHeader);
        } else if (truncated && FStatusCode < 400) {
            SetLocalFailure(kTextClosedInBody);
        }
    }
    TriggerSessionClosed();
    if (FState != httpReady)
        PostSetReady();
}

} // namespace clipvane
