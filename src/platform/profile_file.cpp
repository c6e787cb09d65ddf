/*
 * Reads, edits and saves an INI-style settings file while keeping its other lines byte for byte.
 * Load checks the file's type and size, then hands the text to FromText, which keeps raw lines,
 * the trailing line feed and the line-end style. Reads and writes find keys through SectionName,
 * KeyAndValue and FindKey. Text rebuilds the file, and SaveAtomically writes it through a
 * temporary file and a rename. writable_ is cleared when an existing file could not be read, and
 * that blocks the save.
 */
#include "platform/profile_file.h"

#include "common/text.h"

#include <chrono>
#include <filesystem>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {

namespace {

// The blanks around names and values: space, tab, CR, FF and VT (a line
// feed ends the line instead).
constexpr std::string_view kBlanks = " \t\r\f\v";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

std::string_view Trim(std::string_view s) { return TrimOnly(s, kBlanks); }

std::string SysError(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Loops because write may store fewer bytes than asked. A call interrupted by a signal is retried;
// any other error returns false and leaves errno for the caller.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ProfileFile ProfileFile::FromText(std::string_view text) {
    ProfileFile p;
    p.endsWithNewline_ = text.empty() || text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            p.lines_.push_back({std::string(text.substr(start))});
            break;
        }
        // The line feed is cut off but a '\r' before it stays in raw, so CRLF files round-trip,
        // and Trim drops the '\r' when parsing.
        p.lines_.push_back({std::string(text.substr(start, lf - start))});
        start = lf + 1;
    }
    // Keep the file's own line ends for the lines we add.
    if (!p.lines_.empty() && !p.lines_.front().raw.empty() && p.lines_.front().raw.back() == '\r')
        p.newline_ = "\r\n";
    return p;
}

// A missing file counts as success and leaves an empty profile. The reset before the open means no
// earlier content survives any return.
bool ProfileFile::Load(const std::string& path) {
    *this = ProfileFile();
    // Non-blocking, so that a pipe or device in the file's place cannot hang
    // the start; it is refused just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st {};
    // Anything other than a regular file of at most kMaxFileBytes is refused and marks the profile
    // unwritable, so SaveAtomically will not replace a file it could not read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        writable_ = false;
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            writable_ = false;
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileBytes) { // grew while we read it
            ::close(fd);
            writable_ = false;
            return false;
        }
    }
    ::close(fd);
    *this = FromText(text);
    return true;
}

// Any trimmed line starting with '[' is a section. Its name runs to the first ']' or, without one,
// to the line end, so "[ Main" names "Main".
bool ProfileFile::SectionName(const std::string& raw, std::string_view& name) {
    std::string_view t = Trim(raw);
    if (t.empty() || t.front() != '[')
        return false;
    t.remove_prefix(1);
    const std::size_t close = t.find(']');
    name = Trim(close == std::string_view::npos ? t : t.substr(0, close));
    return true;
}

// Lines starting with ';' are comments. The first '=' splits the line, so "a=b=c" has key "a" and
// value "b=c". A line with an empty key is not a key line.
bool ProfileFile::KeyAndValue(const std::string& raw, std::string_view& key, std::string_view& value) {
    std::string_view t = Trim(raw);
    if (t.empty() || t.front() == ';')
        return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return !key.empty();
}

// Searches only the first section whose name matches, and within it the first matching key wins. A
// key above every section header is never found, because inSection starts false.
long ProfileFile::FindKey(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (SectionName(lines_[i].raw, name)) {
            if (inSection)
                return -1; // only the first matching section counts
            inSection = EqualsNoCase(name, section);
            continue;
        }
        std::string_view k, v;
        if (inSection && KeyAndValue(lines_[i].raw, k, v) && EqualsNoCase(k, key))
            return static_cast<long>(i);
    }
    return -1;
}

bool ProfileFile::HasKey(std::string_view section, std::string_view key) const { return FindKey(section, key) >= 0; }

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    const long i = FindKey(section, key);
    if (i < 0)
        return std::string(defaultValue);
    std::string_view k, v;
    KeyAndValue(lines_[static_cast<std::size_t>(i)].raw, k, v);
    // One pair of matching quotes, single or double, is stripped, so 'x' reads as x. A value that
    // is a single quote character stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::int32_t ProfileFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const {
    if (!HasKey(section, key))
        return defaultValue;
    const std::string s = ReadString(section, key, "");
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The sign is taken off by hand because from_chars accepts '-' but not '+'. The digit check
    // also refuses a second sign, as in "--5" or "+-5".
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return defaultValue;
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return defaultValue;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return defaultValue;
    return static_cast<std::int32_t>(value);
}

