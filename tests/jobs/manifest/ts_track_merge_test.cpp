/*
 * Checks the merge of a separate picture track and sound track, each an MPEG transport stream,
 * into one stream. TsWriter builds packets, tables and PES starts byte by byte. runMerge feeds the
 * tracks to TsTrackMerge in whatever pieces a case picks. packetsOf, tablesOf and unitsOf then
 * read the merged bytes back into PIDs, table lines and labelled units for comparison. The cases
 * cover renumbered programs and PIDs, continuity counters, ordering by media time across clock
 * bases, wraps and jumps, output that does not depend on how the input is cut, refusal of damaged
 * tables, and inputs that end the merge with an error.
 */
#include "jobs/manifest/ts_track_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace clipvane {
namespace {

// Every packet written or read here is this size, and packetsOf steps through the merged bytes by
// it.
constexpr std::size_t kPacket = TsTrackMerge::kPacketBytes;
// Time stamps run on the 90 kHz clock, so 40 ms is 3600 ticks.
constexpr std::int64_t kTicksPerMs = 90;

// Transport stream packets written for the cases: tables with their CRC,
// PES packets with a time stamp and a label, anything else raw.
class TsWriter {
public:
    // A packet on `pid` carrying `payload` (at most 184 bytes), filled up
    // with adaptation-field stuffing.
    TsWriter& Packet(int pid, bool start, std::string_view payload, int counter = -1) {
        // Header: the sync byte, then the payload-start flag with the high PID bits, then the low
        // PID bits. Byte 3 gets the adaptation flags and the counter below.
        std::string p = {0x47, static_cast<char>((start ? 0x40 : 0) | (pid >> 8)), static_cast<char>(pid & 0xFF), 0};
        // Each PID's counter starts at 0 through the map default and advances by one per packet.
        int& cc = counters_[pid];
        // An explicit counter overrides the PID's counter for this packet, and the PID's counter
        // then carries on from it.
        const int c = counter >= 0 ? counter : cc;
        // Stuffing fills the packet to 188 bytes: 4 header bytes plus stuffing plus payload. For a
        // 20-byte payload that is 164 bytes: a length byte of 163, a flags byte of 0 and 162 bytes
        // of 0xFF.
        const std::size_t stuffing = 184 - payload.size();
        // 0x30 means an adaptation field and a payload follow. 0x10 means a payload only, used for
        // a payload of exactly 184 bytes.
        p[3] = static_cast<char>((stuffing > 0 ? 0x30 : 0x10) | c);
        if (stuffing > 0) {
            // The adaptation field length counts the bytes after itself, so one byte of stuffing
            // is just this length byte, holding 0.
            p += static_cast<char>(stuffing - 1);
            if (stuffing > 1)
                p += '\0' + std::string(stuffing - 2, '\xFF');
        }
        cc = (c + 1) & 15;
        bytes_ += p;
        bytes_ += payload;
        return *this;
    }
    // A long-form section (its CRC added, or spoiled) over as many packets as it takes.
    TsWriter& Section(int pid, std::string section, bool goodCrc = true) {
        // XOR with 1 flips the lowest CRC bit, so a reader's check over the whole section fails.
        const std::uint32_t crc = MpegSectionCrc(section) ^ (goodCrc ? 0 : 1);
        // The CRC is appended most significant byte first. MpegSectionCrc over the section with it
        // is then 0.
        for (int i = 0; i < 4; ++i)
            section += static_cast<char>(crc >> (24 - 8 * i));
        // A pointer field of 0 means the section starts right after it in the first packet.
        std::string payload = '\0' + section; // pointer field
        // The section is cut into 184-byte payloads. Only the first packet carries the start flag,
        // and a reader joins the rest onto it.
        for (bool first = true; !payload.empty() || first; first = false) {
            const std::size_t n = std::min<std::size_t>(payload.size(), 184);
            std::string piece = payload.substr(0, n);
            payload.erase(0, n);
            // The last piece is filled out with 0xFF after the section ends. A last piece of
            // exactly 184 bytes gets none.
            if (payload.empty() && piece.size() < 184)
                piece.append(184 - piece.size(), '\xFF');
            Packet(pid, first, piece);
        }
        return *this;
    }
    TsWriter& Pat(int pmtPid) {
        // A PAT of transport stream 7 with one program, number 1, whose PMT is on pmtPid. Section
        // length 13 is 5 header bytes, 4 for the program and 4 of CRC.
        return Section(0, {0x00, static_cast<char>(0xB0), 13, 0x00, 0x07, static_cast<char>(0xC1), 0, 0, 0x00, 0x01,
                           static_cast<char>(0xE0 | (pmtPid >> 8)), static_cast<char>(pmtPid & 0xFF)});
    }
    // A PMT naming `streams` (type, PID); `descriptor` bytes of program info.
    TsWriter& Pmt(int pmtPid, int pcrPid, const std::vector<std::pair<int, int>>& streams, std::size_t descriptor = 0,
                  bool goodCrc = true) {
        // The PCR PID and program_info_length, each with its reserved bits set.
        std::string body = {static_cast<char>(0xE0 | (pcrPid >> 8)), static_cast<char>(pcrPid & 0xFF),
                            static_cast<char>(0xF0 | (descriptor >> 8)), static_cast<char>(descriptor & 0xFF)};
        // The descriptor bytes are filler 'd's that only make the PMT long; for example, 250 of
        // them spread it over two packets.
        body.append(descriptor, 'd');
        // Each stream entry is a type, a PID and an ES_info_length of 0.
        for (const auto& [type, pid] : streams)
            body += {static_cast<char>(type), static_cast<char>(0xE0 | (pid >> 8)), static_cast<char>(pid & 0xFF),
                     static_cast<char>(0xF0), 0};
        // Section length counts the 5 bytes after it (program number, version, section numbers),
        // the body and the 4-byte CRC.
        const std::size_t length = 5 + body.size() + 4;
        // table_id 2, program number 9, version 0 marked current, section 0 of 0. The merged
        // stream renumbers programs from 1 regardless.
        std::string section = {0x02,
                               static_cast<char>(0xB0 | (length >> 8)),
                               static_cast<char>(length & 0xFF),
                               0x00,
                               0x09,
                               static_cast<char>(0xC1),
                               0,
                               0};
        return Section(pmtPid, section + body, goodCrc);
    }
    // The start of a PES with PTS `stamp` (33 bits) and `label` in its payload.
    TsWriter& Pes(int pid, std::int64_t stamp, const std::string& label) {
        // PES start code, stream id 0xE0, length 0 (unbounded), flags saying only a PTS follows,
        // then a header data length of 5.
        std::string pes = {0, 0, 1, static_cast<char>(0xE0), 0, 0, static_cast<char>(0x80), static_cast<char>(0x80), 5};
        // The PTS spans 5 bytes: prefix 0010 with bits 32-30, then bits 29-22, then bits 21-15
        // with a marker bit, then bits 14-7, then bits 6-0 with a marker bit.
        pes += static_cast<char>(0x21 | ((stamp >> 29) & 0x0E));
        pes += static_cast<char>(stamp >> 22);
        pes += static_cast<char>(0x01 | ((stamp >> 14) & 0xFE));
        pes += static_cast<char>(stamp >> 7);
        pes += static_cast<char>(0x01 | ((stamp << 1) & 0xFE));
        // unitsOf finds this bracketed label in the merged stream.
        pes += "[" + label + "]";
        return Packet(pid, true, pes);
    }
    // Bytes are appended as they are, for junk, copied packets or hand-made headers.
    TsWriter& Raw(std::string_view bytes) {
        bytes_ += bytes;
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::map<int, int> counters_;
};

// What one merge gave: every byte it handed out, and whether and why it failed.
struct Merged {
    std::string bytes;
    bool failed = false;
    std::string error;
};

using PieceSize = std::function<std::size_t(int, std::size_t, std::size_t)>;

// Runs `merge` to its end, handing it the track it asks for in pieces of the
// size `piece` picks (the track, where in it, what is left).
Merged runMerge(TsTrackMerge& merge, const std::string& video, const std::string& audio, const PieceSize& piece) {
    // Track 0 is picture and track 1 is sound, as Wants and Add number them. at[] records how far
    // each track has been fed.
    const std::string* tracks[2] = {&video, &audio};
    std::size_t at[2] = {0, 0};
    Merged result;
    std::string chunk;
    for (;;) {
        // Everything ready goes out before the next feed, so the output is read as the merge hands
        // it over.
        while (merge.Take(chunk))
            result.bytes += chunk;
        if (merge.Done() || merge.Failed())
            break;
        // The merge picks the track it needs next, which lets it order units by time. A track it
        // is not asking for is not fed.
        const int t = merge.Wants();
        if (t < 0) {
            ADD_FAILURE() << "the merge wants nothing and is not over";
            break;
        }
        const std::size_t left = tracks[t]->size() - at[t];
        // A track fed to its end is closed with End, and the loop asks again. The merge must then
        // finish or ask for the other track.
        if (left == 0) {
            merge.End(t);
            continue;
        }
        // Pieces are at least 1 byte and at most what is left. For example, a split lambda
        // returning split - at gives exactly the bytes up to the split.
        const std::size_t n = std::clamp<std::size_t>(piece(t, at[t], left), 1, left);
        merge.Add(t, std::string_view(*tracks[t]).substr(at[t], n));
        at[t] += n;
    }
    result.failed = merge.Failed();
    result.error = merge.Error();
    return result;
}

Merged runMerge(const std::string& video, const std::string& audio, const PieceSize& piece) {
    TsTrackMerge merge;
    return runMerge(merge, video, audio, piece);
}

// Each track is fed whole: the first request for a track gets everything left in it.
Merged runMerge(const std::string& video, const std::string& audio) {
    return runMerge(video, audio, [](int, std::size_t, std::size_t left) { return left; });
}

// One packet of a merged stream: its PID, its payload-start flag and the bytes after any
// adaptation field.
struct OutPacket {
    int pid;
    bool start;
    std::string payload;
};

std::vector<OutPacket> packetsOf(const std::string& ts) {
    // A merged stream must consist of whole packets.
    EXPECT_EQ(ts.size() % kPacket, 0u);
    std::vector<OutPacket> packets;
    for (std::size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + at);
        EXPECT_EQ(p[0], 0x47) << "at " << at;
        std::size_t payload = 4;
        // With the adaptation flag set, the payload starts after the length byte and that many
        // bytes. An adaptation field that fills the packet leaves an empty payload.
        if (p[3] & 0x20)
            payload += 1 + p[4];
        packets.push_back({((p[1] & 0x1F) << 8) | p[2], (p[1] & 0x40) != 0,
                           payload < kPacket ? ts.substr(at + payload, kPacket - payload) : std::string()});
    }
    return packets;
}

// Lowercase hex with a 0x prefix, the way the table and unit lines spell PIDs.
std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The tables of a merged stream, one line per distinct one, each checked
// for its CRC: "PAT 1:0x1000 2:0x1001", "PMT 0x1000 program 1 pcr 0x100 1b:0x100".
std::vector<std::string> tablesOf(const std::string& ts) {
    std::vector<std::string> tables;
    // The section bytes gathered so far on each table PID.
    std::map<int, std::string> open;
    auto take = [&](int pid, const std::string& s) {
        const auto* b = reinterpret_cast<const unsigned char*>(s.data());
        // A whole section is the 3 bytes up to and including section_length, plus that length, CRC
        // included.
        const std::size_t length = 3 + (((b[1] & 0x0F) << 8) | b[2]);
        // The CRC over an intact section, including its own CRC, is 0.
        EXPECT_EQ(MpegSectionCrc(s.substr(0, length)), 0u) << "table on " << hex(pid);
        std::string line;
        if (pid == 0) {
            line = "PAT";
            // PAT entries are 4 bytes each, from byte 8 up to the CRC: a program number and a PMT
            // PID.
            for (std::size_t at = 8; at + 4 <= length - 4; at += 4)
                line +=
                    " " + std::to_string((b[at] << 8) | b[at + 1]) + ":" + hex(((b[at + 2] & 0x1F) << 8) | b[at + 3]);
        } else {
            // The program number is at bytes 3-4, the PCR PID at 8-9 and program_info_length at
            // 10-11.
            line = "PMT " + hex(pid) + " program " + std::to_string((b[3] << 8) | b[4]) + " pcr " +
                   hex(((b[8] & 0x1F) << 8) | b[9]);
            const std::size_t info = ((b[10] & 0x0F) << 8) | b[11];
            // Stream entries follow the program info, each 5 bytes plus its ES_info_length, up to
            // the CRC. For example, 1b:0x100 is stream type 0x1B on PID 0x100.
            for (std::size_t at = 12 + info; at + 5 <= length - 4; at += 5 + (((b[at + 3] & 0x0F) << 8) | b[at + 4])) {
                char type[8];
                std::snprintf(type, sizeof type, "%02x", b[at]);
                line += std::string(" ") + type + ":" + hex(((b[at + 1] & 0x1F) << 8) | b[at + 2]);
            }
        }
        // Repeated tables give one line each, in first-seen order.
        if (std::find(tables.begin(), tables.end(), line) == tables.end())
            tables.push_back(line);
    };
    for (const OutPacket& p : packetsOf(ts)) {
        // Only PAT and the two PMT PIDs the merge gives its programs, 0x1000 and 0x1001, are read.
        if (p.pid != 0 && p.pid != 0x1000 && p.pid != 0x1001)
            continue;
        // A start packet begins a new section after its pointer field. Other packets add on to it.
        if (p.start)
            open[p.pid] = p.payload.substr(1 + static_cast<unsigned char>(p.payload[0]));
        else
            open[p.pid] += p.payload;
        const std::string& s = open[p.pid];
        // Once the bytes reach the declared length, the section is taken. Later continuation
        // packets on that PID call take again, and the dedup keeps a single line.
        if (s.size() >= 3 && s.size() >= 3u + (((s[1] & 0x0F) << 8) | static_cast<unsigned char>(s[2])))
            take(p.pid, s);
    }
    return tables;
}

// The labels of the PES starts in a merged stream, in order, each with its
// PID: "0x100:v0 0x200:a0 ...".
std::string unitsOf(const std::string& ts) {
    std::string units;
    for (const OutPacket& p : packetsOf(ts)) {
        const std::size_t open = p.payload.find('[');
        // Only PES starts on stream PIDs count, since PID 0 and PIDs from 0x1000 up carry tables.
        // A payload without '[' has no label.
        if (!p.start || p.pid == 0 || p.pid >= 0x1000 || open == std::string::npos)
            continue;
        // The label is the text between the first '[' and the ']' after it.
        units += (units.empty() ? "" : " ") + hex(p.pid) + ":" +
                 p.payload.substr(open + 1, p.payload.find(']', open) - open - 1);
    }
    return units;
}

// A track of one stream on `pid` with PES starts at `ms` (from `base`
// ticks, on the 33-bit clock), labelled `name` and their index.
std::string track(int pmtPid, int pid, int type, const std::vector<std::int64_t>& ms, const std::string& name,
                  std::int64_t base = 0) {
    // A PAT and a PMT naming one stream that also carries the PCR, then one labelled PES start per
    // time.
    TsWriter w;
    w.Pat(pmtPid).Pmt(pmtPid, pid, {{type, pid}});
    for (std::size_t i = 0; i < ms.size(); ++i)
        w.Pes(pid, (base + ms[i] * kTicksPerMs) & ((std::int64_t{1} << 33) - 1), name + std::to_string(i));
    return w.Bytes();
}

// The MPEG-2 section CRC gives its check value over "123456789". Over a section followed by its
// own big-endian CRC it gives 0, which is how tablesOf checks tables.
TEST(MpegSectionCrcTest, GivesTheCheckValueAndZeroOverASectionWithItsCrc) {
    EXPECT_EQ(MpegSectionCrc("123456789"), 0x0376E6E7u);
    std::string section = "\x02\xB0\x0D\x00\x01\xC1\x00\x00\xE1\x00\xF0\x00";
    const std::uint32_t crc = MpegSectionCrc(section);
    for (int i = 0; i < 4; ++i)
        section += static_cast<char>(crc >> (24 - 8 * i));
    EXPECT_EQ(MpegSectionCrc(section), 0u);
}

// The merge must give the two tracks programs 1 and 2 on PMTs 0x1000 and 0x1001. The picture
// stream stays on 0x100, and the sound streams move to 0x200 and 0x201 in PMT order.
TEST(TsTrackMergeTest, EachTrackBecomesAProgramOfItsOwnUnderNewPids) {
    // Both tracks as a packager makes them: the same PMT PID and stream PID.
    TsWriter video;
    video.Pat(0x1000).Pmt(0x1000, 0x100, {{0x1B, 0x100}});
    video.Packet(0x11, true, std::string(20, 's')); // a service table: left out
    video.Pes(0x100, 0, "v0").Packet(0x100, false, std::string(184, 'V'));
    video.Packet(0x1FFF, false, std::string(184, '\xFF')); // padding: left out
    TsWriter audio;
    // The sound PMT names no PCR PID (0x1FFF), and the merged PMT keeps that.
    audio.Pat(0x1000).Pmt(0x1000, 0x1FFF, {{0x0F, 0x100}, {0x15, 0x102}}).Pes(0x100, 0, "a0");
    audio.Packet(0x100, false, std::string(184, 'A')).Pes(0x102, 0, "id3");

    const Merged m = runMerge(video.Bytes(), audio.Bytes());
    ASSERT_FALSE(m.failed) << m.error;
    EXPECT_EQ(tablesOf(m.bytes),
              (std::vector<std::string>{"PAT 1:0x1000 2:0x1001", "PMT 0x1000 program 1 pcr 0x100 1b:0x100",
                                        "PMT 0x1001 program 2 pcr 0x1fff 0f:0x200 15:0x201"}));
    std::map<int, std::string> payloads;
    for (const OutPacket& p : packetsOf(m.bytes))
        payloads[p.pid] += p.payload;
    // Neither the service table PID nor the padding PID appears in the output.
    EXPECT_EQ(payloads.count(0x11) + payloads.count(0x1FFF), 0u);
    EXPECT_NE(payloads[0x100].find(std::string(184, 'V')), std::string::npos);
    EXPECT_NE(payloads[0x200].find(std::string(184, 'A')), std::string::npos);
    EXPECT_EQ(payloads[0x200].find('V'), std::string::npos) << "the tracks' streams stay apart";
    EXPECT_NE(payloads[0x201].find("[id3]"), std::string::npos);
}

// Both tracks' counters start at 0 on the same PIDs. In the merged stream, each PID, tables
// included, must count on by one mod 16 from its previous packet.
TEST(TsTrackMergeTest, ContinuityCountersOfEachStreamRunOnUnbroken) {
    const Merged m =
        runMerge(track(0x1000, 0x100, 0x1B, {0, 40, 80, 120}, "v"), track(0x1000, 0x100, 0x0F, {0, 50, 100}, "a"));
    ASSERT_FALSE(m.failed) << m.error;
    std::map<int, int> last;
    for (std::size_t at = 0; at < m.bytes.size(); at += kPacket) {
        const auto* p = reinterpret_cast<const unsigned char*>(m.bytes.data() + at);
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (last.count(pid)) {
            EXPECT_EQ(p[3] & 15, (last[pid] + 1) & 15) << "PID " << hex(pid) << " at " << at;
        }
        last[pid] = p[3] & 15;
    }
}

// One ordering case: picture and sound PES times in ms from each track's base in ticks, and the
// expected unit sequence, with sound shown on 0x200.
struct InterleaveCase {
    const char* name;
    std::vector<std::int64_t> videoMs, audioMs;
    std::int64_t videoBase = 0, audioBase = 0; // in ticks
    std::string units;
};

class InterleaveTest : public ::testing::TestWithParam<InterleaveCase> {};

// Sound comes in on 0x101 here and 0x100 elsewhere, yet goes out on 0x200 either way.
TEST_P(InterleaveTest, TheTrackBehindGoesOn) {
    const InterleaveCase& c = GetParam();
    const Merged m = runMerge(track(0x1000, 0x100, 0x1B, c.videoMs, "v", c.videoBase),
                              track(0x1000, 0x101, 0x0F, c.audioMs, "a", c.audioBase));
    ASSERT_FALSE(m.failed) << m.error;
    // In the first case, a1 at 100 ms lands between v2 at 80 and v3 at 120, and at equal times the
    // picture goes first. In the longer-sound case, the sound's remaining units follow once the
    // picture ends.
    EXPECT_EQ(unitsOf(m.bytes), c.units);
}

// One full turn of the 33-bit PTS clock. The wrap case starts the picture 60 ms and the sound 10
// ms before it, and both still count from 0.
constexpr std::int64_t kWrap = std::int64_t{1} << 33;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Units, InterleaveTest,
    ::testing::Values(
        InterleaveCase{.name = "ByMediaTimePictureFirstAtTheSameTime",
                       .videoMs = {0, 40, 80, 120, 160}, .audioMs = {0, 100, 200},
                       .units = "0x100:v0 0x200:a0 0x100:v1 0x100:v2 0x200:a1 0x100:v3 0x100:v4 0x200:a2"},
        InterleaveCase{.name = "EachTrackCountedFromItsOwnFirstStamp",
                       .videoMs = {0, 40, 80}, .audioMs = {0, 50},
                       .videoBase = 3600, .audioBase = 5 * 3600 * 90000,
                       .units = "0x100:v0 0x200:a0 0x100:v1 0x200:a1 0x100:v2"},
        InterleaveCase{.name = "AcrossTheWrapOfTheClock",
                       .videoMs = {0, 40, 80, 120}, .audioMs = {0, 60, 100},
                       .videoBase = kWrap - 60 * 90, .audioBase = kWrap - 10 * 90,
                       .units = "0x100:v0 0x200:a0 0x100:v1 0x200:a1 0x100:v2 0x200:a2 0x100:v3"},
        // The picture jumps back an hour after 80 ms: no time passes there, it goes on from 80.
        InterleaveCase{.name = "ADiscontinuityCountsNoTime",
                       .videoMs = {0, 40, 80, 80 - 3600000, 120 - 3600000}, .audioMs = {0, 100},
                       .videoBase = 3600 * 90000,
                       .units = "0x100:v0 0x200:a0 0x100:v1 0x100:v2 0x100:v3 0x200:a1 0x100:v4"},
        InterleaveCase{.name = "ASoundTrackWithoutStampsGoesFirstWhole",
                       .videoMs = {0, 40}, .audioMs = {},
                       .units = "0x100:v0 0x100:v1"},
        InterleaveCase{.name = "OneTrackLongerThanTheOther",
                       .videoMs = {0, 40}, .audioMs = {0, 30, 60, 90},
                       .units = "0x100:v0 0x200:a0 0x200:a1 0x100:v1 0x200:a2 0x200:a3"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(TsTrackMergeTest, TheStreamIsTheSameHoweverTheTracksArrive) {
    TsWriter video;
    video.Pat(0x1000).Pmt(0x1000, 0x100, {{0x1B, 0x100}}, 250); // a PMT over two packets
    // Each unit is a PES start plus a full continuation packet, so cuts fall inside units as well
    // as between them.
    for (int i = 0; i < 6; ++i)
        video.Pes(0x100, i * 40 * kTicksPerMs, "v" + std::to_string(i)).Packet(0x100, false, std::string(184, 'V'));
    const std::string audio = track(0x1000, 0x100, 0x0F, {0, 64, 128, 192}, "a");
    // The whole-track run is the reference, ordered by time with sound in 64 ms steps: a1 at 64
    // falls between v1 at 40 and v2 at 80.
    const Merged whole = runMerge(video.Bytes(), audio);
    ASSERT_FALSE(whole.failed) << whole.error;
    ASSERT_EQ(unitsOf(whole.bytes),
              "0x100:v0 0x200:a0 0x100:v1 0x200:a1 0x100:v2 0x100:v3 0x200:a2 0x100:v4 0x200:a3 0x100:v5");

    // The same tracks fed one byte at a time.
    EXPECT_EQ(runMerge(video.Bytes(), audio, [](int, std::size_t, std::size_t) { return 1; }).bytes, whole.bytes)
        << "byte by byte";
    // For each cut point in the picture track, the first piece ends at split and the rest comes
    // whole. The sound track is cut the same way below.
    for (std::size_t split = 1; split < video.Bytes().size(); ++split) {
        const auto pieces = [split](int t, std::size_t at, std::size_t left) {
            return t == 0 && at < split ? split - at : left;
        };
        ASSERT_EQ(runMerge(video.Bytes(), audio, pieces).bytes, whole.bytes) << "video split at " << split;
    }
    for (std::size_t split = 1; split < audio.size(); ++split) {
        const auto pieces = [split](int t, std::size_t at, std::size_t left) {
            return t == 1 && at < split ? split - at : left;
        };
        ASSERT_EQ(runMerge(video.Bytes(), audio, pieces).bytes, whole.bytes) << "audio split at " << split;
    }
}

TEST(TsTrackMergeTest, BytesBetweenPacketsAreSkipped) {
    const std::string audio = track(0x1000, 0x100, 0x0F, {0, 50}, "a");
    TsWriter clean, junk;
    for (TsWriter* w : {&clean, &junk}) {
        w->Pat(0x1000).Pmt(0x1000, 0x100, {{0x1B, 0x100}}).Pes(0x100, 0, "v0");
        // The junk holds a 0x47 partway through, a false sync byte between two real packets.
        if (w == &junk)
            w->Raw("junk\x47 after a packet");
        w->Pes(0x100, 40 * kTicksPerMs, "v1");
    }
    const Merged withJunk = runMerge(junk.Bytes(), audio);
    ASSERT_FALSE(withJunk.failed) << withJunk.error;
    // The junk leaves no trace: the output equals that of the clean track.
    EXPECT_EQ(withJunk.bytes, runMerge(clean.Bytes(), audio).bytes);
}

// Tables that cannot be trusted are not taken: until a good PMT names the
// streams, their packets are left out.
struct TableCase {
    const char* name;
    std::function<void(TsWriter&)> write; // the picture track, before a PES "late" on 0x100
    std::string units;
    // The PMT lines for program 1 that the merged stream carries, or none if no good PMT was ever
    // taken.
    std::vector<std::string> pmts;
};

class TableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableTest, OnlyWholeSectionsCount) {
    const TableCase& c = GetParam();
    TsWriter video;
    // The PAT comes first in every case, so only the PMT decides whether the picture stream is
    // known.
    video.Pat(0x1000);
    c.write(video);
    video.Pes(0x100, 40 * kTicksPerMs, "late");
    const Merged m = runMerge(video.Bytes(), track(0x1000, 0x100, 0x0F, {0}, "a"));
    ASSERT_FALSE(m.failed) << m.error;
    EXPECT_EQ(unitsOf(m.bytes), c.units);
    std::vector<std::string> pmts;
    for (const std::string& table : tablesOf(m.bytes)) {
        // Only the picture program's PMT is compared.
        if (table.rfind("PMT 0x1000", 0) == 0)
            pmts.push_back(table);
    }
    EXPECT_EQ(pmts, c.pmts);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sections, TableTest,
    ::testing::Values(
        TableCase{.name = "Good", .write = [](TsWriter& w) { w.Pmt(0x1000, 0x100, {{0x1B, 0x100}}).Pes(0x100, 0, "v0"); },
                  .units = "0x100:v0 0x200:a0 0x100:late", .pmts = {"PMT 0x1000 program 1 pcr 0x100 1b:0x100"}},
        TableCase{.name = "BadCrc",
                  .write = [](TsWriter& w) {
                      // v0 comes under a PMT whose CRC fails, so it is dropped. The good PMT after
                      // it lets late through.
                      w.Pmt(0x1000, 0x100, {{0x1B, 0x100}}, 0, false).Pes(0x100, 0, "v0");
                      w.Pmt(0x1000, 0x100, {{0x1B, 0x100}});
                  },
                  // Its media time starts with the first unit taken.
                  .units = "0x100:late 0x200:a0", .pmts = {"PMT 0x1000 program 1 pcr 0x100 1b:0x100"}},
        TableCase{.name = "OverTwoPackets",
                  .write = [](TsWriter& w) { w.Pmt(0x1000, 0x100, {{0x1B, 0x100}}, 300).Pes(0x100, 0, "v0"); },
                  .units = "0x100:v0 0x200:a0 0x100:late", .pmts = {"PMT 0x1000 program 1 pcr 0x100 1b:0x100"}},
        TableCase{.name = "ItsSecondPacketLost",
                  .write = [](TsWriter& w) {
                      TsWriter full;
                      full.Pmt(0x1000, 0x100, {{0x1B, 0x100}}, 300);
                      // Only the first of the PMT's two packets is written, so the section never
                      // completes. No stream is named, and both v0 and late are left out.
                      w.Raw(full.Bytes().substr(0, kPacket)).Pes(0x100, 0, "v0");
                  },
                  .units = "0x200:a0", .pmts = {}},
        TableCase{.name = "SentTwice",
                  .write = [](TsWriter& w) {
                      TsWriter full;
                      full.Pmt(0x1000, 0x100, {{0x1B, 0x100}}, 300);
                      const std::string first = full.Bytes().substr(0, kPacket);
                      // The first packet appears twice with the same counter, then the rest
                      // follows. The merge must still assemble one good PMT from this.
                      w.Raw(first).Raw(first).Raw(full.Bytes().substr(kPacket)).Pes(0x100, 0, "v0");
                  },
                  .units = "0x100:v0 0x200:a0 0x100:late", .pmts = {"PMT 0x1000 program 1 pcr 0x100 1b:0x100"}},
        TableCase{.name = "StreamLoopPastItsEnd",
                  .write = [](TsWriter& w) {
                      // An ES_info_length running past the section.
                      std::string s = {0x02, static_cast<char>(0xB0), 22, 0, 1, static_cast<char>(0xC1), 0, 0,
                                       static_cast<char>(0xE1), 0, static_cast<char>(0xF0), 0,
                                       0x1B, static_cast<char>(0xE1), 0, static_cast<char>(0xF0), 40, 0, 0, 0, 0};
                      // Section length 22 covers these 21 bytes plus the CRC that Section adds.
                      // The stream's ES_info_length of 40 runs past that, so the PMT is refused.
                      w.Section(0x1000, s.substr(0, 21)).Pes(0x100, 0, "v0");
                  },
                  .units = "0x200:a0", .pmts = {}},
        TableCase{.name = "HostileFields",
                  .write = [](TsWriter& w) {
                      // An adaptation field longer than a packet, a pointer past the payload,
                      // a section longer than any may be; then a good PMT.
                      std::string packet = {0x47, 0x50, 0x00, 0x30, static_cast<char>(250)};
                      packet.resize(kPacket, '\xFF');
                      w.Raw(packet);
                      // A pointer field of 200, past the 183 payload bytes after it.
                      w.Packet(0x1000, true, std::string(1, static_cast<char>(200)) + std::string(183, '\x02'));
                      // A section_length of 0xFFF, past the 1021 bytes a section may declare.
                      w.Packet(0x1000, true, std::string("\x00\x02\xBF\xFF", 4) + std::string(180, '\x01'));
                      // Then a good PMT, after which the units go through as in the Good case.
                      w.Pmt(0x1000, 0x100, {{0x1B, 0x100}}).Pes(0x100, 0, "v0");
                  },
                  .units = "0x100:v0 0x200:a0 0x100:late", .pmts = {"PMT 0x1000 program 1 pcr 0x100 1b:0x100"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct FailureCase {
    const char* name;
    // These build each track's bytes.
    std::function<std::string()> video, audio;
    std::string error;
};

class MergeFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MergeFailureTest, EndsTheMergeWithNothingMoreOut) {
    const FailureCase& c = GetParam();
    TsTrackMerge merge;
    // Each track is fed in pieces of up to 64 KiB.
    const Merged m = runMerge(merge, c.video(), c.audio(), [](int, std::size_t, std::size_t) { return 64u << 10; });
    EXPECT_TRUE(m.failed);
    EXPECT_EQ(m.error, c.error);
    // After a failure, nothing more comes out, the merge asks for no track, and it does not report
    // done.
    std::string chunk;
    EXPECT_FALSE(merge.Take(chunk));
    EXPECT_EQ(merge.Wants(), -1);
    EXPECT_FALSE(merge.Done());
}

// A valid two-unit picture track, the good side of each failure case that spoils the other track.
std::string aTrack() { return track(0x1000, 0x100, 0x1B, {0, 40}, "v"); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tracks, MergeFailureTest,
    ::testing::Values(
        FailureCase{.name = "SoundInAdts", .video = aTrack,
                    .audio = [] { return "\xFF\xF1\x50\x80" + std::string(1000, '\0'); },
                    .error = "not an MPEG transport stream"},
        FailureCase{.name = "PictureInFragmentedMp4",
                    .video = [] { return std::string("\0\0\0\x18" "ftypisom", 12) + std::string(600, '\0'); },
                    .audio = aTrack, .error = "not an MPEG transport stream"},
        FailureCase{.name = "PacketsOf192Bytes", .video = aTrack,
                    .audio = [] {
                        // Each 188-byte packet gets a prefix of 4 zero bytes, making 192-byte
                        // packets.
                        std::string timecoded;
                        const std::string plain = track(0x1000, 0x100, 0x0F, {0, 40, 80}, "a");
                        for (std::size_t at = 0; at < plain.size(); at += kPacket)
                            timecoded += std::string(4, '\0') + plain.substr(at, kPacket);
                        return timecoded;
                    },
                    .error = "not an MPEG transport stream"},
        FailureCase{.name = "NoProgramEarlyOn",
                    .video = [] {
                        TsWriter w;
                        // n runs from 0 to kMax/188 inclusive, so the packets total more than
                        // kMaxBytesBeforeProgram with no PAT or PMT among them.
                        for (std::int64_t n = 0; n <= TsTrackMerge::kMaxBytesBeforeProgram / 188; ++n)
                            w.Packet(0x100, false, std::string(184, 'x'));
                        return w.Bytes();
                    },
                    .audio = aTrack, .error = "track 0 names no program"},
        FailureCase{.name = "EverMoreStreams", .video = aTrack,
                    .audio = [] {
                        TsWriter w;
                        w.Pat(0x1000);
                        // Each PMT names a new pair of PIDs. Together they go past
                        // kMaxStreamsPerTrack, so the merge must count streams across PMTs for the
                        // case to fail.
                        for (int pid = 0x100; pid < 0x100 + TsTrackMerge::kMaxStreamsPerTrack + 2; pid += 2)
                            w.Pmt(0x1000, 0x1FFF, {{0x0F, pid}, {0x0F, pid + 1}});
                        return w.Bytes();
                    },
                    .error = "track 1 has too many streams"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane
