// Reading an MPD with QXmlStreamReader into periods, adaptation sets and
// representations; dash_segments.cpp unrolls each representation's track.
#include "jobs/manifest/dash_manifest.h"

#include "common/text.h"
#include "jobs/manifest/dash_raw.h"
#include "jobs/manifest/manifest_url.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <charconv>
#include <memory>
#include <optional>

namespace clipvane {

namespace {

using dash::SegmentInfo;

// Whatever stops the reading: the first failure wins.
struct Stop {
    ManifestFailure kind;
    std::string why;
};

std::string text(QStringView view) { return view.toString().toStdString(); }

class MpdReader {
public:
    // Wraps the caller's bytes without copying them, and base_ is a view, so both the text and
    // baseUri must outlive the reader; ParseDashManifest meets this by using a temporary within a
    // single expression.
    MpdReader(std::string_view bytes, std::string_view baseUri)
        : data_(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))), xml_(data_),
          base_(baseUri) {}

    // Each fail() throws a Stop, and this is the only place that catches it, so no exception
    // leaves ParseDashManifest. A failure is reported only through failure and failureText.
    DashManifest Read() {
        DashManifest out;
        try {
            readMpd(out);
        } catch (const Stop& stop) {
            // Nothing half-read goes out with a failure.
            out = DashManifest{};
            out.failure = stop.kind;
            out.failureText = stop.why;
        }
        return out;
    }

private:
    [[noreturn]] void fail(ManifestFailure kind, std::string why) {
        if (xml_.lineNumber() > 0 && kind == ManifestFailure::Malformed)
            why += " (line " + std::to_string(xml_.lineNumber()) + ")";
        throw Stop{kind, std::move(why)};
    }

    // Reads from the current start element only. An absent attribute gives nullopt, while one
    // written as an empty value gives "", so callers can tell the two apart.
    std::optional<std::string> attribute(const char* name) const {
        const QXmlStreamAttributes attributes = xml_.attributes();
        if (!attributes.hasAttribute(QLatin1String(name)))
            return std::nullopt;
        return text(attributes.value(QLatin1String(name)));
    }

    // A non-negative integer attribute; absent gives nothing, a bad value fails the MPD.
    std::optional<std::int64_t> number(const char* name, std::int64_t limit = kMaxByteRangeValue) {
        const auto value = attribute(name);
        if (!value)
            return std::nullopt;
        // The whole value must parse. "12a" leaves end short, "-1" fails the n < 0 test, and a
        // value above limit fails too. Width and height pass 65535 as their limit.
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
        if (ec != std::errc() || end != value->data() + value->size() || n < 0 || n > limit)
            fail(ManifestFailure::Malformed, std::string("@") + name + " is no usable number");
        return n;
    }

    std::optional<double> duration(const char* name) {
        const auto value = attribute(name);
        if (!value)
            return std::nullopt;
        // The attribute is present but not an xs:duration (or is past ReadDuration's limit), which
        // fails the MPD rather than being ignored.
        const auto seconds = dash::ReadDuration(*value);
        if (!seconds)
            fail(ManifestFailure::Malformed, std::string("@") + name + " is no usable duration");
        return seconds;
    }

    // Compares the local name, so a namespace prefix on an element does not matter.
    bool is(const char* name) const { return xml_.name() == QLatin1String(name); }

    // The text of a BaseURL element resolved against `base`.
    std::string baseUrl(const std::string& base) {
        // readElementText consumes the element through its end tag, so callers must not skip it
        // again. The result is resolved against the base passed in, which chains BaseURLs: the
        // MPD's, then the Period's, then the AdaptationSet's, then the Representation's.
        const std::string reference = TrimControl(text(xml_.readElementText()));
        const std::string resolved = ResolveManifestUri(base, reference);
        if (resolved.empty())
            fail(ManifestFailure::Malformed, "a BaseURL is no http or https address");
        return resolved;
    }

