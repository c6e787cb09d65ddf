#pragma once
// PageDiscovery: the page step for an ordinary web page. Loads the page in
// the embedded browser (the user's cookies, the proxy), gathers what it
// offers until it has settled or the time-out passes: the page's own media
// and manifest requests, its video and audio elements, meta tags, JSON-LD,
// links to media files as the last resort, and the page of one iframe on
// another host, followed as a page of its own. Then it chooses for the
// quality (jobs/media_choice.h) and hands over everything the download
// needs to look like the page's own request.
//
// User-interface thread only; an event-driven object: Start() returns at
// once and `finished` follows from the event loop (never from inside
// Start()). Abort() ends a discovery silently. Owns its browser page; must be
// deleted before the application object.

#include "jobs/batch_choices.h"
#include "jobs/media_choice.h"
#include "jobs/page_offer.h"
#include "jobs/page_search.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clipvane {

class TMediaProbe;
struct ProbeRequest;
struct ProbeSnapshot;

// How long the page must stay quiet after its load event (or after the last
// new find, whichever is later) to count as settled: a page that offers its
// video at load is done within a second of that event.
inline constexpr int kDiscoverySettleMs = 600;
// The longest a page is watched for media (each followed frame gets as long again).
inline constexpr int kDiscoveryTimeoutMs = 20000;
// A page whose load never ends counts as loaded after this long.
inline constexpr int kDiscoveryLoadWaitMs = 5000;
// How often the document is read again while nothing else happens.
inline constexpr int kDiscoveryPollMs = 250;
// How many frames on other hosts are followed, one after the other.
inline constexpr int kMaxFollowedFrames = 2;

struct DiscoverySettings {
    int settleMs = kDiscoverySettleMs;
    int timeoutMs = kDiscoveryTimeoutMs;
    int loadWaitMs = kDiscoveryLoadWaitMs;
    int pollMs = kDiscoveryPollMs;
};

class PageDiscovery final : public QObject {
    Q_OBJECT
public:
    explicit PageDiscovery(QObject* parent = nullptr, DiscoverySettings settings = {});
    ~PageDiscovery() override;

    // Starts a discovery of `address` for `quality`, ending any under way silently.
    void Start(const std::string& address, VideoQuality quality);
    // Ends the discovery under way without `finished`.
    void Abort();
    bool Running() const { return running_; }

signals:
    void finished(const clipvane::DiscoveryResult& result);

private:
    void loadPage(const std::string& address);
    void requestSeen(const ProbeRequest& request);
    void loadEnded(const QString& error);
    void documentRead(const ProbeSnapshot& snapshot);
    void tick();
    void settleCheck();
    bool followNextFrame();
    void finish(std::string error);
    void dropProbe();
    void noteFinds();

    DiscoverySettings settings_;
    std::unique_ptr<TMediaProbe> probe_;
    QTimer poll_;
    QElapsedTimer clock_;
    bool running_ = false;
    std::string address_;
    VideoQuality quality_ = VideoQuality::HQ;

    // The page under watch (the start page, or a followed frame).
    std::string currentAddress_;
    qint64 pageStart_ = 0;
    qint64 loadEnd_ = -1;  // when the load ended; -1 while it runs
    qint64 lastFind_ = -1; // when something new was last found
    qint64 lastRead_ = -1; // when the document was last read
    std::string loadError_;
    std::vector<MediaCandidate> requested_; // the page's own requests, all pages so far
    PageOffer document_;                    // the latest reading of the current page's document
    std::vector<MediaCandidate> kept_;      // what earlier pages (the start page before a frame) offered
    std::size_t knownCount_ = 0;            // usable candidates at the last look
    std::string startTitle_;                // the start page's title, kept while frames are followed
    std::vector<std::string> frames_;       // frames on other hosts still to follow
    int followed_ = 0;
};

} // namespace clipvane
