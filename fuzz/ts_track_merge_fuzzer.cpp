// The merge of two transport-stream tracks: any bytes as the two tracks,
// handed in pieces. Whatever they hold, the merge ends (done or failed), puts
// out whole packets under the PIDs it gives out only, and puts out the same
// stream however the tracks are cut into pieces. Input: the picture track's
// length (2 bytes, big-endian), a piece size (1 byte), the picture track, the
// sound track.
#include "fuzz_check.h"
#include "jobs/manifest/ts_track_merge.h"

#include <string>

namespace {

struct Run {
    std::string bytes;
    bool failed = false;
};

Run merge(std::string_view video, std::string_view audio, std::size_t piece) {
    clipvane::TsTrackMerge merge;
    std::string_view tracks[2] = {video, audio};
    Run run;
    std::string chunk;
    // Each turn takes output, hands in a piece or ends a track: a merge that
    // asked for more turns than that would be stuck.
    const std::size_t turns = video.size() + audio.size() + 8;
    for (std::size_t turn = 0;; ++turn) {
        FUZZ_CHECK(turn <= turns);
        while (merge.Take(chunk))
            run.bytes += chunk;
        if (merge.Done() || merge.Failed())
            break;
        const int t = merge.Wants();
        FUZZ_CHECK(t == 0 || t == 1);
        if (tracks[t].empty()) {
            merge.End(t);
            continue;
        }
        const std::size_t n = std::min(piece, tracks[t].size());
        merge.Add(t, tracks[t].substr(0, n));
        tracks[t].remove_prefix(n);
    }
    run.failed = merge.Failed();
    FUZZ_CHECK(run.failed != merge.Error().empty());
    return run;
}

bool ownPid(int pid) {
    const int streams = clipvane::TsTrackMerge::kMaxStreamsPerTrack;
    return pid == 0 || pid == 0x1000 || pid == 0x1001 || (pid >= 0x100 && pid < 0x100 + streams) ||
           (pid >= 0x200 && pid < 0x200 + streams);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader in(data, size);
    const std::size_t length = (std::size_t{in.Byte()} << 8) | in.Byte();
    const std::size_t piece = 1 + in.Byte() * 7;
    const std::string_view rest = in.Rest();
    const std::string_view video = rest.substr(0, std::min(length, rest.size()));
    const std::string_view audio = rest.substr(video.size());

    const Run pieces = merge(video, audio, piece);
    const Run whole = merge(video, audio, video.size() + audio.size() + 1);
    FUZZ_CHECK(pieces.failed == whole.failed);
    if (!whole.failed)
        FUZZ_CHECK(pieces.bytes == whole.bytes);
    FUZZ_CHECK(whole.bytes.size() % clipvane::TsTrackMerge::kPacketBytes == 0);
    for (std::size_t at = 0; at < whole.bytes.size(); at += clipvane::TsTrackMerge::kPacketBytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(whole.bytes.data() + at);
        FUZZ_CHECK(p[0] == 0x47);
        FUZZ_CHECK(ownPid(((p[1] & 0x1F) << 8) | p[2]));
    }
    return 0;
}
