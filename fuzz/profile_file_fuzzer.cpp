// The settings file: any text read by the profile rules, then one value
// written and read back. Input: TEXT, or TEXT NUL NAMES VALUE (NAMES one byte
// choosing the section and the key among the program's own).
#include "fuzz_check.h"
#include "platform/profile_file.h"

#include <string>
#include <strings.h>

namespace {

const char* const kSections[] = {"Options", "OPTIONS", "Window", "Copy"};
const char* const kKeys[] = {"OutputDirectory", "Quality", "quality", "ClipboardMonitor", "Preset"};

// What a written value reads back as: cut at its first line break.
std::string_view expectedReadBack(std::string_view value) { return value.substr(0, value.find_first_of("\r\n")); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const std::string_view text = input.Part();
    const unsigned char names = input.Byte();
    const std::string_view value = input.Rest();
    const char* section = kSections[names % std::size(kSections)];
    const char* key = kKeys[(names / std::size(kSections)) % std::size(kKeys)];
    const char* otherKey = kKeys[(names / std::size(kSections) + 1) % std::size(kKeys)];

    clipvane::ProfileFile ini = clipvane::ProfileFile::FromText(text);
    // A file that is only read is written back exactly as it was.
    FUZZ_CHECK(ini.Text() == text);

    const std::string oldValue = ini.ReadString(section, key, "<none>");
    if (!ini.HasKey(section, key))
        FUZZ_CHECK(oldValue == "<none>");
    const std::int32_t number = ini.ReadInteger(section, key, -7);
    if (!ini.HasKey(section, key))
        FUZZ_CHECK(number == -7);
    (void)ini.ReadBool(section, key, true);

    const bool sameKey = strcasecmp(key, otherKey) == 0;
    const std::string otherBefore = ini.ReadString(section, otherKey, "<none>");

    ini.WriteString(section, key, value);
    FUZZ_CHECK(ini.ReadString(section, key, "<none>") == expectedReadBack(value));
    if (!sameKey)
        FUZZ_CHECK(ini.ReadString(section, otherKey, "<none>") == otherBefore);

    // And so does the file written from it.
    const clipvane::ProfileFile again = clipvane::ProfileFile::FromText(ini.Text());
    FUZZ_CHECK(again.ReadString(section, key, "<none>") == expectedReadBack(value));

    ini.WriteInteger(section, otherKey, static_cast<std::int32_t>(names) - 128);
    FUZZ_CHECK(ini.ReadInteger(section, otherKey, 9999) == static_cast<std::int32_t>(names) - 128);
    return 0;
}
