/*
 * Names a download's partial file, keeps a hidden resume record beside it, and removes stale
 * partial files. PartialPathFor builds the name from a stable hash of the entry key and the final
 * name, and IsPartialName recognises that form, or the record's, when a folder is scanned.
 * SaveResumeRecord writes the record through ReplaceFileContents, and LoadResumeRecord reads it
 * back through ReadSmallFile; both find it with ResumeRecordPath. RemoveStalePartialFiles walks a
 * folder with RemovePartialFilesWhere and treats each record as part of its partial file, so a
 * kept download keeps its record as well.
 */
#include "common/partial_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace clipvane {
namespace {

// Longest name the usual Linux file systems accept, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// Between the stem and the key, so the real extension still comes last.
constexpr const char* kPartialMark = ".part-";
// The key takes 36 characters per place, so six places give 36^6 (about 2.2 billion) possible
// keys.
constexpr std::size_t kKeyChars = 6;
// The record's name is the partial name with a leading dot and this suffix added.
constexpr const char* kRecordSuffix = ".resume";
// First line of a record, so that a stray file of that name is not taken.
constexpr const char* kRecordHeader = "clipvane-resume 1";
// A record is a few short lines; anything longer is not ours.
constexpr std::size_t kMaxRecordBytes = 4096;

// A byte of the form 10xxxxxx sits inside a multi-byte UTF-8 character, so cutting a name before
// it would split that character.
bool isUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// FNV-1a, 64 bits: stable across runs and builds, which std::hash is not.
std::uint64_t stableHash(const std::string& text) {
    // Each byte is mixed in by XOR and then a multiply. The result depends only on the bytes, so a
    // restart derives the same key again.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Takes base-36 digits from the low end. For example, hash 37 gives 37 % 36 = 1 ('b'), then 1
// ('b'), then 0 four times, which is "bbaaaa". Only the low six places are used.
std::string keyChars(std::uint64_t hash) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string key;
    for (std::size_t i = 0; i < kKeyChars; ++i) {
        key.push_back(kChars[hash % 36]);
        hash /= 36;
    }
    return key;
}

// Only lowercase letters and digits, the characters keyChars produces.
bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

struct SplitPath {
    std::string folder; // with its trailing slash, or empty
    std::string name;
};

// "/d/Clip.flv" becomes {"/d/", "Clip.flv"}. A bare name has an empty folder, so joining folder
// and name always gives the path back.
SplitPath splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The record's name for a partial file's name, or empty when `name` is not
// such a record.
std::string partialNameOfRecord(const std::string& name) {
    const std::size_t suffix = std::strlen(kRecordSuffix);
    // The name must start with a dot, end in the suffix, and have at least one byte between them.
    // For example, ".Clip.part-bbaaaa.flv.resume" gives "Clip.part-bbaaaa.flv".
    if (name.size() <= 1 + suffix || name[0] != '.' || name.compare(name.size() - suffix, suffix, kRecordSuffix) != 0)
        return {};
    return name.substr(1, name.size() - 1 - suffix);
}

bool isPartialMediaName(const std::string& name) {
    // stem ".part-" key [extension], the extension holding no further dot
    const std::size_t markLength = std::strlen(kPartialMark);
    // Search from the right, because a title may itself contain ".part-". Each earlier occurrence
    // is tried in turn until one fits.
    std::size_t mark = name.rfind(kPartialMark);
    while (mark != std::string::npos) {
        const std::size_t key = mark + markLength;
        const std::size_t afterKey = key + kKeyChars;
        // "mark > 0" requires a non-empty stem in front of the mark.
        bool keyOk = mark > 0 && afterKey <= name.size();
        for (std::size_t i = key; keyOk && i < afterKey; ++i)
            keyOk = isKeyChar(name[i]);
        if (keyOk) {
            if (afterKey == name.size())
                return true;
            // Take "Clip.part-bbaaaa.flv": the key ends at 16, the byte there is a dot, at least
            // one byte follows it, and there is no further dot, so the name is accepted.
            if (name[afterKey] == '.' && afterKey + 1 < name.size() &&
                name.find('.', afterKey + 1) == std::string::npos)
                return true;
        }
        // Stops here because rfind with mark - 1 would wrap around at position zero.
        if (mark == 0)
            break;
        mark = name.rfind(kPartialMark, mark - 1);
    }
    return false;
}

std::string valueAfter(const std::string& line, const char* key) {
    const std::size_t length = std::strlen(key);
    // Empty both when the key is absent and when its value is empty; callers check the prefix
    // beforehand.
    if (line.compare(0, length, key) != 0)
        return {};
    return line.substr(length);
}

// Rejects bytes below 0x20 and DEL. A line feed inside a value would split a record line in two.
bool hasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

std::string PartialPathFor(const std::string& finalPath, const std::string& entryKey) {
    const SplitPath split = splitPath(finalPath);
    const std::size_t dot = split.name.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension: ".profile" keeps its whole name
    // as the stem.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    std::string stem = hasExtension ? split.name.substr(0, dot) : split.name;
    const std::string extension = hasExtension ? split.name.substr(dot) : std::string();
    // For "Clip.flv", added is 6 + 6 + 4 = 16 and recordExtra is 1 + 7 = 8, so the stem may keep
    // up to 255 - 24 = 231 bytes.
    const std::size_t added = std::strlen(kPartialMark) + kKeyChars + extension.size();
    // The record beside the file adds a leading dot and its suffix; both must fit.
    const std::size_t recordExtra = 1 + std::strlen(kRecordSuffix);
    if (added + recordExtra >= kMaxNameBytes)
        return {};
    if (stem.size() + added + recordExtra > kMaxNameBytes) {
        std::size_t end = kMaxNameBytes - added - recordExtra;
        // Steps back from the cut until it is no longer on a continuation byte, so the shortened
        // stem ends on a whole UTF-8 character.
        while (end > 0 && isUtf8Continuation(static_cast<unsigned char>(stem[end])))
            --end;
        stem.resize(end);
    }
    // Hashes the untruncated final name, so two long titles cut to the same stem still get
    // different keys.
    const std::string key = keyChars(stableHash(entryKey + '\n' + split.name));
    return split.folder + stem + kPartialMark + key + extension;
}

bool IsPartialName(const std::string& name) {
    const std::string ofRecord = partialNameOfRecord(name);
    // A record is judged by the partial name it belongs to.
    return isPartialMediaName(ofRecord.empty() ? name : ofRecord);
}

std::string ResumeRecord::IfRangeValue() const {
    // A weak validator may not be used with If-Range (RFC 9110, 13.1.5).
    if (!entityTag.empty() && entityTag.rfind("W/", 0) != 0)
        return entityTag;
    return lastModified;
}

std::string ResumeRecordPath(const std::string& partialPath) {
    const SplitPath split = splitPath(partialPath);
    // "/d/Clip.part-bbaaaa.flv" gives "/d/.Clip.part-bbaaaa.flv.resume".
    return split.folder + "." + split.name + kRecordSuffix;
}

bool ReplaceFileContents(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".new";
    // O_NOFOLLOW refuses to open the temporary path when it is a symbolic link. O_TRUNC clears any
    // file left over from an earlier failed attempt.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A short write counts as a failure, so an incomplete record is never renamed into place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved before close, which may itself change errno.
    const int writeErrno = errno;
    ::close(fd);
    // rename replaces the target in a single step, so a reader sees either the old contents or the
    // new ones.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(written ? errno : writeErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG check then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) <= maxBytes) {
        text.resize(static_cast<std::size_t>(st.st_size));
        // Exactly one read. A short read empties the text, so the caller gets nullopt instead of a
        // partial record.
        if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            text.clear();
    }
    ::close(fd);
    // Also covers an empty file and a file over maxBytes, because text was never filled.
    if (text.empty())
        return std::nullopt;
    return text;
}

