/*
 * Turns host, port and protocol text into the numbers sockets need, and addresses back into text.
 * Literal forms are read here: a dotted IPv4 address is checked by IsDottedIP and then read by
 * ParseDotted, decimal ports and protocols go through LeadingNumber, and IPv6 text goes to
 * inet_pton once StripIPv6Brackets has removed any brackets. Any other text goes to the blocking
 * getaddrinfo, getservbyname_r or getprotobyname_r lookups. Each failure throws ESocketException
 * with WSAEINVAL for empty or malformed text, and with a lookup code otherwise. No state is kept
 * between calls.
 */
#include "net/socket/wsocket_resolve.h"

#include "common/text.h"
#include "net/socket/socket_errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <vector>

namespace clipvane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a dotted address (already checked by IsDottedIP) in network order.
std::uint32_t ParseDotted(std::string_view text) {
    text = TrimOnly(text, kSpaceAndTab);
    std::uint32_t value = 0;
    unsigned group = 0;
    for (char c : text) {
        if (c == '.') {
            value = (value << 8) | group;
            group = 0;
        } else {
            group = group * 10 + static_cast<unsigned>(c - '0');
        }
    }
    // The last group has no dot after it, so it is added here before the switch to network order.
    value = (value << 8) | group;
    return htonl(value);
}

// Parses a leading decimal number as the platform does (digits up to the
// first other character); false when the value does not fit.
bool LeadingNumber(std::string_view text, unsigned long limit, unsigned long& out) {
    unsigned long v = 0;
    std::size_t i = 0;
    // Reading stops at the first non-digit, so "80abc" gives 80. Checking against `limit` after
    // every digit keeps `v` small enough that the multiply cannot overflow for the limits 65535
    // and 255.
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        v = v * 10 + static_cast<unsigned long>(text[i] - '0');
        if (v > limit)
            return false;
    }
    out = v;
    // Text with no leading digit sets `out` to 0 but still fails.
    return i > 0;
}

} // namespace

