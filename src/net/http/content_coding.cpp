/*
 * Decodes gzip and deflate HTTP response bodies, and builds the Accept-Encoding value from a
 * static registry. THttpContCodHandler::Prepare turns a Content-Encoding value into a chain of
 * InflateCoding steps. Each step writes its output into the step built before it, and the first
 * step writes into the sink. Input feeds the last step, and Complete asks each step, starting on
 * the input side, whether its stream ended. Prepare runs before a body's Input calls, and it
 * clears the chain and error left by the previous body; Complete runs after the last Input call.
 */
#include "net/http/content_coding.h"

#include "common/text.h"
#include "net/http/http_exception.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace clipvane {

namespace {

// Worked values: 0.5 prints as "0.500" and becomes "0.5"; 1.0 prints as "1.000", loses its zeros
// and then the point, giving "1"; 0 gives "0".
std::string FormatQuality(double q) {
    // "0.###": up to three decimals, no trailing zeros, always a point.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", q);
    std::string s = buf;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::unique_ptr<THttpContentCoding> PassThrough(THttpContentCoding::Output out) {
    return std::make_unique<THttpContentCoding>(std::move(out));
}

// gzip (RFC 1952) or deflate (RFC 9110: a zlib stream, RFC 1950; some
// servers send the raw deflate data, RFC 1951, which is taken as well).
class InflateCoding final : public THttpContentCoding {
public:
    InflateCoding(Output out, bool gzip) : THttpContentCoding(std::move(out)), FGzip(gzip) {}
    ~InflateCoding() override {
        if (FStarted)
            inflateEnd(&FStream);
    }

    // Holds back input until two bytes have arrived, because Start needs both to pick the window
    // bits. The held bytes are inflated before the rest of the same buffer, so their order is
    // kept.
    void WriteBuffer(const char* data, std::size_t length) override {
        if (length == 0)
            return;
        if (!FStarted) {
            // Telling a zlib stream from a raw one takes its first two bytes.
            const std::size_t take = std::min<std::size_t>(length, 2 - FLead.size());
            FLead.append(data, take);
            data += take;
            length -= take;
            if (FLead.size() < 2)
                return;
            Start(FLead.data(), FLead.size());
            Inflate(FLead.data(), FLead.size());
        }
        Inflate(data, length);
    }

    // An empty body (nothing ever written) is not an error. One lone byte, or a started stream
    // that never reached Z_STREAM_END, reports truncation.
    std::string Complete() override {
        if (!FStarted && !FLead.empty())
            return THttpContCodHandler::kTextTruncated; // one byte is no stream
        return FStarted && !FEnded ? THttpContCodHandler::kTextTruncated : std::string();
    }

private:
    void Inflate(const char* data, std::size_t length) {
        if (length == 0)
            return;
        FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        FStream.avail_in = static_cast<uInt>(length);
        // Inflates in 16 KiB output chunks until zlib has taken all the input. Z_BUF_ERROR with no
        // output means zlib can make no progress with what it has, so the loop stops and waits for
        // more input; any other error code throws.
        while (FStream.avail_in > 0) {
            // Checked at the top of each pass, so input left over after Z_STREAM_END throws, both
            // within this buffer and in a later WriteBuffer call.
            if (FEnded)
                throw EHttpLocalFailure(THttpContCodHandler::kTextCorrupt); // bytes after the stream's end
            char out[16384];
            FStream.next_out = reinterpret_cast<Bytef*>(out);
            FStream.avail_out = sizeof out;
            const int r = inflate(&FStream, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                throw EHttpLocalFailure(THttpContCodHandler::kTextCorrupt);
            const std::size_t produced = sizeof out - FStream.avail_out;
            if (produced > 0)
                FOutput(out, produced);
            FEnded = r == Z_STREAM_END;
            if (r == Z_BUF_ERROR && produced == 0)
                break;
        }
    }

    // Window bits select the header zlib expects: 16 + MAX_WBITS for a gzip header, MAX_WBITS for
    // a zlib header, -MAX_WBITS for raw deflate. Example: the lead bytes 0x78 0x9C have method 8,
    // and 0x789C = 30876 = 31 × 996, so they are taken as a zlib stream.
    void Start(const char* data, std::size_t length) {
        int bits = 16 + MAX_WBITS; // gzip only
        if (!FGzip) {
            // A zlib stream begins with a method byte of 8 and a check that
            // makes the first two bytes a multiple of 31.
            const bool wrapped =
                length >= 2 && (static_cast<unsigned char>(data[0]) & 0x0F) == 8 &&
                ((static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])) % 31 == 0;
            bits = wrapped ? MAX_WBITS : -MAX_WBITS;
        }
        // A failed init leaves FStarted false, so the destructor does not call inflateEnd on a
        // stream that was never set up.
        if (inflateInit2(&FStream, bits) != Z_OK)
            throw EHttpLocalFailure(THttpContCodHandler::kTextCorrupt);
        FStarted = true;
    }

    bool FGzip;
    bool FStarted = false;
    bool FEnded = false;
    std::string FLead; // the first bytes, until there are two
    z_stream FStream{};
};

// The codings a server may use whether asked or not, and how to undo them.
std::unique_ptr<THttpContentCoding> DecoderFor(const std::string& name, THttpContentCoding::Output out) {
    if (name == "gzip" || name == "x-gzip")
        return std::make_unique<InflateCoding>(std::move(out), true);
    if (name == "deflate")
        return std::make_unique<InflateCoding>(std::move(out), false);
    return nullptr;
}

} // namespace

const std::vector<TCodingEntry>& ContentCodingRegistry() {
    // Built on the first call and shared by every handler afterwards; names are lower case so they
    // compare directly with FDisabled keys.
    static const std::vector<TCodingEntry> registry = {
        {"identity", 0, PassThrough},
        {"*", 0, PassThrough},
    };
    return registry;
}

THttpContCodHandler::THttpContCodHandler(Sink sink) : FSink(std::move(sink)) {}

// Removes any existing entry before adding, so toggling the same name repeatedly never leaves
// duplicates.
void THttpContCodHandler::SetCodingEnabled(const std::string& name, bool enabled) {
    const std::string key = LowerAscii(name);
    FDisabled.erase(std::remove(FDisabled.begin(), FDisabled.end(), key), FDisabled.end());
    if (!enabled)
        FDisabled.push_back(key);
}

std::string THttpContCodHandler::HeaderText() const {
    if (!FEnabled)
        return {};
    std::string text;
    for (const auto& entry : ContentCodingRegistry()) {
        if (std::find(FDisabled.begin(), FDisabled.end(), entry.name) != FDisabled.end())
            continue;
        // Without quality values, entries whose quality is 0 or less are left out; with them,
        // every entry that is not disabled is listed, e.g. "identity;q=0, *;q=0".
        if (!FUseQuality && entry.quality <= 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += entry.name;
        if (FUseQuality)
            text += ";q=" + FormatQuality(entry.quality);
    }
    return text;
}

void THttpContCodHandler::Prepare(const std::string& contentEncoding) {
    FChain.clear();
    FError.clear();
    std::vector<std::string> names;
    std::size_t pos = 0;
    // The <= bound gives the text after the last comma its own pass. Empty segments, such as one
    // after a trailing comma, are skipped along with "identity".
    while (pos <= contentEncoding.size()) {
        auto comma = contentEncoding.find(',', pos);
        if (comma == std::string::npos)
            comma = contentEncoding.size();
        const std::string name = LowerAscii(TrimControl(contentEncoding.substr(pos, comma - pos)));
        pos = comma + 1;
        if (name.empty() || name == "identity")
            continue;
        // Throws before any decoder is built, so the chain stays empty after the clear above.
        if (name != "gzip" && name != "x-gzip" && name != "deflate")
            throw EHttpLocalFailure(std::string(kTextUnsupported) + " \"" + name + "\"");
        names.push_back(name);
    }
    // Codings were applied in the order listed, so the last one is undone first.
    THttpContentCoding::Output next = FSink;
    for (const std::string& name : names) {
        // The first listed coding writes into the sink, and each later one writes into the step
        // before it. For "gzip, deflate", input enters the deflate step, which feeds gzip, which
        // feeds the sink. The raw step pointer stays valid because the vector moves only the
        // unique_ptrs, not the decoders.
        FChain.push_back(DecoderFor(name, next));
        THttpContentCoding* step = FChain.back().get();
        next = [step](const char* d, std::size_t n) { step->WriteBuffer(d, n); };
    }
}

void THttpContCodHandler::Input(const char* data, std::size_t length) {
    // With no coding to undo, body bytes go straight to the sink.
    if (FChain.empty())
        FSink(data, length);
    else
        FChain.back()->WriteBuffer(data, length);
}

void THttpContCodHandler::Complete() {
    // Walks from the input side. Only the first non-empty reason is kept, because an empty reason
    // leaves FError empty. The chain is then dropped.
    for (auto it = FChain.rbegin(); it != FChain.rend(); ++it) {
        std::string why = (*it)->Complete();
        if (FError.empty())
            FError = std::move(why);
    }
    FChain.clear();
}

} // namespace clipvane
