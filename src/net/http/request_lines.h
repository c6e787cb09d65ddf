#pragma once
// The lines of an HTTP request header, in their fixed order, built from the
// values the client decided on: a pure function, so the request bytes can
// be checked without a connection. The client adds the closing empty line
// and sends them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clipvane {

struct RequestLineValues {
    std::string method = "GET";
    std::string target; // the request-target as RequestTarget shaped it
    std::string version = "1.0";
    std::string sender;                        // From
    std::string accept;                        // Accept
    std::string referer;                       // Referer
    std::string connection;                    // Connection
    std::string acceptLanguage;                // Accept-Language
    std::string acceptEncoding;                // Accept-Encoding (left out for HEAD)
    std::string contentType;                   // Content-Type, POST and PUT only
    std::string agent;                         // User-Agent
    std::string host;                          // the server's name or address
    std::string port;                          // its port, left out of Host when it is the scheme's own
    std::string defaultPort;                   // the scheme's own port
    bool noCache = false;                      // Pragma: no-cache
    std::string proxyConnection;               // Proxy-Connection; empty inside a tunnel
    std::optional<std::int64_t> contentLength; // POST and PUT: the body's length
    std::string modifiedSince;                 // If-Modified-Since, formatted
    std::vector<std::string> authorization;    // complete Authorization lines
    std::string cookie;                        // Cookie
    std::string rangeBegin, rangeEnd;          // Range: bytes=BEGIN-END when either is set
};

// The request line and the header lines; every value is used as given,
// except the target, whose bytes outside ASCII go out percent-encoded.
std::vector<std::string> BuildRequestLines(const RequestLineValues& v);

// `target` with every byte of 0x80 and above written "%XX" (upper-case hex),
// as browsers send addresses holding non-ASCII characters (UTF-8).
std::string PercentEncodeNonAscii(const std::string& target);

} // namespace clipvane
