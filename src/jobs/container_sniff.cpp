#include "jobs/container_sniff.h"

#include "common/text.h"
#include "jobs/file_naming.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>

namespace clipvane {

namespace {

// The kinds of content told apart, each with the extension it is saved
// under and the extensions that already name it well enough.
enum class Content {
    Unknown,
    Flv,
    IsoMedia,
    ThirdGeneration,
    Mpeg4Audio,
    WebM,
    Matroska,
    TransportStream,
    Mp3,
    Id3,
    Ogg
};

struct ContentRule {
    Content content;
    const char* extension;
    std::string_view agreeing; // extensions between blanks, each with its dot
};

// Every ISO base media file (MP4, 3GP, M4A, QuickTime's relatives) plays
// under any of these names.
constexpr std::string_view kIsoNames = " .mp4 .m4v .m4a .m4b .mov .3gp .3g2 .f4v ";

constexpr std::array<ContentRule, 10> kRules{{
    {Content::Flv, ".flv", " .flv "},
    {Content::IsoMedia, ".mp4", kIsoNames},
    {Content::ThirdGeneration, ".3gp", kIsoNames},
    {Content::Mpeg4Audio, ".m4a", kIsoNames},
    {Content::WebM, ".webm", " .webm .mkv "},
    {Content::Matroska, ".mkv", " .mkv .mka .mk3d "},
    {Content::TransportStream, ".ts", " .ts .mts .m2t "},
    {Content::Mp3, ".mp3", " .mp3 "},
    // An ID3 tag heads other audio files now and then too.
    {Content::Id3, ".mp3", " .mp3 .aac .flac "},
    {Content::Ogg, ".ogg", " .ogg .oga .ogv .opus .spx .ogx "},
}};

const ContentRule* ruleFor(Content content) {
    for (const ContentRule& rule : kRules)
        if (rule.content == content)
            return &rule;
    return nullptr;
}

unsigned char byteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// MPEG transport stream packets are this long, each starting with the sync byte.
constexpr std::size_t kTransportPacketBytes = 188;
constexpr unsigned char kTransportSync = 0x47;

constexpr std::string_view kEbmlMagic = "\x1A\x45\xDF\xA3";
constexpr std::uint32_t kEbmlDocType = 0x4282;
// Longest EBML element ID and size field, in bytes.
constexpr std::size_t kMaxEbmlIdBytes = 4;
constexpr std::size_t kMaxEbmlSizeBytes = 8;

// Length of the EBML variable-size integer starting with `first`, from its
// leading zero bits; 0 when it is longer than `limit`.
std::size_t vintLength(unsigned char first, std::size_t limit) {
    for (std::size_t length = 1; length <= limit; ++length)
        if (first & (0x80u >> (length - 1)))
            return length;
    return 0;
}

// Reads an EBML integer at `at`: the ID keeps its marker bit, a size drops
// it. False when it does not fit in `bytes`.
bool readVint(std::string_view bytes, std::size_t& at, std::size_t limit, bool keepMarker, std::uint64_t& value) {
    if (at >= bytes.size())
        return false;
    const std::size_t length = vintLength(byteAt(bytes, at), limit);
    if (length == 0 || bytes.size() - at < length)
        return false;
    value = keepMarker ? byteAt(bytes, at) : byteAt(bytes, at) & (0xFFu >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 8) | byteAt(bytes, at + i);
    at += length;
    return true;
}

// The DocType of an EBML header ("webm", "matroska"); empty when the whole
// header names none, nothing when the bytes end before the header does
// without having named one.
std::optional<std::string> ebmlDocType(std::string_view head) {
    std::size_t at = kEbmlMagic.size();
    std::uint64_t headerSize = 0;
    if (!readVint(head, at, kMaxEbmlSizeBytes, false, headerSize))
        return std::nullopt;
    const bool whole = headerSize <= head.size() - at;
    const std::string_view header = whole ? head.substr(0, at + static_cast<std::size_t>(headerSize)) : head;
    while (at < header.size()) {
        std::uint64_t id = 0, size = 0;
        if (!readVint(header, at, kMaxEbmlIdBytes, true, id) || !readVint(header, at, kMaxEbmlSizeBytes, false, size) ||
            size > header.size() - at)
            return whole ? std::optional<std::string>("") : std::nullopt;
        const std::string_view value = header.substr(at, static_cast<std::size_t>(size));
        if (id == kEbmlDocType)
            return std::string(value.substr(0, value.find('\0')));
        at += static_cast<std::size_t>(size);
    }
    return whole ? std::optional<std::string>("") : std::nullopt;
}

// An MPEG-1/2/2.5 audio layer III frame header: the sync bits, a version and
// layer that exist, a bit rate and sample rate that are no reserved values.
// AAC's ADTS header shares the sync bits but has layer 0, and stays unknown.
bool isMp3Frame(std::string_view head) {
    if (head.size() < 3 || byteAt(head, 0) != 0xFF || (byteAt(head, 1) & 0xE0) != 0xE0)
        return false;
    const unsigned version = (byteAt(head, 1) >> 3) & 3u;
    const unsigned layer = (byteAt(head, 1) >> 1) & 3u;
    const unsigned bitRate = byteAt(head, 2) >> 4;
    const unsigned sampleRate = (byteAt(head, 2) >> 2) & 3u;
    return version != 1 && layer == 1 && bitRate != 0xF && sampleRate != 3;
}

Content isoContent(std::string_view head) {
    const std::string_view brand = head.substr(8, 4);
    if (brand.substr(0, 3) == "3gp")
        return Content::ThirdGeneration;
    if (brand == "M4A ")
        return Content::Mpeg4Audio;
    return Content::IsoMedia;
}

Content contentOf(std::string_view head) {
    if (head.substr(0, 3) == "FLV")
        return Content::Flv;
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp")
        return isoContent(head);
    if (head.substr(0, kEbmlMagic.size()) == kEbmlMagic) {
        const std::optional<std::string> docType = ebmlDocType(head);
        if (!docType)
            return Content::Unknown;
        return *docType == "webm" ? Content::WebM : Content::Matroska;
    }
    if (head.size() > kTransportPacketBytes && byteAt(head, 0) == kTransportSync &&
        byteAt(head, kTransportPacketBytes) == kTransportSync)
        return Content::TransportStream;
    if (head.substr(0, 3) == "ID3")
        return Content::Id3;
    if (isMp3Frame(head))
        return Content::Mp3;
    if (head.substr(0, 4) == "OggS")
        return Content::Ogg;
    return Content::Unknown;
}

} // namespace

std::string ContentExtension(std::string_view head) {
    const ContentRule* rule = ruleFor(contentOf(head));
    return rule ? rule->extension : std::string();
}

std::string FileNameForContent(std::string_view fileName, std::string_view head) {
    const ContentRule* rule = ruleFor(contentOf(head));
    if (rule == nullptr)
        return std::string(fileName);
    const std::size_t dot = fileName.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot > 0;
    const std::string stem(hasExtension ? fileName.substr(0, dot) : fileName);
    if (hasExtension && rule->agreeing.find(" " + LowerAscii(fileName.substr(dot)) + " ") != std::string_view::npos)
        return std::string(fileName);
    return SafeFileName(stem + rule->extension);
}

std::string FinalPathForContent(const std::string& path, const std::string& contentFile) {
    std::ifstream file(contentFile, std::ios::binary);
    if (!file)
        return path;
    std::string head(kSniffBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameStart) + FileNameForContent(std::string_view(path).substr(nameStart), head);
}

} // namespace clipvane
