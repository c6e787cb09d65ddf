#pragma once
// ResponseParser: the reading of one HTTP/1.x response after another from the
// bytes of a connection: line splitting, the status line, the header fields
// that frame the body, and the body by its framing (length, chunks, or until
// the peer closes). It is fed buffers (Prepare/Commit or Put) and the end of
// input (PutEof), does no I/O and calls no one: the owner pulls one event at
// a time with Next() and decides what each means.
//
// Pure code; any one thread. The parser owns its buffer: a Body event's bytes
// stay valid until the next call that feeds, drops or parses bytes.

#include "net/http/chunk_decoder.h"
#include "net/http/response_fields.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace clipvane {

// How a response's body is delimited, known when its header ends.
enum class BodyFraming {
    None,       // the response ends with its header
    Length,     // Content-Length bytes
    Chunked,    // chunked transfer coding
    UntilClose, // everything until the peer closes
};

// What a response's header says, handed over complete when the header
// ends: the only place where the client and everything above it learn the
// response's facts. Field values are as received after the blanks that
// follow the colon, unless said otherwise.
struct ResponseHead {
    int status = 0;
    std::string version; // the three characters after "HTTP/"
    std::string reason;
    std::int64_t contentLength = -1; // -1: none, or none that frames a body
    bool chunked = false;
    bool closeAfter = true;              // the connection ends with this response
    std::optional<std::string> location; // the last Location field
    std::optional<ContentRange> contentRange;
    std::string entityTag;    // ETag, blanks trimmed
    std::string lastModified; // Last-Modified, blanks trimmed
    std::string contentType;  // lower-cased
    std::string contentEncoding;
    std::string transferEncoding; // the last Transfer-Encoding field, lower-cased
    std::string acceptRanges;
    BodyFraming framing = BodyFraming::None;
};

struct ResponseEvent {
    enum Kind {
        NeedMore,   // everything whole was handed out: more bytes or the end are needed
        HeaderLine, // a non-empty header line: the status line, a field, or other text
        Headerless, // the first line was an HTML page: no header; `line` is body, line end included
        InterimEnd, // the empty line after an interim (1xx) response: the real header follows
        HeaderEnd,  // the empty line that ends the header; the framing is decided
        Body,       // body bytes, in place
        BodyEnd,    // the body is complete by its framing
        Surplus,    // bytes while no response is being read (`size` of them, dropped)
        Error,      // the response cannot be read; `error` says why
    };
    Kind kind = NeedMore;
    bool beginsHeader = false;        // HeaderLine, Headerless: the first line of the response
    std::string line;                 // HeaderLine: without its line end
    std::optional<StatusLine> status; // HeaderLine in the status-line position
    std::optional<HeaderField> field; // other header lines with a ":"
    const char* data = nullptr;       // Body
    std::size_t size = 0;             // Body, Surplus
    std::string error;                // Error; HeaderLine: the line makes the response unreadable
};

class ResponseParser {
public:
    // Largest response header kept, all lines together; a server that sends
    // more (or one endless line) is not speaking HTTP to us.
    static constexpr std::size_t kMaxHeaderBytes = clipvane::kMaxHeaderBytes;
    // More significant hexadecimal digits than this are no chunk size we can hold.
    static constexpr int kMaxChunkSizeDigits = ChunkDecoder::kMaxSizeDigits;
    // The first allocation of the buffer: larger reads mean fewer system
    // calls per megabyte. Then it grows so that this much is always free.
    static constexpr std::size_t kInitialBuffer = 256 * 1024;
    static constexpr std::size_t kMinFreeSpace = 8192;

