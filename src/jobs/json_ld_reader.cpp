/*
 * Collects every schema.org VideoObject found anywhere in a JSON-LD text, down to kMaxJsonLdDepth
 * levels. ReadJsonLd parses the text and collect walks its arrays and objects recursively. Each
 * match is reduced to its content address, name, encoding format and height in pixels.
 */
#include "jobs/json_ld_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace clipvane {

namespace {

// Tallest picture height taken as a number; anything above is nonsense.
constexpr double kMaxHeight = 100000;

// Takes a single @type or a list of them; a list matches when any of its entries does.
bool typeIs(const QJsonValue& type, QLatin1String wanted) {
    const auto matches = [wanted](const QJsonValue& v) {
        // "VideoObject", "schema:VideoObject" or "http://schema.org/VideoObject".
        const QString text = v.toString();
        return text == wanted || text.endsWith(QLatin1Char(':') + wanted) || text.endsWith(QLatin1Char('/') + wanted);
    };
    if (type.isArray()) {
        for (const QJsonValue& v : type.toArray()) {
            if (matches(v))
                return true;
        }
        return false;
    }
    return matches(type);
}

// A plain text value, or the first text of a list of them.
std::string firstText(const QJsonValue& value) {
    if (value.isString())
        return value.toString().toStdString();
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            if (v.isString())
                return v.toString().toStdString();
        }
    }
    // An object stands for its "url" member, so an object without one gives empty text.
    if (value.isObject()) // {"@id": "..."} or {"url": "..."}
        return firstText(value.toObject().value(QLatin1String("url")));
    return {};
}

// 720, "720", "720 px" or a QuantitativeValue {"value": 720}.
int heightOf(const QJsonValue& value) {
    if (value.isObject())
        return heightOf(value.toObject().value(QLatin1String("value")));
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString().trimmed();
        qsizetype digits = 0;
        // Only leading ASCII digits count, so "720 px" reads 720. "abc" or a leading non-ASCII
        // digit leaves an empty prefix that reads 0, which the check below rejects.
        while (digits < text.size() && text[digits].isDigit() && text[digits].unicode() < 128)
            ++digits;
        number = text.left(digits).toDouble();
    }
    // Zero means no usable height: NaN, infinity, values below 1 and values above kMaxHeight all
    // give it. A fraction such as 720.9 is truncated to 720.
    if (!std::isfinite(number) || number < 1 || number > kMaxHeight)
        return 0;
    return static_cast<int>(number);
}

void collect(const QJsonValue& value, int depth, std::vector<JsonLdVideo>& out) {
    // Array elements and object members each add one level, so deeply nested input stops here
    // instead of recursing without bound.
    if (depth > kMaxJsonLdDepth)
        return;
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            collect(v, depth + 1, out);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    if (typeIs(object.value(QLatin1String("@type")), QLatin1String("VideoObject"))) {
        out.push_back({firstText(object.value(QLatin1String("contentUrl"))),
                       firstText(object.value(QLatin1String("name"))),
                       firstText(object.value(QLatin1String("encodingFormat"))),
                       heightOf(object.value(QLatin1String("height")))});
    }
    // "@graph", a page's "video", "mainEntity", "hasPart"...: look everywhere.
    for (auto it = object.begin(); it != object.end(); ++it) {
        // This also runs after a match, so a VideoObject nested inside another one is collected
        // too, after its parent.
        if (it.value().isObject() || it.value().isArray())
            collect(it.value(), depth + 1, out);
    }
}

} // namespace

std::vector<JsonLdVideo> ReadJsonLd(std::string_view json) {
    std::vector<JsonLdVideo> out;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    // Malformed JSON yields no videos rather than a partial result.
    if (error.error != QJsonParseError::NoError)
        return out;
    collect(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), 0, out);
    return out;
}

} // namespace clipvane