    // SegmentTemplate, SegmentList or SegmentBase at the current element;
    // false when the element is none of them (nothing is read then).
    bool segmentInfo(SegmentInfo& info) {
        if (!is("SegmentTemplate") && !is("SegmentList") && !is("SegmentBase"))
            return false;
        // The flags only ever turn on, so a level keeps hasTemplate even if a SegmentBase follows
        // it at the same level.
        info.hasTemplate = info.hasTemplate || is("SegmentTemplate");
        info.hasList = info.hasList || is("SegmentList");
        if (is("SegmentTemplate")) {
            // A later SegmentTemplate at the same level replaces both of these, even with absent
            // values.
            info.media = attribute("media");
            info.initialization = attribute("initialization");
        }
        // These numeric attributes are read on all three element kinds. Absent ones leave any
        // value an earlier element at this level set.
        if (auto v = number("startNumber"))
            info.startNumber = v;
        if (auto v = number("timescale"))
            info.timescale = v;
        if (auto v = number("duration"))
            info.duration = v;
        if (auto v = number("presentationTimeOffset"))
            info.presentationTimeOffset = v;
        // Captured before the loop because is() looks at the current element, which becomes each
        // child once readNextStartElement moves on.
        const bool list = is("SegmentList");
        // Returns false at this element's end tag, or on an XML error, so the reader leaves the
        // element fully consumed either way.
        while (xml_.readNextStartElement()) {
            if (is("SegmentTimeline")) {
                info.timeline = timeline();
            } else if (is("Initialization")) {
                info.initElement =
                    dash::UrlAndRange{attribute("sourceURL").value_or(""), attribute("range").value_or("")};
                xml_.skipCurrentElement();
            } else if (list && is("SegmentURL")) {
                if (!info.segments)
                    info.segments.emplace();
                // Checked before each push, so a list holds at most kMaxTrackParts entries.
                if (info.segments->size() >= kMaxTrackParts)
                    fail(ManifestFailure::TooLarge,
                         "a SegmentList has more than " + std::to_string(kMaxTrackParts) + " segments");
                info.segments->push_back({attribute("media").value_or(""), attribute("mediaRange").value_or("")});
                xml_.skipCurrentElement();
            } else {
                xml_.skipCurrentElement();
            }
        }
        // A SegmentList with no SegmentURL still gets an empty list. This sends BuildTrack down
        // the list path, which yields just the Initialization part, if any.
        if (list && !info.segments)
            info.segments.emplace();
        return true;
    }

    std::vector<dash::TimelineEntry> timeline() {
        std::vector<dash::TimelineEntry> entries;
        while (xml_.readNextStartElement()) {
            if (is("S")) {
                if (entries.size() >= kMaxTrackParts)
                    fail(ManifestFailure::TooLarge, "a SegmentTimeline is longer than the limit");
                dash::TimelineEntry s;
                // Every S child must sit directly inside the SegmentTimeline. d defaults to 0 and
                // r to 0 here; withTimeline later rejects a d of 0.
                s.t = number("t");
                s.d = number("d").value_or(0);
                const auto r = attribute("r");
                // number() rejects negatives, so the one allowed negative repeat, "-1", is caught
                // as text first. Any other negative r still fails the MPD.
                if (r && *r == "-1")
                    s.r = -1;
                else
                    s.r = number("r").value_or(0);
                entries.push_back(s);
            }
            // This runs for S too: its attributes have been read, and skipping moves the reader
            // past its end tag.
            xml_.skipCurrentElement();
        }
        return entries;
    }

    struct RawRepresentation {
        DashRepresentation representation;
        dash::TrackContext context;
        // Merged in this order by buildTracks, so the representation overrides the set, and the
        // set overrides the period.
        std::vector<const SegmentInfo*> levels; // period, adaptation set, representation
    };
    struct RawAdaptationSet {
        DashAdaptationSet set;
        std::vector<RawRepresentation> representations;
    };
    struct RawPeriod {
        DashPeriod period;
        std::optional<double> start, seconds;
        // The SegmentInfo objects are held through unique_ptr so that the pointers in levels stay
        // valid when periods, lowerInfo or a RawPeriod itself are moved or reallocated.
        std::unique_ptr<SegmentInfo> info = std::make_unique<SegmentInfo>();
        std::vector<std::unique_ptr<SegmentInfo>> lowerInfo; // of its adaptation sets and representations
        std::vector<RawAdaptationSet> sets;
    };

