#pragma once
// Content coding of response bodies. A registry shared by every client names
// the codings we advertise ("identity" and "*", neither of which transforms
// anything); each client owns a THttpContCodHandler that advertises the
// enabled codings in "Accept-Encoding" and, per body, chains the decoders the
// response's Content-Encoding names. A server may send gzip or deflate
// although nobody asked for it: such a body is decoded whatever the options,
// and a coding we cannot undo fails the body (EHttpLocalFailure) before a
// byte of it is written, so that compressed bytes never pass for the file.
// Lives on the client's thread; the registry is filled once, before use.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clipvane {

// One decoding step. Output goes to the next step (or the handler's sink).
class THttpContentCoding {
public:
    using Output = std::function<void(const char* data, std::size_t length)>;
    explicit THttpContentCoding(Output output) : FOutput(std::move(output)) {}
    virtual ~THttpContentCoding() = default;

    virtual void WriteBuffer(const char* data, std::size_t length) { FOutput(data, length); }
    // The body ended; a decoder returns why it is incomplete, or "".
    virtual std::string Complete() { return {}; }

protected:
    Output FOutput;
};

struct TCodingEntry {
    std::string name; // lower case
    double quality = 0;
    std::function<std::unique_ptr<THttpContentCoding>(THttpContentCoding::Output)> create;
};

// The codings every client knows.
const std::vector<TCodingEntry>& ContentCodingRegistry();

class THttpContCodHandler {
public:
    using Sink = std::function<void(const char* data, std::size_t length)>;

    explicit THttpContCodHandler(Sink sink);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    bool UseQuality() const { return FUseQuality; }
    void SetUseQuality(bool value) { FUseQuality = value; }
    // Whether this client advertises a registered coding (all are by default).
    void SetCodingEnabled(const std::string& name, bool enabled);

    // The value of the "Accept-Encoding" line; empty means no line.
    std::string HeaderText() const;

    // Builds the decoder chain for a body with this Content-Encoding value;
    // throws EHttpLocalFailure for a coding it cannot undo.
    void Prepare(const std::string& contentEncoding);
    // Passes body bytes through the chain to the sink; throws
    // EHttpLocalFailure when they cannot be decoded.
    void Input(const char* data, std::size_t length);
    // Tells the chain the body ended. Throws nothing: a compressed stream
    // that stopped before its end leaves its reason in Error().
    void Complete();
    const std::string& Error() const { return FError; }

    static constexpr const char* kTextUnsupported = "Unsupported Content-Encoding";
    static constexpr const char* kTextCorrupt = "Invalid compressed data in response";
    static constexpr const char* kTextTruncated = "Compressed data in response cut short";

private:
    Sink FSink;
    bool FEnabled = false;
    bool FUseQuality = false;
    std::vector<std::string> FDisabled;
    std::vector<std::unique_ptr<THttpContentCoding>> FChain; // FChain.back() receives input
    std::string FError;
};

} // namespace clipvane
