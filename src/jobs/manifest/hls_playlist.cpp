/*
 * Reads an HLS playlist line by line into either a master playlist (variants and audio renditions)
 * or a media playlist (a flat list of track parts). Feed splits the incoming bytes into whole
 * lines, and line sends each one to tag or uriLine. Tags set pending state, such as the next
 * duration, byte range, key or init section. A URI line either closes the waiting EXT-X-STREAM-INF
 * or turns that pending state into a segment. The first failure is kept and stops all later work.
 * Finish flushes the last unended line and returns either the result or only the failure.
 */
#include "jobs/manifest/hls_playlist.h"

#include "common/text.h"
#include "jobs/manifest/manifest_url.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace clipvane {

namespace {

// More attributes than any tag defines: the rest of the list is not read.
constexpr std::size_t kMaxAttributes = 64;

// One NAME=value pair, viewing the text handed to readAttributes, so it is valid only while that
// text lives; quoted is true when the value was between double quotes, which are not part of
// value.
struct Attribute {
    std::string_view name, value;
    bool quoted = false;
};

// An attribute list (RFC 8216 section 4.2): NAME=value pairs separated by
// commas, a value quoted or not. Empty when the list cannot be read (a quote
// that never ends, a pair without "=", a name with other characters).
std::optional<std::vector<Attribute>> readAttributes(std::string_view text) {
    // Each pass consumes one pair and its trailing comma from the front of text. For example,
    // BANDWIDTH=800000,CODECS="a,b" yields two pairs, because the comma inside the quotes is never
    // looked for.
    std::vector<Attribute> list;
    while (!text.empty()) {
        // Hitting the cap fails the whole list rather than truncating it, so no caller ever sees a
        // partial list.
        if (list.size() >= kMaxAttributes)
            return std::nullopt;
        // The first "=" ends the name. A value may contain more "=", because the name has already
        // been cut off before the value is scanned.
        const std::size_t equals = text.find('=');
        if (equals == 0 || equals == std::string_view::npos)
            return std::nullopt;
        Attribute a;
        a.name = text.substr(0, equals);
        for (char c : a.name)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return std::nullopt;
        // The text now starts at the value.
        text.remove_prefix(equals + 1);
        if (!text.empty() && text.front() == '"') {
            // The search starts after the opening quote. A quoted value cannot itself contain a
            // quote, so the first quote found closes it.
            const std::size_t close = text.find('"', 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            a.value = text.substr(1, close - 1);
            a.quoted = true;
            text.remove_prefix(close + 1);
            // After the closing quote, only a comma or the end of the list may follow. A value
            // such as "x"y is refused.
            if (!text.empty() && text.front() != ',')
                return std::nullopt;
        } else {
            // An unquoted value runs to the next comma, or to the end when there is none; substr
            // with npos takes the rest.
            const std::size_t comma = text.find(',');
            a.value = text.substr(0, comma);
            text.remove_prefix(comma == std::string_view::npos ? text.size() : comma);
        }
        if (!text.empty())
            text.remove_prefix(1); // the comma
        list.push_back(a);
    }
    return list;
}

// Returns the first pair with this name, so a name repeated in the list is read once. The pointer
// is into list and is valid only while list lives.
const Attribute* findAttribute(const std::vector<Attribute>& list, std::string_view name) {
    for (const Attribute& a : list)
        if (a.name == name)
            return &a;
    return nullptr;
}

// A missing attribute and an empty one both give an empty string. Callers that must tell these
// apart use findAttribute instead.
std::string attributeText(const std::vector<Attribute>& list, std::string_view name) {
    const Attribute* a = findAttribute(list, name);
    return a ? std::string(a->value) : std::string();
}

// A decimal-integer no larger than the byte-range limit; empty otherwise.
std::optional<std::int64_t> readInteger(std::string_view text, std::int64_t limit = kMaxByteRangeValue) {
    // Signs are refused before from_chars, so "+5" and "-5" both fail. from_chars alone would
    // accept the "-" form.
    std::int64_t value = 0;
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "12a" fails through the end check, and a value too big for int64 fails
    // through ec.
    if (ec != std::errc() || end != text.data() + text.size() || value > limit)
        return std::nullopt;
    return value;
}

// A decimal-floating-point in [0, limit]; empty otherwise (NaN, infinity, a sign).
std::optional<double> readSeconds(std::string_view text, double limit) {
    double value = 0;
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    // from_chars also accepts "inf" and "nan"; the isfinite check refuses them. For example,
    // "6.006" gives 6.006 and "1e3" gives 1000 when the limit allows it.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value > limit)
        return std::nullopt;
    return value;
}

// "n[@o]", as EXT-X-BYTERANGE and the BYTERANGE of EXT-X-MAP write it.
bool readRange(std::string_view text, std::int64_t& length, std::optional<std::int64_t>& offset) {
    const std::size_t at = text.find('@');
    // With no "@", substr(0, npos) is the whole text. "1000@500" gives length 1000 and offset 500,
    // while "1000" gives length 1000 and no offset.
    const auto n = readInteger(text.substr(0, at));
    if (!n)
        return false;
    length = *n;
    // Cleared so that a form without "@" never keeps an offset left from before.
    offset.reset();
    if (at != std::string_view::npos) {
        offset = readInteger(text.substr(at + 1));
        if (!offset)
            return false;
    }
    return true;
}

// The IV of an EXT-X-KEY: "0x" and up to 32 hex digits, right-aligned.
bool readIv(std::string_view text, std::array<std::uint8_t, 16>& iv) {
    // At least one hex digit must follow the 0x or 0X prefix.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    text.remove_prefix(2);
    if (text.size() > 32)
        return false;
    iv.fill(0);
    // Digits are read from the last one backwards, filling nibbles from the low end of iv[15]. For
    // example, "0x1A2" sets iv[15] to 0xA2 and iv[14] to 0x01, with zeros before them.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[text.size() - 1 - i]);
        if (digit < 0)
            return false;
        iv[15 - i / 2] |= static_cast<std::uint8_t>(i % 2 ? digit << 4 : digit);
    }
    return true;
}

// The IV of a segment without an explicit one: its sequence number, big-endian.
std::array<std::uint8_t, 16> sequenceIv(std::int64_t number) {
    // The number fills the last 8 bytes, most significant byte first, and the first 8 bytes stay
    // zero. For example, 258 gives iv[14] = 0x01 and iv[15] = 0x02.
    std::array<std::uint8_t, 16> iv{};
    auto value = static_cast<std::uint64_t>(number);
    for (int i = 15; i >= 8; --i, value >>= 8)
        iv[i] = static_cast<std::uint8_t>(value & 0xFF);
    return iv;
}

} // namespace

