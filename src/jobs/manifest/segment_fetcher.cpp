#include "jobs/manifest/segment_fetcher.h"

#include "common/partial_file.h"
#include "common/text.h"
#include "jobs/manifest/limited_stream.h"
#include "jobs/manifest/segment_resume.h"
#include "jobs/manifest/track_join.h"
#include "net/http/file_stream.h"
#include "net/http/http_cli.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <openssl/evp.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <unistd.h>

namespace clipvane {

namespace {

// The most one part may hold in memory; more is refused as hostile.
constexpr std::size_t kMaxPartBytes = 512u << 20;
// How far ahead of the next part to write a part may be fetched, per connection.
constexpr std::size_t kWindowPerConnection = 2;
// Progress from the data events, at most this often.
constexpr int kProgressIntervalMs = 250;

const char* const kMp4Codecs[] = {"avc1", "avc3", "hvc1", "hev1", "av01", "mp4v", "mp4a",
                                  "ac-3", "ec-3", "opus", "flac", "mp3",  "dvh1", "dvhe"};

bool fitsMp4(const std::string& codecs) {
    std::string_view rest = codecs;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view codec = TrimOnly(rest.substr(0, comma), kSpaceAndTab);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (codec.empty())
            continue;
        bool known = false;
        for (const char* prefix : kMp4Codecs)
            known = known || StartsWithNoCase(codec, prefix);
        if (!known)
            return false;
    }
    return true;
}

} // namespace

std::string ContainerExtensionFor(const SegmentedPlan& plan) {
    return fitsMp4(plan.video.codecs) && fitsMp4(plan.audio.codecs) ? ".mp4" : ".mkv";
}

bool DecryptAes128Cbc(const std::string& data, const std::array<std::uint8_t, 16>& key,
                      const std::array<std::uint8_t, 16>& iv, std::string& plain) {
    if (data.empty() || data.size() % 16 != 0)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        return false;
    plain.resize(data.size() + 16);
    int length = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + length, &last) != 1)
        return false;
    plain.resize(static_cast<std::size_t>(length + last));
    return true;
}

struct SegmentFetcher::Impl {
    SegmentFetcher* q;
    SegmentedPlan plan;
    std::string output;
    Settings settings;

    // What is fetched: the keys first, then every part of both tracks in
    // the order they are written (by media time, see WritingOrder).
    struct Task {
        bool key = false;
        std::size_t index = 0; // into keys, or into the global part order
        int attempt = 0;
    };
    struct Slot {
        std::unique_ptr<THttpCli> client;
        LimitedMemoryStream body{kMaxPartBytes};
        std::optional<Task> task;
    };
    struct Key {
        std::string uri;
        std::optional<std::array<std::uint8_t, 16>> bytes;
    };

    std::vector<const TrackPart*> order; // every part, in writing order
    std::vector<int> trackOf;            // 0 video, 1 audio
    std::vector<Key> keys;
    std::map<std::string, std::size_t> keyIndex;
    std::deque<Task> queue;
    std::vector<Slot> pool;
    std::map<std::size_t, std::string> arrived; // fetched, not yet written
    std::size_t nextWrite = 0;
    std::size_t written[2] = {0, 0};
    FileStream files[2];
    std::string paths[2];
    std::string joining;                // ffmpeg's output under its temporary name
    std::string recordPath;             // where the parts in the track files are recorded
    std::string fingerprint;            // of the plan, in that record
    std::size_t recorded = 0;           // the parts the record counts
    std::int64_t fileBytes[2] = {0, 0}; // what each track file holds
    // ffmpeg joining the track files as they grow: begun once each track has
    // a part, told the end once every part is written.
    std::unique_ptr<TrackJoin> join;
    bool fetchEnded = false;  // every part written (or a recording ended): only the join is left
    double clock[2] = {0, 0}; // an open-ended plan's media time in each track so far
    std::int64_t doneBytes = 0;
    std::int64_t reportedReceived = 0; // the last count reported
    std::size_t doneParts = 0;
    QElapsedTimer sinceProgress;
    bool running = false;
    // Parts appended to an open-ended plan: `order` points into them, and
    // each is dropped once written, so a long recording keeps only the parts
    // still to write (a deque keeps the others where they are).
    std::deque<TrackPart> appended;
    std::size_t appendedFrom = 0;     // the index in `order` of appended.front()
    std::size_t expected[2] = {0, 0}; // the parts each track file must hold
    std::size_t segmentsWritten = 0;
    bool moreToCome = false;      // an open-ended plan before NoMoreParts
    std::set<std::size_t> gaps;   // segments of a recording left out: they went from the server
    std::string lastGap;          // why the latest of them could not be had
    std::string ifNothingWritten; // its failure when it ends without a segment

