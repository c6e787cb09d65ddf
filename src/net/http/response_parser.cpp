#include "net/http/response_parser.h"

#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace clipvane {

// ---------------------------------------------------------------- input

std::span<char> ResponseParser::Prepare() {
    if (begin_ > 0) {
        // What was handed out is gone: the pending bytes move to the front.
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buf_.size() < end_ + kMinFreeSpace)
        buf_.resize(std::max(end_ + kMinFreeSpace + 1, buf_.empty() ? kInitialBuffer : 0));
    return {buf_.data() + end_, buf_.size() - end_ - 1};
}

void ResponseParser::Commit(std::size_t n) {
    end_ += n;
    buf_[end_] = 0;
}

void ResponseParser::Put(const char* data, std::size_t n) {
    std::span<char> space = Prepare();
    if (space.size() < n) {
        buf_.resize(end_ + n + 1);
        space = {buf_.data() + end_, n};
    }
    if (n > 0)
        std::memcpy(space.data(), data, n);
    Commit(n);
}

ResponseParser::EndOfInput ResponseParser::PutEof() {
    EndOfInput eoi;
    if (mode_ == Mode::Header)
        eoi.headerCut = lineCount_ != 0;
    if (mode_ == Mode::Body) {
        if (framing_ == BodyFraming::Chunked)
            eoi.bodyCut = !chunk_.Done();
        else if (framing_ == BodyFraming::Length)
            eoi.bodyCut = bodyCount_ < contentLength_;
    }
    DropPending();
    mode_ = Mode::Idle;
    return eoi;
}

// ---------------------------------------------------------------- control

void ResponseParser::ResetResponse() {
    failed_.clear();
    lineCount_ = 0;
    headerBytes_ = 0;
    version_.clear();
    status_ = 0;
    contentLength_ = -1;
    transferEncoding_.clear();
    framing_ = BodyFraming::None;
    bodyCount_ = 0;
    chunk_.Reset();
}

void ResponseParser::Start(bool headRequest) {
    ResetResponse();
    headRequest_ = headRequest;
    mode_ = Mode::Header;
}

void ResponseParser::Stop() {
    ResetResponse();
    mode_ = Mode::Idle;
}

void ResponseParser::DropPending() {
    begin_ = end_ = 0;
    if (!buf_.empty())
        buf_[0] = 0;
}

// ---------------------------------------------------------------- events

ResponseEvent ResponseParser::Next() {
    if (!failed_.empty()) {
        ResponseEvent ev;
        ev.kind = ResponseEvent::Error;
        ev.error = failed_;
        return ev;
    }
    switch (mode_) {
    case Mode::Header: return NextHeaderLine();
    case Mode::Body: return NextBodyPiece();
    case Mode::Idle:
    case Mode::Done: break;
    }
    return SurplusEvent();
}

ResponseEvent ResponseParser::Fail(std::string why) {
    failed_ = std::move(why);
    ResponseEvent ev;
    ev.kind = ResponseEvent::Error;
    ev.error = failed_;
    return ev;
}

bool ResponseParser::TakeLine(std::string& line, std::size_t& rawLength) {
    const char* p = buf_.data() + begin_;
    const std::size_t lf = FindLineFeed(p, end_ - begin_);
    if (lf == std::string::npos)
        return false;
    line = LineBefore(p, lf);
    rawLength = lf + 1;
    begin_ += rawLength;
    return true;
}

ResponseEvent ResponseParser::SurplusEvent() {
    // Nothing may follow a complete response (we never pipeline), and nothing
    // is kept of what does: the owner learns of it and closes the connection.
    ResponseEvent ev;
    if (Pending() == 0)
        return ev;
    ev.kind = ResponseEvent::Surplus;
    ev.size = Pending();
    DropPending();
    return ev;
}

// ---------------------------------------------------------------- header