HlsPlaylistReader::HlsPlaylistReader(std::string baseUri) : base_(std::move(baseUri)) {}

// Only the first failure is recorded. A Protected failure carries a fixed text and no line number,
// while other failures get the current line appended.
void HlsPlaylistReader::fail(ManifestFailure kind, const std::string& why) {
    if (failed())
        return;
    result_.failure = kind;
    result_.failureText = kind == ManifestFailure::Protected ? std::string(kTextManifestProtected) : why;
    if (kind != ManifestFailure::Protected && lineNumber_ > 0)
        result_.failureText += " (line " + std::to_string(lineNumber_) + ")";
    // The buffered unended line is dropped and its memory released, since no later Feed reads it.
    partial_.clear();
    partial_.shrink_to_fit();
}

std::string HlsPlaylistReader::resolve(std::string_view reference) {
    // An empty reference would name the playlist itself: never a segment or a key.
    return reference.empty() ? std::string() : ResolveManifestUri(base_, reference);
}

// The size cap counts every byte fed across all calls, so a playlist split into small pieces hits
// the same limit as one fed whole.
void HlsPlaylistReader::Feed(std::string_view bytes) {
    if (failed())
        return;
    fed_ += bytes.size();
    if (fed_ > kMaxManifestBytes) {
        fail(ManifestFailure::TooLarge, "the playlist is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
        return;
    }
    // Each pass takes one piece up to the next LF. An unended piece is kept in partial_ until a
    // later call or Finish completes it.
    while (!bytes.empty() && !failed()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // The cap covers the buffered start of the line plus this piece, so a long line arriving
        // in many small pieces is still refused.
        if (partial_.size() + piece.size() > kMaxManifestLineBytes) {
            // Counted here because line() never runs for this line, and the message should name
            // it.
            ++lineNumber_;
            fail(ManifestFailure::TooLarge,
                 "a playlist line is longer than " + std::to_string(kMaxManifestLineBytes) + " bytes");
            return;
        }
        if (end == std::string_view::npos) {
            partial_.append(piece);
            return;
        }
        bytes.remove_prefix(end + 1);
        // A line that arrived whole is passed as a view into bytes without copying.
        if (partial_.empty()) {
            line(piece);
        } else {
            partial_.append(piece);
            // Moved out before the call so that partial_ is empty again when the next line starts.
            std::string whole = std::move(partial_);
            partial_.clear();
            line(whole);
        }
    }
}

HlsPlaylist HlsPlaylistReader::Finish() {
    // A last line without an LF still counts.
    if (!failed() && !partial_.empty()) {
        std::string last = std::move(partial_);
        partial_.clear();
        line(last);
    }
    if (!failed() && !header_)
        fail(ManifestFailure::Malformed, "not an HLS playlist");
    // A playlist that has both EXT-X-STREAM-INF/EXT-X-MEDIA lines and EXTINF lines is neither
    // kind.
    if (!failed() && sawMasterTag_ && sawMediaTag_)
        fail(ManifestFailure::Malformed, "the playlist mixes master and media tags");
    if (!failed()) {
        // A playlist with no master tag is a media playlist, even when it lists no segment.
        result_.kind = sawMasterTag_ ? HlsPlaylist::Kind::Master : HlsPlaylist::Kind::Media;
        if (result_.kind == HlsPlaylist::Kind::Master && result_.master.variants.empty())
            fail(ManifestFailure::Malformed, "the master playlist names no usable variant");
    }
    if (failed()) {
        // Nothing half-read goes out with a failure.
        HlsPlaylist out;
        out.failure = result_.failure;
        out.failureText = result_.failureText;
        return out;
    }
    return std::move(result_);
}

// Handles one line without its LF. The first line must be the header; every later line is a blank,
// a URI, a comment or a tag.
void HlsPlaylistReader::line(std::string_view text) {
    ++lineNumber_;
    // Line ends are LF or CR LF; blanks around a line mean nothing.
    text = TrimOnly(text, " \t\r");
    if (!header_) {
        // A byte-order mark may come first.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        if (text != "#EXTM3U") {
            fail(ManifestFailure::Malformed, "not an HLS playlist");
            return;
        }
        header_ = true;
        return;
    }
    if (text.empty())
        return;
    if (text.front() != '#') {
        uriLine(text);
        return;
    }
    if (text.substr(0, 4) != "#EXT")
        return; // a comment
    const std::size_t colon = text.find(':');
    // The name drops the leading "#" and stops before the first colon, and the value is everything
    // after that colon. For example, "#EXTINF:4.0,Intro" gives the name EXTINF and the value
    // "4.0,Intro".
    tag(text.substr(1, colon == std::string_view::npos ? text.size() : colon - 1),
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1));
}

