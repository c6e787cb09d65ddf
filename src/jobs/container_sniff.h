#pragma once
// What a downloaded file holds, told by its first bytes, and the extension
// that follows from it: a stream of FLV data that a server sent for an MP4
// address is saved as .flv, since players trust the extension. Pure
// functions over bytes, any thread; FinalPathForContent alone reads a file.

#include <cstddef>
#include <string>
#include <string_view>

namespace clipvane {

// Bytes of a file's start that ContentExtension looks at; enough for two
// MPEG-TS packets and a Matroska header.
inline constexpr std::size_t kSniffBytes = 4096;

// The extension (with its dot) that the first bytes of a media file call
// for: ".flv", ".mp4", ".3gp", ".m4a", ".mov", ".webm", ".mkv", ".ts",
// ".mp3" or ".ogg". Empty when the bytes name none of these containers.
std::string ContentExtension(std::string_view head);

// `fileName` (a bare name) with the extension its content `head` calls for.
// Unchanged when the content is unknown or agrees with the name's extension
// (".mov" or ".m4v" holding MPEG-4 data, ".mkv" holding WebM); otherwise the
// extension is replaced, or added to a name without one. The result passes
// the file-name rules (jobs/file_naming.h).
std::string FileNameForContent(std::string_view fileName, std::string_view head);

// `path` with its file name through FileNameForContent, the content read
// from the start of `contentFile` (the download under its temporary name).
// `path` itself when that file cannot be read.
std::string FinalPathForContent(const std::string& path, const std::string& contentFile);

} // namespace clipvane
