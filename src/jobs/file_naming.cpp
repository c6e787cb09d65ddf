#include "jobs/file_naming.h"

#include "common/media_url.h"
#include "common/message_box.h"
#include "common/partial_file.h"
#include "common/text.h"

#include <filesystem>
#include <system_error>

namespace clipvane {

namespace {

bool isForbidden(unsigned char c) {
    if (c < 32)
        return true;
    switch (c) {
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return true;
    default: return false;
    }
}

bool isUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Longest UTF-8 character, in bytes.
constexpr std::size_t kMaxUtf8CharacterBytes = 4;

// Cuts `text` to at most `limit` bytes without splitting a multi-byte
// character. Bytes that are no UTF-8 (a run of continuation bytes longer
// than any character) are cut at the limit: searching back for the start of
// a character there could eat the whole text.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && limit - end < kMaxUtf8CharacterBytes - 1 &&
           isUtf8Continuation(static_cast<unsigned char>(text[end])))
        --end;
    if (isUtf8Continuation(static_cast<unsigned char>(text[end])))
        end = limit;
    return text.substr(0, end);
}

// Length of the character at the start of `text` when it must not appear in
// a file name although it is no forbidden byte: DEL, the C1 controls and the
// bidirectional formatting marks, which can make "gpj.exe" read as "exe.jpg".
// 0 for any other character.
std::size_t unsafeCharacterLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return 0;
    if (byte(0) == 0x7F)
        return 1;
    if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return 2; // U+0080..U+009F
    if (text.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C)
        return 2; // U+061C arabic letter mark
    if (text.size() >= 3 && byte(0) == 0xE2) {
        const unsigned b1 = byte(1), b2 = byte(2);
        if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE)))
            return 3; // U+200E, U+200F, U+202A..U+202E
        if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)
            return 3; // U+2066..U+2069
    }
    return 0;
}

// Longest preset name that goes into a converted file's name, in bytes.
constexpr std::size_t kMaxTagBytes = 32;

// Longest extension we keep whole when a name must be shortened; anything
// longer is not a real extension but a title that happens to hold a dot.
constexpr std::size_t kMaxKeptExtensionBytes = 16;

std::string fitFileName(std::string name) {
    if (name.size() <= kMaxFileNameBytes)
        return name;
    std::string_view view(name);
    std::string_view ext;
    const std::size_t dot = view.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && view.size() - dot <= kMaxKeptExtensionBytes)
        ext = view.substr(dot);
    const std::string_view stem =
        cutAtCharacter(view.substr(0, view.size() - ext.size()), kMaxFileNameBytes - ext.size());
    return std::string(stem) + std::string(ext);
}

} // namespace

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty())
        return std::string(text);
    if (replacement.find(find) != std::string_view::npos) {
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
            out.append(text.substr(from, at - from));
            out.append(replacement);
            from = at + find.size();
        }
        out.append(text.substr(from));
        return out;
    }
    // Restarting the search from the beginning after each replacement finds
    // the occurrence that ends first. Feeding the bytes one at a time and
    // pushing each replacement back in front of the unread input finds the
    // same occurrences in the same order without rescanning.
    std::string pending(text.rbegin(), text.rend()); // unread bytes, next one last
    std::string out;
    out.reserve(text.size());
    while (!pending.empty()) {
        out.push_back(pending.back());
        pending.pop_back();
        if (out.size() >= find.size() && std::string_view(out).substr(out.size() - find.size()) == find) {
            out.resize(out.size() - find.size());
            pending.append(replacement.rbegin(), replacement.rend());
        }
    }
    return out;
}

std::string TitleToFileName(std::string_view title) {
    std::string name = ReplaceAll(title, "&amp;", "&");
    name = ReplaceAll(name, "&quot;", "");
    name = ReplaceAll(name, "&lt;", "");
    name = ReplaceAll(name, "&gt;", "");
    name = ReplaceAll(name, "&nbsp;", " ");
    name = ReplaceAll(name, "&copy;", "@");
    name = TrimControl(name);
    name += ".flv";
    return CleanFileName(name);
}

