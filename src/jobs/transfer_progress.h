#pragma once
// The texts of the transfer panel: received and expected size in kilobytes,
// speed and time left, sampled every two seconds of received data. Pure code
// over 64-bit byte counts, so files of 2 GiB and more read correctly; the
// caller supplies the clock. Any thread; the job runner uses it on the
// user-interface thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clipvane {

// Kilobytes, any started kilobyte counted as one, with "," between groups of
// three digits: 0 -> "0", 1025 -> "2", 1263616000 -> "1,234,000".
std::string FormatKB(std::int64_t bytes);

// "100.0 KB/S": one decimal, rounded half away from zero, with the given
// decimal separator (the user's locale's).
std::string FormatSpeed(double kilobytesPerSecond, std::string_view decimalSeparator);

// "01:02:05" for 3725 s; hours grow past two digits ("100:00:00").
// A negative count (more received than announced) reads as no time left.
std::string FormatTimeLeft(std::int64_t seconds);

// How often speed and time left are recomputed, in milliseconds of the clock.
inline constexpr std::uint32_t kSpeedSampleMs = 2000;

// Speed and time left of one sample, as the panel shows them.
struct SpeedSample {
    std::string speedText;    // FormatSpeed of the sample
    std::string timeLeftText; // empty when nothing arrived since the last sample
};

// One piece of data has arrived: `received` bytes so far, of `total`
// expected, at tick `now` of the wrapping millisecond clock. `sampleTick`
// (0 = no sample yet) and `sampleBytes` are the caller's record of the last
// sample: the first piece starts the clock, and at least kSpeedSampleMs
// later a sample is taken, the record moves on and the new texts are
// returned; between samples nothing is. The first sample also counts what
// arrived before the clock started.
std::optional<SpeedSample> TakeSpeedSample(std::uint32_t& sampleTick, std::int64_t& sampleBytes, std::int64_t received,
                                           std::int64_t total, std::uint32_t now, std::string_view decimalSeparator);

} // namespace clipvane
