/*
 * Turns a connection's bytes into a pull stream of response events: the owner fills the buffer
 * through Prepare/Commit or Put, then calls Next until it yields NeedMore. Next dispatches on
 * mode_: Header mode takes one line at a time and records the fields that frame the body, the
 * empty line decides the framing, Body mode hands out bytes in place, and Idle or Done turn
 * leftover bytes into Surplus. begin_ and end_ bound the pending bytes in buf_; handed-out bytes
 * stay there until the next Compact. A text in failed_ is sticky until Start or Stop resets the
 * response.
 */
#include "net/http/response_parser.h"

#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace clipvane {

// ---------------------------------------------------------------- input

void ResponseParser::Compact() {
    if (begin_ > 0) {
        // What was handed out is gone: the pending bytes move to the front.
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
}

std::span<char> ResponseParser::Prepare() {
    Compact();
    if (buf_.size() < end_ + kMinFreeSpace)
        buf_.resize(std::max(end_ + kMinFreeSpace + 1, buf_.empty() ? kInitialBuffer : 0));
    // The last byte is held back for the zero Commit writes after the data, so the span is one
    // byte short of the free space.
    return {buf_.data() + end_, buf_.size() - end_ - 1};
}

void ResponseParser::Commit(std::size_t n) {
    end_ += n;
    // n must be no more than the span Prepare returned; the zero lands right after the new bytes.
    buf_[end_] = 0;
}

void ResponseParser::Put(const char* data, std::size_t n) {
    // Grows by what is put, not by a socket read's worth.
    Compact();
    if (buf_.size() < end_ + n + 1)
        buf_.resize(std::max(end_ + n + 1, buf_.size() * 2));
    if (n > 0)
        std::memcpy(buf_.data() + end_, data, n);
    Commit(n);
}

ResponseParser::EndOfInput ResponseParser::PutEof() {
    EndOfInput eoi;
    // Cut once any line was taken; lineCount_ is -1 after an interim response, which also counts
    // as cut.
    if (mode_ == Mode::Header)
        eoi.headerCut = lineCount_ != 0;
    if (mode_ == Mode::Body) {
        // A body read until close is never cut; a length body is cut when fewer than
        // contentLength_ bytes were handed out.
        if (framing_ == BodyFraming::Chunked)
            eoi.bodyCut = !chunk_.Done();
        else if (framing_ == BodyFraming::Length)
            eoi.bodyCut = bodyCount_ < contentLength_;
    }
    // Pending bytes go unreported and the mode becomes Idle, so bytes fed later come out as
    // Surplus.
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
    lengthInvalid_ = false;
    lengthConflicting_ = false;
    sawTransferEncoding_ = false;
    transferCodings_.clear();
    framing_ = BodyFraming::None;
    bodyCount_ = 0;
    chunk_.Reset();
    head_ = ResponseHead();
    // An HTTP/1.0 request closes the connection after the response unless a field says otherwise.
    head_.closeAfter = !http11Request_;
}

void ResponseParser::Start(bool headRequest, bool http11Request) {
    headRequest_ = headRequest;
    http11Request_ = http11Request;
    ResetResponse();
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
    // Once failed, each call repeats the same Error event without consuming bytes.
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
        // Without a LF the unfinished line still counts, so an endless line fails as soon as
        // header and pending bytes pass kMaxHeaderBytes instead of growing the buffer.
        if (headerBytes_ + Pending() > kMaxHeaderBytes)
            return Fail(kTextHeaderTooLarge);
        return ev; // wait for the rest of the line
    }
    ev.beginsHeader = lineCount_ == 0;
    if (lineCount_ < 0)
        lineCount_ = 0; // the real header after an interim response
    ++lineCount_;
    // headerBytes_ is not reset at an interim end, so the limit covers interim and final headers
    // together.
    headerBytes_ += raw;
    if (headerBytes_ > kMaxHeaderBytes)
        return Fail(kTextHeaderTooLarge);

    const std::string& line = ev.line;
    if (lineCount_ == 1 && !line.empty() && line[0] == '<' &&
        (StartsWithNoCase(line, "<HTML>") || StartsWithNoCase(line, "<!DOCTYPE"))) {
        // No header at all: the page itself, its first line included.
        ev.kind = ResponseEvent::Headerless;
        // The raw bytes just consumed are copied back, line end included, so the page loses
        // nothing; the rest is read until close.
        ev.line.assign(buf_.data() + begin_ - raw, raw);
        framing_ = BodyFraming::UntilClose;
        mode_ = Mode::Body;
        return ev;
    }
    // An empty first line ends a header with status 0, for which DecideFraming finds no body.
    if (line.empty())
        return HeaderEndEvent();
    ev.kind = ResponseEvent::HeaderLine;
    if (lineCount_ == 1)
        return StatusLineEvent(std::move(ev));
    return FieldLineEvent(std::move(ev));
}

