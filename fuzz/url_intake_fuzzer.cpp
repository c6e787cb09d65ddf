// Job list intake: any clipboard text against any job list. Input: the
// clipboard text, or LIST NUL CLIPBOARD (the list one entry per line).
#include "common/media_url.h"
#include "common/url_intake.h"
#include "fuzz_check.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        out.emplace_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return out;
}

void checkTaken(const std::vector<std::string>& urls, std::string_view text, const clipvane::FoldedEntrySet& listed) {
    clipvane::FoldedEntrySet seen;
    for (const std::string& url : urls) {
        FUZZ_CHECK(!url.empty());
        FUZZ_CHECK(clipvane::IsJobAddress(url)); // a watch page or a media file
        for (unsigned char c : url)
            FUZZ_CHECK(c >= 32 && c != 127);
        FUZZ_CHECK(!listed.Contains(url));
        FUZZ_CHECK(seen.Insert(url)); // no entry twice
        FUZZ_CHECK(text.find(url) != std::string_view::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    std::vector<std::string> listedLines;
    if (input.HasPart())
        listedLines = lines(input.Part());
    const clipvane::FoldedEntrySet listed(listedLines);
    const std::string_view text = input.Rest();

    checkTaken(clipvane::ExtractNewUrls(text, listed), text, listed);

    const clipvane::ClipboardIntake intake = clipvane::ReadClipboardText(text, listed);
    if (intake.streamCache)
        FUZZ_CHECK(intake.urls.empty());
    checkTaken(intake.urls, text, listed);
    return 0;
}
