#include "net/http/content_coding.h"

#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace clipvane {

namespace {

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

} // namespace

const std::vector<TCodingEntry>& ContentCodingRegistry() {
    static const std::vector<TCodingEntry> registry = {
        {"identity", 0, PassThrough},
        {"*", 0, PassThrough},
    };
    return registry;
}

THttpContCodHandler::THttpContCodHandler(Sink sink) : FSink(std::move(sink)) {}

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
    if (!FEnabled)
        return;
    std::vector<const TCodingEntry*> codings;
    std::size_t pos = 0;
    while (pos <= contentEncoding.size()) {
        auto comma = contentEncoding.find(',', pos);
        if (comma == std::string::npos)
            comma = contentEncoding.size();
        const std::string name = LowerAscii(TrimControl(contentEncoding.substr(pos, comma - pos)));
        pos = comma + 1;
        if (name.empty())
            continue;
        const auto& reg = ContentCodingRegistry();
        auto it = std::find_if(reg.begin(), reg.end(), [&](const auto& e) { return e.name == name; });
        if (it == reg.end()) {
            // One unknown coding and we cannot decode the body at all.
            return;
        }
        codings.push_back(&*it);
    }
    // Codings were applied in the order listed, so the last one is undone first.
    THttpContentCoding::Output next = FSink;
    for (const auto* entry : codings) {
        FChain.push_back(entry->create(next));
        THttpContentCoding* step = FChain.back().get();
        next = [step](const char* d, std::size_t n) { step->WriteBuffer(d, n); };
    }
}

void THttpContCodHandler::Input(const char* data, std::size_t length) {
    if (FChain.empty())
        FSink(data, length);
    else
        FChain.back()->WriteBuffer(data, length);
}

void THttpContCodHandler::Complete() {
    for (auto it = FChain.rbegin(); it != FChain.rend(); ++it)
        (*it)->Complete();
    FChain.clear();
}

} // namespace clipvane
