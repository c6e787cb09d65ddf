// Watch-page reading: any page under the address of any site and with any
// quality, polled twice as the job runner does. Input: SITE QUALITY PAGE...
// (one byte each for the site and the quality, the rest is the page).
#include "fuzz_check.h"
#include "jobs/file_naming.h"
#include "jobs/watch_page_parser.h"

#include <string>

namespace {

// One address per branch, and addresses that name several sites at once.
const char* const kAddresses[] = {
    "http://www.youtube.com/watch?v=abc",
    "http://www.metacafe.com/watch/1001/skate_trick/",
    "http://video.google.com/videoplay?docid=2001",
    "http://www.example.com/watch?v=abc",
    "http://www.youtube.com/watch?v=abc&from=metacafe.com&via=video.google.com",
    "HTTP://WWW.YOUTUBE.COM/WATCH?V=ABC",
    "http://www.metacafe.com/watch/1/video.google.com/",
};

void checkName(const std::string& path, const std::string& folder) {
    FUZZ_CHECK(path.compare(0, folder.size(), folder) == 0);
    const std::string name = path.substr(folder.size());
    FUZZ_CHECK(!name.empty() && name.size() <= clipvane::kMaxFileNameBytes);
    FUZZ_CHECK(name.front() != '.');
    FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const char* address = kAddresses[input.Byte() % std::size(kAddresses)];
    clipvane::WatchPageWork work;
    work.FJobMode = clipvane::JobMode::DownloadAndConvert;
    work.quality = *clipvane::VideoQualityFromNumber(input.Byte() % 5);
    const std::string_view page = input.Rest();

    for (int poll = 0; poll < 2; ++poll) {
        int stops = 0;
        const clipvane::PageOutcome outcome = clipvane::ParseWatchPage(address, page, work, [&] { ++stops; });
        FUZZ_CHECK(stops == (outcome == clipvane::PageOutcome::StopBatch ? 1 : 0));
        if (outcome == clipvane::PageOutcome::Found)
            FUZZ_CHECK(!work.eDownloadUrl.empty());
        if (outcome == clipvane::PageOutcome::StopBatch || outcome == clipvane::PageOutcome::GiveUp)
            break;
        // Whatever the page called its video, the file lands inside the folder.
        const std::string folder = "/home/user/Videos/";
        checkName(clipvane::OutputPath(folder, work.eFileName, work.quality), folder);
    }
    return 0;
}
