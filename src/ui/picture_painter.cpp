// Draws the program's own pictures and writes them as JPEG files through our
// encoder. Run once by hand when a picture changes; the files are kept in
// src/ui/pictures and embedded from there:
//   clipvane-make-pictures src/ui/pictures
#include "ui/artwork_palette.h"
#include "ui/jpeg_image.h"
#include "ui/style_sheet.h"

#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

using namespace clipvane;

// These references bind to the shared artwork colours, so the pictures here use the same values as
// the palette header.
const QColor& kDeep = kArtworkDeep;
const QColor& kMid = kArtworkMid;
const QColor& kAccent = kArtworkAccent;

// Every picture starts as an opaque white RGB32 image with antialiasing on; the painter gets the
// size again, so one draw function can serve several sizes.
QImage Paint(int w, int h, const std::function<void(QPainter&, int, int)>& draw) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, w, h);
    return image;
}

// The gradient runs from corner to corner. Each band slants one pixel up per pixel across and is
// 12 px wide, and a new band starts every 36 px. Starting at x = -h lets the first band reach the
// top-left corner. For the 486 by 50 banner, x runs -50, -14, …, 454, which gives 15 bands. The
// 2-pixel accent line covers the bottom rows.
void Banner(QPainter& p, int w, int h) {
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, kDeep);
    g.setColorAt(1, kMid);
    p.fillRect(0, 0, w, h, g);
    // A few soft diagonal bands for texture.
    p.setPen(Qt::NoPen);
    for (int x = -h; x < w; x += 36) {
        QPainterPath band;
        band.moveTo(x, h);
        band.lineTo(x + h, 0);
        band.lineTo(x + h + 12, 0);
        band.lineTo(x + 12, h);
        band.closeSubpath();
        p.fillPath(band, QColor(255, 255, 255, 14));
    }
    p.fillRect(0, h - 2, w, 2, kAccent);
}

// All coordinates are fractions of w and h, so the same code draws the 40 px logo and the 64 px
// program icon. At 40 px, the white tile spans 3.2 to 36.8.
void Logo(QPainter& p, int w, int h) {
    Banner(p, w, h); // the logo sits on the banner: same ground
    QRectF r(w * 0.08, h * 0.08, w * 0.84, h * 0.84);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, w * 0.18, h * 0.18);
    QPainterPath play;
    play.moveTo(w * 0.36, h * 0.24);
    play.lineTo(w * 0.72, h * 0.44);
    play.lineTo(w * 0.36, h * 0.64);
    play.closeSubpath();
    p.fillPath(play, kMid);
    p.fillRect(QRectF(w * 0.26, h * 0.74, w * 0.48, h * 0.06), kAccent);
}

// The circle is inset 1 px and hides most of the banner. The arrow points up, with its tip at 20%
// of the height and its shaft between 40% and 60% of the width. At 16 px, the tip is at (8, 3.2).
void UpdateIcon(QPainter& p, int w, int h) {
    Banner(p, w, h);
    p.setBrush(QColor(0x3c, 0xa5, 0x5c));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
    QPainterPath arrow;
    arrow.moveTo(w * 0.5, h * 0.2);
    arrow.lineTo(w * 0.8, h * 0.55);
    arrow.lineTo(w * 0.6, h * 0.55);
    arrow.lineTo(w * 0.6, h * 0.8);
    arrow.lineTo(w * 0.4, h * 0.8);
    arrow.lineTo(w * 0.4, h * 0.55);
    arrow.lineTo(w * 0.2, h * 0.55);
    arrow.closeSubpath();
    p.fillPath(arrow, Qt::white);
}

// `hot` picks only the tile colour. The three bars start at 28%, 48% and 68% of the height and are
// each 8% tall. At 24 px, they start at 6.72, 11.52 and 16.32.
void MenuIcon(QPainter& p, int w, int h, bool hot) {
    p.fillRect(0, 0, w, h, QColor(0xf4, 0xf6, 0xf9));
    p.setBrush(hot ? kAccent : kMid);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 4, 4);
    for (int i = 0; i < 3; ++i)
        p.fillRect(QRectF(w * 0.25, h * (0.28 + 0.2 * i), w * 0.5, h * 0.08), Qt::white);
}

// The text box leaves 14 px on each side and stops above the 2-pixel accent line. Qt substitutes
// another font if the named family is absent.
void AboutBanner(QPainter& p, int w, int h) {
    Banner(p, w, h);
    QFont f("DejaVu Sans", 18, QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(14, 0, w - 28, h - 2), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Clipvane"));
}

} // namespace

// This program draws the pictures; it has none embedded.
void clipvane::InitPictureResources() {}

// QGuiApplication must exist before QPainter can draw text. The exit code is 2 for bad arguments,
// 1 for the first picture that fails, and 0 otherwise.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: clipvane-make-pictures FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    struct Picture {
        const char* name;
        QImage image;
    };
    // The menu entries wrap MenuIcon in lambdas because Paint calls a three-argument function.
    const Picture pictures[] = {
        {"banner", Paint(486, 50, Banner)},
        {"logo", Paint(40, 40, Logo)},
        {"update", Paint(16, 16, UpdateIcon)},
        {"menu", Paint(24, 24, [](QPainter& p, int w, int h) { MenuIcon(p, w, h, false); })},
        {"menu_hot", Paint(24, 24, [](QPainter& p, int w, int h) { MenuIcon(p, w, h, true); })},
        {"about_banner", Paint(360, 50, AboutBanner)},
        {"program_icon", Paint(64, 64, Logo)},
    };
    for (const Picture& pic : pictures) {
        QString error;
        const QByteArray jpeg = EncodeJpeg(pic.image, 92, &error);
        // Opening with WriteOnly truncates an existing file of the same name.
        QFile out(folder + "/" + pic.name + ".jpg");
        // A short write also fails. The encoder's message is printed when there is one, otherwise
        // the file's. Pictures written before the failure stay on disk.
        if (jpeg.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(jpeg) != jpeg.size()) {
            std::fprintf(stderr, "%s: %s\n", pic.name, qPrintable(error.isEmpty() ? out.errorString() : error));
            return 1;
        }
    }
    return 0;
}
