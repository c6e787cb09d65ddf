#pragma once
// The two choices that shape a batch: what it does with each entry (the job
// mode) and which of a site's streams it fetches (the quality). The numbers
// are those the settings file, the quality menu's tags and the tools'
// options have always used; they are read back only through the checked
// conversions below, which refuse a number that names nothing.
//
// Pure code, no Qt.

#include <cstdint>
#include <optional>

namespace clipvane {

enum class JobMode : std::int32_t {
    Download = 0,
    DownloadAndConvert = 1,
    Convert = 2, // local files only: nothing is fetched
};

// Ordered: a higher level never fetches a smaller stream than a lower one.
enum class VideoQuality : std::int32_t {
    Normal = 0, // the FLV stream the page's player shows
    HQ = 1,
    HD720p = 2,
    HD1080p = 3,
    BestAvailable = 4,
};

constexpr std::int32_t NumberOf(JobMode mode) { return static_cast<std::int32_t>(mode); }
constexpr std::int32_t NumberOf(VideoQuality quality) { return static_cast<std::int32_t>(quality); }

// The mode or quality a stored or typed number names; empty when it names none.
constexpr std::optional<JobMode> JobModeFromNumber(std::int64_t number) {
    if (number < NumberOf(JobMode::Download) || number > NumberOf(JobMode::Convert))
        return std::nullopt;
    return static_cast<JobMode>(number);
}

constexpr std::optional<VideoQuality> VideoQualityFromNumber(std::int64_t number) {
    if (number < NumberOf(VideoQuality::Normal) || number > NumberOf(VideoQuality::BestAvailable))
        return std::nullopt;
    return static_cast<VideoQuality>(number);
}

} // namespace clipvane
