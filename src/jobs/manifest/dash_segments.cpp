// Unrolling a representation's segment information into the parts of its
// track: SegmentTemplate (with @duration or a SegmentTimeline), SegmentList,
// or the BaseURL file alone.
#include "jobs/manifest/dash_raw.h"
#include "jobs/manifest/manifest_url.h"

#include <charconv>
#include <cmath>

namespace clipvane::dash {

namespace {

// The widest $Number%0Nd$ a template may ask for.
constexpr int kMaxTemplateWidth = 20;

// Only a present value overwrites, so an absent attribute at a lower level keeps the upper level's
// value.
template <typename T> void over(std::optional<T>& target, const std::optional<T>& value) {
    if (value)
        target = value;
}

// "first-last" of a mediaRange or range attribute.
bool readRange(std::string_view text, ByteRange& range) {
    // The range is inclusive on both ends: "100-199" gives offset 100 and length 100. A leading
    // "-" leaves the first number empty, so it fails.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return false;
    std::int64_t first = 0, last = 0;
    const auto a = std::from_chars(text.data(), text.data() + dash, first);
    const auto b = std::from_chars(text.data() + dash + 1, text.data() + text.size(), last);
    if (a.ec != std::errc() || a.ptr != text.data() + dash || b.ec != std::errc() ||
        b.ptr != text.data() + text.size() || first < 0 || last < first || last >= kMaxByteRangeValue)
        return false;
    range.offset = first;
    range.length = last - first + 1;
    return true;
}

struct TemplateValues {
    const TrackContext* context;
    std::int64_t number = 0;
    std::int64_t time = 0;
};

// A SegmentTemplate string with its identifiers replaced; false when it
// holds an identifier that is not one, or a "$" that is never closed.
bool expandTemplate(std::string_view pattern, const TemplateValues& values, std::string& out) {
    // For example, "seg-$Number%05d$.m4s" with number 42 gives "seg-00042.m4s", and "$$" gives a
    // single "$".
    out.clear();
    while (!pattern.empty()) {
        const std::size_t open = pattern.find('$');
        // When no "$" remains, substr with npos appends the rest of the pattern.
        out.append(pattern.substr(0, open));
        if (open == std::string_view::npos)
            return true;
        const std::size_t close = pattern.find('$', open + 1);
        if (close == std::string_view::npos)
            return false;
        std::string_view id = pattern.substr(open + 1, close - open - 1);
        pattern.remove_prefix(close + 1);
        if (id.empty()) {
            out.push_back('$');
            continue;
        }
        // RepresentationID takes no format. "$RepresentationID%05d$" falls through to the numeric
        // names and returns false.
        if (id == "RepresentationID") {
            out += values.context->id;
            continue;
        }
        int width = 1;
        const std::size_t percent = id.find('%');
        if (percent != std::string_view::npos) {
            std::string_view format = id.substr(percent + 1);
            id = id.substr(0, percent);
            // Only the %0Nd form is accepted. For "%05d", the format "05d" leaves "5" as the
            // width, while "%5d" fails the leading-zero test. The width must lie between 1 and 20.
            if (format.size() < 3 || format.front() != '0' || format.back() != 'd')
                return false;
            format = format.substr(1, format.size() - 2);
            const auto [end, ec] = std::from_chars(format.data(), format.data() + format.size(), width);
            if (ec != std::errc() || end != format.data() + format.size() || width < 1 || width > kMaxTemplateWidth)
                return false;
        }
        std::int64_t value = 0;
        if (id == "Number")
            value = values.number;
        else if (id == "Time")
            value = values.time;
        else if (id == "Bandwidth")
            value = values.context->bandwidth;
        else
            return false;
        const std::string digits = std::to_string(value);
        // The width is a minimum only. 123456 at width 5 stays "123456".
        if (static_cast<int>(digits.size()) < width)
            out.append(static_cast<std::size_t>(width) - digits.size(), '0');
        out += digits;
    }
    return true;
}

// Holds references to the caller's context, info and track. kind stays Malformed unless a limit is
// hit, in which case BuildTrack reports TooLarge.
struct Builder {
    const TrackContext& context;
    const SegmentInfo& info;
    SegmentedTrack& track;
    ManifestFailure kind = ManifestFailure::Malformed;

    std::string add(const std::string& reference, ByteRange range, double seconds, std::int64_t number, bool init) {
        // Checked before each append, so a track never exceeds kMaxTrackParts parts.
        if (track.parts.size() >= kMaxTrackParts) {
            kind = ManifestFailure::TooLarge;
            return "a representation has more than " + std::to_string(kMaxTrackParts) + " parts";
        }
        TrackPart part;
        // An empty reference means the representation's BaseURL itself. An empty result after
        // resolving is taken as a failure.
        part.uri = reference.empty() ? context.base : ResolveManifestUri(context.base, reference);
        if (part.uri.empty())
            return "a segment address is no http or https address";
        part.range = range;
        part.seconds = seconds;
        part.number = number;
        part.init = init;
        track.parts.push_back(std::move(part));
        return {};
    }