    explicit Impl(SegmentFetcher* owner) : q(owner) {}

    const TrackPart& part(std::size_t i) const { return *order[i]; }
    std::size_t window() const { return static_cast<std::size_t>(settings.connections) * kWindowPerConnection; }

    void start();
    void pump();
    bool startTask(Slot& slot, const Task& task);
    void requestDone(Slot& slot);
    std::string check(Slot& slot, const Task& task, bool& retry) const;
    void retryLater(Task task, const std::string& why);
    void writeArrived();
    void released(std::size_t index);
    bool leaveOut(const Task& task, const std::string& why);
    void append(const std::vector<TrackPart>& video, const std::vector<TrackPart>& audio);
    void add(const TrackPart& p, int track);
    void allWritten();
    void stopKeeping();
    void fetched();
    bool startJoin();
    void joined(TrackJoin::End end, const QString& said);
    void progress(bool force);
    void fail(const std::string& why);
    void cleanUp();
    void dropInFlight();
    bool openTracks();
    std::size_t resumableParts(SegmentRecord& record);
    void resumeAt(const SegmentRecord& record, std::size_t parts);
    void recordWritten();
    void removeTracks();
    std::string name(const Task& task) const;
};

void SegmentFetcher::Impl::start() {
    running = true;
    moreToCome = plan.live.has_value();
    const SegmentedTrack* tracks[2] = {&plan.video, &plan.audio};
    for (int t = 0; t < 2; ++t) {
        expected[t] = tracks[t]->parts.size();
        clock[t] = tracks[t]->Seconds();
    }
    for (const PartPlace& place : WritingOrder(plan)) {
        const TrackPart& p = tracks[place.track]->parts[place.index];
        order.push_back(&p);
        trackOf.push_back(place.track);
        if (p.key.method == KeyMethod::Aes128 && !keyIndex.count(p.key.keyUri)) {
            keyIndex[p.key.keyUri] = keys.size();
            keys.push_back({p.key.keyUri, std::nullopt});
        }
    }
    appendedFrom = order.size();
    if (plan.video.parts.empty() && !plan.live)
        return fail("the plan has no parts");
    if (!openTracks())
        return;
    // Only the keys of the parts still to fetch.
    std::vector<bool> keyNeeded(keys.size(), false);
    for (std::size_t i = nextWrite; i < order.size(); ++i) {
        if (part(i).key.method == KeyMethod::Aes128)
            keyNeeded[keyIndex.at(part(i).key.keyUri)] = true;
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keyNeeded[k])
            queue.push_back({true, k, 0});
    }
    for (std::size_t i = nextWrite; i < order.size(); ++i)
        queue.push_back({false, i, 0});
    pool.resize(static_cast<std::size_t>(std::max(1, settings.connections)));
    for (Slot& slot : pool) {
        slot.client = std::make_unique<THttpCli>();
        slot.client->SetRequestVer("1.1");
        slot.client->Timeout = settings.timeoutSeconds;
        Slot* s = &slot;
        QPointer<SegmentFetcher> guard(q);
        slot.client->OnRequestDone = [this, s, guard](THttpCli*, THttpRequest, std::uint16_t) {
            // Handled from the event loop, outside the client's own step.
            QTimer::singleShot(0, q, [this, s, guard] {
                if (guard && running && s->task)
                    requestDone(*s);
            });
        };
        slot.client->OnDocData = [this](THttpCli*, const char*, int) { progress(false); };
    }
    sinceProgress.start();
    pump();
    if (running && nextWrite == order.size())
        allWritten(); // every part was in the files already; only the join is left
}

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
            fail(paths[t] + ": " + files[t].ErrorText());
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
            return fail(paths[t] + ": " + files[t].ErrorText());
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
    if (SaveSegmentRecord(recordPath, record, error))
        recorded = nextWrite;
}

void SegmentFetcher::Impl::removeTracks() {
    for (int t = 0; t < 2; ++t) {
        files[t].Close();
        if (!paths[t].empty())
            ::unlink(paths[t].c_str());
    }
    if (!recordPath.empty())
        ::unlink(recordPath.c_str());
}

