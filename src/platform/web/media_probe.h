#pragma once
// TMediaProbe: one page loaded, never shown, on the program's browser profile
// (the user's cookies, the proxy), watched for the media it plays. It reports
// the page's own requests for media and manifests as they are made (also
// those a script player makes before it hands a blob: address to its video
// element), the end of the load, and on request a reading of the document
// made by a script in a world of its own: the video and audio elements with
// their sources, links, frames, the title and the serialised markup. What
// the findings mean is decided above this layer (jobs/page_discovery.h).
//
// User-interface thread only. Owns its page; must be deleted before the
// application object (which owns the profile). Signals fire from the event
// loop, never from inside a call to this object.

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;

namespace clipvane {

// A request the page made for a media file or a manifest.
struct ProbeRequest {
    std::string address;
    std::string initiator;   // origin of the document that asked ("http://host"), when known
    std::string contentType; // known only for an address that the engine turned into a download
};

// A source of a video or audio element.
struct ProbeElement {
    std::string address; // absolute; blob: and data: sources are left out
    int height = 0;      // the picture height playing, or the one its attributes announce
    std::string type;    // the source's type attribute
    bool audio = false;
};

// One reading of the document.
struct ProbeSnapshot {
    std::string pageAddress; // the document's address as it is now
    std::string title;       // document.title
    bool complete = false;   // the document's readyState is "complete"
    std::string html;        // the serialised document
    std::vector<ProbeElement> elements;
    std::vector<std::string> links;  // every link's absolute address
    std::vector<std::string> frames; // every iframe's absolute address
};

class TMediaProbe final : public QObject {
    Q_OBJECT
public:
    // Longest serialised document kept from one reading.
    static constexpr int kMaxDocumentChars = 8 * 1024 * 1024;
    // How long a reading may stay unanswered before another is asked for.
    static constexpr int kReadWaitMs = 1000;

    explicit TMediaProbe(QObject* parent = nullptr);
    ~TMediaProbe() override;

    // Starts loading `address`; starts the engine on first use.
    void Load(const std::string& address);
    // Asks for a reading of the document; documentRead follows. A request
    // while one is under way is dropped, unless that one has waited longer
    // than kReadWaitMs (the engine drops the answers of a document that
    // navigation replaced).
    void ReadDocument();
    // Drops the page: no signal fires after this.
    void Stop();

    // The browser's User-Agent header.
    static std::string UserAgent();

signals:
    void requestSeen(const clipvane::ProbeRequest& request);
    // The load ended: `error` is empty when it worked.
    void loadEnded(const QString& error);
    void documentRead(const clipvane::ProbeSnapshot& snapshot);

private:
    class Page;
    class Recorder;
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void downloadRequested(QWebEngineDownloadRequest* download);
    void snapshotArrived(const QString& json);

    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<Page> page_;
    bool reading_ = false;
    QElapsedTimer readStarted_;
    bool stopped_ = false;
};

// True when `address`'s path ends in a media or manifest extension (any
// letter case), as a request the page makes for a player's data does.
bool HasMediaOrManifestExtension(const std::string& address);

} // namespace clipvane
