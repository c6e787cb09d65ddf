#include "jobs/manifest/ts_track_merge.h"

#include <cstring>

namespace clipvane {
namespace {

constexpr unsigned char kSync = 0x47;
constexpr int kPatPid = 0x0000;
constexpr int kNullPid = 0x1FFF;
constexpr int kFirstOwnPid = 0x0010; // below: PIDs the standard keeps for its tables
constexpr int kOutputPmtPid[2] = {0x1000, 0x1001};
constexpr int kOutputStreamBase[2] = {0x0100, 0x0200};
constexpr std::size_t kMaxSectionBytes = 1024; // 3 header bytes and at most 1021 more
constexpr std::int64_t kStampModulo = std::int64_t{1} << 33;

int pidOf(const unsigned char* packet) { return ((packet[1] & 0x1F) << 8) | packet[2]; }
bool startsUnit(const unsigned char* packet) { return (packet[1] & 0x40) != 0; }

// Where the payload of a packet begins, or 0 when it has none (or a broken
// adaptation field leaves none).
std::size_t payloadAt(const unsigned char* packet) {
    const int control = (packet[3] >> 4) & 3;
    if ((control & 1) == 0)
        return 0;
    std::size_t at = 4;
    if (control & 2)
        at += 1 + packet[4];
    return at < TsTrackMerge::kPacketBytes ? at : 0;
}

std::uint32_t sectionCrc(const unsigned char* bytes, std::size_t length) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

void putCrc(std::string& section) {
    const std::uint32_t crc = sectionCrc(reinterpret_cast<const unsigned char*>(section.data()), section.size() - 4);
    for (int i = 0; i < 4; ++i)
        section[section.size() - 4 + i] = static_cast<char>(crc >> (24 - 8 * i));
}

void putPid(std::string& section, std::size_t at, int pid) {
    section[at] = static_cast<char>((static_cast<unsigned char>(section[at]) & 0xE0) | (pid >> 8));
    section[at + 1] = static_cast<char>(pid & 0xFF);
}

// A 33-bit time stamp of a PES header (PTS or DTS), its marker bits aside.
std::int64_t readStamp(const unsigned char* b) {
    return (std::int64_t{(b[0] >> 1) & 7} << 30) | (std::int64_t{b[1]} << 22) | (std::int64_t{b[2] >> 1} << 15) |
           (std::int64_t{b[3]} << 7) | (b[4] >> 1);
}

} // namespace

std::uint32_t MpegSectionCrc(std::string_view bytes) {
    return sectionCrc(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TsTrackMerge::TsTrackMerge() = default;

void TsTrackMerge::Add(int track, std::string_view bytes) {
    if (track < 0 || track > 1 || tracks_[track].ended)
        return;
    Track& t = tracks_[track];
    if (t.at > 0 && t.at >= t.buffer.size() / 2) {
        t.buffer.erase(0, t.at);
        t.at = 0;
    }
    t.buffer.append(bytes);
    advance();
}

void TsTrackMerge::End(int track) {
    if (track < 0 || track > 1)
        return;
    tracks_[track].ended = true;
    advance();
}

bool TsTrackMerge::Take(std::string& out) {
    advance();
    if (out_.empty())
        return false;
    out.swap(out_);
    out_.clear();
    advance();
    return true;
}

int TsTrackMerge::Wants() const { return wants_; }

bool TsTrackMerge::Done() const {
    return !Failed() && out_.empty() && exhausted(tracks_[0]) && exhausted(tracks_[1]) && !tracks_[0].front &&
           !tracks_[1].front;
}

bool TsTrackMerge::exhausted(const Track& track) {
    return track.ended && track.buffer.size() - track.at < kPacketBytes;
}

bool TsTrackMerge::runnable(int t) const {
    const Track& track = tracks_[t];
    return !track.front && !exhausted(track) && (current_ == t || !track.primed);
}

// Sends out units in media-time order: each track in turn runs up to the
// start of its next unit; then the unit in front that is earliest goes.
void TsTrackMerge::advance() {
    wants_ = -1;
    while (!Failed() && out_.size() < kOutputBytes) {
        for (int t = 0; t < 2; ++t) {
            if (runnable(t) && !runTrack(t))
                return;
        }
        int next = -1;
        for (int t = 0; t < 2; ++t) {
            if (tracks_[t].front && (next < 0 || *tracks_[t].front < *tracks_[next].front))
                next = t;
        }
        if (next < 0)
            return; // both used up
        Track& track = tracks_[next];
        current_ = next;
        track.front.reset();
        pass(next, reinterpret_cast<const unsigned char*>(track.buffer.data()) + track.at);
        track.at += kPacketBytes;
        track.consumed += kPacketBytes;
    }
}

// Runs track `t` up to its next unit (true, its media time in front), or to
// its end (true); false when it needs more bytes (then Wants() names it), the
// output is full or the merge failed.
bool TsTrackMerge::runTrack(int t) {
    Track& track = tracks_[t];
    while (out_.size() < kOutputBytes) {
        const unsigned char* packet = frontPacket(track);
        if (Failed())
            return false;
        if (!packet) {
            if (track.ended) {
                track.primed = true;
                return true;
            }
            wants_ = t;
            return false;
        }
        if (const std::optional<std::int64_t> stamp = unitStamp(track, packet)) {
            track.front = clockFor(track, *stamp);
            track.primed = true;
            return true;
        }
        pass(t, packet);
        track.at += kPacketBytes;
        track.consumed += kPacketBytes;
        if (!track.hasProgram && track.consumed > kMaxBytesBeforeProgram) {
            fail("track " + std::to_string(t) + " names no program");
            return false;
        }
    }
    return false;
}

// The packet at the front of the track, once there is a whole one. The
// first bytes of a track must be packets; bytes between packets later on
// (lost sync) are skipped as a demuxer would, up to a sync byte that the
// next packet's sync byte (or the track's end) bears out.
const unsigned char* TsTrackMerge::frontPacket(Track& track) {
    for (;;) {
        const std::size_t available = track.buffer.size() - track.at;
        const auto* bytes = reinterpret_cast<const unsigned char*>(track.buffer.data()) + track.at;
        if (!track.checkedStart) {
            if (available < 3 * kPacketBytes && !track.ended)
                return nullptr;
            if (available == 0)
                return nullptr;
            for (std::size_t at = 0; at < 3 * kPacketBytes && at < available; at += kPacketBytes) {
                if (bytes[at] != kSync) {
                    fail("not an MPEG transport stream");
                    return nullptr;
                }
            }
            track.checkedStart = true;
        }
        if (available < kPacketBytes)
            return nullptr;
        if (bytes[0] == kSync) {
            if (!track.lostSync)
                return bytes;
            if (available > kPacketBytes ? bytes[kPacketBytes] == kSync : track.ended) {
                track.lostSync = false;
                return bytes;
            }
            if (available == kPacketBytes)
                return nullptr; // the byte that tells is still to come
        }
        track.lostSync = true;
        const void* sync = std::memchr(bytes + 1, kSync, available - 1);
        const std::size_t skip =
            sync ? static_cast<std::size_t>(static_cast<const unsigned char*>(sync) - bytes) : available;
        track.at += skip;
        track.consumed += static_cast<std::int64_t>(skip);
    }
}

// The time stamp that makes `packet` the start of a unit: the DTS (else the
// PTS) of a PES beginning in it on one of the track's streams.
std::optional<std::int64_t> TsTrackMerge::unitStamp(const Track& track, const unsigned char* packet) {
    if (!startsUnit(packet) || !track.elementary[pidOf(packet)])
        return std::nullopt;
    const std::size_t at = payloadAt(packet);
    if (at == 0 || kPacketBytes - at < 14)
        return std::nullopt;
    const unsigned char* pes = packet + at;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[6] & 0xC0) != 0x80)
        return std::nullopt;
    const int stamps = pes[7] >> 6;
    if (stamps == 3 && kPacketBytes - at >= 19)
        return readStamp(pes + 14);
    if (stamps == 2 || stamps == 3)
        return readStamp(pes + 9);
    return std::nullopt;
}

// The track's media time at `stamp`: 0 at its first, then the steps between
// stamps, across the wrap of the 33-bit clock; a step too large either way is
// a discontinuity and counts nothing.
std::int64_t TsTrackMerge::clockFor(Track& track, std::int64_t stamp) {
    if (!track.started) {
        track.started = true;
        track.lastStamp = stamp;
        track.clock = 0;
        return 0;
    }
    std::int64_t step = (stamp - track.lastStamp) & (kStampModulo - 1);
    if (step >= kStampModulo / 2)
        step -= kStampModulo;
    if (step > kMaxStepTicks || step < -kMaxStepTicks)
        step = 0;
    track.clock += step;
    track.lastStamp = stamp;
    return track.clock;
}

// One packet of track `t` on its way out: tables are read (and written anew),
// the track's streams go out under their new PIDs, the rest is left out.
void TsTrackMerge::pass(int t, const unsigned char* packet) {
    Track& track = tracks_[t];
    const int pid = pidOf(packet);
    if (pid == kPatPid)
        return readSection(t, track.pat, packet, true);
    if (pid == track.pmtPid)
        return readSection(t, track.pmt, packet, false);
    if (!track.passes[pid])
        return;
    const std::size_t at = out_.size();
    out_.append(reinterpret_cast<const char*>(packet), kPacketBytes);
    const int to = track.map[pid];
    out_[at + 1] = static_cast<char>((packet[1] & 0xE0) | (to >> 8));
    out_[at + 2] = static_cast<char>(to & 0xFF);
}

// Puts sections together across the packets of one PID (a section may begin
// anywhere after the pointer field and run on into the next packets; several
// may share one packet), dropping what a lost packet broke.
void TsTrackMerge::readSection(int t, Section& section, const unsigned char* packet, bool isPat) {
    const std::size_t at = payloadAt(packet);
    if (at == 0)
        return;
    const int counter = packet[3] & 0x0F;
    const unsigned char* payload = packet + at;
    std::size_t length = kPacketBytes - at;
    const bool continues = section.collecting && counter == ((section.lastCounter + 1) & 0x0F);
    if (section.collecting && counter == section.lastCounter)
        return; // a packet sent twice
    section.lastCounter = counter;
    if (startsUnit(packet)) {
        const std::size_t pointer = payload[0];
        if (1 + pointer > length) {
            section.collecting = false;
            return;
        }
        if (continues)
            section.bytes.append(reinterpret_cast<const char*>(payload + 1), pointer);
        else
            section.bytes.clear();
        // What the pointer skips ends the section before, if it was whole.
        std::string rest(reinterpret_cast<const char*>(payload + 1 + pointer), length - 1 - pointer);
        section.collecting = true;
        if (section.bytes.size() >= 3) {
            const std::size_t whole = 3 + ((static_cast<unsigned char>(section.bytes[1]) & 0x0F) << 8 |
                                           static_cast<unsigned char>(section.bytes[2]));
            if (section.bytes.size() >= whole)
                sectionDone(t, std::string_view(section.bytes).substr(0, whole), isPat);
        }
        section.bytes = std::move(rest);
    } else {
        if (!continues) {
            section.collecting = false;
            return;
        }
        section.bytes.append(reinterpret_cast<const char*>(payload), length);
    }
    while (section.collecting && !section.bytes.empty() && !Failed()) {
        const auto* b = reinterpret_cast<const unsigned char*>(section.bytes.data());
        if (b[0] == 0xFF) { // stuffing: no more sections in this packet
            section.collecting = false;
            section.bytes.clear();
            break;
        }
        if (section.bytes.size() < 3)
            break;
        const std::size_t whole = 3 + (((b[1] & 0x0F) << 8) | b[2]);
        if (whole > kMaxSectionBytes) {
            section.collecting = false;
            section.bytes.clear();
            break;
        }
        if (section.bytes.size() < whole)
            break;
        const std::string done = section.bytes.substr(0, whole);
        section.bytes.erase(0, whole);
        section.collecting = !section.bytes.empty();
        sectionDone(t, done, isPat);
    }
}

void TsTrackMerge::sectionDone(int t, std::string_view section, bool isPat) {
    const auto* b = reinterpret_cast<const unsigned char*>(section.data());
    // Long-form sections only, current ones, whole (their CRC holds).
    if (section.size() < 12 || (b[1] & 0x80) == 0 || (b[5] & 0x01) == 0 || sectionCrc(b, section.size()) != 0)
        return;
    if (isPat)
        takePat(t, section);
    else
        takePmt(t, section);
}

// The track's program: the first one the PAT names (number 0 is the
// network table). A PAT of either track is answered with the merged one.
void TsTrackMerge::takePat(int t, std::string_view section) {
    const auto* b = reinterpret_cast<const unsigned char*>(section.data());
    if (b[0] != 0x00)
        return;
    for (std::size_t at = 8; at + 4 <= section.size() - 4; at += 4) {
        const int number = (b[at] << 8) | b[at + 1];
        const int pid = ((b[at + 2] & 0x1F) << 8) | b[at + 3];
        if (number == 0 || pid < kFirstOwnPid || pid == kNullPid)
            continue;
        Track& track = tracks_[t];
        if (pid != track.pmtPid) {
            track.pmtPid = pid;
            track.pmt = Section{};
        }
        break;
    }
    putPat();
}

// The track's program map, written out again as program t + 1 with the
// streams under their new PIDs; only the streams it names pass from now on.
void TsTrackMerge::takePmt(int t, std::string_view section) {
    const auto* b = reinterpret_cast<const unsigned char*>(section.data());
    if (b[0] != 0x02)
        return;
    const std::size_t end = section.size() - 4;
    const std::size_t infoLength = ((b[10] & 0x0F) << 8) | b[11];
    if (12 + infoLength > end)
        return;
    // Check the stream loop before anything is taken from it.
    for (std::size_t at = 12 + infoLength; at < end;) {
        if (at + 5 > end)
            return;
        at += 5 + (((b[at + 3] & 0x0F) << 8) | b[at + 4]);
        if (at > end)
            return;
    }
    Track& track = tracks_[t];
    auto outputPid = [&](int pid) -> int {
        if (pid < kFirstOwnPid || pid == kNullPid || pid == track.pmtPid)
            return kNullPid;
        if (track.map[pid] == 0) {
            if (track.streams >= kMaxStreamsPerTrack) {
                fail("track " + std::to_string(t) + " has too many streams");
                return kNullPid;
            }
            track.map[pid] = static_cast<std::int16_t>(kOutputStreamBase[t] + track.streams++);
        }
        return track.map[pid];
    };
    std::string out(section);
    out[3] = 0;
    out[4] = static_cast<char>(t + 1);
    track.passes.fill(false);
    track.elementary.fill(false);
    const int pcrPid = ((b[8] & 0x1F) << 8) | b[9];
    const int pcrTo = outputPid(pcrPid);
    putPid(out, 8, pcrTo);
    if (pcrTo != kNullPid)
        track.passes[pcrPid] = true;
    for (std::size_t at = 12 + infoLength; at < end; at += 5 + (((b[at + 3] & 0x0F) << 8) | b[at + 4])) {
        const int pid = ((b[at + 1] & 0x1F) << 8) | b[at + 2];
        const int to = outputPid(pid);
        putPid(out, at + 1, to);
        if (to != kNullPid)
            track.passes[pid] = track.elementary[pid] = true;
    }
    if (Failed())
        return;
    putCrc(out);
    track.hasProgram = true;
    putSection(kOutputPmtPid[t], out);
}

void TsTrackMerge::putPat() {
    // Table 0, 17 bytes long, stream 1, version 0 and current, one section.
    std::string pat = {0x00, static_cast<char>(0xB0), 17, 0x00, 0x01, static_cast<char>(0xC1), 0x00, 0x00};
    for (int t = 0; t < 2; ++t) {
        pat += {0x00, static_cast<char>(t + 1), static_cast<char>(0xE0 | (kOutputPmtPid[t] >> 8)),
                static_cast<char>(kOutputPmtPid[t] & 0xFF)};
    }
    pat.append(4, '\0');
    putCrc(pat);
    putSection(kPatPid, pat);
}

// A section in packets of its own on `pid`: the first starts it (pointer 0),
// the rest carry it on; the last is filled up with 0xFF.
void TsTrackMerge::putSection(int pid, std::string_view section) {
    bool first = true;
    while (!section.empty() || first) {
        char packet[kPacketBytes];
        std::memset(packet, 0xFF, sizeof packet);
        packet[0] = static_cast<char>(kSync);
        packet[1] = static_cast<char>((first ? 0x40 : 0x00) | (pid >> 8));
        packet[2] = static_cast<char>(pid & 0xFF);
        packet[3] = static_cast<char>(0x10 | (counters_[pid] & 0x0F));
        counters_[pid] = static_cast<std::uint8_t>((counters_[pid] + 1) & 0x0F);
        std::size_t at = 4;
        if (first)
            packet[at++] = 0; // pointer field
        const std::size_t n = std::min(section.size(), kPacketBytes - at);
        std::memcpy(packet + at, section.data(), n);
        section.remove_prefix(n);
        out_.append(packet, kPacketBytes);
        first = false;
    }
}

void TsTrackMerge::fail(std::string why) {
    if (error_.empty())
        error_ = std::move(why);
    out_.clear();
    wants_ = -1;
}

} // namespace clipvane
