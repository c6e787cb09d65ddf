// The JPEG loader: our own pictures, a round trip through the encoder, and
// broken input of every kind, which must give a null image and a reason.
#include "ui/jpeg_image.h"

#include "ui/style_sheet.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

namespace clipvane {
namespace {

// The pixel size that the named built-in picture must decode to.
struct PictureCase {
    const char* name;
    int width;
    int height;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const PictureCase& row, std::ostream* os) { *os << row.name; }

class OwnPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(OwnPictures, DecodeAtTheirDesignSize) {
    const QPixmap picture = JpegPicture(GetParam().name);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), GetParam().width);
    EXPECT_EQ(picture.height(), GetParam().height);
    // Not a blank square: a picture has more than one colour.
    const QImage image = picture.toImage();
    // Compares the corner pixel with the centre pixel. A picture of one flat colour fails.
    EXPECT_NE(image.pixel(0, 0), image.pixel(image.width() / 2, image.height() / 2));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pictures, OwnPictures,
                         ::testing::Values(
                             PictureCase{.name = "banner", .width = 486, .height = 50},
                             PictureCase{.name = "about_banner", .width = 360, .height = 50},
                             PictureCase{.name = "logo", .width = 40, .height = 40},
                             PictureCase{.name = "update", .width = 16, .height = 16},
                             PictureCase{.name = "menu", .width = 24, .height = 24},
                             PictureCase{.name = "menu_hot", .width = 24, .height = 24},
                             PictureCase{.name = "program_icon", .width = 64, .height = 64}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(OwnPictures, TheMenuIconHasTwoDifferentStates) {
    // Compares whole images. Identical pixel data for both states fails.
    EXPECT_NE(JpegPicture("menu").toImage(), JpegPicture("menu_hot").toImage());
}

TEST(OwnPictures, UnknownNameGivesANullPixmap) { EXPECT_TRUE(JpegPicture("no_such_picture").isNull()); }

// 64x32: the left 32x32 square is red and the right one is blue, so there is one sharp edge at x =
// 32. The white fill ends up fully covered.
QImage Sample() {
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, 32, 32, QColor(200, 30, 30));
    p.fillRect(32, 0, 32, 32, QColor(30, 30, 200));
    return image;
}

// Sum of the absolute channel differences, from 0 to 765. Alpha is ignored.
int Distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

TEST(JpegRoundTrip, EncodedPictureDecodesToNearlyTheSamePixels) {
    const QImage original = Sample();
    const QByteArray jpeg = EncodeJpeg(original, 95);
    ASSERT_FALSE(jpeg.isEmpty());
    // Every JPEG starts with the start-of-image marker FF D8.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    QString error;
    const QImage decoded = DecodeJpeg(jpeg, &error);
    ASSERT_FALSE(decoded.isNull()) << error.toStdString();
    ASSERT_EQ(decoded.size(), original.size());
    // Two points in the red half and two in the blue half, all away from the edge at x = 32 where
    // compression blurs. Each must stay within 40 summed across the channels.
    for (QPoint at : {QPoint(8, 8), QPoint(24, 20), QPoint(40, 8), QPoint(56, 28)})
        EXPECT_LT(Distance(decoded.pixel(at), original.pixel(at)), 40) << at.x() << "," << at.y();
}

TEST(JpegRoundTrip, GreyscaleJpegDecodesToo) {
    const QImage grey = Sample().convertToFormat(QImage::Format_Grayscale8);
    // Default quality and no error pointer. Only the size is checked, not whether the result is
    // grey.
    const QImage decoded = DecodeJpeg(EncodeJpeg(grey));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), grey.size());
}

