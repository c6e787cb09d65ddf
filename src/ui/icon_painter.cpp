// Draws the program's desktop icon for the hicolor theme: PNG files at the
// usual sizes and the scalable SVG, all from the one description below, in
// the look of the window pictures (the banner's blue ground, the logo's play
// mark and the accent bar, here a transfer under way). Run once by hand when
// the icon changes; the files are kept in data/icons and installed from there:
//   clipvane-make-icons data/icons
#include "ui/artwork_palette.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cstdio>

namespace {

using namespace clipvane;

// The icon on a 256-unit square.
constexpr double kUnits = 256;
// The icon sits 16 units in from each edge of the 256-unit square; at 16 pixels the scale is 1/16,
// so that margin is one pixel.
const QRectF kBody(16, 16, 224, 224);
constexpr double kBodyRadius = 48;
// The play mark points right, with its tip at 188,116 and its left edge at x 100; it ends at y
// 168, above the bar at 190.
const QPointF kPlay[] = {{100, 64}, {188, 116}, {100, 168}};
const QRectF kTrack(56, 190, 144, 24);
// The accent part shares the track's left edge, top and height but is 88 of its 144 units wide, so
// the transfer shows about 61% done.
const QRectF kDone(56, 190, 88, 24);
constexpr double kBarRadius = 12;
// Out of 255: the track is white at about 35% opacity.
constexpr int kTrackAlpha = 90;
// The banner's soft diagonal bands; below this size they are only noise.
constexpr double kBandStep = 72;
constexpr double kBandWidth = 24;
constexpr int kBandAlpha = 14;
// Compared with the icon's size in pixels, not with units: bands appear from 48x48 up.
constexpr int kBandsFromSize = 48;

// Each size gets its own hicolor folder, such as 48x48.
const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A band is a parallelogram that rises one unit for each unit across and spans the body's full
// height, kBandWidth wide horizontally. For x = -208 its bottom edge runs from -208 to -184 at y
// 240 and its top edge from 16 to 40 at y 16.
QPainterPath Band(double x) {
    QPainterPath band;
    band.moveTo(x, kBody.bottom());
    band.lineTo(x + kBody.height(), kBody.top());
    band.lineTo(x + kBody.height() + kBandWidth, kBody.top());
    band.lineTo(x + kBandWidth, kBody.bottom());
    band.closeSubpath();
    return band;
}

// Everything is drawn in 256-unit coordinates, scaled by size/256; at size 48 the scale is 0.1875.
QImage PaintIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A QImage constructed this way holds undefined pixels, so the corners outside the rounded
    // body must be cleared to transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kUnits, size / kUnits);
    p.setPen(Qt::NoPen);

    QPainterPath body;
    body.addRoundedRect(kBody, kBodyRadius, kBodyRadius);
    QLinearGradient ground(kBody.topLeft(), kBody.bottomRight());
    ground.setColorAt(0, kArtworkDeep);
    ground.setColorAt(1, kArtworkMid);
    p.fillPath(body, ground);
    if (size >= kBandsFromSize) {
        // Without the clip the bands would spill past the rounded corners.
        p.setClipPath(body);
        // Starting at left minus height puts the first band's top edge at the body's left corner.
        // x takes -208, -136, -64, 8, 80, 152 and 224, which makes seven bands.
        for (double x = kBody.left() - kBody.height(); x < kBody.right(); x += kBandStep)
            p.fillPath(Band(x), QColor(255, 255, 255, kBandAlpha));
        // The mark and bars lie inside the body and are drawn unclipped.
        p.setClipping(false);
    }

    p.setBrush(Qt::white);
    p.drawPolygon(kPlay, 3);
    p.setBrush(QColor(255, 255, 255, kTrackAlpha));
    p.drawRoundedRect(kTrack, kBarRadius, kBarRadius);
    p.setBrush(kArtworkAccent);
    // Drawn last, so the accent part covers the left of the track.
    p.drawRoundedRect(kDone, kBarRadius, kBarRadius);
    return image;
}

// 'g' with 6 significant digits drops trailing zeros: 16 gives "16", and 14/255 gives "0.054902".
QString Num(double v) { return QString::number(v, 'g', 6); }