bool SaveResumeRecord(const std::string& partialPath, const ResumeRecord& record, std::string& error) {
    // Checked before writing, because a line break in a header value could forge or break the
    // record's lines.
    if (hasControl(record.entityTag) || hasControl(record.lastModified)) {
        error = "Invalid validator";
        return false;
    }
    // Each line, the last one included, ends in a line feed; LoadResumeRecord relies on this to
    // spot a truncated file.
    const std::string text = std::string(kRecordHeader) + "\netag " + record.entityTag + "\nmodified " +
                             record.lastModified + "\nlength " + std::to_string(record.totalLength) + "\n";
    return ReplaceFileContents(ResumeRecordPath(partialPath), text, error);
}

std::optional<ResumeRecord> LoadResumeRecord(const std::string& partialPath) {
    const std::optional<std::string> read = ReadSmallFile(ResumeRecordPath(partialPath), kMaxRecordBytes);
    if (!read)
        return std::nullopt;
    const std::string& text = *read;

    ResumeRecord record;
    bool headerSeen = false;
    bool lengthSeen = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return std::nullopt; // cut short: not a record we finished writing
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!headerSeen) {
            // The header must be the first line; anything else means the file is not one of these
            // records.
            if (line != kRecordHeader)
                return std::nullopt;
            headerSeen = true;
        } else if (line.rfind("etag ", 0) == 0) {
            record.entityTag = valueAfter(line, "etag ");
        } else if (line.rfind("modified ", 0) == 0) {
            record.lastModified = valueAfter(line, "modified ");
        } else if (line.rfind("length ", 0) == 0) {
            const std::string digits = valueAfter(line, "length ");
            char* parseEnd = nullptr;
            errno = 0;
            // The whole value must be digits, fit in a long long, and be at least -1. For example,
            // "length 12x" or "length -2" rejects the whole record.
            const long long value = std::strtoll(digits.c_str(), &parseEnd, 10);
            if (digits.empty() || *parseEnd != '\0' || errno != 0 || value < -1)
                return std::nullopt;
            record.totalLength = value;
            lengthSeen = true;
        }
    }
    // A record with no length line is refused. A missing etag or modified line leaves that field
    // empty.
    if (!headerSeen || !lengthSeen)
        return std::nullopt;
    return record;
}

