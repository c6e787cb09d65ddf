#pragma once
// An INI file with the Windows profile rules: section and key names matched
// without regard to ASCII letter case, the first matching section and key win,
// values trimmed of blanks (and of one pair of enclosing quotes), lines that
// are not keys (comments, blank lines, anything unparsable) kept verbatim on
// write. The file is read once into memory, changed there, and written back
// in one go through a temporary file that replaces the old one by rename, so a
// crash or a full disk never leaves a truncated file.
//
// Pure C++; a ProfileFile is a plain value, used from one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

class ProfileFile {
public:
    // Files beyond this size are not settings files: they read as empty and
    // are never overwritten.
    static constexpr std::uintmax_t kMaxFileBytes = 32u * 1024u * 1024u;

    ProfileFile() = default;
    static ProfileFile FromText(std::string_view text);

    // Reads `path`. A missing file gives an empty profile and true; an
    // unreadable or oversized one gives an empty profile and false (and such a
    // profile refuses to save, so its file is never clobbered).
    bool Load(const std::string& path);

    bool HasKey(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // A value that is not a decimal 32-bit integer (optional sign) gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    // True for any integer other than 0; the default when not an integer.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Replaces the first matching key's line, or adds the key at the end of the
    // first matching section, or adds the section at the end of the text. A line
    // break inside the value is cut off there (it would split the line); a value
    // with blanks at either end, or enclosed in quotes, is written in double
    // quotes so that it reads back unchanged.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    std::string Text() const;

    // Writes Text() to `path` atomically: a temporary file beside it (named
    // `path` + kSaveMark + six random characters), synced, then renamed over
    // it. Returns false (and says why in `error` when given) without touching
    // an existing file on any failure.
    bool SaveAtomically(const std::string& path, std::string* error = nullptr) const;

    // The mark of SaveAtomically's temporary files.
    static constexpr const char* kSaveMark = ".clipvane-save-";
    // Removes the temporary files a save of `path` left when it was killed
    // before it could finish, once they are at least `minimumAgeSeconds` old
    // (a save of another instance may still be under way). Returns how many
    // it removed.
    static int RemoveStaleSaves(const std::string& path, int minimumAgeSeconds = 60);

private:
    struct Line {
        std::string raw; // without the line feed; a carriage return stays part of it
    };

    static bool SectionName(const std::string& raw, std::string_view& name);
    static bool KeyAndValue(const std::string& raw, std::string_view& key, std::string_view& value);
    // Index of the matching key line, or -1.
    long FindKey(std::string_view section, std::string_view key) const;

    std::vector<Line> lines_;
    bool endsWithNewline_ = true;
    std::string newline_ = "\n";
    bool writable_ = true;
};

} // namespace clipvane
