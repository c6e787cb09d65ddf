// The track files of a SegmentFetcher: opened fresh or taken up where their
// record says, written part by part in order (decrypted where a key says
// so), recorded, handed to ffmpeg as they grow, and removed when they are no
// base for a later fetch.

#include "common/partial_file.h"
#include "jobs/manifest/segment_crypto.h"
#include "jobs/manifest/segment_fetcher_impl.h"
#include "jobs/manifest/segment_resume.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace clipvane {

bool SegmentFetcher::Impl::openTracks() {
    const int tracks = plan.HasAudio() ? 2 : 1;
    for (int t = 0; t < tracks; ++t) {
        paths[t] = SegmentTrackPath(output, settings.entryKey, t == 0 ? TrackFile::Video : TrackFile::Audio);
        if (paths[t].empty()) {
            fail("File name too long");
            return false;
        }
    }
    recordPath = SegmentRecordPath(output, settings.entryKey);
    fingerprint = PlanFingerprint(plan);
    SegmentRecord record;
    const std::size_t resumable = resumableParts(record);
    if (resumable == 0) {
        // Start over: nothing of an earlier plan (or an unreadable record)
        // is trusted, and a fresh file never writes through a planted link.
        removeTracks();
    }
    for (int t = 0; t < tracks; ++t) {
        const bool existing = resumable > 0 && RegularFileSize(paths[t]) >= 0;
        if (!files[t].Open(paths[t], existing ? FileStream::Mode::OpenExisting : FileStream::Mode::CreateTruncate)) {
            trackFailed(t);
            return false;
        }
    }
    if (resumable > 0)
        resumeAt(record, resumable);
    return running;
}

std::size_t SegmentFetcher::Impl::resumableParts(SegmentRecord& record) {
    const std::optional<SegmentRecord> found = LoadSegmentRecord(recordPath);
    if (!found)
        return 0;
    record = *found;
    return ResumableParts(plan, fingerprint, record, RegularFileSize(paths[0]),
                          plan.HasAudio() ? RegularFileSize(paths[1]) : -1);
}

void SegmentFetcher::Impl::resumeAt(const SegmentRecord& record, std::size_t parts) {
    const std::int64_t sizes[2] = {record.videoBytes, record.audioBytes};
    // What was written after the record (the parts then in flight) goes.
    for (int t = 0; t < (plan.HasAudio() ? 2 : 1); ++t) {
        if (!files[t].SetSize(sizes[t]) || !files[t].Seek(sizes[t]))
            return trackFailed(t);
    }
    for (std::size_t i = 0; i < parts; ++i)
        ++written[trackOf[i]];
    fileBytes[0] = sizes[0];
    fileBytes[1] = sizes[1];
    nextWrite = recorded = parts;
    // The parts in the files count as received.
    doneParts = parts;
    doneBytes = reportedReceived = sizes[0] + sizes[1];
}

void SegmentFetcher::Impl::writeArrived() {
    while (running) {
        if (gaps.erase(nextWrite) > 0) {
            --expected[trackOf[nextWrite]];
            released(nextWrite);
            ++nextWrite;
            continue;
        }
        const auto next = arrived.find(nextWrite);
        if (next == arrived.end())
            return;
        const TrackPart& p = part(nextWrite);
        const Key* key = keyFor(p);
        // A part waits for its key where it is, whole: it is only taken out
        // of the arrived parts once it can be written.
        if (key && !key->bytes)
            return; // the key is still on its way
        std::string bytes = std::move(next->second);
        if (key) {
            std::string plain;
            if (!DecryptAes128Cbc(bytes, *key->bytes, p.key.iv, plain))
                return fail(name({false, nextWrite, 0}) + ": cannot be decrypted with its key");
            bytes = std::move(plain);
        }
        arrived.erase(next);
        const int t = trackOf[nextWrite];
        if (files[t].Write(bytes.data(), bytes.size()) != bytes.size())
            return trackFailed(t);
        keepSpare(std::move(bytes));
        ++written[t];
        fileBytes[t] = files[t].Position();
        segmentsWritten += p.init ? 0 : 1;
        released(nextWrite);
        ++nextWrite;
        if (join)
            join->Grew(static_cast<std::size_t>(t), fileBytes[t]);
        else if (written[0] > 0 && (!plan.HasAudio() || written[1] > 0) && !startJoin())
            return;
    }
}

