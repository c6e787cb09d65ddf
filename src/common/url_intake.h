#pragma once
// Job list intake rules: which lines of a pasted or copied text become new
// job list entries. Pure code, no Qt; callable from any thread, but the main
// window only calls it on the user-interface thread.
//
// Entries are compared the way the job list compares them: byte for byte
// after folding the ASCII letters to upper case, nothing else (no trimming,
// no address normalisation). Lookups go through a hash of the folded bytes so
// that a clipboard of 100,000 lines against a list of 10,000 entries stays a
// single pass instead of a scan of the list per line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace clipvane {

// Hash and equality that fold ASCII letters on the fly, so lookups with a
// std::string_view allocate nothing.
struct FoldedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept;
};

struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// The set of entries already in the job list. Owns copies of the texts.
class FoldedEntrySet {
public:
    FoldedEntrySet() = default;
    explicit FoldedEntrySet(const std::vector<std::string>& entries);

    // Returns false (and keeps the first spelling) when an equal entry is already there.
    bool Insert(std::string_view entry);
    bool Contains(std::string_view entry) const;
    std::size_t size() const { return set_.size(); }

private:
    std::unordered_set<std::string, FoldedHash, FoldedEqual> set_;
};

// The lines of `text` that are job addresses (IsJobAddress: watch pages and
// direct media addresses), equal to no entry of `listed`
// and to no earlier line, in their order in the text. Lines end at a line
// feed; one carriage return before it is dropped; the last line (after the
// last line feed) is taken exactly as it stands. Empty lines are skipped and
// nothing else is trimmed: blanks inside a line stay part of the entry.
std::vector<std::string> ExtractNewUrls(std::string_view text, const FoldedEntrySet& listed);

// What the clipboard watcher and Paste make of one clipboard text.
struct ClipboardIntake {
    bool streamCache = false;      // the text is a stream-cache address: ignored by both, silently
    std::vector<std::string> urls; // the new entries, in order (empty when streamCache)
};

// Trims the text as a whole (codes up to 32 at either end); a text that then
// begins with StreamCacheHost (letter case ignored) is refused outright; a
// text with neither ".com" nor "http" (letter case ignored) yields nothing;
// anything else is handed to ExtractNewUrls.
ClipboardIntake ReadClipboardText(std::string_view raw, const FoldedEntrySet& listed);

// Whether `text` is the address of an ordinary web page that the page step
// searches for its video: an http or https address that names a host, with
// no blank or control character anywhere, and that is no address of the
// three sites (those keep their own rules: IsVideoUrl) nor a direct media
// address.
bool IsPageAddress(std::string_view text);

// Whether the add-address dialog takes `text`: a job address (IsJobAddress)
// or a page address.
bool IsDialogAddress(std::string_view text);

// What Paste makes of one clipboard text: ReadClipboardText, and besides,
// when the trimmed text is exactly one page address (IsPageAddress) that is
// not listed, that address. Copying one address and pressing Paste is a
// deliberate act; the clipboard watcher never takes page addresses.
ClipboardIntake ReadPastedText(std::string_view raw, const FoldedEntrySet& listed);

} // namespace clipvane
