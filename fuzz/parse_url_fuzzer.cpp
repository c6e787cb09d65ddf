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

    const clipvane::ParsedUrl parts = clipvane::ParseURL(url, base);
    const std::string& path = parts.path;

    // The authority ends at the first "/" or "?"; the port follows the last ":".
    FUZZ_CHECK(parts.host.find_first_of("/?") == std::string::npos);
    FUZZ_CHECK(parts.port.find_first_of("/?:@") == std::string::npos);
    FUZZ_CHECK(parts.user.find_first_of("/?:") == std::string::npos);
    // What goes out on the request line: no fragment, no blank, never empty.
    const std::string target = clipvane::RequestTarget(path);
    FUZZ_CHECK(!target.empty());
    FUZZ_CHECK(target.find_first_of("# ") == std::string::npos);
    FUZZ_CHECK(clipvane::HasControlByte(target) == clipvane::HasControlByte(path.substr(0, path.find('#'))));

    const std::string name = clipvane::DocumentNameFromPath(path);
    FUZZ_CHECK(!name.empty() && name.size() <= 255);
    FUZZ_CHECK(name.find_first_of("/?") == std::string::npos);

    const std::string dir = clipvane::RelocationBase(path);
    FUZZ_CHECK(path.compare(0, dir.size(), dir) == 0);
    FUZZ_CHECK(dir.empty() || dir.back() == '/' || dir.back() == ':');
    return 0;
}