// The key a part is decrypted with; none for a part in the clear.
const SegmentFetcher::Impl::Key* SegmentFetcher::Impl::keyFor(const TrackPart& p) const {
    return p.key.method == KeyMethod::Aes128 ? &keys[keyIndex.at(p.key.keyUri)] : nullptr;
}

void SegmentFetcher::Impl::recordWritten() {
    if (!running || nextWrite == recorded)
        return;
    SegmentRecord record;
    record.fingerprint = fingerprint;
    record.parts = nextWrite;
    record.videoBytes = files[0].Position();
    record.audioBytes = plan.HasAudio() ? files[1].Position() : 0;
    std::string error;
    // A record that cannot be written leaves the earlier one, which still
    // holds: the files are only ever longer than it says.
    if (recordWriter.Save(recordPath, record, error))
        recorded = nextWrite;
}

void SegmentFetcher::Impl::removeTracks() {
    for (int t = 0; t < 2; ++t) {
        files[t].Close();
        if (!paths[t].empty())
            ::unlink(paths[t].c_str());
    }
    recordWriter.Close();
    if (!recordPath.empty())
        ::unlink(recordPath.c_str());
}

void SegmentFetcher::Impl::trackFailed(int track) { fail(paths[track] + ": " + files[track].ErrorText()); }

// ffmpeg on the track files, reading them as they grow. A recording stopped
// before its first sound part has the picture only.
bool SegmentFetcher::Impl::startJoin() {
    std::vector<std::string> tracks = {paths[0]};
    std::vector<std::int64_t> bytes = {fileBytes[0]};
    if (plan.HasAudio() && (!plan.live || written[1] > 0)) {
        tracks.push_back(paths[1]);
        bytes.push_back(fileBytes[1]);
    }
    joining = SegmentJoiningPath(output, settings.entryKey);
    join = std::make_unique<TrackJoin>();
    QObject::connect(join.get(), &TrackJoin::Ended, q,
                     [this](TrackJoin::End end, const QString& said) { joined(end, said); });
    // Parts without an init section are MPEG-TS as a rule (fragmented MP4
    // needs one): those tracks go to ffmpeg merged, and the join finds out
    // itself when they are not.
    const auto hasInit = [](const SegmentedTrack& track) {
        return std::any_of(track.parts.begin(), track.parts.end(), [](const TrackPart& p) { return p.init; });
    };
    const bool initSections = hasInit(plan.video) || hasInit(plan.audio);
    std::string error;
    if (!join->Start(settings.ffmpeg, tracks, bytes, ContainerExtensionFor(plan) == ".mp4" ? "mp4" : "matroska",
                     joining, error, initSections ? TrackJoin::Inputs::Apart : TrackJoin::Inputs::Merged)) {
        fail(error);
        return false;
    }
    return true;
}

void SegmentFetcher::Impl::joined(TrackJoin::End end, const QString& said) {
    if (!running)
        return;
    if (end == TrackJoin::End::NotStarted)
        return fail("ffmpeg cannot be started");
    if (end == TrackJoin::End::Failed) {
        // Tracks that ffmpeg cannot join are no base for a later try.
        removeTracks();
        return fail("ffmpeg could not join the tracks: " + said.toStdString());
    }
    // The joined file takes the output's name only when every part went in.
    if (end == TrackJoin::End::Early || !fetchEnded)
        return fail("ffmpeg ended before the tracks did");
    if (::rename(joining.c_str(), output.c_str()) != 0)
        return fail(output + ": cannot be written");
    joining.clear();
    running = false;
    cleanUp();
    removeTracks();
    progress(true);
    emit q->Finished(true, QString());
}

} // namespace clipvane
