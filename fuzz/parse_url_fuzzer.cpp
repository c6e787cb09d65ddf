// Address splitting: any text as an address (a Location header, a proxy
// variable, a typed address), with any previous path as the base of the
// relative forms. Input: the address, or BASE NUL ADDRESS.
#include "fuzz_check.h"
#include "net/http/parse_url.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    std::string base = "/";
    if (input.HasPart())
        base = std::string(input.Part());
    const std::string url(input.Rest());

    std::string proto = "stale", user = "stale", pass = "stale", host = "stale", port = "stale";
    std::string path = base;
    clipvane::ParseURL(url, proto, user, pass, host, port, path);

    // The authority ends at the first "/" or "?"; the port follows the last ":".
    FUZZ_CHECK(host.find_first_of("/?") == std::string::npos);
    FUZZ_CHECK(port.find_first_of("/?:@") == std::string::npos);
    FUZZ_CHECK(user.find_first_of("/?:") == std::string::npos);
    // Every output is cleared first: nothing of the old values survives.
    // (The scheme comes back in lower case.)
    std::string lowerUrl = url;
    for (char& c : lowerUrl)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lowerUrl.find("stale") == std::string::npos)
        for (const std::string* part : {&proto, &user, &pass, &host, &port})
            FUZZ_CHECK(*part != "stale");

    const std::string name = clipvane::DocumentNameFromPath(path);
    FUZZ_CHECK(!name.empty() && name.size() <= 255);
    FUZZ_CHECK(name.find_first_of("/?") == std::string::npos);

    const std::string dir = clipvane::RelocationBase(path);
    FUZZ_CHECK(path.compare(0, dir.size(), dir) == 0);
    FUZZ_CHECK(dir.empty() || dir.back() == '/' || dir.back() == ':');
    return 0;
}
