// TShiftImage and TURLLabel driven with synthetic mouse events.
#include "app/app_test_support.h"
#include "platform/shell.h"
#include "ui/shift_image.h"
#include "ui/url_label.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace clipvane {
namespace {

// Fills a 24 by 24 pixmap with one colour, the same size the fixture gives the image, so a single
// pixel read back tells which picture is on show.
QPixmap solid(const QColor& color) {
    QPixmap p(24, 24);
    p.fill(color);
    return p;
}

// Reads pixel (12, 12), the middle of a 24 by 24 picture, and compares it with a solid colour to
// identify the pixmap.
QRgb centreOf(const QPixmap& pixmap) { return pixmap.toImage().pixel(12, 12); }

// Sends an enter event straight to the widget at local point (5, 5), with matching global points,
// so hover handling runs at once without moving the real cursor.
void sendEnter(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &enter);
}

// A Leave event carries no position, so a bare QEvent is enough.
void sendLeave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

using test::ShellRecorder;

// The image sits in a shown 200 by 200 parent at (40, 30), so a press can move it relative to the
// parent; red is the focused picture and blue the unfocused one.
class ShiftImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<QWidget>();
        host_->resize(200, 200);
        image = new TShiftImage(host_.get());
        image->setGeometry(40, 30, 24, 24);
        image->SetFocusedPicture(solid(Qt::red));
        image->SetNoFocusedPicture(solid(Qt::blue));
        host_->show();
    }

    // The host owns the image as a child, so the raw pointer below is valid only while the host
    // lives, which is one test.
    std::unique_ptr<QWidget> host_;
    TShiftImage* image = nullptr;
};

// Blue before any hover shows the unfocused picture is the one displayed at rest.
TEST_F(ShiftImageTest, HoverSwapsPicturesWhileEnabled) {
    EXPECT_EQ(centreOf(image->pixmap()), QColor(Qt::blue).rgb());
    sendEnter(image);
    EXPECT_EQ(centreOf(image->pixmap()), QColor(Qt::red).rgb());
    sendLeave(image);
    EXPECT_EQ(centreOf(image->pixmap()), QColor(Qt::blue).rgb());

    // The leave has just restored blue, so after disabling, the enter must not switch to red.
    image->setEnabled(false);
    sendEnter(image);
    EXPECT_EQ(centreOf(image->pixmap()), QColor(Qt::blue).rgb()) << "a disabled image keeps its picture";
}

// Filling the source black after handing it over must not reach the stored picture; reading green
// back shows the image keeps its own pixels.
TEST_F(ShiftImageTest, PicturesAreOwnedCopies) {
    QPixmap source = solid(Qt::green);
    image->SetFocusedPicture(source);
    source.fill(Qt::black);
    EXPECT_EQ(centreOf(image->FocusedPicture()), QColor(Qt::green).rgb());
}

// A press moves the image by (2, 2), from (40, 30) to (42, 32); only the release brings it back to
// (40, 30) and emits clicked once.
TEST_F(ShiftImageTest, PressShiftsTwoPixelsUntilRelease) {
    QSignalSpy clicks(image, &TShiftImage::clicked);
    const QPoint home = image->pos();
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(image->pos(), home + QPoint(2, 2));
    EXPECT_TRUE(image->IsShifted());
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(image->pos(), home);
    EXPECT_EQ(clicks.count(), 1);
}