std::string SegmentFetcher::Impl::name(const Task& task) const {
    if (task.key)
        return "key " + keys[task.index].uri;
    return "segment " + std::to_string(part(task.index).number) + (trackOf[task.index] ? " (audio)" : " (video)") +
           (part(task.index).init ? " init section" : "");
}

void SegmentFetcher::Impl::pump() {
    for (Slot& slot : pool) {
        if (!running)
            return;
        if (slot.task || queue.empty())
            continue;
        const Task task = queue.front();
        if (!task.key && task.index >= nextWrite + window())
            return; // memory stays bounded: wait for the writer
        queue.pop_front();
        if (!startTask(slot, task))
            return;
    }
}

bool SegmentFetcher::Impl::startTask(Slot& slot, const Task& task) {
    THttpCli& client = *slot.client;
    const std::string& url = task.key ? keys[task.index].uri : part(task.index).uri;
    slot.task = task;
    slot.body.Clear();
    client.URL = url;
    client.ReceiveStream = &slot.body;
    // The client keeps the last response's Content-Range in these: a part
    // without a range must not ask for the one before it.
    client.ContentRangeBegin.clear();
    client.ContentRangeEnd.clear();
    if (!task.key && !part(task.index).range.Whole()) {
        const ByteRange& r = part(task.index).range;
        client.ContentRangeBegin = std::to_string(r.offset);
        client.ContentRangeEnd = std::to_string(r.offset + r.length - 1);
    }
    if (settings.prepare)
        settings.prepare(client, url);
    try {
        client.GetASync();
    } catch (const std::exception& e) {
        slot.task.reset();
        fail(name(task) + ": " + e.what());
        return false;
    }
    return true;
}

std::string SegmentFetcher::Impl::check(Slot& slot, const Task& task, bool& retry) const {
    const THttpCli& client = *slot.client;
    retry = false;
    if (slot.body.Overflowed())
        return "larger than " + std::to_string(kMaxPartBytes) + " bytes";
    // A time-out, a reset, a connection closed in the body or a busy server
    // is worth another try; anything else ends the entry.
    retry = IsPassingFailure(client);
    if (client.LocalFailure())
        return client.ReasonPhrase();
    const int status = client.StatusCode();
    if (!IsSuccessStatus(status))
        return std::to_string(status) + " " + client.ReasonPhrase();
    const bool ranged = !task.key && !part(task.index).range.Whole();
    if (ranged && status != 206)
        return "the server ignored the byte range";
    const auto size = static_cast<std::int64_t>(slot.body.Bytes().size());
    if ((client.ContentLength() >= 0 && size < client.ContentLength()) ||
        (ranged && size != part(task.index).range.length)) {
        retry = true;
        return THttpCli::kTextClosedInBody;
    }
    if (task.key && size != 16)
        return "the key is not 16 bytes long";
    return {};
}

void SegmentFetcher::Impl::requestDone(Slot& slot) {
    const Task task = *slot.task;
    slot.task.reset();
    slot.client->ReceiveStream = nullptr;
    bool retry = false;
    const std::string why = check(slot, task, retry);
    if (!why.empty() && retry && task.attempt < settings.retries) {
        retryLater(task, why);
        pump();
        return;
    }
    if (!why.empty() && !leaveOut(task, name(task) + ": " + why))
        return fail(name(task) + ": " + why);
    std::string& bytes = slot.body.Bytes();
    if (!why.empty()) {
        slot.body.Clear(); // a gap: whatever came is not written
    } else if (task.key) {
        std::array<std::uint8_t, 16> key{};
        std::copy(bytes.begin(), bytes.end(), key.begin());
        keys[task.index].bytes = key;
        slot.body.Clear(); // not media: it counts in no progress
    } else {
        doneBytes += static_cast<std::int64_t>(bytes.size());
        ++doneParts;
        arrived[task.index] = std::move(bytes);
        bytes = std::string();
    }
    writeArrived();
    recordWritten();
    if (!running)
        return;
    progress(true);
    pump();
    if (running && nextWrite == order.size())
        allWritten();
}