ResponseEvent ResponseParser::StatusLineEvent(ResponseEvent ev) {
    ev.status = ParseStatusLine(ev.line);
    // A first line that is not HTTP leaves status_ at 0, and the lines after it are read as
    // fields.
    if (!ev.status->isHttp)
        return ev; // not a status line: only recorded
    version_ = ev.status->version;
    // The line still comes back as HeaderLine carrying the error; the following Next yields Error.
    if (!ev.status->status || *ev.status->status < kLowestStatus) {
        ev.error = kTextInvalidResponse;
        failed_ = ev.error;
        return ev;
    }
    status_ = *ev.status->status;
    head_.status = status_;
    head_.version = version_;
    head_.reason = ev.status->reason;
    // An HTTP/1.0 server closes after its response unless it says otherwise.
    head_.closeAfter = !http11Request_ || version_ == "1.0";
    return ev;
}

ResponseEvent ResponseParser::FieldLineEvent(ResponseEvent ev) {
    ev.field = ParseHeaderField(ev.line);
    if (!ev.field)
        return ev;
    const std::string& name = ev.field->name;
    // A line starting with ":" gives an empty name and is rejected the same way; a line with no
    // colon at all came back above as plain text.
    if (name.empty() || name.back() == ' ' || name.back() == '\t') {
        // White space between a field name and its colon is forbidden: a
        // server (or a proxy on the way) that sends it frames messages
        // differently from us.
        ev.field.reset();
        ev.error = kTextInvalidResponse;
        failed_ = ev.error;
        return ev;
    }
    TakeField(*ev.field);
    return ev;
}

void ResponseParser::TakeField(const HeaderField& field) {
    const std::string& name = field.name;
    const std::string& value = field.value;
    if (name == "content-length") {
        TakeContentLength(value);
    } else if (name == "transfer-encoding") {
        TakeTransferEncoding(value);
        head_.transferEncoding = LowerAscii(value);
    } else if (name == "location") {
        head_.location = value;
    } else if (name == "content-range") {
        head_.contentRange = ParseContentRange(value);
    } else if (name == "etag") {
        head_.entityTag = TrimControl(value);
    } else if (name == "last-modified") {
        head_.lastModified = TrimControl(value);
    } else if (name == "content-type") {
        head_.contentType = LowerAscii(value);
    } else if (name == "content-encoding") {
        head_.contentEncoding = value;
    } else if (name == "accept-ranges") {
        head_.acceptRanges = value;
    } else if (name == "connection" || name == "proxy-connection") {
        // Only "close" or "keep-alive" changes closeAfter, overriding the status line's guess; the
        // last such field wins.
        const ConnectionDirective directive = ParseConnectionDirective(value);
        if (directive != ConnectionDirective::Unchanged)
            head_.closeAfter = directive == ConnectionDirective::Close;
    }
}