// A release with no press before it must not move the image by (-2, -2) or count as a click.
TEST_F(ShiftImageTest, StrayReleaseAndSecondButtonNeverWalkItAway) {
    QSignalSpy clicks(image, &TShiftImage::clicked);
    const QPoint home = image->pos();
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(image->pos(), home);
    EXPECT_EQ(clicks.count(), 0) << "a release without a press is no click";

    // Left held, right pressed and released, then left released.
    QMouseEvent leftDown(QEvent::MouseButtonPress, QPointF(5, 5), image->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
    // The buttons argument still holds the left button, so this right press arrives while left is
    // down.
    QMouseEvent rightDown(QEvent::MouseButtonPress, QPointF(5, 5), image->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                          Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QMouseEvent rightUp(QEvent::MouseButtonRelease, QPointF(5, 5), image->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                        Qt::LeftButton, Qt::NoModifier);
    QMouseEvent leftUp(QEvent::MouseButtonRelease, QPointF(5, 5), image->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(image, &leftDown);
    QApplication::sendEvent(image, &rightDown);
    EXPECT_EQ(image->pos(), home + QPoint(2, 2));
    // rightUp reports the left button still held, so the image must stay shifted.
    QApplication::sendEvent(image, &rightUp);
    EXPECT_EQ(image->pos(), home + QPoint(2, 2)) << "still held by the left button";
    QApplication::sendEvent(image, &leftUp);
    EXPECT_EQ(image->pos(), home);
    EXPECT_EQ(clicks.count(), 1);
}

// The release at (100, 100) lies outside the 24 by 24 image: the position is restored but no click
// is emitted.
TEST_F(ShiftImageTest, ReleaseOutsideIsNoClick) {
    QSignalSpy clicks(image, &TShiftImage::clicked);
    const QPoint home = image->pos();
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(image->pos(), home);
    EXPECT_EQ(clicks.count(), 0);
}

// A row gives the URL set on the label and the exact list the recorder is expected to hold after
// one left click.
struct UrlLabelCase {
    const char* name;
    QString url;
    std::vector<std::string> opened;
};

class URLLabelClickTest : public ::testing::TestWithParam<UrlLabelCase> {};

// clicked is expected exactly once whether or not an address was opened.
TEST_P(URLLabelClickTest, OpensUnlessBlankAndAlwaysFiresClick) {
    ShellRecorder shell;
    QWidget host;
    auto* label = new TURLLabel(QStringLiteral("Check for updates..."), &host);
    label->setGeometry(10, 10, 120, 20);
    // An address with blanks around it is passed on unchanged, blanks included, while a URL that
    // is empty or made only of blanks and control characters opens nothing.
    label->SetURL(GetParam().url);
    host.show();
    QSignalSpy clicks(label, &TURLLabel::clicked);
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(shell.opened, GetParam().opened);
    EXPECT_EQ(clicks.count(), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Urls, URLLabelClickTest,
    ::testing::Values(
        UrlLabelCase{.name = "Plain", .url = "http://www.quorvane.com/", .opened = {"http://www.quorvane.com/"}},
        UrlLabelCase{.name = "BlanksKeptWhenOpening", .url = " \thttp://x.com/a ", .opened = {" \thttp://x.com/a "}},
        UrlLabelCase{.name = "Empty", .url = "", .opened = {}},
        UrlLabelCase{.name = "OnlyBlanksAndControls", .url = "  \t\r\n ", .opened = {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(URLLabelTest, OtherButtonsAndReleasesOutsideOpenNothing) {
    // The recorder exists before any click, so it sees every opening the label asks for.
    ShellRecorder shell;
    QWidget host;
    auto* label = new TURLLabel(QStringLiteral("link"), &host);
    label->setGeometry(10, 10, 120, 20);
    label->SetURL(QStringLiteral("http://www.quorvane.com/"));
    host.show();
    QSignalSpy clicks(label, &TURLLabel::clicked);
    // Neither a right click nor a left press whose release lands at x 300, past the 120 wide
    // label, may open the address or emit clicked.
    QTest::mouseClick(label, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, QPoint(300, 5));
    EXPECT_TRUE(shell.opened.empty());
    EXPECT_EQ(clicks.count(), 0);
}

// Link and plain colours are both white, so only the red hover colour can show whether enter and
// leave took effect.
TEST(URLLabelTest, HoverTakesHoverColourAndLeaveTheLinkColour) {
    QWidget host;
    auto* label = new TURLLabel(QStringLiteral("Check for updates..."), &host);
    label->SetFontHoverColor(Qt::red);
    label->SetFontLinkColor(Qt::white);
    label->SetFontColor(Qt::white);
    host.show();
    sendEnter(label);
    EXPECT_EQ(label->FontColor(), QColor(Qt::red));
    // Polishing first makes the palette read back reflect the label's colour rather than an
    // unpolished default.
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    sendLeave(label);
    EXPECT_EQ(label->FontColor(), QColor(Qt::white));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
}

} // namespace
} // namespace clipvane