std::string CleanFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (!isForbidden(static_cast<unsigned char>(c)))
            out.push_back(c);
    }
    return out;
}

std::string SafeFileName(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = unsafeCharacterLength(name.substr(i));
        if (length > 0) {
            i += length;
            continue;
        }
        if (!isForbidden(static_cast<unsigned char>(name[i])))
            kept.push_back(name[i]);
        ++i;
    }
    // The extension is told apart first, so that ".flv" (an empty title) is
    // seen as a name without a stem rather than as the stem "flv".
    std::string_view stem = kept;
    std::string_view extension;
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < stem.size()) {
        extension = stem.substr(dot);
        stem = stem.substr(0, dot);
    }
    // No hidden files, and nothing that names the folder or its parent.
    while (!stem.empty() && stem.front() == '.')
        stem.remove_prefix(1);
    // The extension of a name without a stem can be anything up to the
    // whole name, so the default name is shortened like any other.
    if (TrimControl(stem).empty() || TrimControl(stem).find_first_not_of('.') == std::string::npos)
        return fitFileName(std::string(kDefaultVideoStem) +
                           std::string(extension.empty() ? kDefaultVideoExtension : extension));
    std::string fitted = fitFileName(std::string(stem) + std::string(extension));
    // A finished file never looks like a download's partial file: those are
    // swept away when they grow old.
    if (IsPartialName(fitted))
        fitted[fitted.rfind(".part-")] = '_';
    return fitted;
}

std::string DirectMediaFileName(std::string_view address) {
    const std::string segment = DirectMediaSegment(address);
    if (segment.empty())
        return {};
    // The segment ends with the extension as written, which decoding leaves
    // alone: SafeFileName keeps it, also for a name it empties.
    return SafeFileName(PercentDecode(segment));
}

std::string FileNameOfPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string OutputPath(std::string_view folderText, std::string_view fileNameText, VideoQuality quality) {
    std::string folder(folderText);
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');

    std::string name = SafeFileName(fileNameText);
    if (quality > VideoQuality::Normal) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name.resize(dot);
        name += ".mp4";
    }
    return folder + fitFileName(std::move(name));
}

std::string ConvertOutputPath(std::string_view folderText, std::string_view inputPath, std::string_view extension,
                              std::string_view presetShortName) {
    std::string folder(folderText);
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    const std::size_t slash = inputPath.rfind('/');
    const std::string_view inputName = slash == std::string_view::npos ? inputPath : inputPath.substr(slash + 1);
    const std::size_t dot = inputName.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? inputName : inputName.substr(0, dot);
    // The new extension may make a name at the limit longer: the stem gives way.
    const auto withinLimit = [&extension](std::string_view text, std::size_t tail) {
        const std::size_t room =
            kMaxFileNameBytes > tail + extension.size() ? kMaxFileNameBytes - tail - extension.size() : 0;
        return std::string(cutAtCharacter(text, room));
    };

    const std::string plain = folder + withinLimit(stem, 0) + std::string(extension);
    // Compared as paths, so "dir//a.mp4" and "dir/./a.mp4" count as the same
    // file; other spellings (links) are the converter's own check.
    const auto normal = [](std::string_view path) { return std::filesystem::path(path).lexically_normal().string(); };
    if (normal(plain) != normal(inputPath))
        return plain;

    std::string tag(cutAtCharacter(CleanFileName(presetShortName), kMaxTagBytes));
    if (TrimControl(tag).empty())
        tag = kConvertedTag;
    tag = " [" + tag + "]";
    return folder + withinLimit(stem, tag.size()) + tag + std::string(extension);
}

bool ConfirmOverwrite(const std::string& path) {
    // A dangling symbolic link counts as existing: creating the file would
    // write wherever the link points.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(std::filesystem::path(path), ec);
    if (!std::filesystem::exists(status))
        return true;
    MessageRequest request;
    request.text = path + " has existed,overite it?";
    request.icon = MsgIcon::Information;
    request.buttons = MsgButtons::YesNo;
    request.defaultButton = MsgResult::No;
    return CurrentMessageBoxes().Show(request) == MsgResult::Yes;
}

} // namespace clipvane