void SegmentFetcher::Impl::retryLater(Task task, const std::string&) {
    ++task.attempt;
    QPointer<SegmentFetcher> guard(q);
    QTimer::singleShot(settings.retryPauseMs * task.attempt, q, [this, task, guard] {
        if (!guard || !running || fetchEnded)
            return;
        queue.push_front(task);
        pump();
    });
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
        // A part waits for its key where it is, whole: it is only taken out
        // of the arrived parts once it can be written.
        if (p.key.method == KeyMethod::Aes128 && !keys[keyIndex.at(p.key.keyUri)].bytes)
            return; // the key is still on its way
        std::string bytes = std::move(next->second);
        if (p.key.method == KeyMethod::Aes128) {
            const Key& key = keys[keyIndex.at(p.key.keyUri)];
            std::string plain;
            if (!DecryptAes128Cbc(bytes, *key.bytes, p.key.iv, plain))
                return fail(name({false, nextWrite, 0}) + ": cannot be decrypted with its key");
            bytes = std::move(plain);
        }
        arrived.erase(next);
        const int t = trackOf[nextWrite];
        if (files[t].Write(bytes.data(), bytes.size()) != bytes.size())
            return fail(paths[t] + ": " + files[t].ErrorText());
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

// A recording goes on past a segment that could not be had (one that left
// the server's window before its turn came): it becomes a gap in the file,
// as segments that left the playlist before it was read again do. An init
// section or a key has no such way round.
bool SegmentFetcher::Impl::leaveOut(const Task& task, const std::string& why) {
    if (!plan.live || task.key || part(task.index).init)
        return false;
    gaps.insert(task.index);
    lastGap = why;
    return true;
}

// A written part of an open-ended plan is no longer kept.
void SegmentFetcher::Impl::released(std::size_t index) {
    static const TrackPart kWritten{};
    if (index < appendedFrom || appended.empty())
        return;
    order[index] = &kWritten;
    appended.pop_front();
    ++appendedFrom;
}

// An open-ended plan's new parts go into the writing order by media time too.
void SegmentFetcher::Impl::append(const std::vector<TrackPart>& video, const std::vector<TrackPart>& audio) {
    const std::vector<TrackPart>* tracks[2] = {&video, &audio};
    for (const PartPlace& place : InterleaveByMediaTime(video, audio, clock[0], clock[1]))
        add((*tracks[place.track])[place.index], place.track);
    for (int t = 0; t < 2; ++t) {
        for (const TrackPart& p : *tracks[t])
            clock[t] += p.seconds > 0 ? p.seconds : 0;
    }
}

void SegmentFetcher::Impl::add(const TrackPart& p, int track) {
    appended.push_back(p);
    const std::size_t index = order.size();
    order.push_back(&appended.back());
    trackOf.push_back(track);
    ++expected[track];
    if (p.key.method == KeyMethod::Aes128 && !keyIndex.count(p.key.keyUri)) {
        keyIndex[p.key.keyUri] = keys.size();
        keys.push_back({p.key.keyUri, std::nullopt});
        queue.push_back({true, keys.size() - 1, 0});
    }
    queue.push_back({false, index, 0});
}

void SegmentFetcher::Impl::allWritten() {
    if (moreToCome)
        return;
    if (plan.live && segmentsWritten == 0)
        // Nothing recorded: the segments' own failure says more than the end's.
        return fail(!lastGap.empty() ? lastGap
                                     : (ifNothingWritten.empty() ? std::string("stopped") : ifNothingWritten));
    fetched();
}

void SegmentFetcher::Impl::stopKeeping() {
    if (!running || fetchEnded)
        return;
    moreToCome = false;
    // The parts on their way are dropped; the track files end where they are.
    dropInFlight();
    gaps.clear();
    order.resize(nextWrite);
    trackOf.resize(nextWrite);
    appended.clear();
    appendedFrom = nextWrite;
    for (int t = 0; t < 2; ++t)
        expected[t] = written[t];
    if (segmentsWritten == 0)
        return fail("stopped");
    fetched();
}

void SegmentFetcher::Impl::fetched() {
    // Every part of the plan must be in its file before the join may end.
    if (written[0] != expected[0] || written[1] != expected[1])
        return fail("the track files hold " + std::to_string(written[0] + written[1]) + " parts, not " +
                    std::to_string(order.size()));
    for (FileStream& f : files)
        f.Close();
    fetchEnded = true;
    if (!join && !startJoin())
        return;
    join->Finish();
}

// ffmpeg on the track files, reading them as they grow. A recording stopped
// before its first sound part has the picture only.
bool SegmentFetcher::Impl::startJoin() {
    std::vector<std::string> tracks = {paths[0]};
    std::vector<std::int64_t> bytes = {fileBytes[0]};
    if (plan.HasAudio() && written[1] > 0) {
        tracks.push_back(paths[1]);
        bytes.push_back(fileBytes[1]);
    }
    joining = SegmentJoiningPath(output, settings.entryKey);
    join = std::make_unique<TrackJoin>();
    QObject::connect(join.get(), &TrackJoin::Ended, q,
                     [this](TrackJoin::End end, const QString& said) { joined(end, said); });
    std::string error;
    if (!join->Start(settings.ffmpeg, tracks, bytes, ContainerExtensionFor(plan) == ".mp4" ? "mp4" : "matroska",
                     joining, error)) {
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

void SegmentFetcher::Impl::progress(bool force) {
    if (!force && sinceProgress.elapsed() < kProgressIntervalMs)
        return;
    sinceProgress.restart();
    std::int64_t received = doneBytes;
    for (const Slot& slot : pool) {
        if (slot.task && !slot.task->key) // a key is no media
            received += static_cast<std::int64_t>(slot.body.Bytes().size());
    }
    // What a failed try had brought is fetched again: the count never goes back.
    received = std::max(received, reportedReceived);
    reportedReceived = received;
    if (plan.live) {
        // A recording has no end to measure against: the whole is what came.
        emit q->Progress(received, received);
        return;
    }
    std::int64_t total = -1;
    const std::int64_t video = plan.video.KnownBytes(), audio = plan.audio.KnownBytes();
    if (video >= 0 && (audio >= 0 || !plan.HasAudio())) {
        total = video + std::max<std::int64_t>(audio, 0);
    } else {
        // Without byte ranges the parts seen so far (whole, or announced by
        // the answers on their way) stand for the rest.
        std::int64_t seenBytes = doneBytes;
        std::int64_t seenParts = static_cast<std::int64_t>(doneParts);
        for (const Slot& slot : pool) {
            if (slot.task && !slot.task->key && slot.client->ContentLength() >= 0) {
                seenBytes += slot.client->ContentLength();
                ++seenParts;
            }
        }
        if (seenParts > 0)
            total = seenBytes / seenParts * static_cast<std::int64_t>(order.size());
    }
    // -1 while nothing says how large the parts are.
    emit q->Progress(received, total < 0 ? -1 : std::max(total, received));
}

void SegmentFetcher::Impl::fail(const std::string& why) {
    if (!running)
        return;
    running = false;
    cleanUp();
    QPointer<SegmentFetcher> guard(q);
    const QString text = QString::fromStdString(why);
    // Never from inside Start or a client's step.
    QTimer::singleShot(0, q, [guard, text] {
        if (guard)
            emit guard->Finished(false, text);
    });
}

// The requests on their way are aborted, and what waits to be written goes.
void SegmentFetcher::Impl::dropInFlight() {
    for (Slot& slot : pool) {
        if (slot.task) {
            slot.task.reset();
            slot.client->Abort();
        }
        slot.client->ReceiveStream = nullptr;
    }
    queue.clear();
    arrived.clear();
}

void SegmentFetcher::Impl::cleanUp() {
    dropInFlight();
    // Killed, not destroyed: this may run from inside its own report.
    if (join)
        join->Kill();
    // The track files and their record stay for a later fetch of the same
    // entry; with no part in them there is nothing to go on from.
    for (FileStream& f : files)
        f.Close();
    if (written[0] + written[1] == 0)
        removeTracks();
    if (!joining.empty())
        ::unlink(joining.c_str());
}

SegmentFetcher::SegmentFetcher(SegmentedPlan plan, std::string outputPath, Settings settings, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(this)) {
    d->plan = std::move(plan);
    d->output = std::move(outputPath);
    d->settings = std::move(settings);
}

SegmentFetcher::~SegmentFetcher() {
    if (d->running) {
        d->running = false;
        d->cleanUp();
    }
}

void SegmentFetcher::Start() {
    if (!d->running && d->order.empty())
        d->start();
}

void SegmentFetcher::Stop() { d->fail("stopped"); }

std::size_t SegmentFetcher::PartsWritten() const { return d->written[0] + d->written[1]; }

std::size_t SegmentFetcher::SegmentsWritten() const { return d->segmentsWritten; }

void SegmentFetcher::AppendParts(std::vector<TrackPart> video, std::vector<TrackPart> audio) {
    if (!d->running || !d->moreToCome)
        return;
    d->append(video, audio);
    d->pump();
}

void SegmentFetcher::NoMoreParts(const std::string& ifNothing) {
    if (!d->running || !d->moreToCome)
        return;
    d->moreToCome = false;
    d->ifNothingWritten = ifNothing;
    if (d->nextWrite == d->order.size())
        d->allWritten();
}

void SegmentFetcher::StopKeeping() { d->stopKeeping(); }

} // namespace clipvane