void ResponseParser::TakeContentLength(const std::string& value) {
    // A list of equal values ("5, 5") is one length; anything else that is
    // no number, or a second length that differs, frames nothing.
    std::int64_t length = -1;
    std::size_t from = 0;
    for (;;) {
        const auto comma = value.find(',', from);
        // For the last piece comma is npos, and substr takes the rest. "5, 5" yields 5 twice; "5,
        // 6" sets lengthConflicting_; "5," yields an empty piece, so lengthInvalid_ is set and
        // contentLength_ keeps its old value.
        const std::int64_t n = ParseContentLength(value.substr(from, comma - from));
        if (n < 0) {
            lengthInvalid_ = true;
            return;
        }
        if (length >= 0 && n != length)
            lengthConflicting_ = true;
        length = n;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    // A second field with another length conflicts too: "10" then "12" sets the flag and keeps 12.
    if (contentLength_ >= 0 && contentLength_ != length)
        lengthConflicting_ = true;
    contentLength_ = length;
}

void ResponseParser::TakeTransferEncoding(const std::string& value) {
    sawTransferEncoding_ = true;
    const std::string codings = LowerAscii(TrimControl(value));
    // Fields join in order: "gzip" then "chunked" gives "gzip, chunked", which is not plain
    // chunked and is refused below.
    transferCodings_ += (transferCodings_.empty() ? "" : ", ") + codings;
}

BodyFraming ResponseParser::DecideFraming(std::string& error) const {
    // Neither a HEAD response nor a 204 or a 304 has a body, whatever its
    // fields say (RFC 9112, section 6.3).
    if (headRequest_ || status_ == 204 || status_ == 304)
        return BodyFraming::None;
    // Whether the status alone means no body when no length is given: 1xx, 204, 301, 302, 304, 401
    // or 407.
    const bool noBodyStatus = ExpectsNoBody(-1, false, "", status_);
    if (sawTransferEncoding_) {
        // Only plain chunked framing is spoken; any other coding would end
        // up in the file as content.
        if (transferCodings_ == "chunked")
            return BodyFraming::Chunked;
        // An undecodable coding is let through when the status carries no body, e.g. a 302 with
        // "gzip" ends at its header.
        if (noBodyStatus)
            return BodyFraming::None;
        error = std::string(kTextUnsupportedCoding) + " \"" + transferCodings_ + "\"";
        return BodyFraming::None;
    }
    if (lengthInvalid_ || lengthConflicting_) {
        if (noBodyStatus)
            return BodyFraming::None;
        error = lengthConflicting_ ? kTextConflictingLength : kTextInvalidLength;
        return BodyFraming::None;
    }
    if (ExpectsNoBody(contentLength_, false, "", status_))
        return BodyFraming::None;
    return contentLength_ >= 0 ? BodyFraming::Length : BodyFraming::UntilClose;
}

ResponseEvent ResponseParser::HeaderEndEvent() {
    ResponseEvent ev;
    if (status_ >= 100 && status_ <= 199) {
        // Interim: the final response is still to come.
        ev.kind = ResponseEvent::InterimEnd;
        // All of the interim response is forgotten except version_ and headerBytes_; -1 marks that
        // the next line is a status line but not the start of the response.
        lineCount_ = -1;
        status_ = 0;
        contentLength_ = -1;
        lengthInvalid_ = lengthConflicting_ = sawTransferEncoding_ = false;
        transferCodings_.clear();
        head_ = ResponseHead();
        head_.closeAfter = !http11Request_;
        return ev;
    }
    std::string error;
    framing_ = DecideFraming(error);
    if (!error.empty())
        return Fail(error);
    head_.framing = framing_;
    head_.chunked = framing_ == BodyFraming::Chunked;
    // An invalid or conflicting length shows as -1 even when a no-body status let the header
    // through.
    head_.contentLength = lengthInvalid_ || lengthConflicting_ ? -1 : contentLength_;
    ev.kind = ResponseEvent::HeaderEnd;
    bodyCount_ = 0;
    chunk_.Reset();
    // Without a body the response is complete here and any later byte is surplus.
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
    // Checked before waiting for bytes, so BodyEnd comes without more input once the length is
    // reached.
    if (framing_ == BodyFraming::Length && bodyCount_ >= contentLength_)
        return EndBody();
    std::size_t n = Pending();
    if (n == 0)
        return {};
    if (framing_ == BodyFraming::Length)
        n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), contentLength_ - bodyCount_));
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
        return Fail(chunk_.FailedSize() ? kTextInvalidChunkSize : kTextInvalidChunkEnd);
    if (step.size > 0)
        return BodyEvent(step.data, step.size);
    if (chunk_.Done())
        return EndBody();
    return {};
}

} // namespace clipvane
