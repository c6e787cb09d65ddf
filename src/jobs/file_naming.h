#pragma once
// How a watch page's title becomes the output file's name and path, and the
// question asked before an existing file is overwritten. Pure functions over
// UTF-8 bytes (the question goes through common/message_box.h); any thread,
// though the question is only asked from the user-interface thread.

#include "jobs/batch_choices.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace clipvane {

// The name used when a page gave no title at all.
inline constexpr const char* kDefaultVideoFileName = "get_video.flv";
// What a name that the file-name rules leave empty becomes: this stem, with
// the name's own extension, or kDefaultVideoExtension when it had none.
inline constexpr const char* kDefaultVideoStem = "get_video";
inline constexpr const char* kDefaultVideoExtension = ".flv";
// Longest single path component the usual Linux file systems accept, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Replaces the first occurrence of `find` again and again, searching from the
// start each time, so that a replacement joined with its neighbours is
// replaced too ("&amp;amp;" -> "&amp;" -> "&"). Runs in linear time. When the
// replacement itself contains `find`, that rule would never end; then every
// occurrence of the original text is replaced once instead.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);

// A primary-site page title as a file name: a few entities decoded, trimmed,
// ".flv" appended, forbidden characters removed.
std::string TitleToFileName(std::string_view title);

// `name` without control characters and without * / : < > ? \ |.
std::string CleanFileName(std::string_view name);

// A file name that is safe to create inside the output folder, whatever the
// page said: CleanFileName, then without DEL, C1 controls and bidirectional
// formatting marks, without leading dots (no hidden files, no "." or ".."),
// and at most kMaxFileNameBytes long (shortened at a character boundary,
// keeping the extension). A name left without a stem becomes
// kDefaultVideoStem with the name's extension (".flv" -> "get_video.flv").
std::string SafeFileName(std::string_view name);

// The file name of a direct media address (common/media_url.h): its last
// path segment, percent-decoded, through SafeFileName; a name that leaves no
// stem becomes kDefaultVideoStem with the address's extension. Empty when
// the address is no direct media address.
std::string DirectMediaFileName(std::string_view address);

// The last component of `path` (the text after its last "/").
std::string FileNameOfPath(std::string_view path);

// The full path of an entry's output file: `folderText` (the output folder as
// typed) with a trailing "/", then SafeFileName of the name, with the
// extension made ".mp4" for every quality above Normal. The result always
// names a file directly inside the folder.
std::string OutputPath(std::string_view folderText, std::string_view fileNameText, VideoQuality quality);

// What a converted file is called when its plain name would be taken by its
// own input: the preset's short name in brackets before the extension.
// Used when the preset gives no short name.
inline constexpr const char* kConvertedTag = "converted";

// The full path of a conversion's output: `folderText` with a trailing "/",
// then the input's file name with its extension replaced by `extension` (an
// empty one removes it). When that would name the input itself (an MP4
// preset on a downloaded MP4 in the output folder), the name becomes
// stem + " [" + presetShortName + "]" + extension, so that both files stay;
// the stem is shortened where needed so the tag always survives.
std::string ConvertOutputPath(std::string_view folderText, std::string_view inputPath, std::string_view extension,
                              std::string_view presetShortName);

// The overwrite question for an existing file. Returns true when the transfer
// may go on (no file there, or the user answered Yes), false for No.
bool ConfirmOverwrite(const std::string& path);

} // namespace clipvane