void HlsPlaylistReader::tag(std::string_view name, std::string_view value) {
    if (name == "EXT-X-STREAM-INF") {
        sawMasterTag_ = true;
        streamInf(value);
    } else if (name == "EXT-X-MEDIA") {
        sawMasterTag_ = true;
        media(value);
    } else if (name == "EXT-X-I-FRAME-STREAM-INF") {
        sawMasterTag_ = true; // trick-play playlists give no watchable stream
    } else if (name == "EXT-X-SESSION-KEY") {
        // A session key does not mark the playlist as master; it is passed only to key() to look
        // for protection.
        key(value, true);
    } else if (name == "EXTINF") {
        sawMediaTag_ = true;
        extinf(value);
    } else if (name == "EXT-X-BYTERANGE") {
        byteRange(value);
    } else if (name == "EXT-X-KEY") {
        key(value, false);
    } else if (name == "EXT-X-MAP") {
        map(value);
    } else if (name == "EXT-X-DISCONTINUITY") {
        pendingDiscontinuity_ = true;
    } else if (name == "EXT-X-ENDLIST") {
        result_.media.endList = true;
    } else if (name == "EXT-X-TARGETDURATION") {
        // Only a whole number of seconds is accepted here, up to the segment limit. For example,
        // "6" is read, while "6.5" fails the playlist.
        const auto seconds = readInteger(value, static_cast<std::int64_t>(kMaxSegmentSeconds));
        if (!seconds)
            fail(ManifestFailure::Malformed, "EXT-X-TARGETDURATION is no duration");
        else
            result_.media.targetDuration = static_cast<double>(*seconds);
    } else if (name == "EXT-X-MEDIA-SEQUENCE") {
        const auto number = readInteger(value, kMaxByteRangeValue);
        // The number must come before any part is added, because every part takes its number from
        // nextNumber_.
        if (!number || !result_.media.track.parts.empty())
            fail(ManifestFailure::Malformed, "EXT-X-MEDIA-SEQUENCE is no sequence number or comes too late");
        else
            result_.media.mediaSequence = nextNumber_ = *number;
    }
    // Other tags (version, playlist type, dates, independent segments...)
    // change nothing that is fetched.
}

