#include "jobs/transfer_progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace clipvane {

std::string FormatKB(std::int64_t bytes) {
    if (bytes < 0)
        bytes = 0;                                                      // only a hostile Content-Length is negative
    const std::int64_t kb = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); // a started kilobyte counts whole
    std::string digits = std::to_string(kb);
    std::string result;
    while (digits.size() > 3) {
        result.insert(0, "," + digits.substr(digits.size() - 3));
        digits.resize(digits.size() - 3);
    }
    result.insert(0, digits);
    return result;
}

std::string FormatSpeed(double kilobytesPerSecond, std::string_view decimalSeparator) {
    // Far beyond any real link; keeps the rounding below in range.
    constexpr double kCeiling = 1e15;
    if (!std::isfinite(kilobytesPerSecond))
        kilobytesPerSecond = 0;
    kilobytesPerSecond = std::clamp(kilobytesPerSecond, -kCeiling, kCeiling);
    // Tenths, rounded half away from zero.
    const long long tenths = std::llround(kilobytesPerSecond * 10.0);
    const long long magnitude = tenths < 0 ? -tenths : tenths;
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(magnitude / 10);
    text += decimalSeparator;
    text += std::to_string(magnitude % 10);
    return text + " KB/S";
}

std::string FormatTimeLeft(std::int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return two(seconds / 3600) + ":" + two(seconds % 3600 / 60) + ":" + two(seconds % 60);
}

std::optional<SpeedSample> TakeSpeedSample(std::uint32_t& sampleTick, std::int64_t& sampleBytes, std::int64_t received,
                                           std::int64_t total, std::uint32_t now, std::string_view decimalSeparator) {
    if (sampleTick == 0)
        sampleTick = now;
    // Tick readings wrap at 2^32; the unsigned difference stays right across it.
    const std::uint32_t elapsed = now - sampleTick;
    if (elapsed < kSpeedSampleMs)
        return std::nullopt;
    const std::int64_t delta = received - sampleBytes;
    SpeedSample sample;
    sample.speedText = FormatSpeed(static_cast<double>(delta) / (elapsed / 1000.0) / 1024.0, decimalSeparator);
    if (delta > 0) {
        // 128 bits: a hostile Content-Length times the elapsed time must not overflow.
        const __int128 left =
            (static_cast<__int128>(total) - received) * elapsed / (static_cast<__int128>(delta) * 1000);
        const __int128 most = std::numeric_limits<std::int64_t>::max();
        sample.timeLeftText = FormatTimeLeft(static_cast<std::int64_t>(left > most ? most : left));
    }
    sampleBytes = received;
    sampleTick = now;
    return sample;
}

} // namespace clipvane
