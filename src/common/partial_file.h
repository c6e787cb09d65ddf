#pragma once
// The partial file of a download and what a later attempt needs to go on
// with it. Pure POSIX, no Qt; callable from any thread.
//
// A download writes to one partial file beside its final name until it is
// whole. The partial file's name depends only on the final path and the
// entry it belongs to, so a second try, a later batch or a restart after a
// crash finds the bytes already received. Beside it, hidden, a small record
// keeps the validator the server gave (entity tag or last-modified date):
// the rest is only asked for when the file on the server is still the same.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>

namespace clipvane {

// "Clip.flv" for entry `entryKey` -> "Clip.part-k3x9q2.flv": the same folder,
// the real extension last (programs that pick the format from the name still
// can), and six characters derived from the entry and the final name, so two
// entries that happen to share a title never share a partial file. The name
// is kept within the file system's name length. Empty when even the added
// parts are too long.
std::string PartialPathFor(const std::string& finalPath, const std::string& entryKey);

// True when `name` (a bare file name) has the form PartialPathFor gives, or
// is the hidden record beside such a file.
bool IsPartialName(const std::string& name);

// What the first response said about the file, kept beside the partial file.
struct ResumeRecord {
    std::string entityTag;         // the ETag header as sent, quotes included
    std::string lastModified;      // the Last-Modified header as sent
    std::int64_t totalLength = -1; // the whole file's length, -1 unknown

    // The value of If-Range for a request of the rest: the entity tag when
    // it is a strong one, else the date; empty when neither can be trusted.
    std::string IfRangeValue() const;
};

// Path of the record kept for `partialPath`: hidden, in the same folder.
std::string ResumeRecordPath(const std::string& partialPath);
// Writes the record (replacing any earlier one in one step). False with
// `error` set when it cannot be written.
bool SaveResumeRecord(const std::string& partialPath, const ResumeRecord& record, std::string& error);
// Reads the record; nullopt when there is none or it is not ours.
std::optional<ResumeRecord> LoadResumeRecord(const std::string& partialPath);
// Removes the partial file's record, if any.
void RemoveResumeRecord(const std::string& partialPath);

// Writes `text` to `path` through a temporary file beside it, so that the
// earlier contents are replaced in one step. False with `error` set.
bool ReplaceFileContents(const std::string& path, const std::string& text, std::string& error);
// The whole of the regular file at `path` when it holds 1 to `maxBytes`
// bytes; nullopt otherwise (none, empty, too large, a link or no plain file).
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

// Size of the regular file at `path`; -1 when there is none (or it is a
// link, a folder or anything else that is not a plain file).
std::int64_t RegularFileSize(const std::string& path);

// Partial files are kept this long after their last write before a finished
// batch removes them from its output folder.
inline constexpr std::time_t kPartialFileMaxAgeSeconds = 7 * 24 * 60 * 60;

// Removes from `folder` the regular files whose names IsPartialName accepts
// and for which `remove(name, path, status)` says so; links are never
// followed. Returns how many files went.
int RemovePartialFilesWhere(
    const std::string& folder,
    const std::function<bool(const std::string& name, const std::string& path, const struct stat& status)>& remove);

// Removes from `folder` the partial files (and their records) that are not
// named in `keep` (full paths) and were last written more than `maxAge`
// seconds before `now`. Only regular files whose names IsPartialName accepts
// are touched; links are never followed. Returns how many files went.
int RemoveStalePartialFiles(const std::string& folder, const std::set<std::string>& keep, std::time_t now,
                            std::time_t maxAge = kPartialFileMaxAgeSeconds);

} // namespace clipvane
