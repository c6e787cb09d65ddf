#pragma once
// The fixed table of conversion presets behind the format list: a label, the
// converter's argument string (always ending in one blank) and the output
// extension with its dot. Pure code, no state: callable from any thread.

#include <array>
#include <string>
#include <string_view>

namespace clipvane {

struct ConversionPreset {
    const char* label;
    const char* arguments;
    const char* extension;
    // A few words naming the target device or format, for file names: a
    // converted file that would take its input's name is told apart by it.
    const char* shortName;
};

inline constexpr int kPresetCount = 11;

// The presets in list order (index 0 is the list's designed default).
const std::array<ConversionPreset, kPresetCount>& ConversionPresets();

// Argument string of preset `index`; empty for any index outside the table
// (-1 is "nothing selected").
std::string PresetArguments(int index);

// Extension chosen by the label rule: the upper-cased text is tested for
// "MOV)", "MP4)", "3GP)", "WMV)", "AVI)", "MP3)", "WAV)", "MPG)", "WMA)" in
// that order and the last hit wins; empty when none occurs.
std::string ExtensionFromLabel(std::string_view label);

// The short name of the preset with this argument string and extension (the
// pair a batch is given); empty when no preset has both.
std::string PresetShortName(std::string_view arguments, std::string_view extension);

} // namespace clipvane
