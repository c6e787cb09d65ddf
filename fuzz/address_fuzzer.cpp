// Addresses and references: any text as an absolute address (a Location, a
// proxy setting, a job list entry) and as a reference read against any base.
// Input: BASE NUL REFERENCE, or a lone text taken as both.
#include "common/address.h"
#include "fuzz_check.h"

#include <string>

namespace {

// The address put together again from its parts.
std::string Compose(const clipvane::AddressParts& p) {
    std::string text = p.scheme + "://";
    if (!p.user.empty() || !p.password.empty())
        text += p.user + (p.password.empty() ? "" : ":" + p.password) + "@";
    text += p.bracketedHost ? "[" + p.host + "]" : p.host;
    if (!p.port.empty())
        text += ":" + p.port;
    text += p.path;
    if (p.hasQuery)
        text += "?" + p.query;
    if (p.hasFragment)
        text += "#" + p.fragment;
    return text;
}

void CheckSplit(const std::string& text) {
    const std::optional<clipvane::AddressParts> parts = clipvane::SplitAddress(text);
    if (!parts)
        return;
    FUZZ_CHECK(!parts->scheme.empty());
    FUZZ_CHECK(parts->host.find_first_of("/?#@") == std::string::npos);
    FUZZ_CHECK(parts->port.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(parts->user.find_first_of(":/?#") == std::string::npos);
    FUZZ_CHECK(parts->path.empty() || parts->path[0] == '/');
    FUZZ_CHECK(parts->bracketedHost || parts->host.find(':') == std::string::npos);
    // Put together again, the address splits into the same parts.
    const std::optional<clipvane::AddressParts> again = clipvane::SplitAddress(Compose(*parts));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->scheme == parts->scheme && again->user == parts->user && again->password == parts->password);
    FUZZ_CHECK(again->host == parts->host && again->port == parts->port && again->path == parts->path);
    FUZZ_CHECK(again->query == parts->query && again->fragment == parts->fragment);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const bool twoParts = input.HasPart();
    const std::string base(twoParts ? input.Part() : input.Rest());
    const std::string reference(input.Rest());

    CheckSplit(base);
    CheckSplit(reference);

    const clipvane::UriReference b = clipvane::SplitReference(base);
    const clipvane::UriReference r = clipvane::SplitReference(reference);
    // The five components put together give the text back.
    FUZZ_CHECK(clipvane::ComposeReference(r) == reference);

    const std::string target = clipvane::ResolveReference(base, reference);
    const clipvane::UriReference t = clipvane::SplitReference(target);
    // The reference's own fragment, and the base's scheme unless the
    // reference names one.
    FUZZ_CHECK(t.fragment == r.fragment);
    if (b.scheme || r.scheme)
        FUZZ_CHECK(t.scheme == (r.scheme ? r.scheme : b.scheme));
    if (!r.scheme && !r.authority && b.scheme)
        FUZZ_CHECK(t.authority == b.authority);
    return 0;
}