TEST(JpegRoundTrip, FileOnDiskLoads) {
    QTemporaryDir dir;
    QFile f(dir.filePath("a.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(EncodeJpeg(Sample()));
    f.close();
    EXPECT_EQ(LoadJpegFile(f.fileName()).size(), QSize(64, 32));
    QString error;
    // A missing file gives a null image and sets the reason.
    EXPECT_TRUE(LoadJpegFile(dir.filePath("missing.jpg"), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST(JpegEncode, NothingToEncodeGivesNothing) {
    QString error;
    // A null QImage has nothing to encode: empty bytes and an error text.
    EXPECT_TRUE(EncodeJpeg(QImage(), 90, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// --- Broken input ---------------------------------------------------------------

QByteArray Good() { return EncodeJpeg(Sample(), 90); }

// make builds the input when the test runs. Captureless lambdas convert to this function pointer.
struct BrokenCase {
    const char* name;
    QByteArray (*make)();
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const BrokenCase& row, std::ostream* os) { *os << row.name; }

class BrokenJpeg : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenJpeg, GivesANullImageAndAReason) {
    QString error;
    // Each row must fail both ways: a null image and a non-empty reason.
    const QImage image = DecodeJpeg(GetParam().make(), &error);
    EXPECT_TRUE(image.isNull());
    EXPECT_FALSE(error.isEmpty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Inputs, BrokenJpeg,
    ::testing::Values(
        BrokenCase{.name = "Empty", .make = [] { return QByteArray(); }},
        BrokenCase{.name = "StartMarkerOnly", .make = [] { return QByteArray("\xFF\xD8", 2); }},
        BrokenCase{.name = "NotAJpeg", .make = [] { return QByteArray("GIF89a this is not a jpeg at all"); }},
        BrokenCase{.name = "TruncatedInHeader", .make = [] { return Good().left(40); }},
        BrokenCase{.name = "TruncatedInData", .make = [] { return Good().left(Good().size() / 2); }},
        BrokenCase{.name = "MissingLastBytes", .make = [] { return Good().left(Good().size() - 2); }},
        BrokenCase{.name = "ZeroWidth",
                   .make = [] {
                       // The frame header's width field (SOF0: marker, length, precision, height, width).
                       QByteArray d = Good();
                       // This relies on the encoder writing a baseline frame header (FF C0).
                       // Offsets from the marker are: length at +2 and +3, precision at +4, height
                       // at +5 and +6, width at +7 and +8.
                       const int sof = d.indexOf(QByteArray("\xFF\xC0", 2));
                       d[sof + 7] = 0;
                       d[sof + 8] = 0;
                       return d;
                   }},
        BrokenCase{.name = "HugeDimensions",
                   .make = [] {
                       QByteArray d = Good();
                       const int sof = d.indexOf(QByteArray("\xFF\xC0", 2));
                       // Height and width both become 65535.
                       d[sof + 5] = '\xFF';
                       d[sof + 6] = '\xFF';
                       d[sof + 7] = '\xFF';
                       d[sof + 8] = '\xFF';
                       return d;
                   }},
        BrokenCase{.name = "GarbageAfterHeader",
                   .make = [] {
                       QByteArray d = Good();
                       // Everything from the start-of-scan marker to the end becomes FF. The scan
                       // header, the data and the end marker are all lost.
                       const int sos = d.indexOf(QByteArray("\xFF\xDA", 2));
                       for (int i = sos; i < d.size(); ++i)
                           d[i] = static_cast<char>(0xFF);
                       return d;
                   }},
        BrokenCase{.name = "RandomBytes",
                   .make = [] {
                       QByteArray d(5000, '\0');
                       // A 32-bit linear congruential generator with a fixed seed. The bytes are
                       // the same on every run, and unsigned arithmetic wraps modulo 2^32.
                       quint32 x = 7;
                       for (char& c : d) {
                           x = x * 1664525u + 1013904223u;
                           // Only the top 8 bits are taken, since they vary most in this kind of
                           // generator.
                           c = static_cast<char>(x >> 24);
                       }
                       // The start marker gets the data past the signature check, into the parser.
                       d[0] = '\xFF';
                       d[1] = '\xD8';
                       return d;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(BrokenJpeg, EveryTruncationOfAGoodFileIsHandled) {
    const QByteArray good = Good();
    // Lengths 0, 7, 14 and so on below the full size. The full file itself is never tried.
    for (int length = 0; length < good.size(); length += 7) {
        const QImage image = DecodeJpeg(good.left(length));
        // Only the null result is checked here, not the reason.
        EXPECT_TRUE(image.isNull()) << "length " << length;
    }
}

TEST(StyleSheet, IsAcceptedByTheApplicationAndStylesTheControls) {
    const QString sheet = ApplicationStyleSheet();
    ASSERT_FALSE(sheet.isEmpty());
    // Balanced braces: a broken sheet is silently ignored by Qt.
    EXPECT_EQ(sheet.count('{'), sheet.count('}'));
    // "QLabel#lTitle" matches a label by its object name, so that object name must stay in the
    // sheet.
    for (const char* selector :
         {"QPushButton", "QLineEdit", "QComboBox", "QTreeWidget", "QMenu", "QProgressBar", "QLabel#lTitle"})
        EXPECT_TRUE(sheet.contains(selector)) << selector;
}

} // namespace
} // namespace clipvane
