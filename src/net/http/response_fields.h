#pragma once
// The pieces of an HTTP response header, each a pure function over one line
// or one field value, so the client's header parser stays a sequence of
// decisions and the pieces can be checked on their own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace clipvane {

// Largest response header we keep, all lines together; a server that sends
// more (or one endless line) is not speaking HTTP to us.
inline constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

// Position of the first LF in [data, data+length), or npos.
std::size_t FindLineFeed(const char* data, std::size_t length);
// The line before a LF at `lf`: without the LF and without one CR before it.
std::string LineBefore(const char* data, std::size_t lf);

struct StatusLine {
    bool isHttp = false;       // begins with "HTTP/1.0" or "HTTP/1.1"
    std::string version;       // the three characters after "HTTP/"
    std::optional<int> status; // empty unless blanks and exactly three digits follow the version
    std::string reason;
};
StatusLine ParseStatusLine(const std::string& line);

struct HeaderField {
    std::string name; // lower-cased, not trimmed
    std::string value;
};
// Empty when the line has no ":".
std::optional<HeaderField> ParseHeaderField(const std::string& line);

// A Content-Length value: the trimmed decimal number, or -1.
std::int64_t ParseContentLength(const std::string& value);

// A Content-Range value in bytes (RFC 9110, section 14.4): "bytes
// first-last/complete" for a part that was sent ("*" for an unknown
// complete length), or "bytes */complete" for a range the server could not
// satisfy.
struct ContentRange {
    bool satisfied = false;     // "first-last" was given
    std::int64_t first = -1;    // satisfied only
    std::int64_t last = -1;     // satisfied only, first <= last
    std::int64_t complete = -1; // -1 for "*"
    bool operator==(const ContentRange&) const = default;
};
// Empty when the value is none of those forms, the unit is not "bytes", a
// number does not fit, last < first, or last is not below the complete length.
std::optional<ContentRange> ParseContentRange(const std::string& value);

// A final answer that carries what was asked for.
constexpr bool IsSuccessStatus(int status) { return status >= 200 && status <= 299; }
// A challenge for credentials: the server's (401) or the proxy's (407).
constexpr bool IsAuthChallengeStatus(int status) { return status == 401 || status == 407; }

// Whether a response ends with its header.
bool ExpectsNoBody(std::int64_t contentLength, bool isHeadRequest, const std::string& transferEncoding, int status);

// What a "connection" or "proxy-connection" field says about the close
// after the response.
enum class ConnectionDirective {
    Unchanged = -1, // neither "close" nor "keep-alive": the decision stands
    KeepAlive = 0,
    Close = 1,
};
ConnectionDirective ParseConnectionDirective(const std::string& value);

} // namespace clipvane