void HlsPlaylistReader::uriLine(std::string_view text) {
    // A URI line after EXT-X-STREAM-INF belongs to that variant, never to a segment.
    if (pendingVariant_) {
        HlsVariant variant = std::move(*pendingVariant_);
        pendingVariant_.reset();
        // A URI that resolves to nothing drops the variant. Variants past the cap are also dropped
        // without failing.
        variant.uri = resolve(text);
        // A variant that leads nowhere fetchable is dropped, not the playlist.
        if (!variant.uri.empty() && result_.master.variants.size() < kMaxManifestVariants)
            result_.master.variants.push_back(std::move(variant));
        return;
    }
    if (sawMasterTag_)
        return; // a URI line without its EXT-X-STREAM-INF
    std::string uri = resolve(text);
    if (uri.empty()) {
        fail(ManifestFailure::Malformed, "a segment URI is no http or https address");
        return;
    }
    segment(std::move(uri));
}

void HlsPlaylistReader::streamInf(std::string_view value) {
    // Cleared first, so an EXT-X-STREAM-INF that is itself skipped also drops any earlier one
    // still waiting for its URI.
    pendingVariant_.reset();
    const auto list = readAttributes(value);
    if (!list)
        return; // the variant is skipped; its URI line then finds nothing pending
    // BANDWIDTH is required. A missing, signed or too-large value drops the variant, and its URI
    // line is then ignored.
    const auto bandwidth = readInteger(attributeText(*list, "BANDWIDTH"), std::int64_t{1} << 50);
    if (!bandwidth)
        return;
    HlsVariant variant;
    variant.bandwidth = *bandwidth;
    const std::string resolution = attributeText(*list, "RESOLUTION");
    // The form is WIDTHxHEIGHT, for example 1920x1080. If either number is missing or above 65535,
    // both stay 0.
    const std::size_t x = resolution.find('x');
    if (x != std::string::npos) {
        const auto w = readInteger(std::string_view(resolution).substr(0, x), 65535);
        const auto h = readInteger(std::string_view(resolution).substr(x + 1), 65535);
        if (w && h) {
            variant.width = static_cast<int>(*w);
            variant.height = static_cast<int>(*h);
        }
    }
    variant.codecs = attributeText(*list, "CODECS");
    variant.audioGroup = attributeText(*list, "AUDIO");
    pendingVariant_ = std::move(variant);
}

