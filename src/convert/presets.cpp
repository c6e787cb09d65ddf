/*
 * Keeps the fixed preset table and three lookups over it: arguments by index, an extension from a
 * label's closing marker, and a short name found by an exact match of arguments and extension.
 * Both tables are constexpr arrays, so no lookup reads changing state.
 */
#include "convert/presets.h"

#include "common/text.h"

namespace clipvane {

namespace {

// Bit rates carry the suffix "k": the converter refuses "kbit/s". The 3GP
// preset names its audio codec because the container's default one has no
// encoder in common converter builds.
constexpr std::array<ConversionPreset, kPresetCount> kPresets{{
    {"Ipod Video (Apple QuickTime MOV)", "-s 320x240 -qscale 15 -r 20 -b 500k -ar 22050 -ab 64k -ac 1 ", ".mov",
     "iPod"},
    {"Iphone Video (MPEG-4 MP4)", "-vcodec mpeg4 -qscale 15 -s 480x320 -r 29 -b 900k -ar 44100 -ab 96k -ac 2 ", ".mp4",
     "iPhone"},
    {"PSP Video (H.264 MP4)", "-f psp -s 320x240 -qscale 15 -r 29 -b 768k -ar 24000 -ab 64k -ac 1 ", ".mp4", "PSP"},
    {"Cell Phone (H.263 3GP)", "-vcodec h263 -qscale 15 -s 176x144 -r 15 -b 30k -ar 8000 -ab 12.2k -ac 1 -acodec aac ",
     ".3gp", "Cell Phone"},
    {"Windows Media Video (WMV)", "-s 320x240 -qscale 15 -b 50k -ar 22050 -ab 64k -ac 2 -vcodec wmv2 -acodec wmav2 ",
     ".wmv", "WMV"},
    {"XVid MPEG-4 Codec (AVI)", "-vcodec libxvid -qscale 15 -s 320x240 -b 200k -ar 22050 -ab 64k -ac 2 -aspect 4:3 ",
     ".avi", "XviD"},
    {"Microsoft Mpeg4 AVI (AVI)", "-vcodec mpeg4 -qscale 15 -s 320x240 -ac 2 ", ".avi", "MPEG-4 AVI"},
    {"MPEG Audio Layer 3 (MP3)", "-ar 44100 -ab 128k -ac 2 ", ".mp3", "MP3"},
    {"Microsoft WAV (WAV)", "-ar 44100 -ab 128k -ac 2 ", ".wav", "WAV"},
    {"MPEG1 Movie (MPG)", "-ab 64k -ar 22050 -b 500k -s 320x240 -ac 2 ", ".mpg", "MPEG-1"},
    {"Windows Media Audio (WMA)", "-ar 44100 -ab 128k -ac 2 -vn -acodec wmav2 ", ".wma", "WMA"},
}};

// A marker to look for in an upper-cased label, and the extension it selects.
struct LabelRule {
    std::string_view marker;
    const char* extension;
};

constexpr std::array<LabelRule, 9> kLabelRules{{
    {"MOV)", ".mov"},
    {"MP4)", ".mp4"},
    {"3GP)", ".3gp"},
    {"WMV)", ".wmv"},
    {"AVI)", ".avi"},
    {"MP3)", ".mp3"},
    {"WAV)", ".wav"},
    {"MPG)", ".mpg"},
    {"WMA)", ".wma"},
}};

} // namespace

const std::array<ConversionPreset, kPresetCount>& ConversionPresets() { return kPresets; }

std::string PresetArguments(int index) {
    // Any negative index, -1 included, and any index from kPresetCount up give an empty string.
    if (index < 0 || index >= kPresetCount)
        return {};
    return kPresets[static_cast<std::size_t>(index)].arguments;
}

std::string ExtensionFromLabel(std::string_view label) {
    // Upper-cased first, so "(mp4)" matches as well as "(MP4)".
    const std::string upper = UpperAscii(label);
    std::string result;
    // Every rule is tried and the last hit wins by table order, not by position in the text: a
    // label holding both "AVI)" and "MP4)" gives ".avi".
    for (const LabelRule& rule : kLabelRules)
        if (upper.find(rule.marker) != std::string::npos)
            result = rule.extension;
    return result;
}

std::string PresetShortName(std::string_view arguments, std::string_view extension) {
    // Both fields must match exactly, trailing blank included: "-ar 44100 -ab 128k -ac 2 " gives
    // "MP3" with ".mp3" and "WAV" with ".wav".
    for (const ConversionPreset& preset : kPresets)
        if (arguments == preset.arguments && extension == preset.extension)
            return preset.shortName;
    return {};
}

} // namespace clipvane