    void readMpd(DashManifest& out) {
        if (data_.size() > static_cast<qsizetype>(kMaxManifestBytes))
            fail(ManifestFailure::TooLarge, "the MPD is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
        // The first start element must be MPD. Anything after the root's end tag is never read.
        if (!xml_.readNextStartElement() || !is("MPD"))
            fail(ManifestFailure::Malformed, "not a DASH manifest");
        if (attribute("type").value_or("static") == "dynamic")
            fail(ManifestFailure::Live, kTextLiveDash);
        const auto total = duration("mediaPresentationDuration");
        std::string base(base_);
        // Resolving an empty reference tests the MPD's own address before any BaseURL relies on
        // it.
        if (ResolveManifestUri(base, "").empty())
            fail(ManifestFailure::Malformed, "the MPD's address is no http or https address");
        std::vector<RawPeriod> periods;
        while (xml_.readNextStartElement()) {
            if (is("BaseURL")) {
                base = baseUrl(base);
            } else if (is("Period")) {
                if (periods.size() >= kMaxManifestVariants)
                    fail(ManifestFailure::TooLarge, "the MPD has more periods than the limit");
                // Receives the MPD-level base as it stands at this point, so a BaseURL written
                // after a Period does not reach that Period.
                periods.push_back(period(base));
            } else {
                xml_.skipCurrentElement();
            }
        }
        // A truncated or broken document also ends the loop above by returning false, so the error
        // is caught only here.
        if (xml_.hasError())
            fail(ManifestFailure::Malformed, "the MPD is no well-formed XML: " + text(xml_.errorString()));
        // Period lengths must be known before tracks are built, since BuildTrack counts template
        // segments from them.
        timePeriods(periods, total);
        buildTracks(periods, out);
        if (out.periods.empty())
            fail(ManifestFailure::Malformed, "the MPD has no period with video or audio");
    }

    RawPeriod period(const std::string& mpdBase) {
        RawPeriod raw;
        raw.period.id = attribute("id").value_or("");
        raw.start = duration("start");
        raw.seconds = duration("duration");
        std::string base = mpdBase;
        // segmentInfo consumes the element itself when it recognises it, hence no skip on that
        // branch. Only the period's own BaseURL changes, affecting this period's children alone.
        while (xml_.readNextStartElement()) {
            if (is("BaseURL"))
                base = baseUrl(base);
            else if (segmentInfo(*raw.info))
                continue;
            else if (is("AdaptationSet"))
                adaptationSet(raw, base);
            else
                xml_.skipCurrentElement();
        }
        return raw;
    }

    // The content of an adaptation set or representation from contentType or mimeType.
    static std::optional<DashContent> contentOf(const std::string& contentType, const std::string& mimeType) {
        // contentType is tested first. For example, contentType "text" with mimeType "video/mp4"
        // still gives Video, and mimeType is matched case-insensitively.
        if (contentType == "video" || StartsWithNoCase(mimeType, "video/"))
            return DashContent::Video;
        if (contentType == "audio" || StartsWithNoCase(mimeType, "audio/"))
            return DashContent::Audio;
        return std::nullopt;
    }

    // base is taken by value, so a BaseURL inside this set does not reach sibling sets.
    void adaptationSet(RawPeriod& period, std::string base) {
        RawAdaptationSet raw;
        const std::string contentType = attribute("contentType").value_or("");
        const std::string mimeType = attribute("mimeType").value_or("");
        const std::optional<DashContent> content = contentOf(contentType, mimeType);
        raw.set.language = attribute("lang").value_or("");
        DashRepresentation shared;
        shared.mimeType = mimeType;
        shared.codecs = attribute("codecs").value_or("");
        shared.width = static_cast<int>(number("width", 65535).value_or(0));
        shared.height = static_cast<int>(number("height", 65535).value_or(0));
        // Allocated before the children are read, so each representation can point to it even if
        // the set's SegmentTemplate comes after the Representation.
        period.lowerInfo.push_back(std::make_unique<SegmentInfo>());
        SegmentInfo* info = period.lowerInfo.back().get();
        bool isMain = false;
        std::vector<RawRepresentation> representations;
        while (xml_.readNextStartElement()) {
            if (is("ContentProtection")) {
                // A ContentProtection at this level fails the whole MPD, not just this set.
                fail(ManifestFailure::Protected, kTextManifestProtected);
            } else if (is("Role")) {
                isMain = isMain || attribute("value").value_or("") == "main";
                xml_.skipCurrentElement();
            } else if (is("BaseURL")) {
                base = baseUrl(base);
            } else if (segmentInfo(*info)) {
                continue;
            } else if (is("Representation")) {
                if (representations.size() >= kMaxManifestVariants)
                    fail(ManifestFailure::TooLarge, "an adaptation set has more representations than the limit");
                representations.push_back(representation(period, shared, base));
                // representation() returns {period, representation}. Inserting at index 1 places
                // the set between them, giving {period, set, representation}.
                representations.back().levels.insert(representations.back().levels.begin() + 1, info);
            } else {
                xml_.skipCurrentElement();
            }
        }
        for (RawRepresentation& r : representations) {
            // The set's own type wins. Otherwise each representation is judged by its mimeType: a
            // set naming neither, holding a representation with mimeType "audio/mp4", counts as
            // Audio.
            const auto kind = content ? content : contentOf({}, r.representation.mimeType);
            if (!kind)
                continue; // subtitles, thumbnails: not fetched
            r.representation.isDefault = isMain;
            // Set once per representation that is kept, so in a set with no type of its own, the
            // last kept representation decides the set's content.
            raw.set.content = *kind;
            raw.representations.push_back(std::move(r));
        }
        // A set with nothing kept is dropped. Its SegmentInfo stays in lowerInfo, unused.
        if (!raw.representations.empty())
            period.sets.push_back(std::move(raw));
    }

    RawRepresentation representation(RawPeriod& period, const DashRepresentation& shared, std::string base) {
        RawRepresentation raw;
        DashRepresentation& r = raw.representation;
        r = shared;
        r.id = attribute("id").value_or("");
        r.bandwidth = number("bandwidth").value_or(0);
        // Falling back to the set's values means a representation without width or height inherits
        // them, or 0 when the set has none either.
        r.width = static_cast<int>(number("width", 65535).value_or(r.width));
        r.height = static_cast<int>(number("height", 65535).value_or(r.height));
        r.codecs = attribute("codecs").value_or(r.codecs);
        r.mimeType = attribute("mimeType").value_or(r.mimeType);
        period.lowerInfo.push_back(std::make_unique<SegmentInfo>());
        SegmentInfo* info = period.lowerInfo.back().get();
        while (xml_.readNextStartElement()) {
            if (is("ContentProtection"))
                fail(ManifestFailure::Protected, kTextManifestProtected);
            else if (is("BaseURL"))
                base = baseUrl(base);
            else if (!segmentInfo(*info))
                xml_.skipCurrentElement();
        }
        // Only the period's and the representation's own info go in here; adaptationSet inserts
        // the set's info between them.
        raw.levels = {period.info.get(), info};
        raw.context.base = base;
        raw.context.id = r.id;
        raw.context.bandwidth = r.bandwidth;
        return raw;
    }

    // Start and length of every period: @start, else where the one before
    // ends; @duration, else up to the next start or the presentation's end.
    void timePeriods(std::vector<RawPeriod>& periods, std::optional<double> total) {
        // For example, with no @start anywhere and @duration values of 10 and 20, the periods
        // start at 0 and 10. If the second period instead had start="PT30S" and the first had no
        // @duration, the first would last 30.
        double previousEnd = 0;
        for (std::size_t i = 0; i < periods.size(); ++i) {
            RawPeriod& p = periods[i];
            p.period.start = p.start.value_or(previousEnd);
            std::optional<double> length = p.seconds;
            // For the last period, the length runs to mediaPresentationDuration: a start of 30
            // with a total of 100 gives 70.
            if (!length && i + 1 < periods.size() && periods[i + 1].start)
                length = *periods[i + 1].start - p.period.start;
            else if (!length && i + 1 == periods.size() && total)
                length = *total - p.period.start;
            if (length && *length < 0)
                fail(ManifestFailure::Malformed, "a period ends before it starts");
            // Unknown (-1): only the forms that list their segments work then.
            p.period.seconds = length.value_or(-1);
            // An unknown length adds nothing, so a following period without @start begins where
            // this one began.
            previousEnd = p.period.start + (p.period.seconds > 0 ? p.period.seconds : 0);
        }
    }

    void buildTracks(std::vector<RawPeriod>& periods, DashManifest& out) {
        std::size_t parts = 0;
        for (RawPeriod& p : periods) {
            for (RawAdaptationSet& s : p.sets) {
                for (RawRepresentation& r : s.representations) {
                    SegmentInfo merged;
                    // Starts from an empty SegmentInfo and overlays period, then set, then
                    // representation, so each present value from a lower level wins.
                    for (const SegmentInfo* level : r.levels)
                        merged = dash::Merge(merged, *level);
                    r.context.periodSeconds = p.period.seconds;
                    ManifestFailure kind = ManifestFailure::Malformed;
                    // BuildTrack sets kind itself, to Malformed or TooLarge, whenever it returns a
                    // reason.
                    const std::string why = dash::BuildTrack(r.context, merged, r.representation.track, kind);
                    if (!why.empty())
                        fail(kind, why);
                    // Counts parts across every representation of every period, so the limit
                    // bounds the whole MPD, not one track.
                    parts += r.representation.track.parts.size();
                    if (parts > kMaxManifestParts)
                        fail(ManifestFailure::TooLarge,
                             "the MPD lists more than " + std::to_string(kMaxManifestParts) + " parts in all");
                    s.set.representations.push_back(std::move(r.representation));
                }
                p.period.adaptationSets.push_back(std::move(s.set));
            }
            // Periods left with no video or audio set are dropped, and readMpd fails only when
            // none remain.
            if (!p.period.adaptationSets.empty())
                out.periods.push_back(std::move(p.period));
        }
    }

    // Declared before xml_ because the constructor builds xml_ from data_, and members are
    // initialised in declaration order.
    QByteArray data_;
    QXmlStreamReader xml_;
    std::string_view base_;
};

} // namespace

DashManifest ParseDashManifest(std::string_view text, std::string_view baseUri) {
    return MpdReader(text, baseUri).Read();
}

} // namespace clipvane
