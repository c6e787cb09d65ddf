/*
 * Finds the video's title and stream address in a captured page by plain text search.
 * ParseWatchPage tests the address against three site domains in turn, and each matching branch
 * either returns an outcome at once or fills `work` and falls through. When no branch decides, the
 * result depends only on whether eDownloadUrl is set. `work` keeps its strings between polls of
 * the same entry. So a primary-site page whose address was found earlier only has its title read
 * again.
 */
#include "jobs/watch_page_parser.h"

#include "common/message_box.h"
#include "common/site_constants.h"
#include "common/text.h"
#include "jobs/file_naming.h"

#include <chrono>
#include <optional>
#include <random>

namespace clipvane {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The rest of `text` from byte `from` on; empty when `from` is past its end.
std::string_view restFrom(std::string_view text, std::size_t from) {
    // substr would throw std::out_of_range when `from` is past the size; returning an empty view
    // instead lets callers add marker lengths to offsets near the end without checking.
    return from >= text.size() ? std::string_view() : text.substr(from);
}

// Stream addresses in scripts escape every slash as "\/". Deleting the
// backslash of the first "\/" until none is left removes, in effect, every run
// of backslashes that stands right before a slash; done in one pass so that a
// hostile page cannot make it quadratic.
std::string dropEscapedSlashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] == '\\')
            ++end;
        if (end >= text.size() || text[end] != '/')
            out.append(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string unescapeStreamAddress(std::string_view text) {
    return ReplaceAll(dropEscapedSlashes(text), "\\u0026", "&");
}

bool isAgeRestricted(std::string_view page) {
    // Lower-casing the page and searching for lower-case texts is the same as
    // an ASCII-folding search.
    return ContainsNoCase(page, "confirm birth date") || ContainsNoCase(page, "please verify you are 18 or older") ||
           (ContainsNoCase(page, "verify_age") && page.find("18") != npos);
}

// The trimmed text from the page's first "<title>" up to the first `end`
// after it, both found without regard to ASCII letter case; none when either
// is missing.
std::optional<std::string> titleUpTo(std::string_view page, std::string_view end) {
    constexpr std::string_view kTitleTag = "<title>";
    const std::size_t title = FindNoCase(page, kTitleTag);
    if (title == npos)
        return std::nullopt;
    const std::string_view rest = restFrom(page, title + kTitleTag.size());
    const std::size_t stop = FindNoCase(rest, end);
    if (stop == npos)
        return std::nullopt;
    return TrimControl(rest.substr(0, stop));
}

// The first form overwrites the name whenever it is found. The meta form and the plain "<title>"
// form run only while the name so far lacks ".flv", each overwriting it when found.
void readPrimaryTitle(std::string_view page, WatchPageWork& work) {
    constexpr std::string_view kFirstForm = "<title>YouTube - ";
    std::size_t at = page.find(kFirstForm);
    if (at != npos) {
        const std::string_view rest = restFrom(page, at + kFirstForm.size());
        const std::size_t end = rest.find("/title>");
        // The title runs up to the "<" of "</title>"; a "/title>" right at the
        // start leaves nothing.
        if (end != npos)
            work.eFileName = TitleToFileName(rest.substr(0, end == 0 ? 0 : end - 1));
    }

    if (work.eFileName.find(".flv") == std::string::npos) {
        constexpr std::string_view kMetaTitle = "meta name=\"title\" content=\"";
        at = page.find(kMetaTitle);
        if (at != npos) {
            const std::string_view rest = restFrom(page, at + kMetaTitle.size());
            const std::size_t quote = rest.find('"');
            if (quote != npos)
                work.eFileName = TitleToFileName(rest.substr(0, quote));
            else if (!rest.empty())
                work.eFileName = TitleToFileName(rest);
        }
    }

    if (work.eFileName.find(".flv") == std::string::npos) {
        at = page.find("<title>");
        if (at != npos) {
            // 7 is the length of "<title>"; this search is case-sensitive, unlike titleUpTo.
            const std::string_view rest = restFrom(page, at + 7);
            const std::size_t end = rest.find("</title>");
            if (end != npos)
                work.eFileName = TitleToFileName(rest.substr(0, end));
        }
    }
}

// Quality Normal: the address that the page's script assigns to an image source.
std::optional<PageOutcome> readImageSource(std::string_view page, WatchPageWork& work) {
    const std::size_t at = page.find("img.src = ");
    if (at == npos)
        return std::nullopt;
    std::string_view source = restFrom(page, at + 11); // the marker and its opening quote
    const std::size_t quote = source.find('"');
    // With no closing quote the address is not complete in this capture, so polling goes on.
    if (quote == npos)
        return PageOutcome::KeepPolling;
    std::string address = dropEscapedSlashes(source.substr(0, quote));
    const std::size_t ping = address.find("generate_204");
    if (ping != std::string::npos)
        address.replace(ping, std::string_view("generate_204").size(), "videoplayback");
    work.eDownloadUrl = ReplaceAll(address, "\\u0026", "&");
    // No outcome here: ParseWatchPage's final test reports Found once eDownloadUrl is non-empty.
    return std::nullopt;
}

// Qualities above Normal: the entry of the page's stream map for the best tag
// that the page offers up to the chosen quality.
std::optional<PageOutcome> readStreamMap(std::string_view page, WatchPageWork& work) {
    // Every quality falls back to tag 18, so a page without it is not ready yet.
    if (page.find("itag=18") == npos)
        return PageOutcome::KeepPolling;
    std::string_view tag = "itag=18";
    // Quality comparisons rely on the order of VideoQuality's enumerators. 1080p and above prefer
    // 37, then 22; 720p takes 22 when present; any other quality stays at 18.
    if (work.quality == VideoQuality::HD720p) {
        if (page.find("itag=22") != npos)
            tag = "itag=22";
    } else if (work.quality >= VideoQuality::HD1080p) {
        if (page.find("itag=37") != npos)
            tag = "itag=37";
        else if (page.find("itag=22") != npos)
            tag = "itag=22";
    }
    // The marker is the tag's last two digits and "|http:", for example "22|http:".
    const std::string marker = std::string(tag.substr(tag.size() - 2)) + "|http:";
    const std::size_t at = page.find(marker);
    if (at == npos)
        return std::nullopt;
    // Skipping 3 bytes drops "22|", so the entry begins with "http:". It ends at the page's first
    // comma after it, or at a quote when no comma follows.
    std::string_view entry = restFrom(page, at + 3);
    std::size_t end = entry.find(',');
    if (end == npos)
        end = entry.find('"');
    if (end == npos)
        return PageOutcome::KeepPolling;
    work.eDownloadUrl = unescapeStreamAddress(entry.substr(0, end));
    return std::nullopt;
}

std::optional<PageOutcome> primaryBranch(std::string_view page, WatchPageWork& work,
                                         const std::function<void()>& bStopClick) {
    // The age check runs before any title or address is read, and stops the whole batch.
    if (isAgeRestricted(page)) {
        MessageRequest request;
        request.text = AgeRestrictionMessage();
        request.icon = MsgIcon::Information;
        request.buttons = MsgButtons::Ok;
        CurrentMessageBoxes().Show(request);
        if (bStopClick)
            bStopClick();
        return PageOutcome::StopBatch;
    }
    if (ContainsNoCase(page, "This functionality is not available right now"))
        return PageOutcome::GiveUp;

    readPrimaryTitle(page, work);

    // An address found on an earlier poll is kept; only the title is read again.
    if (!work.eDownloadUrl.empty())
        return std::nullopt;
    return work.quality <= VideoQuality::Normal ? readImageSource(page, work) : readStreamMap(page, work);
}

std::optional<PageOutcome> secondSiteBranch(std::string_view page, WatchPageWork& work) {
    // The name is rebuilt on every poll: the title up to "- Video" plus ".flv", when both markers
    // are present.
    work.eFileName.clear();
    if (const std::optional<std::string> title = titleUpTo(page, "- Video"))
        work.eFileName = *title + ".flv";

    const std::size_t flv = FindNoCase(page, ".flv");
    if (flv == npos)
        return PageOutcome::KeepPolling;
    constexpr std::string_view kEncodedSpace = "%2520";
    // The name is the text after the last "%2520" that lies before the first ".flv", through
    // ".flv". For "x%2520y%2520clip.flv" that is "clip.flv".
    std::size_t space = page.find(kEncodedSpace);
    if (space == npos || space > flv)
        return PageOutcome::KeepPolling;
    for (;;) {
        const std::size_t next = page.find(kEncodedSpace, space + 1);
        if (next == npos || next >= flv)
            break;
        space = next;
    }
    const std::size_t nameStart = space + kEncodedSpace.size();
    const std::string name(page.substr(nameStart, flv + 4 - nameStart));
    // The name taken from the stream address is used only when no title was found.
    if (work.eFileName.empty())
        work.eFileName = name;
    work.eDownloadUrl = std::string(SecondSiteStreamPrefix) + name;
    return std::nullopt;
}

int clockSeededByte() {
    // Seeded from the clock's tick count on each call. The value 0 to 255 only makes a fallback
    // file name distinct.
    const auto seed =
        static_cast<std::mt19937::result_type>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::mt19937 generator(seed);
    return std::uniform_int_distribution<int>(0, 255)(generator);
}

std::optional<PageOutcome> thirdSiteBranch(std::string_view page, WatchPageWork& work) {
    // This switches the job mode to Download for the rest of the batch, whatever it was.
    work.FJobMode = JobMode::Download;
    if (const std::optional<std::string> title = titleUpTo(page, "</title>"))
        work.eFileName = *title + ".mp4";
    if (work.eFileName.empty())
        work.eFileName = "GoogleVideo" + std::to_string(clockSeededByte());

    const std::string linkMarker = std::string("href=\"http://") + ThirdSiteVideoHost;
    const std::size_t link = FindNoCase(page, linkMarker);
    if (link == npos)
        return PageOutcome::KeepPolling;
    // 6 is the length of `href="`. The address runs up to the first `">this link`, searched
    // without regard to letter case.
    const std::string_view rest = restFrom(page, link + 6); // from "http://"
    const std::size_t end = FindNoCase(rest, "\">this link");
    if (end == npos)
        return PageOutcome::KeepPolling;
    work.eDownloadUrl = std::string(rest.substr(0, end));
    return std::nullopt;
}

} // namespace