    std::string templateInit() {
        if (!info.initialization)
            return {};
        std::string uri;
        // Number and time are both 0 here, so "$Number$" in an initialization template expands to
        // "0".
        if (!expandTemplate(*info.initialization, {&context, 0, 0}, uri))
            return "SegmentTemplate@initialization is no template";
        return add(uri, {}, 0, 0, true);
    }

    std::string templateSegment(std::int64_t number, std::int64_t time, double seconds) {
        std::string uri;
        if (!expandTemplate(*info.media, {&context, number, time}, uri))
            return "SegmentTemplate@media is no template";
        return add(uri, {}, seconds, number, false);
    }

    std::string withTimeline(std::int64_t timescale, std::int64_t firstNumber) {
        const std::vector<TimelineEntry>& timeline = *info.timeline;
        const std::int64_t offset = info.presentationTimeOffset.value_or(0);
        // The period's end in timescale ticks, measured from presentationTimeOffset on the media
        // timeline.
        const double periodTicks = context.periodSeconds * static_cast<double>(timescale);
        // time starts at 0 unless an entry gives t. number keeps counting across entries.
        std::int64_t time = 0, number = firstNumber;
        for (std::size_t i = 0; i < timeline.size(); ++i) {
            const TimelineEntry& s = timeline[i];
            if (s.t)
                time = *s.t;
            if (s.d <= 0 || s.r < -1)
                return "a SegmentTimeline entry has no usable d or r";
            std::int64_t repeat = s.r;
            if (repeat == -1) {
                // Up to the next entry's start, or to the end of the period.
                double end = -1;
                if (i + 1 < timeline.size() && timeline[i + 1].t)
                    end = static_cast<double>(*timeline[i + 1].t);
                else if (context.periodSeconds >= 0)
                    end = static_cast<double>(offset) + periodTicks;
                if (end < 0)
                    return "a SegmentTimeline entry repeats without an end";
                // For example, time 40, d 20 and a next t of 100 give a count of ceil(60/20) = 3,
                // so a repeat of 2: segments at 40, 60 and 80.
                const double count = std::ceil((end - static_cast<double>(time)) / static_cast<double>(s.d));
                // Checked as a double first: a hostile end is no number an integer can hold.
                repeat = count > static_cast<double>(kMaxTrackParts) ? static_cast<std::int64_t>(kMaxTrackParts)
                         : count < 1                                 ? 0
                                                                     : static_cast<std::int64_t>(count) - 1;
            }
            // Also bounds an explicit r, which number() allowed up to kMaxByteRangeValue.
            if (repeat >= static_cast<std::int64_t>(kMaxTrackParts)) {
                kind = ManifestFailure::TooLarge;
                return "a SegmentTimeline entry repeats more than " + std::to_string(kMaxTrackParts) + " times";
            }
            for (std::int64_t k = 0; k <= repeat; ++k) {
                if (std::string why = templateSegment(number, time, static_cast<double>(s.d) / timescale); !why.empty())
                    return why;
                // Checked after each segment and before adding d, keeping time from growing
                // without bound.
                if (time > kMaxByteRangeValue)
                    return "a SegmentTimeline time is past the limit";
                time += s.d;
                ++number;
            }
        }
        return {};
    }

    std::string withDuration(std::int64_t timescale, std::int64_t firstNumber) {
        const std::int64_t duration = info.duration.value_or(0);
        if (duration <= 0)
            return "SegmentTemplate has neither a usable duration nor a SegmentTimeline";
        if (context.periodSeconds < 0)
            return "the period's length is unknown, so its segments cannot be counted";
        const double seconds = static_cast<double>(duration) / timescale;
        // For example, a 10 s period with duration 4 and timescale 1 gives ceil(2.5) = 3 segments,
        // of 4, 4 and 2 seconds. The 1e-9 keeps a quotient a hair above a whole number, from
        // rounding, from counting one segment too many.
        const double count = std::ceil(context.periodSeconds / seconds - 1e-9);
        if (count > static_cast<double>(kMaxTrackParts)) {
            kind = ManifestFailure::TooLarge;
            return "a representation has more than " + std::to_string(kMaxTrackParts) + " segments";
        }
        const auto total = static_cast<std::int64_t>(count);
        for (std::int64_t i = 0; i < total; ++i) {
            const double left = context.periodSeconds - static_cast<double>(i) * seconds;
            // $Time$ here is i × duration from 0, with no presentationTimeOffset added. The last
            // segment is cut to what is left of the period.
            if (std::string why = templateSegment(firstNumber + i, i * duration, std::min(seconds, left)); !why.empty())
                return why;
        }
        return {};
    }