    static constexpr const char* kTextHeaderTooLarge = "Response header too large";
    static constexpr const char* kTextInvalidResponse = "Invalid HTTP response";
    static constexpr const char* kTextInvalidChunkSize = "Invalid chunk size in response";
    static constexpr const char* kTextInvalidChunkEnd = "Invalid chunk end in response";
    static constexpr const char* kTextUnsupportedCoding = "unsupported transfer coding";
    static constexpr const char* kTextInvalidLength = "Invalid Content-Length in response";
    static constexpr const char* kTextConflictingLength = "Conflicting Content-Length in response";
    // Lowest final or interim status there is; below it a status line is no HTTP.
    static constexpr int kLowestStatus = 100;

    enum class Mode {
        Idle,   // no response expected: any byte is surplus
        Header, // reading a response header
        Body,   // reading a body by its framing
        Done,   // a response was read completely: any byte after it is surplus
    };

    // What the end of input meant for the response in progress.
    struct EndOfInput {
        bool headerCut = false; // the header had begun and did not end
        bool bodyCut = false;   // a body framed by length or chunks did not end
    };

    // ---- Input ----
    // Free space after the pending bytes (at least kMinFreeSpace, with one
    // byte kept back for a terminating zero); fill it and Commit.
    std::span<char> Prepare();
    void Commit(std::size_t n);
    // Copies `data` after the pending bytes.
    void Put(const char* data, std::size_t n);
    // The peer closed: the response in progress ends here. Pending bytes are
    // dropped and the parser goes idle.
    EndOfInput PutEof();

    // ---- Output ----
    // The next event; NeedMore when the pending bytes hold nothing whole.
    ResponseEvent Next();

    // ---- Control, by the owner ----
    // A request went out: read its response (a HEAD response has no body;
    // an HTTP/1.1 request keeps the connection unless the response says
    // otherwise). Pending bytes stay.
    void Start(bool headRequest, bool http11Request = false);
    // No response is expected any more; pending bytes stay.
    void Stop();
    void DropPending();

    Mode mode() const { return mode_; }
    BodyFraming framing() const { return framing_; }
    std::size_t Pending() const { return end_ - begin_; }
    // Body bytes handed out for the current response (before any decoding).
    std::int64_t BodyCount() const { return bodyCount_; }
    // The response's facts; complete from its HeaderEnd event on.
    const ResponseHead& Head() const { return head_; }

private:
    void Compact();
    bool TakeLine(std::string& line, std::size_t& rawLength);
    ResponseEvent SurplusEvent();
    ResponseEvent NextHeaderLine();
    ResponseEvent StatusLineEvent(ResponseEvent ev);
    ResponseEvent FieldLineEvent(ResponseEvent ev);
    ResponseEvent HeaderEndEvent();
    ResponseEvent NextBodyPiece();
    ResponseEvent NextChunkPiece();
    ResponseEvent BodyEvent(const char* data, std::size_t size);
    ResponseEvent EndBody();
    ResponseEvent Fail(std::string why);
    // The framing by the header's fields; an error text when they cannot frame a body.
    BodyFraming DecideFraming(std::string& error) const;
    void TakeContentLength(const std::string& value);
    void TakeTransferEncoding(const std::string& value);
    void TakeField(const HeaderField& field);
    void ResetResponse();

    std::vector<char> buf_;
    std::size_t begin_ = 0; // first pending byte
    std::size_t end_ = 0;   // one past the last pending byte

    Mode mode_ = Mode::Idle;
    bool headRequest_ = false;
    bool http11Request_ = false;
    std::string failed_; // set once the response cannot be read

    // The response being read.
    int lineCount_ = 0; // header lines; -1 after an interim response
    std::size_t headerBytes_ = 0;
    std::string version_;
    int status_ = 0;
    std::int64_t contentLength_ = -1;
    bool lengthInvalid_ = false;     // a Content-Length that is no number
    bool lengthConflicting_ = false; // Content-Length values that differ
    bool sawTransferEncoding_ = false;
    std::string transferCodings_; // every Transfer-Encoding, trimmed and joined
    BodyFraming framing_ = BodyFraming::None;
    std::int64_t bodyCount_ = 0;
    ChunkDecoder chunk_;
    ResponseHead head_;
};

} // namespace clipvane
