/*
 * Builds what the HTTP client tests share: bodies compressed with zlib, a client given fixed
 * request settings, and a recorder that installs a callback for each client event it watches. The
 * recorder's callbacks capture its this pointer, so it must outlive every request the client
 * makes.
 */
#include "http_test_support.h"

#include <zlib.h>

namespace clipvane::test {

std::string Compress(const std::string& data, const std::string& format) {
    // Window bits pick the wrapper: 16 + MAX_WBITS writes gzip, MAX_WBITS a zlib stream, and a
    // negative value raw deflate, which any other format name also gets.
    const int bits = format == "gzip" ? 16 + MAX_WBITS : format == "deflate" ? MAX_WBITS : -MAX_WBITS;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // A single Z_FINISH call finishes only if all output fits, so the buffer is sized by
    // deflateBound with a margin and trimmed to total_out afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::unique_ptr<THttpCli> MakeWindowClient() {
    auto c = std::make_unique<THttpCli>();
    c->Name = "HttpCli1";
    c->LocalAddr = "0.0.0.0";
    c->ProxyPort = "80";
    c->Agent = "Mozilla/3.0 (compatible)";
    c->Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    c->NoCache = false;
    c->ContentTypePost = "application/x-www-form-urlencoded";
    c->SetRequestVer("1.0");
    c->FollowRelocation = true;
    c->LocationChangeMaxCount = 5;
    c->Timeout = 30;
    return c;
}

EventRecorder::EventRecorder(THttpCli& client) {
    client.OnHeaderBegin = [this](THttpCli*) { Add("HeaderBegin"); };
    client.OnHeaderData = [this](THttpCli* s) {
        Add("HeaderData:" + (s->ReceivedHeader().empty() ? std::string("?") : s->ReceivedHeader().back()));
    };
    client.OnCookie = [this](THttpCli*, const std::string& data, bool& accept) {
        Add("Cookie:" + data + (accept ? "" : " (not accepted)"));
    };
    client.OnHeaderEnd = [this](THttpCli*) { Add("HeaderEnd"); };
    client.OnDocBegin = [this](THttpCli*) { Add("DocBegin"); };
    client.OnDocData = [this](THttpCli* s, const char*, int len) {
        docBytes += len;
        // Body bytes counted past ReceivedCount mark an inconsistency; the check runs only before
        // a relocation, because docBytes is never reset between documents.
        if (s->ReceivedCount() < docBytes && s->LocationChangeCurCount == 0)
            docDataInconsistent = true;
        if (s->ReceiveStream && s->ReceiveStream->Size() < s->ReceivedCount())
            docDataInconsistent = true;
        if (events.empty() || events.back() != "DocData")
            Add("DocData");
    };
    client.OnDocEnd = [this](THttpCli*) { Add("DocEnd"); };
    client.OnSessionClosed = [this](THttpCli*) { Add("SessionClosed"); };
    client.OnDataPush2 = [this](THttpCli*) { Add("DataPush2"); };
    client.OnLocationChange = [this](THttpCli* s) { Add("LocationChange:" + s->Location()); };
    client.OnStateChange = [this](THttpCli* s) { states.push_back(HttpCliStateName(s->State())); };
}

void EventRecorder::Add(const std::string& e) { events.push_back(e); }

} // namespace clipvane::test
