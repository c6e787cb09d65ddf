#pragma once
// TsTrackMerge: a picture track and a sound track, each an MPEG transport
// stream of its own, made into one transport stream that ffmpeg reads as a
// single input (one reader, no queue between two inputs: the join runs
// faster, and ffmpeg's output no longer depends on which input it happened
// to find ready).
//
// Each track becomes a program: the first track program 1, the second
// program 2. Their PIDs are moved apart (the first track's streams to 0x100
// on, the second's to 0x200 on, the PMTs to 0x1000 and 0x1001), each PMT is
// rewritten to match and one PAT names both; packets of other PIDs (service
// tables, padding) are left out. The tracks are interleaved by their own media
// time, counted from each track's first time stamp: at every PES that starts
// with a time stamp, the track that is behind goes on. What comes out depends
// on the tracks' bytes alone, however they are handed in, so a join taken up
// again after a stop gives the very stream that one run through would give.
//
// Fed like a parser: the owner reads the track that Wants() names and hands
// its bytes to Add, says End once a track has no more, and takes what is
// ready with Take. It holds at most a little more than one handed-in piece per
// track and kOutputBytes of output. A track that is not a transport stream, or
// that names no program early on, ends the merge as Failed; nothing more
// comes out then. Pure code, no Qt, no I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clipvane {

// CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, not reflected, from all
// ones): a section with its CRC at the end gives 0.
std::uint32_t MpegSectionCrc(std::string_view bytes);

class TsTrackMerge {
public:
    static constexpr std::size_t kPacketBytes = 188;
    // Output gathered before the merge waits for Take.
    static constexpr std::size_t kOutputBytes = 256u << 10;
    // A track that names no program (a PAT, then its PMT) within its first
    // this many bytes is not one the merge can place.
    static constexpr std::int64_t kMaxBytesBeforeProgram = 4 << 20;
    // Streams of one track; more is refused as hostile.
    static constexpr int kMaxStreamsPerTrack = 0xF0;
    // A step in a track's time stamps larger than this (either way) is a
    // discontinuity: the track's media time goes on from where it was.
    static constexpr std::int64_t kMaxStepTicks = 10 * 90000;

    TsTrackMerge();

    // The next bytes of track 0 or 1, in any pieces.
    void Add(int track, std::string_view bytes);
    // Track `track` has no more bytes (a packet cut short at its end is left out).
    void End(int track);
    // Moves what is ready into `out` (replacing what it held); false when
    // nothing is.
    bool Take(std::string& out);
    // The track whose bytes the merge needs to go on, or -1: none until the
    // output is taken, or none at all once Done or Failed.
    int Wants() const;
    // Both tracks ended and everything of them went out.
    bool Done() const;
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    // A PSI section being put together from the payloads of one PID.
    struct Section {
        std::string bytes;
        bool collecting = false;
        int lastCounter = -1;
    };
    struct Track {
        std::string buffer; // bytes handed in, from `at` on not yet used
        std::size_t at = 0;
        bool ended = false;
        std::int64_t consumed = 0; // bytes of the track used so far
        bool checkedStart = false;
        bool lostSync = false; // bytes were skipped: a sync byte needs the next one to count
        int pmtPid = -1;
        Section pat, pmt;
        bool hasProgram = false;
        std::array<std::int16_t, 8192> map{}; // source PID -> output PID, 0 when none
        std::array<bool, 8192> passes{};      // the PIDs the current PMT names
        std::array<bool, 8192> elementary{};  // of those, the streams (PES may start there)
        int streams = 0;                      // output PIDs given out
        // Media time of the unit in front (a packet starting a PES with a
        // time stamp, not yet out), and what it was counted from.
        std::optional<std::int64_t> front;
        bool primed = false;  // what came before its first unit went out
        bool started = false; // a time stamp was seen
        std::int64_t lastStamp = 0;
        std::int64_t clock = 0;
    };

    void advance();
    bool runnable(int t) const;
    bool runTrack(int t);
    static bool exhausted(const Track& track);
    const unsigned char* frontPacket(Track& track);
    static std::optional<std::int64_t> unitStamp(const Track& track, const unsigned char* packet);
    static std::int64_t clockFor(Track& track, std::int64_t stamp);
    void pass(int t, const unsigned char* packet);
    void readSection(int t, Section& section, const unsigned char* packet, bool isPat);
    void sectionDone(int t, std::string_view section, bool isPat);
    void takePat(int t, std::string_view section);
    void takePmt(int t, std::string_view section);
    void putPat();
    void putSection(int pid, std::string_view section);
    void fail(std::string why);

    std::array<Track, 2> tracks_;
    int current_ = -1; // the track whose unit is going out, -1 before the first unit
    int wants_ = -1;
    std::string out_;
    std::array<std::uint8_t, 0x2000> counters_{}; // continuity of the PSI PIDs written here
    std::string error_;
};

} // namespace clipvane
