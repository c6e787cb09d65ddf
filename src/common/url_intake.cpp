/*
 * Decides which lines of copied or pasted text become new job list entries. Entries are matched
 * case-insensitively on ASCII letters through FoldedHash and FoldedEqual, both against the listed
 * entries and among the lines of one text. ReadClipboardText refuses stream-cache addresses and
 * passes the rest to ExtractNewUrls, which passes each line to considerLine. ReadPastedText
 * additionally accepts one ordinary page address.
 */
#include "common/url_intake.h"

#include "common/media_url.h"
#include "common/site_constants.h"
#include "common/text.h"

namespace clipvane {

namespace {
// Uppercases only a-z, the same folding the job list uses, so hash and equality agree on which
// texts are equal.
inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Takes one line of an intake text and decides about it.
void considerLine(std::string_view line, const FoldedEntrySet& listed,
                  std::unordered_set<std::string_view, FoldedHash, FoldedEqual>& taken, std::vector<std::string>& out) {
    if (line.empty())
        return;
    // Checked before the duplicate test, so a line that is refused is never recorded in `taken`.
    if (listed.Contains(line) || !IsJobAddress(line))
        return;
    // `taken` holds views into the caller's text, which stays alive for the whole extraction. The
    // first spelling of a repeated line wins.
    if (!taken.insert(line).second)
        return;
    out.emplace_back(line);
}
} // namespace

std::size_t FoldedHash::operator()(std::string_view text) const noexcept {
    // FNV-1a over the folded bytes, widened to size_t.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : text) {
        h ^= fold(static_cast<unsigned char>(c));
        h *= 1099511628211ull;
    }
    // XORs the high bits into the low ones before widening, so the bits a bucket index uses also
    // depend on the upper half.
    return static_cast<std::size_t>(h ^ (h >> 29));
}

bool FoldedEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

FoldedEntrySet::FoldedEntrySet(const std::vector<std::string>& entries) {
    set_.reserve(entries.size());
    for (const auto& e : entries)
        set_.insert(e);
}

bool FoldedEntrySet::Insert(std::string_view entry) { return set_.emplace(entry).second; }

bool FoldedEntrySet::Contains(std::string_view entry) const { return set_.find(entry) != set_.end(); }

std::vector<std::string> ExtractNewUrls(std::string_view text, const FoldedEntrySet& listed) {
    std::vector<std::string> out;
    std::unordered_set<std::string_view, FoldedHash, FoldedEqual> taken;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos)
            break;
        std::string_view line = text.substr(start, lf - start);
        // Only a carriage return just before a line feed is removed; the final segment is left as
        // it stands.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        considerLine(line, listed, taken, out);
        start = lf + 1;
    }
    // Text after the last line feed, or the whole text when there is none; empty when the text
    // ends in a line feed.
    considerLine(text.substr(start), listed, taken, out);
    return out;
}

ClipboardIntake ReadClipboardText(std::string_view raw, const FoldedEntrySet& listed) {
    ClipboardIntake result;
    // Only the outer ends are trimmed; the lines inside are split from this trimmed text without
    // trimming.
    const std::string text = TrimControl(raw);
    if (StartsWithNoCase(text, StreamCacheHost)) {
        result.streamCache = true;
        return result;
    }
    // Every watch page has ".com" in it, every direct media address "http":
    // other texts are not gone through line by line.
    if (ContainsNoCase(text, ".com") || ContainsNoCase(text, "http"))
        result.urls = ExtractNewUrls(text, listed);
    return result;
}

bool IsPageAddress(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    std::size_t start;
    if (StartsWithNoCase(text, "http://"))
        start = 7;
    else if (StartsWithNoCase(text, "https://"))
        start = 8;
    else
        return false;
    std::string_view host = text.substr(start);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (host.empty() || host.front() == ':')
        return false;
    // Searches the whole address, query included, so a page whose query mentions one of the three
    // sites is refused as well.
    const bool siteAddress = ContainsNoCase(text, PrimarySiteDomain) || ContainsNoCase(text, SecondSiteDomain) ||
                             ContainsNoCase(text, ThirdSiteDomain);
    return !siteAddress && !IsDirectMediaUrl(text);
}

bool IsDialogAddress(std::string_view text) { return IsJobAddress(text) || IsPageAddress(text); }

ClipboardIntake ReadPastedText(std::string_view raw, const FoldedEntrySet& listed) {
    ClipboardIntake result = ReadClipboardText(raw, listed);
    // The page-address rule is only a fallback when the clipboard rules found nothing.
    if (result.streamCache || !result.urls.empty())
        return result;
    const std::string text = TrimControl(raw);
    // Compared as the whole trimmed text, folded the same way as the job list.
    if (IsPageAddress(text) && !listed.Contains(text))
        result.urls.push_back(text);
    return result;
}

} // namespace clipvane
