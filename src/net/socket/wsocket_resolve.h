#pragma once
// Blocking name, port and protocol resolution for IPv4 sockets. Each call
// either returns the value or throws ESocketException with a fixed message.
// Callable from any thread; the name lookups block the caller.

#include <cstdint>
#include <string>
#include <string_view>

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
// Dotted text of an address in network byte order.
std::string IPv4ToString(std::uint32_t addrNetworkOrder);

} // namespace clipvane
