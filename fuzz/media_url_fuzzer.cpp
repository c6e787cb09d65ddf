// Direct media addresses: any text asked whether it is one, its file name
// segment and the address a batch would work on.
#include "common/media_url.h"
#include "common/video_url.h"
#include "fuzz_check.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool media = clipvane::IsDirectMediaUrl(text);
    const std::string segment = clipvane::DirectMediaSegment(text);
    if (!media) {
        FUZZ_CHECK(segment.empty());
    } else {
        // The segment is the path's last, as written in the address, and
        // never leaves a folder.
        FUZZ_CHECK(!segment.empty());
        FUZZ_CHECK(text.find(segment) != std::string_view::npos);
        FUZZ_CHECK(segment.find('/') == std::string::npos);
        for (unsigned char c : text)
            FUZZ_CHECK(c > 32 && c != 127);
        FUZZ_CHECK(!clipvane::HasHiddenCharacter(text));
        FUZZ_CHECK(clipvane::IsJobAddress(text));
        FUZZ_CHECK(clipvane::LaunchAddress(text) == text);
    }
    if (clipvane::IsJobAddress(text))
        (void)clipvane::LaunchAddress(text);
    return 0;
}
