// File naming: any page title, file name or media address, with any quality,
// becomes a name that is safe to create inside the output folder. Input: QUALITY TITLE...
#include "fuzz_check.h"
#include "jobs/file_naming.h"

#include <string>

namespace {

// The promises of a name made for the output folder.
void checkSafeName(const std::string& name) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.size() <= clipvane::kMaxFileNameBytes);
    FUZZ_CHECK(name.front() != '.');
    FUZZ_CHECK(name.find('/') == std::string::npos);
    FUZZ_CHECK(name.find('\0') == std::string::npos);
}

void checkOutputPath(std::string_view folder, std::string_view fileName, clipvane::VideoQuality quality) {
    const std::string path = clipvane::OutputPath(folder, fileName, quality);
    std::string prefix(folder);
    if (prefix.empty() || prefix.back() != '/')
        prefix.push_back('/');
    FUZZ_CHECK(path.compare(0, prefix.size(), prefix) == 0);
    const std::string name = path.substr(prefix.size());
    checkSafeName(name);
    if (quality > clipvane::VideoQuality::Normal)
        FUZZ_CHECK(name.size() >= 4 && name.compare(name.size() - 4, 4, ".mp4") == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    // -1..4: a stray value too, which the settings' checked reading never lets through.
    const auto quality = static_cast<clipvane::VideoQuality>(static_cast<int>(input.Byte() % 6) - 1);
    const std::string_view title = input.Rest();

    const std::string fromTitle = clipvane::TitleToFileName(title);
    FUZZ_CHECK(fromTitle.size() >= 4 && fromTitle.compare(fromTitle.size() - 4, 4, ".flv") == 0);
    FUZZ_CHECK(fromTitle.find('/') == std::string::npos && fromTitle.find('\0') == std::string::npos);

    checkSafeName(clipvane::SafeFileName(title));
    checkSafeName(clipvane::SafeFileName(fromTitle));
    checkOutputPath("/home/user/Videos", fromTitle, quality);
    checkOutputPath("/home/user/Videos/", title, quality);

    // A direct media address: its last segment decoded, still a safe name.
    const std::string address = "https://media.test/" + std::string(title) + ".mp4";
    const std::string fromAddress = clipvane::DirectMediaFileName(address);
    if (!fromAddress.empty())
        checkSafeName(fromAddress);

    // A converted file never takes its input's name, whatever the preset's name.
    for (const char* extension : {".mp4", ".flv", ""}) {
        const std::string input = "/home/user/Videos/" + clipvane::SafeFileName(title);
        const std::string converted = clipvane::ConvertOutputPath("/home/user/Videos", input, extension, title);
        FUZZ_CHECK(converted != input);
        FUZZ_CHECK(converted.compare(0, 18, "/home/user/Videos/") == 0);
        const std::string convertedName = converted.substr(18);
        FUZZ_CHECK(convertedName.size() <= clipvane::kMaxFileNameBytes);
        FUZZ_CHECK(convertedName.find('/') == std::string::npos);
    }

    // Replacing again and again leaves no occurrence behind.
    FUZZ_CHECK(clipvane::ReplaceAll(title, "&amp;", "&").find("&amp;") == std::string::npos);
    return 0;
}