// The result of unlink is ignored, so having no record is not an error.
void RemoveResumeRecord(const std::string& partialPath) { ::unlink(ResumeRecordPath(partialPath).c_str()); }

std::int64_t RegularFileSize(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link to a file gives -1 as well.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int RemovePartialFilesWhere(
    const std::string& folder,
    const std::function<bool(const std::string& name, const std::string& path, const struct stat& status)>& remove) {
    // closedir runs on every return path through the unique_ptr's deleter.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return 0;
    // The path handed to `remove` is folder plus name; the slash is added only when the folder
    // does not already end in one.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // "." and ".." never match the partial form, so they are skipped here.
        if (!IsPartialName(name))
            continue;
        struct stat st {};
        // Both the status check and the unlink go through the directory's descriptor, so they act
        // on the entry in the folder that was opened.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Only files whose unlink succeeded are counted.
        if (remove(name, prefix + name, st) && ::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

int RemoveStalePartialFiles(const std::string& folder, const std::set<std::string>& keep, std::time_t now,
                            std::time_t maxAge) {
    return RemovePartialFilesWhere(
        folder, [&](const std::string& name, const std::string& path, const struct stat& st) {
            // A record belongs to the partial file it sits beside.
            const std::string ofRecord = partialNameOfRecord(name);
            // A record's owner is its partial file's path, so a partial file named in `keep` keeps
            // its record too. A record whose partial name has no valid form is judged by its own
            // path.
            const std::string owner = ofRecord.empty() || !isPartialMediaName(ofRecord)
                                          ? path
                                          : path.substr(0, path.size() - name.size()) + ofRecord;
            // Age comes from each file's own modification time, and a file exactly maxAge old is
            // kept.
            return keep.count(owner) == 0 && now - st.st_mtime > maxAge;
        });
}

} // namespace clipvane