void HlsPlaylistReader::media(std::string_view value) {
    const auto list = readAttributes(value);
    // Renditions other than audio are skipped, and so is any audio rendition past the cap.
    if (!list || attributeText(*list, "TYPE") != "AUDIO" || result_.master.audio.size() >= kMaxManifestVariants)
        return;
    HlsRendition rendition;
    rendition.groupId = attributeText(*list, "GROUP-ID");
    if (rendition.groupId.empty())
        return;
    rendition.name = attributeText(*list, "NAME");
    rendition.language = attributeText(*list, "LANGUAGE");
    rendition.isDefault = attributeText(*list, "DEFAULT") == "YES";
    rendition.autoselect = attributeText(*list, "AUTOSELECT") == "YES";
    // A URI that is present but cannot be resolved drops the rendition. When URI is absent, the
    // rendition is kept with an empty uri.
    if (const Attribute* uri = findAttribute(*list, "URI")) {
        rendition.uri = resolve(uri->value);
        if (rendition.uri.empty())
            return;
    }
    result_.master.audio.push_back(std::move(rendition));
}

void HlsPlaylistReader::extinf(std::string_view value) {
    const std::size_t comma = value.find(',');
    // Only the text before the first comma is the duration; the title after it is ignored. For
    // example, "6.006,Intro" gives 6.006.
    const auto seconds = readSeconds(TrimOnly(value.substr(0, comma), kSpaceAndTab), kMaxSegmentSeconds);
    if (!seconds) {
        fail(ManifestFailure::Malformed, "EXTINF gives no usable duration");
        return;
    }
    pendingDuration_ = *seconds;
}

void HlsPlaylistReader::byteRange(std::string_view value) {
    PendingRange range;
    if (!readRange(value, range.length, range.offset)) {
        fail(ManifestFailure::Malformed, "EXT-X-BYTERANGE is no byte range");
        return;
    }
    // The range applies only to the next segment; segment() clears it afterwards.
    pendingRange_ = range;
}

// session is true for EXT-X-SESSION-KEY. That tag is only checked for protection and never changes
// the key used for segments.
void HlsPlaylistReader::key(std::string_view value, bool session) {
    const auto list = readAttributes(value);
    if (!list) {
        if (!session)
            fail(ManifestFailure::Malformed, "EXT-X-KEY cannot be read");
        return;
    }
    const std::string method = attributeText(*list, "METHOD");
    const Attribute* format = findAttribute(*list, "KEYFORMAT");
    // SAMPLE-AES methods are refused whatever their KEYFORMAT. Any other method apart from NONE is
    // refused when it names a KEYFORMAT other than identity.
    if (method == "SAMPLE-AES" || method == "SAMPLE-AES-CTR" ||
        (method != "NONE" && format && format->value != "identity")) {
        fail(ManifestFailure::Protected, {});
        return;
    }
    if (session)
        return; // an identity key in the master: the media playlists name it again
    if (method == "NONE") {
        // From here on, segments carry no key.
        key_ = PartKey{};
        keyHasIv_ = false;
        return;
    }
    if (method != "AES-128") {
        fail(ManifestFailure::Unsupported, "EXT-X-KEY has an unknown METHOD");
        return;
    }
    PartKey next;
    next.method = KeyMethod::Aes128;
    next.keyUri = resolve(attributeText(*list, "URI"));
    if (next.keyUri.empty()) {
        fail(ManifestFailure::Malformed, "EXT-X-KEY has no usable URI");
        return;
    }
    // With no IV attribute, segment() derives each segment's IV from its sequence number.
    keyHasIv_ = false;
    if (const Attribute* iv = findAttribute(*list, "IV")) {
        if (!readIv(iv->value, next.iv)) {
            fail(ManifestFailure::Malformed, "EXT-X-KEY has an IV that is no 128-bit hex number");
            return;
        }
        keyHasIv_ = true;
    }
    // The key applies to every later segment until the next EXT-X-KEY.
    key_ = std::move(next);
}