std::string StripIPv6Brackets(std::string_view text) {
    text = TrimOnly(text, kSpaceAndTab);
    // Brackets are removed only as a matched pair, so "[::1" is returned unchanged.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

bool ParseIPv6Literal(std::string_view text, unsigned char (&address)[16]) {
    const std::string bare = StripIPv6Brackets(text);
    // Text without a colon, such as a dotted IPv4 address or a host name, is refused before
    // inet_pton is called.
    if (bare.find(':') == std::string::npos)
        return false;
    return ::inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

bool IsDottedIP(std::string_view text) {
    text = TrimOnly(text, kSpaceAndTab);
    // A leading dot would make the first group empty.
    if (text.empty() || text.front() == '.')
        return false;
    int dots = 0;
    int digits = 0;
    unsigned group = 0;
    for (char c : text) {
        if (c == '.') {
            // An empty group fails, as in "1..2.3" or "1.2.3.".
            if (digits == 0)
                return false;
            if (++dots > 3)
                return false;
            digits = 0;
            group = 0;
        } else if (IsDigit(c)) {
            group = group * 10 + static_cast<unsigned>(c - '0');
            if (group > 255)
                return false;
            ++digits;
            // With the value capped at 255, this limit only bounds leading zeros: "0000000001" (10
            // digits) passes and an 11-digit group fails.
            if (digits > 10)
                return false;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

std::string IPv4ToString(std::uint32_t addrNetworkOrder) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addrNetworkOrder;
    // The buffer starts zeroed, so a result is always terminated.
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string AddressToString(const sockaddr* address) {
    char buf[INET6_ADDRSTRLEN] = {};
    // IPv4 goes through IPv4ToString. IPv6 text is written into `buf`, and any other family, or a
    // failed conversion, falls through to an empty string.
    if (address->sa_family == AF_INET)
        return IPv4ToString(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    if (address->sa_family == AF_INET6 &&
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf, sizeof buf))
        return buf;
    return {};
}

std::uint32_t ResolveHost(std::string_view host) {
    // The untrimmed text is kept so that error messages quote what the caller passed.
    const std::string text(host);
    const std::string_view trimmed = TrimOnly(host, kSpaceAndTab);
    if (trimmed.empty())
        throw ESocketException("Winsock Resolve Host: '" + text + "' Invalid Hostname.", WSAEINVAL);
    // Any text starting with a digit must be a dotted address, so a host name that begins with a
    // digit is rejected as an invalid IP address.
    if (!trimmed.empty() && IsDigit(trimmed.front())) {
        // All ones reads the same in either byte order, so it can be returned without conversion.
        if (trimmed == "255.255.255.255")
            return 0xFFFFFFFFu;
        if (!IsDottedIP(trimmed))
            throw ESocketException("Winsock Resolve Host: '" + text + "' Invalid IP address.", WSAEINVAL);
        return ParseDotted(trimmed);
    }
    addrinfo hints{};
    // Restricting the family to AF_INET makes every result a sockaddr_in, which the cast below
    // depends on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const std::string name(trimmed);
    const int r = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (r != 0 || !result) {
        // A getaddrinfo error is mapped to its Winsock-style code. Success with an empty result is
        // reported as WSANO_DATA.
        const int code = r != 0 ? WinsockErrorFromGai(r) : WSANO_DATA;
        if (result)
            freeaddrinfo(result);
        throw ESocketException(
            "Winsock Resolve Host: Cannot convert host address '" + text + "' - " + ErrorDescEx(code), code);
    }
    // Only the first result is used, and it is copied before the list is freed.
    const std::uint32_t addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return addr;
}

std::uint16_t ResolvePort(std::string_view port, std::string_view proto) {
    const std::string_view p = TrimOnly(port, kSpaceAndTab);
    if (p.empty())
        throw ESocketException("Winsock Resolve Port: Invalid Port.", WSAEINVAL);
    const std::string_view pr = TrimOnly(proto, kSpaceAndTab);
    if (pr.empty())
        throw ESocketException("Winsock Resolve Port: Invalid Proto.", WSAEINVAL);
    // A leading digit means a number. Trailing non-digits are ignored ("8080x" gives 8080), and
    // values above 65535 throw.
    if (IsDigit(p.front())) {
        unsigned long v = 0;
        if (!LeadingNumber(p, 65535, v))
            throw ESocketException("Winsock Resolve Port: Invalid Port.", WSAEINVAL);
        return static_cast<std::uint16_t>(v);
    }
    const std::string name(p), protoName = LowerAscii(pr);
    servent entry{};
    servent* found = nullptr;
    std::vector<char> buf(4096);
    // A reentrant lookup with a 4096-byte scratch buffer. Both an error and "not found" are
    // reported as WSANO_DATA.
    const int r = getservbyname_r(name.c_str(), protoName.c_str(), &entry, buf.data(), buf.size(), &found);
    if (r != 0 || !found) {
        const int code = WSANO_DATA;
        throw ESocketException(
            "Winsock Resolve Port: Cannot convert port '" + std::string(port) + "' - " + ErrorDescEx(code), code);
    }
    // s_port holds the port in network order, so it is converted to the host order the caller
    // expects.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int ResolveProto(std::string_view proto) {
    const std::string_view p = TrimOnly(proto, kSpaceAndTab);
    if (p.empty())
        throw ESocketException("Winsock Resolve Proto: Invalid Protocol.", WSAEINVAL);
    if (IsDigit(p.front())) {
        unsigned long v = 0;
        if (!LeadingNumber(p, 255, v))
            throw ESocketException("Winsock Resolve Proto: Invalid Protocol.", WSAEINVAL);
        return static_cast<int>(v);
    }
    const std::string lower = LowerAscii(p);
    // The three common names are answered without consulting the protocol database.
    if (lower == "tcp")
        return 6;
    if (lower == "udp")
        return 17;
    if (lower == "raw")
        return 255;
    protoent entry{};
    protoent* found = nullptr;
    std::vector<char> buf(4096);
    // Names other than the three common ones are looked up in lowercase. Any failure throws with
    // WSANO_DATA.
    const int r = getprotobyname_r(lower.c_str(), &entry, buf.data(), buf.size(), &found);
    if (r != 0 || !found) {
        const int code = WSANO_DATA;
        throw ESocketException(
            "Winsock Resolve Proto: Cannot convert protocol '" + std::string(proto) + "' - " + ErrorDescEx(code), code);
    }
    return found->p_proto;
}

} // namespace clipvane