    std::string fromTemplate() {
        // Absent values default to a timescale of 1 and a startNumber of 1.
        const std::int64_t timescale = info.timescale.value_or(1);
        const std::int64_t firstNumber = info.startNumber.value_or(1);
        if (timescale <= 0 || firstNumber < 0 || firstNumber > kMaxByteRangeValue)
            return "SegmentTemplate has an unusable timescale or startNumber";
        if (!info.media)
            return "SegmentTemplate has no media";
        if (std::string why = templateInit(); !why.empty())
            return why;
        // A SegmentTimeline, when present, takes precedence over @duration.
        return info.timeline ? withTimeline(timescale, firstNumber) : withDuration(timescale, firstNumber);
    }

    std::string fromList() {
        const std::int64_t timescale = info.timescale.value_or(1);
        // Every segment of a list gets the same length, duration / timescale, or 0 when either is
        // missing or the timescale is not positive.
        const double seconds =
            timescale > 0 && info.duration ? static_cast<double>(*info.duration) / static_cast<double>(timescale) : 0;
        if (info.initElement) {
            ByteRange range;
            if (!info.initElement->range.empty() && !readRange(info.initElement->range, range))
                return "Initialization@range is no byte range";
            if (std::string why = add(info.initElement->url, range, 0, 0, true); !why.empty())
                return why;
        }
        std::int64_t number = info.startNumber.value_or(1);
        for (const UrlAndRange& s : *info.segments) {
            ByteRange range;
            if (!s.range.empty() && !readRange(s.range, range))
                return "SegmentURL@mediaRange is no byte range";
            if (std::string why = add(s.url, range, seconds, number++, false); !why.empty())
                return why;
        }
        return {};
    }
};

} // namespace

SegmentInfo Merge(const SegmentInfo& upper, const SegmentInfo& lower) {
    SegmentInfo merged = upper;
    // The flags are ORed across levels, so a SegmentTemplate anywhere above makes hasTemplate true
    // even when the representation has a SegmentList.
    merged.hasTemplate = upper.hasTemplate || lower.hasTemplate;
    merged.hasList = upper.hasList || lower.hasList;
    over(merged.media, lower.media);
    over(merged.initialization, lower.initialization);
    over(merged.startNumber, lower.startNumber);
    over(merged.timescale, lower.timescale);
    over(merged.duration, lower.duration);
    over(merged.presentationTimeOffset, lower.presentationTimeOffset);
    over(merged.timeline, lower.timeline);
    over(merged.initElement, lower.initElement);
    over(merged.segments, lower.segments);
    return merged;
}

std::string BuildTrack(const TrackContext& context, const SegmentInfo& info, SegmentedTrack& track,
                       ManifestFailure& kind) {
    Builder builder{context, info, track};
    std::string why;
    // Precedence is template, then list, then the BaseURL alone. The single file gets the whole
    // period's length, or 0 when the length is unknown.
    if (info.hasTemplate)
        why = builder.fromTemplate();
    else if (info.hasList && info.segments)
        why = builder.fromList();
    else
        why = builder.add({}, {}, context.periodSeconds > 0 ? context.periodSeconds : 0, 1, false);
    kind = builder.kind;
    return why;
}

std::optional<double> ReadDuration(std::string_view text) {
    // PnYnMnDTnHnMnS; years and months counted as 365 and 30 days.
    if (text.empty() || text.front() != 'P')
        return std::nullopt;
    // For example, "PT1H2M3.5S" gives 3723.5, and "P1Y" gives 31536000. "P" alone, or "PT" alone,
    // sets no value, so it yields nothing.
    text.remove_prefix(1);
    double total = 0;
    bool inTime = false, any = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            if (inTime)
                return std::nullopt;
            inTime = true;
            text.remove_prefix(1);
            continue;
        }
        double value = 0;
        // A number running to the end of the text has no unit and is rejected. from_chars reads
        // "inf" and "nan", which isfinite turns away. A leading sign is refused explicitly.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end == text.data() + text.size() || !std::isfinite(value) || value < 0 ||
            text.front() == '-' || text.front() == '+')
            return std::nullopt;
        const char unit = *end;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
        double scale = 0;
        // M means months before the T and minutes after it. A unit that is wrong for its side,
        // such as H before the T, yields nothing.
        if (!inTime && unit == 'Y')
            scale = 365.0 * 86400;
        else if (!inTime && unit == 'M')
            scale = 30.0 * 86400;
        else if (!inTime && unit == 'D')
            scale = 86400;
        else if (inTime && unit == 'H')
            scale = 3600;
        else if (inTime && unit == 'M')
            scale = 60;
        else if (inTime && unit == 'S')
            scale = 1;
        else
            return std::nullopt;
        total += value * scale;
        any = true;
        // Checked after each term, so an over-long duration stops at the first term that crosses
        // the limit.
        if (total > kMaxPresentationSeconds)
            return std::nullopt;
    }
    if (!any)
        return std::nullopt;
    return total;
}

} // namespace clipvane::dash