QString Opacity(int alpha) { return Num(alpha / 255.0); }

// Opaque shapes get no fill-opacity attribute; alpha 90 gives fill-opacity "0.352941".
QString Rect(const QRectF& r, double radius, const QString& fill, int alpha = 255) {
    const QString opacity = alpha == 255 ? QString() : QStringLiteral(" fill-opacity=\"%1\"").arg(Opacity(alpha));
    return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" "
                          "fill=\"%6\"%7/>")
        .arg(Num(r.x()), Num(r.y()), Num(r.width()), Num(r.height()), Num(radius), fill, opacity);
}

// Mirrors PaintIcon from the same constants: a userSpaceOnUse gradient between the body's corners,
// a clip path of the same rounded rect whose fill does not matter, and then the bands, mark and
// bars. Unlike the PNGs, it always carries the bands.
QString SvgIcon() {
    QString svg;
    QTextStream s(&svg);
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 "
         "256\">\n"
      << "  <defs>\n"
      << "    <linearGradient id=\"ground\" gradientUnits=\"userSpaceOnUse\" x1=\"" << Num(kBody.left()) << "\" y1=\""
      << Num(kBody.top()) << "\" x2=\"" << Num(kBody.right()) << "\" y2=\"" << Num(kBody.bottom()) << "\">\n"
      << "      <stop offset=\"0\" stop-color=\"" << kArtworkDeep.name() << "\"/>\n"
      << "      <stop offset=\"1\" stop-color=\"" << kArtworkMid.name() << "\"/>\n"
      << "    </linearGradient>\n"
      << "    <clipPath id=\"body\">\n"
      << "      " << Rect(kBody, kBodyRadius, QStringLiteral("#000")) << "\n"
      << "    </clipPath>\n"
      << "  </defs>\n"
      << "  " << Rect(kBody, kBodyRadius, QStringLiteral("url(#ground)")) << "\n"
      << "  <g clip-path=\"url(#body)\" fill=\"#fff\" fill-opacity=\"" << Opacity(kBandAlpha) << "\">\n";
    for (double x = kBody.left() - kBody.height(); x < kBody.right(); x += kBandStep) {
        // The first four points of the filled polygon are the band's corners, in the order Band
        // adds them.
        const QPolygonF band = Band(x).toFillPolygon();
        s << "    <path d=\"M" << Num(band[0].x()) << " " << Num(band[0].y());
        for (int i = 1; i < 4; ++i)
            s << " L" << Num(band[i].x()) << " " << Num(band[i].y());
        s << " Z\"/>\n";
    }
    s << "  </g>\n"
      << "  <path fill=\"#fff\" d=\"M" << Num(kPlay[0].x()) << " " << Num(kPlay[0].y()) << " L" << Num(kPlay[1].x())
      << " " << Num(kPlay[1].y()) << " L" << Num(kPlay[2].x()) << " " << Num(kPlay[2].y()) << " Z\"/>\n"
      << "  " << Rect(kTrack, kBarRadius, QStringLiteral("#fff"), kTrackAlpha) << "\n"
      << "  " << Rect(kDone, kBarRadius, kArtworkAccent.name()) << "\n"
      << "</svg>\n";
    return svg;
}

// Creates the parent folder first. A short write counts as failure, and the reason goes to stderr.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !out.open(QIODevice::WriteOnly) ||
        out.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(out.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Exit status is 2 for wrong usage, 1 when a file cannot be written and 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: clipvane-make-icons FOLDER\n");
        return 2;
    }
    // For "data/icons" this gives data/icons/hicolor/48x48/apps/<id>.png and
    // data/icons/hicolor/scalable/apps/<id>.svg; the app id macro is joined to the literal at
    // compile time.
    const QString theme = QString::fromLocal8Bit(argv[1]) + "/hicolor/";
    const QString file = QStringLiteral("/apps/" CLIPVANE_APP_ID);
    for (const int size : kSizes) {
        const QString path = theme + QStringLiteral("%1x%1").arg(size) + file + ".png";
        // Stops at the first size that fails; files already written stay.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !PaintIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
            return 1;
        }
    }
    return Write(theme + "scalable" + file + ".svg", SvgIcon().toUtf8()) ? 0 : 1;
}
