#pragma once
// Content coding of response bodies. A registry shared by every client names
// the codings we know ("identity" and "*", neither of which transforms
// anything); each client owns a THttpContCodHandler that advertises the
// enabled codings in "Accept-Encoding" and, per body, chains the decoders the
// response's Content-Encoding names. With coding off, or with a coding we do
// not know, every byte passes through unchanged.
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
    virtual void Complete() {}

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

    // Builds the decoder chain for a body with this Content-Encoding value.
    void Prepare(const std::string& contentEncoding);
    // Passes body bytes through the chain to the sink.
    void Input(const char* data, std::size_t length);
    // Tells the chain the body ended.
    void Complete();

private:
    Sink FSink;
    bool FEnabled = false;
    bool FUseQuality = false;
    std::vector<std::string> FDisabled;
    std::vector<std::unique_ptr<THttpContentCoding>> FChain; // FChain.back() receives input
};

} // namespace clipvane