bool ProfileFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Only the part before the first CR or LF is kept, so a value can never add lines to the file.
    const std::size_t cut = value.find_first_of("\r\n");
    if (cut != std::string_view::npos)
        value = value.substr(0, cut);
    std::string encoded(value);
    // Quotes are added where reading would otherwise lose something. Blanks at either end would be
    // trimmed, and a value already wrapped in matching quotes would lose them; the extra double
    // quotes are stripped again by ReadString.
    const bool needsQuotes =
        !value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) ||
         ((value.front() == '"' || value.front() == '\'') && value.size() >= 2 && value.back() == value.front()));
    if (needsQuotes)
        encoded = "\"" + encoded + "\"";
    const bool crlf = newline_ == "\r\n";
    std::string line = std::string(key) + "=" + encoded + (crlf ? "\r" : "");

    const long found = FindKey(section, key);
    if (found >= 0) {
        lines_[static_cast<std::size_t>(found)].raw = line;
        return;
    }
    // Find the first matching section and the line after its last key.
    long sectionLine = -1;
    std::size_t insertAt = lines_.size();
    // insertAt moves past each non-blank line of the first matching section. A new key therefore
    // goes after that section's last key or comment line, and before any blank lines that follow
    // it.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (SectionName(lines_[i].raw, name)) {
            if (sectionLine >= 0) {
                break;
            }
            if (EqualsNoCase(name, section)) {
                sectionLine = static_cast<long>(i);
                insertAt = i + 1;
            }
            continue;
        }
        if (sectionLine >= 0 && !Trim(lines_[i].raw).empty())
            insertAt = i + 1;
    }
    if (sectionLine >= 0) {
        if (insertAt == lines_.size() && !endsWithNewline_)
            endsWithNewline_ = true; // the old last line gets its line feed back
        lines_.insert(lines_.begin() + static_cast<long>(insertAt), Line{line});
        return;
    }
    endsWithNewline_ = true;
    lines_.push_back({"[" + std::string(section) + "]" + (crlf ? "\r" : "")});
    lines_.push_back({line});
}

void ProfileFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void ProfileFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::string ProfileFile::Text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].raw;
        // Line feeds go between lines, and after the last line only when the flag is set. For
        // example, lines "a" and "b" without the flag give "a\nb".
        if (i + 1 < lines_.size() || endsWithNewline_)
            out += '\n';
    }
    return out;
}

bool ProfileFile::SaveAtomically(const std::string& path, std::string* error) const {
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (!writable_)
        return fail("the existing file was not read, so it is not replaced");

    // A settings file that is a link to one kept elsewhere stays a link: the
    // file it points to is the one replaced.
    std::string target = path;
    struct stat st {};
    // lstat sees the link itself, and realpath resolves every link in the chain. The rename
    // therefore replaces the final file, and the link stays a link.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return fail(SysError("cannot follow the link", errno));
        target = resolved;
        std::free(resolved);
    }

    // Keep the permissions of the file we replace.
    mode_t mode = 0644;
    // A target that exists but is not a regular file is refused. Without the fchmod below, the new
    // file would keep mkstemp's owner-only mode.
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail("not a regular file: " + target);
        mode = st.st_mode & 07777;
    }

    // The temporary file sits beside the target, so the rename stays on one file system. Its name
    // is the target name, then kSaveMark, then the six characters mkstemp fills in, which is the
    // pattern RemoveStaleSaves looks for.
    std::string tmpl = target + kSaveMark + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return fail(SysError("cannot create a temporary file", errno));
    const std::string tmp(name.data());
    const std::string text = Text();
    bool ok = WriteAll(fd, text.data(), text.size());
    int err = errno;
    if (ok && ::fchmod(fd, mode) != 0) {
        // Not fatal: the content matters more than the mode bits.
    }
    // fsync runs before the rename so the new content is on disk before it takes the file's name.
    // A failed close also counts as a failed write.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(SysError("cannot write the temporary file", err));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return fail(SysError("cannot replace the file", err));
    }
    return true;
}

// Deletes temporary files left by saves that never reached the rename, sparing those younger than
// minimumAgeSeconds, which another save may still be writing. An error while listing ends the scan
// quietly, and the count of removed files is returned.
int ProfileFile::RemoveStaleSaves(const std::string& path, int minimumAgeSeconds) {
    std::error_code error;
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + kSaveMark;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const auto now = std::filesystem::file_time_type::clock::now();
    int removed = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Exactly our mark and mkstemp's six characters, and a plain file.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code status;
        if (!it->is_regular_file(status) || it->is_symlink(status))
            continue;
        const auto written = it->last_write_time(status);
        if (status || now - written < std::chrono::seconds(minimumAgeSeconds))
            continue;
        if (std::filesystem::remove(it->path(), status))
            ++removed;
    }
    return removed;
}

} // namespace clipvane
