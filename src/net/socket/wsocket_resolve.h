#pragma once
// Blocking name, port and protocol resolution for sockets (ResolveHost gives
// IPv4 only; the socket's own name lookup gives both families). Each call
// either returns the value or throws ESocketException with a fixed message.
// Callable from any thread; the name lookups block the caller.

#include <cstdint>
#include <string>
#include <string_view>

struct sockaddr;

namespace clipvane {

// An IPv4 address in network byte order. A dotted address converts
// directly; a name goes through the platform's blocking lookup.
std::uint32_t ResolveHost(std::string_view host);
// A port number in host byte order: a leading digit means a number,
// otherwise a service lookup by name and protocol.
std::uint16_t ResolvePort(std::string_view port, std::string_view proto);
// A protocol number: a leading digit means a number; "tcp" 6, "udp" 17,
// "raw" 255; otherwise a protocol lookup by name.
int ResolveProto(std::string_view proto);
// Four dot-separated decimal groups, each at most 255; blanks around allowed.
bool IsDottedIP(std::string_view text);
// An IPv6 address literal, bare ("::1") or in brackets ("[::1]") as in an
// address; `address` receives its 16 bytes in network order.
bool ParseIPv6Literal(std::string_view text, unsigned char (&address)[16]);
// The literal without its brackets ("[::1]" gives "::1").
std::string StripIPv6Brackets(std::string_view text);
// Dotted text of an address in network byte order.
std::string IPv4ToString(std::uint32_t addrNetworkOrder);
// Text of an IPv4 or IPv6 socket address ("127.0.0.1", "::1"); empty for
// any other family.
std::string AddressToString(const sockaddr* address);

} // namespace clipvane
