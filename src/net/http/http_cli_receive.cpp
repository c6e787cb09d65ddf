// THttpCli, receiving side: reading from the socket into the response
// parser, acting on the parser's events (the header parser and the body
// handler with their events and decisions), and the session-closed step.
#include "net/http/http_cli.h"

#include "common/text.h"

#include <algorithm>

namespace clipvane {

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

// ---------------------------------------------------------------- reading

void THttpCli::SocketDataAvailable(std::uint16_t) {
    if (FInReceive) {
        // A handler of ours is pumping messages while a block of the parser's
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
    const std::span<char> space = FParser.Prepare();
    std::size_t room = space.size();
    if (FOptions.Contains(httpoBandwidthControl) && FBandwidthMaxCount > 0) {
        // Never take more than what is left of this sample's allowance, so the
        // limit holds however large the buffer is.
        const std::int64_t allowance = std::max<std::int64_t>(1, FBandwidthMaxCount - FBandwidthCount);
        room = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(room), allowance));
    }
    const int n = FCtrlSocket->Receive(space.data(), static_cast<int>(room));
    if (FRequestType == httpABORT)
        return; // no request was ever started: nothing to do with the bytes
    if (n <= 0)
        return;
    FBandwidthCount += n;
    BandwidthAfterReceive();
    FParser.Commit(static_cast<std::size_t>(n));
    FInReceive = true;
    ProcessPending();
    while (!FNestedBytes.empty()) {
        const std::string more = std::move(FNestedBytes);
        FNestedBytes.clear();
        FParser.Put(more.data(), more.size());
        ProcessPending();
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

void THttpCli::ProcessPending() {
    const std::uint64_t serial = FRequestSerial;
    try {
        while (serial == FRequestSerial) {
            if (FParser.mode() == ResponseParser::Mode::Body && FParser.Pending() > 0 && FBodyLineCount == 0) {
                BeginDocument();
                continue;
            }
            const ResponseEvent ev = FParser.Next();
            if (ev.kind == ResponseEvent::NeedMore)
                return;
            HandleResponseEvent(ev);
        }
    } catch (const EHttpLocalFailure& e) {
        if (serial == FRequestSerial)
            Finish(RequestEnd::LocalFailure, e.what(), 0, e.Status);
    }
}

void THttpCli::HandleResponseEvent(const ResponseEvent& ev) {
    if (FState == httpWaitingProxyConnect) {
        ProxyConnectEvent(ev); // the proxy's answer to CONNECT
        return;
    }
    switch (ev.kind) {
    case ResponseEvent::HeaderLine:
    case ResponseEvent::Headerless:
    case ResponseEvent::InterimEnd:
    case ResponseEvent::HeaderEnd: GetHeaderLineNext(ev); break;
    case ResponseEvent::Body: GetBodyLineNext(ev.data, ev.size); break;
    case ResponseEvent::BodyEnd: BodyEnded(); break;
    case ResponseEvent::Surplus: SurplusData(ev.size); break;
    case ResponseEvent::Error: throw EHttpLocalFailure(ev.error);
    case ResponseEvent::NeedMore: break;
    }
}

void THttpCli::SurplusData(std::size_t length) {
    // Bytes after a complete response (or before a request): a server that
    // sends them is not speaking HTTP to us. Nothing more is read from it.
    Trace("Closing after " + std::to_string(length) + " bytes outside any response");
    FCtrlSocket->Abort();
}

// ---------------------------------------------------------------- header parser

void THttpCli::GetHeaderLineNext(const ResponseEvent& ev) {
    switch (ev.kind) {
    case ResponseEvent::HeaderLine: HeaderLine(ev); break;
    case ResponseEvent::Headerless: HeaderlessPage(ev); break;
    case ResponseEvent::InterimEnd:
        // An interim 100: the real header follows and is all that counts.
        FRcvdHeader.clear();
        FStatusCode = 0;
        break;
    case ResponseEvent::HeaderEnd: HeaderEnded(); break;
    default: break;
    }
}

void THttpCli::HeaderLine(const ResponseEvent& ev) {
    FLastResponse = ev.line;
    if (ev.beginsHeader) {
        FHeaderInProgress = true;
        FireDataHandlerEvent(OnHeaderBegin);
    }
    FRcvdHeader.push_back(ev.line);
    if (ev.status)
        ApplyStatusLine(*ev.status, ev.error);
    else if (!ev.error.empty())
        throw EHttpLocalFailure(ev.error);
    else if (ev.field)
        ApplyHeaderField(*ev.field);
    FireDataHandlerEvent(OnHeaderData);
}

void THttpCli::ApplyStatusLine(const StatusLine& status, const std::string& error) {
    if (!status.isHttp) {
        FireDataHandlerEvent(OnDataPush2);
        return;
    }
    FResponseVersion = status.version;
    if (!error.empty())
        throw EHttpLocalFailure(error);
    FStatusCode = *status.status;
    FReasonPhrase = status.reason;
}

void THttpCli::ApplyHeaderField(const HeaderField& field) {
    // The response's facts come with the whole head at its end; only what
    // a field asks of us on its own is handled here.
    if (field.name == "www-authenticate" || field.name == "proxy-authenticate") {
        FAuthChallenges.push_back(field.value);
    } else if (field.name == "set-cookie") {
        bool accept = true;
        try {
            TriggerCookie(field.value, accept);
        } catch (...) {
        }
    }
}

void THttpCli::TakeHead(const ResponseHead& head) {
    FHead = head;
    FContentLength = head.contentLength;
    FContentType = head.contentType;
    FTransferEncoding = head.transferEncoding;
    FContentEncoding = head.contentEncoding;
    FCloseAfterResponse = head.closeAfter;
    AcceptRanges = head.acceptRanges;
    if (head.contentRange && head.contentRange->satisfied) {
        ContentRangeBegin = std::to_string(head.contentRange->first);
        ContentRangeEnd = std::to_string(head.contentRange->last);
    }
    if (head.location)
        AcceptLocation(*head.location);
}

void THttpCli::HeaderlessPage(const ResponseEvent& ev) {
    if (ev.beginsHeader) {
        FHeaderInProgress = true;
        FireDataHandlerEvent(OnHeaderBegin);
    }
    // No header at all: the page itself. Its first line is body too.
    FHeaderless = true;
    if (FContentType.empty())
        FContentType = "text/html";
    StateChange(httpWaitingBody);
    FHeaderInProgress = false;
    FHeaderComplete = true;
    FireDataHandlerEvent(OnHeaderEnd);
    const std::uint64_t serial = FRequestSerial;
    BeginDocument();
    if (serial != FRequestSerial)
        return;
    GetBodyLineNext(ev.line.data(), ev.line.size());
}

void THttpCli::HeaderEnded() {
    TakeHead(FParser.Head());
    FHeaderInProgress = false;
    FHeaderComplete = true;
    Trace("End of header");
    const std::uint64_t serial = FRequestSerial;
    FireDataHandlerEvent(OnHeaderEnd);
    if (serial != FRequestSerial) {
        FParser.DropPending();
        return;
    }
    if (FState == httpReady) {
        // The request was ended meanwhile: nothing more is read for it.
        FParser.Stop();
        FParser.DropPending();
        return;
    }
    if (FParser.framing() == BodyFraming::None) {
        NoBodyFollows();
        return;
    }
    // A body follows; the parser reads it by its framing.
    const auto dot = FDocName.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : LowerAscii(FDocName.substr(dot));
    if ((ext == ".exe" || ext.empty()) && FContentType == "text/html") {
        if (dot == std::string::npos)
            FDocName += ".htm";
        else
            FDocName = FDocName.substr(0, dot + 1) + "htm";
    }
    StateChange(httpWaitingBody);
}

void THttpCli::NoBodyFollows() {
    if (FCloseAfterResponse) {
        if (FLocationFlag) {
            StartRelocation();
        } else {
            if (FRequestType == httpHEAD) {
                FParser.DropPending();
                StateChange(httpWaitingBody);
            }
            FCtrlSocket->CloseDelayed();
        }
    } else if (FLocationFlag) {
        StartRelocation();
    } else if (FRequestType == httpHEAD) {
        FParser.DropPending();
        StateChange(httpWaitingBody);
        PostSetReady();
    } else {
        SetReady();
    }
}

// ---------------------------------------------------------------- body handler

void THttpCli::BeginDocument() {
    const std::uint64_t serial = FRequestSerial;
    FireDataHandlerEvent(OnDocBegin);
    if (serial != FRequestSerial)
        return;
    FContentCoding.Prepare(FContentEncoding);
    FBodyStartSize = ReceiveStream ? ReceiveStream->Size() : 0;
    ++FBodyLineCount;
}

void THttpCli::GetBodyLineNext(const char* data, std::size_t length) {
    ++FBodyLineCount;
    if (length > 0)
        DeliverBytes(data, length);
}

void THttpCli::BodyEnded() {
    const bool chunked = FParser.framing() == BodyFraming::Chunked;
    Trace(chunked ? "httpChunkDone, end of document" : "End of document");
    const std::uint64_t serial = FRequestSerial;
    EndDocument();
    if (serial != FRequestSerial)
        return;
    if (FCloseAfterResponse)
        FCtrlSocket->CloseDelayed();
    else if (!chunked)
        SetReady();
    // The body was complete in this read: the response is over.
    if (FLocationFlag)
        StartRelocation();
    else
        SetReady();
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
            throw EHttpLocalFailure("Cannot write the received data: " + ReceiveStream->ErrorText());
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
    StateChange(httpBodyReceived);
    StopBandwidthTimer();
    FContentCoding.Complete();
    if (!FContentCoding.Error().empty())
        throw EHttpLocalFailure(FContentCoding.Error());
    FireDataHandlerEvent(OnDocEnd);
}

// ---------------------------------------------------------------- session closed

void THttpCli::SocketSessionClosed(std::uint16_t error) {
    Trace("SessionClosed Error: " + std::to_string(error));
    const bool bodyExpected = FState == httpWaitingBody;
    // Over TLS only close_notify ends a body that runs until the close.
    const bool untilClose =
        FParser.mode() == ResponseParser::Mode::Body && FParser.framing() == BodyFraming::UntilClose;
    const bool cutTls = untilClose && TargetIsSecure() && FCtrlSocket->TlsClosedWithoutNotify();
    const ResponseParser::EndOfInput eoi = FParser.PutEof();
    if (error != 0)
        FRequestDoneError = error;
    FConnected = false;
    FProxyConnected = false;
    const bool active = FState != httpReady && FState != httpAborting;
    // A TLS record that could not be read ends the connection: whatever
    // came so far is not the whole document, whatever its framing says.
    if (active && error == kTlsError && !FLocalFailure)
        SetLocalFailure(FCtrlSocket->TlsErrorText().empty() ? ErrorDesc(error) : FCtrlSocket->TlsErrorText());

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

    // The body ends with the connection: complete when its length was
    // unknown, cut short when it had a length or a chunk was still open (or
    // was announced and not one byte of it came).
    const bool truncated = eoi.bodyCut && (FBodyLineCount > 0 || bodyExpected);
    if (FBodyLineCount > 0) {
        FBodyLineCount = 0;
        StopBandwidthTimer();
        FContentCoding.Complete();
        FireDataHandlerEvent(OnDocEnd);
    }
    const std::string codingError = FContentCoding.Error();
    if (FLocationFlag) {
        LocationSessionClosed(error);
        return;
    }
    if (active) {
        const bool beforeHeader =
            FState == httpWaitingHeader || FState == httpWaitingProxyConnect || FState == httpConnected;
        if (beforeHeader && !FHeaderComplete && !FHeaderless && FStatusCode == 0) {
            SetLocalFailure(kTextClosedInHeader);
        } else if (truncated && FStatusCode < 400) {
            SetLocalFailure(kTextClosedInBody);
        } else if (cutTls && FStatusCode < 400) {
            SetLocalFailure(kTextClosedWithoutTlsClose);
        } else if (!codingError.empty() && !FLocalFailure) {
            SetLocalFailure(codingError);
        }
    }
    TriggerSessionClosed();
    if (FState != httpReady)
        PostSetReady();
}

} // namespace clipvane