const char* PageOutcomeName(PageOutcome outcome) {
    switch (outcome) {
    case PageOutcome::StopBatch: return "stop";
    case PageOutcome::GiveUp: return "give-up";
    case PageOutcome::KeepPolling: return "keep-polling";
    case PageOutcome::Found: return "found";
    }
    // Reached only for a value outside the enumerators.
    return "keep-polling";
}

std::string AgeRestrictionMessage() {
    return std::string("This video may contain content that is inappropriate for some users, as flagged by "
                       "YouTube\"s user commnunity. ") +
           "To view this video, please verify you are 18 or older by logging in or signing up." + "\r\n\r\n" +
           "Please log in your account on Internet Explorer firstly. You need to check the option \"Stay "
           "signed in\". " +
           "It\"s better to change the YouTube show languages to English. Then download the video again.";
}

PageOutcome ParseWatchPage(std::string_view address, std::string_view page, WatchPageWork& work,
                           const std::function<void()>& bStopClick) {
    // Each domain is tested on its own, so an address that names several sites runs each matching
    // branch in turn until one returns an outcome.
    if (ContainsNoCase(address, PrimarySiteDomain)) {
        if (auto outcome = primaryBranch(page, work, bStopClick))
            return *outcome;
    }
    if (ContainsNoCase(address, SecondSiteDomain)) {
        if (auto outcome = secondSiteBranch(page, work))
            return *outcome;
    }
    if (ContainsNoCase(address, ThirdSiteDomain)) {
        if (auto outcome = thirdSiteBranch(page, work))
            return *outcome;
    }
    // Only KeepPolling or Found remain possible here.
    return work.eDownloadUrl.empty() ? PageOutcome::KeepPolling : PageOutcome::Found;
}

} // namespace clipvane