void HlsPlaylistReader::map(std::string_view value) {
    const auto list = readAttributes(value);
    if (!list) {
        fail(ManifestFailure::Malformed, "EXT-X-MAP cannot be read");
        return;
    }
    TrackPart init;
    init.init = true;
    init.uri = resolve(attributeText(*list, "URI"));
    if (init.uri.empty()) {
        fail(ManifestFailure::Malformed, "EXT-X-MAP has no usable URI");
        return;
    }
    if (const Attribute* range = findAttribute(*list, "BYTERANGE")) {
        std::optional<std::int64_t> offset;
        if (!readRange(range->value, init.range.length, offset)) {
            fail(ManifestFailure::Malformed, "EXT-X-MAP has a BYTERANGE that is no byte range");
            return;
        }
        // A BYTERANGE without "@" starts at byte 0 here, unlike EXT-X-BYTERANGE, which continues
        // from the last range.
        init.range.offset = offset.value_or(0);
    }
    if (key_.method == KeyMethod::Aes128) {
        // An encrypted init section needs its IV written out: it has no sequence number.
        if (!keyHasIv_) {
            fail(ManifestFailure::Malformed, "EXT-X-MAP is encrypted without an IV");
            return;
        }
        // The key is copied when the tag is read, so a later EXT-X-KEY does not change this init
        // section.
        init.key = key_;
    }
    map_ = std::move(init);
    // A new init section is written once, before the next segment.
    mapWritten_ = false;
}

// Turns the pending tags into one part, and clears the per-segment ones once that part is added.
// The key and init section stay in force for later segments.
void HlsPlaylistReader::segment(std::string uri) {
    if (!pendingDuration_) {
        fail(ManifestFailure::Malformed, "a segment URI without EXTINF");
        return;
    }
    TrackPart part;
    part.seconds = *pendingDuration_;
    part.number = nextNumber_;
    part.discontinuity = pendingDiscontinuity_;
    if (pendingRange_) {
        part.range.length = pendingRange_->length;
        if (pendingRange_->offset) {
            part.range.offset = *pendingRange_->offset;
        } else if (lastRangeEnd_ >= 0 && lastRangeUri_ == uri) {
            part.range.offset = lastRangeEnd_;
        } else {
            fail(ManifestFailure::Malformed, "EXT-X-BYTERANGE without offset follows no range of the same URI");
            return;
        }
        // This form keeps the addition from overflowing int64. With limit L, offset L-10 and
        // length 20 are refused.
        if (part.range.offset > kMaxByteRangeValue - part.range.length) {
            fail(ManifestFailure::Malformed, "EXT-X-BYTERANGE ends past the limit");
            return;
        }
        lastRangeUri_ = uri;
        lastRangeEnd_ = part.range.offset + part.range.length;
    } else {
        // A segment without a range breaks the chain, so a later range with no offset fails.
        lastRangeEnd_ = -1;
    }
    if (key_.method == KeyMethod::Aes128) {
        part.key = key_;
        if (!keyHasIv_)
            part.key.iv = sequenceIv(part.number);
    }
    part.uri = std::move(uri);
    if (map_ && !mapWritten_) {
        TrackPart init = *map_;
        // The init section takes the number and discontinuity of the segment it comes before.
        init.number = part.number;
        init.discontinuity = part.discontinuity;
        addPart(std::move(init));
        mapWritten_ = true;
    }
    // The running total counts only segments; init sections add no seconds.
    seconds_ += part.seconds;
    if (seconds_ > kMaxPresentationSeconds) {
        fail(ManifestFailure::TooLarge, "the playlist is longer than the limit");
        return;
    }
    addPart(std::move(part));
    // The next segment's number follows from this one, so numbers run on from
    // EXT-X-MEDIA-SEQUENCE.
    ++nextNumber_;
    pendingDuration_.reset();
    pendingRange_.reset();
    pendingDiscontinuity_ = false;
}

// Every part goes through here, so the part cap counts init sections as well. Nothing is added
// after a failure.
void HlsPlaylistReader::addPart(TrackPart part) {
    if (failed())
        return;
    if (result_.media.track.parts.size() >= kMaxTrackParts) {
        fail(ManifestFailure::TooLarge, "the playlist lists more than " + std::to_string(kMaxTrackParts) + " parts");
        return;
    }
    result_.media.track.parts.push_back(std::move(part));
}

// Feeds the whole text in one call, which works the same as feeding it in pieces.
HlsPlaylist ParseHlsPlaylist(std::string_view text, std::string_view baseUri) {
    HlsPlaylistReader reader{std::string(baseUri)};
    reader.Feed(text);
    return reader.Finish();
}

} // namespace clipvane
