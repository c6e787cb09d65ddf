// Container sniffing: any first bytes of a download give a known extension or
// none, and the file's final name stays a safe name with the extension the
// content calls for. Input: NAME-PICK BYTES...
#include "fuzz_check.h"
#include "jobs/container_sniff.h"
#include "jobs/file_naming.h"

#include <array>
#include <string>

namespace {

constexpr std::array<const char*, 11> kKnown{".flv", ".mp4", ".3gp", ".m4a", ".webm", ".mkv",
                                             ".ts",  ".mp3", ".ogg", "",     ""};
constexpr std::array<const char*, 6> kNames{"Skate Trick.mp4", "Ocean & Sky.flv", "GoogleVideo17",
                                            "Song.MP3",        "a.b.webm",        "get_video.flv"};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const std::string name = kNames[input.Byte() % kNames.size()];
    const std::string_view head = input.Rest();

    const std::string extension = clipvane::ContentExtension(head);
    bool known = false;
    for (const char* k : kKnown)
        known = known || extension == k;
    FUZZ_CHECK(known);

    const std::string named = clipvane::FileNameForContent(name, head);
    FUZZ_CHECK(!named.empty() && named.size() <= clipvane::kMaxFileNameBytes);
    FUZZ_CHECK(named.find('/') == std::string::npos && named.front() != '.');
    // Unknown content keeps the name; known content ends the name with its
    // extension unless the name already agreed.
    if (extension.empty())
        FUZZ_CHECK(named == name);
    else
        FUZZ_CHECK(named == name || endsWith(named, extension));
    return 0;
}
