#include "jobs/page_discovery.h"

#include "common/address.h"
#include "common/media_url.h"
#include "common/text.h"
#include "platform/web/cookie_store.h"
#include "platform/web/media_probe.h"

#include <algorithm>

namespace clipvane {

namespace {

std::string hostOf(const std::string& address) { return LowerAscii(AddressHost(address)); }

bool isManifestLink(const std::string& address) {
    return IsManifestCandidate(MediaCandidate{.address = address, .origin = MediaOrigin::Link});
}

} // namespace

PageDiscovery::PageDiscovery(QObject* parent, DiscoverySettings settings) : QObject(parent), settings_(settings) {
    poll_.setInterval(settings_.pollMs);
    connect(&poll_, &QTimer::timeout, this, &PageDiscovery::tick);
}

PageDiscovery::~PageDiscovery() = default;

void PageDiscovery::Start(const std::string& address, VideoQuality quality) {
    Abort();
    address_ = address;
    quality_ = quality;
    requested_.clear();
    kept_.clear();
    frames_.clear();
    startTitle_.clear();
    followed_ = 0;
    knownCount_ = 0;
    running_ = true;
    clock_.start();
    loadPage(address);
    poll_.start();
}

void PageDiscovery::Abort() {
    running_ = false;
    poll_.stop();
    dropProbe();
}

void PageDiscovery::dropProbe() {
    if (!probe_)
        return;
    probe_->Stop();
    disconnect(probe_.get(), nullptr, this, nullptr);
    // This may run inside one of the probe's own signals: it goes once
    // control is back in the event loop, or with this object, whichever
    // comes first (its page must not outlive the profile).
    TMediaProbe* dropped = probe_.release();
    dropped->setParent(this);
    dropped->deleteLater();
}

void PageDiscovery::loadPage(const std::string& address) {
    dropProbe();
    currentAddress_ = address;
    pageStart_ = clock_.elapsed();
    loadEnd_ = -1;
    lastFind_ = -1;
    lastRead_ = -1;
    loadError_.clear();
    document_ = {};
    probe_ = std::make_unique<TMediaProbe>();
    connect(probe_.get(), &TMediaProbe::requestSeen, this, &PageDiscovery::requestSeen);
    connect(probe_.get(), &TMediaProbe::loadEnded, this, &PageDiscovery::loadEnded);
    connect(probe_.get(), &TMediaProbe::documentRead, this, &PageDiscovery::documentRead);
    probe_->Load(address);
}

void PageDiscovery::requestSeen(const ProbeRequest& request) {
    // A request from a frame on another host carries that host's origin as
    // its referer, as the browser's default policy sends it across hosts.
    std::string referer = currentAddress_;
    if (!request.initiator.empty() && hostOf(request.initiator) != hostOf(currentAddress_) &&
        IsWebAddress(request.initiator))
        referer = request.initiator + "/";
    requested_.push_back({.address = request.address,
                          .origin = MediaOrigin::Request,
                          .contentType = request.contentType,
                          .referer = referer});
    noteFinds();
}

void PageDiscovery::loadEnded(const QString& error) {
    loadEnd_ = clock_.elapsed();
    loadError_ = error.toStdString();
    // A page that offers its video at load is read at once, not at the next poll.
    if (probe_)
        probe_->ReadDocument();
}

void PageDiscovery::documentRead(const ProbeSnapshot& snapshot) {
    const std::string page = snapshot.pageAddress.empty() ? currentAddress_ : snapshot.pageAddress;
    PageOffer offer;
    for (const ProbeElement& element : snapshot.elements) {
        offer.candidates.push_back({.address = element.address,
                                    .origin = MediaOrigin::Element,
                                    .height = element.height,
                                    .contentType = element.type,
                                    .referer = page,
                                    .audio = element.audio});
    }
    ReadDocumentOffer(snapshot.html, page, offer);
    for (const std::string& link : snapshot.links) {
        if (IsDirectMediaUrl(link) || isManifestLink(link))
            offer.candidates.push_back({.address = link, .origin = MediaOrigin::Link, .referer = page});
    }
    // The title as the browser shows it, after the page's scripts.
    if (!snapshot.title.empty())
        offer.documentTitle = snapshot.title;
    document_ = std::move(offer);
    lastRead_ = clock_.elapsed();
    if (followed_ == 0) { // one level: the frames of a followed frame are not followed
        for (const std::string& frame : snapshot.frames) {
            if (IsWebAddress(frame) && hostOf(frame) != hostOf(page) &&
                std::find(frames_.begin(), frames_.end(), frame) == frames_.end())
                frames_.push_back(frame);
        }
    }
    noteFinds();
    settleCheck();
}

void PageDiscovery::noteFinds() {
    std::vector<MediaCandidate> all = kept_;
    all.insert(all.end(), requested_.begin(), requested_.end());
    all.insert(all.end(), document_.candidates.begin(), document_.candidates.end());
    const std::size_t count = UsableCandidates(all).size();
    if (count > knownCount_)
        lastFind_ = clock_.elapsed();
    knownCount_ = count;
}

void PageDiscovery::tick() {
    if (!running_ || !probe_)
        return;
    probe_->ReadDocument();
    settleCheck();
}

void PageDiscovery::settleCheck() {
    if (!running_)
        return;
    const qint64 now = clock_.elapsed();
    const qint64 age = now - pageStart_;
    if (age >= settings_.timeoutMs) {
        if (knownCount_ == 0 && followNextFrame())
            return;
        finish(loadError_);
        return;
    }
    qint64 loaded = loadEnd_;
    if (loaded < 0 && age >= settings_.loadWaitMs)
        loaded = pageStart_ + settings_.loadWaitMs;
    // Settled: quiet for the settle time since the load (or the last new
    // find), and the document read since the load, so that its title and
    // everything it announces are in.
    if (loaded < 0 || lastRead_ < loaded || now - std::max(loaded, lastFind_) < settings_.settleMs)
        return;
    if (knownCount_ > 0) {
        finish({});
        return;
    }
    if (followNextFrame())
        return;
    if (loadEnd_ >= 0 && !loadError_.empty())
        finish(loadError_);
    // Otherwise a script may still build a player: watch until the time-out.
}

bool PageDiscovery::followNextFrame() {
    if (frames_.empty() || followed_ >= kMaxFollowedFrames)
        return false;
    if (followed_ == 0)
        startTitle_ = document_.Title();
    kept_.insert(kept_.end(), document_.candidates.begin(), document_.candidates.end());
    const std::string frame = frames_.front();
    frames_.erase(frames_.begin());
    ++followed_;
    loadPage(frame);
    return true;
}

void PageDiscovery::finish(std::string error) {
    std::vector<MediaCandidate> all = kept_;
    all.insert(all.end(), requested_.begin(), requested_.end());
    all.insert(all.end(), document_.candidates.begin(), document_.candidates.end());

    DiscoveryResult result;
    result.pageAddress = address_;
    result.candidates = UsableCandidates(all);
    std::stable_sort(result.candidates.begin(), result.candidates.end(),
                     [](const MediaCandidate& a, const MediaCandidate& b) { return a.origin < b.origin; });
    result.chosen = ChooseMedia(all, quality_);
    result.title = startTitle_.empty() ? document_.Title() : startTitle_;
    if (result.chosen) {
        result.manifest = IsManifestCandidate(*result.chosen);
        result.fileName = PageMediaFileName(result.title, *result.chosen);
        result.referer = result.chosen->referer.empty() ? address_ : result.chosen->referer;
        result.userAgent = TMediaProbe::UserAgent();
        result.cookieHeader = BrowserCookieText(result.chosen->address);
    } else {
        result.error = error.empty() ? kNoVideoFound : error;
    }
    Abort();
    emit finished(result);
}

} // namespace clipvane