ResponseEvent ResponseParser::NextHeaderLine() {
    ResponseEvent ev;
    std::size_t raw = 0;
    if (!TakeLine(ev.line, raw)) {
        if (headerBytes_ + Pending() > kMaxHeaderBytes)
            return Fail(kTextHeaderTooLarge);
        return ev; // wait for the rest of the line
    }
    ev.beginsHeader = lineCount_ == 0;
    if (lineCount_ < 0)
        lineCount_ = 0; // the real header after an interim 100
    ++lineCount_;
    headerBytes_ += raw;
    if (headerBytes_ > kMaxHeaderBytes)
        return Fail(kTextHeaderTooLarge);

    const std::string& line = ev.line;
    if (lineCount_ == 1 && !line.empty() && line[0] == '<' &&
        (StartsWithNoCase(line, "<HTML>") || StartsWithNoCase(line, "<!DOCTYPE"))) {
        // No header at all: the page itself, its first line included.
        ev.kind = ResponseEvent::Headerless;
        ev.line.assign(buf_.data() + begin_ - raw, raw);
        framing_ = BodyFraming::UntilClose;
        mode_ = Mode::Body;
        return ev;
    }
    if (line.empty())
        return HeaderEndEvent();
    ev.kind = ResponseEvent::HeaderLine;
    if (lineCount_ == 1)
        return StatusLineEvent(std::move(ev));
    return FieldLineEvent(std::move(ev));
}

ResponseEvent ResponseParser::StatusLineEvent(ResponseEvent ev) {
    ev.status = ParseStatusLine(ev.line);
    if (!ev.status->isHttp)
        return ev; // not a status line: only recorded
    version_ = ev.status->version;
    if (!ev.status->status) {
        ev.error = "Invalid status line: " + ev.line.substr(0, 200);
        failed_ = ev.error;
        return ev;
    }
    status_ = *ev.status->status;
    return ev;
}

ResponseEvent ResponseParser::FieldLineEvent(ResponseEvent ev) {
    ev.field = ParseHeaderField(ev.line);
    if (!ev.field)
        return ev;
    if (ev.field->name == "content-length")
        contentLength_ = ParseContentLength(ev.field->value);
    else if (ev.field->name == "transfer-encoding")
        transferEncoding_ = LowerAscii(ev.field->value);
    return ev;
}

BodyFraming ResponseParser::DecideFraming() const {
    if (ExpectsNoBody(contentLength_, headRequest_, transferEncoding_, status_))
        return BodyFraming::None;
    // A chunked body carries its own framing; a Content-Length beside it is ignored.
    if (transferEncoding_ == "chunked")
        return BodyFraming::Chunked;
    if (contentLength_ >= 0)
        return BodyFraming::Length;
    return BodyFraming::UntilClose;
}

ResponseEvent ResponseParser::HeaderEndEvent() {
    ResponseEvent ev;
    if (version_ == "1.1" && status_ == 100) {
        ev.kind = ResponseEvent::InterimEnd;
        lineCount_ = -1;
        status_ = 0;
        return ev;
    }
    ev.kind = ResponseEvent::HeaderEnd;
    framing_ = DecideFraming();
    bodyCount_ = 0;
    chunk_.Reset();
    mode_ = framing_ == BodyFraming::None ? Mode::Done : Mode::Body;
    return ev;
}

// ---------------------------------------------------------------- body

ResponseEvent ResponseParser::BodyEvent(const char* data, std::size_t size) {
    ResponseEvent ev;
    ev.kind = ResponseEvent::Body;
    ev.data = data;
    ev.size = size;
    bodyCount_ += static_cast<std::int64_t>(size);
    return ev;
}

ResponseEvent ResponseParser::EndBody() {
    mode_ = Mode::Done;
    ResponseEvent ev;
    ev.kind = ResponseEvent::BodyEnd;
    return ev;
}

ResponseEvent ResponseParser::NextBodyPiece() {
    if (framing_ == BodyFraming::Chunked)
        return NextChunkPiece();
    if (framing_ == BodyFraming::Length && bodyCount_ >= contentLength_)
        return EndBody();
    std::size_t n = Pending();
    if (n == 0)
        return {};
    if (framing_ == BodyFraming::Length)
        n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n),
                                                            contentLength_ - bodyCount_));
    const char* data = buf_.data() + begin_;
    begin_ += n;
    return BodyEvent(data, n);
}

ResponseEvent ResponseParser::NextChunkPiece() {
    if (chunk_.Done())
        return EndBody();
    const ChunkDecoder::Step step = chunk_.Next(buf_.data() + begin_, Pending());
    begin_ += step.used;
    if (chunk_.Failed())
        return Fail(kTextInvalidChunkSize);
    if (step.size > 0)
        return BodyEvent(step.data, step.size);
    if (chunk_.Done())
        return EndBody();
    return {};
}

} // namespace clipvane
