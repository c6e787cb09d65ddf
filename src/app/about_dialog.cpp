/*
 * Builds the about box by hand, at a fixed size with absolute positions: a banner and an icon from
 * the program's JPEGs, the name and version labels, a separator, a link-styled address and a
 * default OK button. The product name is filled in by FormShow on every show, not in the
 * constructor. The address is opened through lbEAddressClick, either from the keyboard link or
 * from the event filter's mouse handling.
 */
#include "app/about_dialog.h"

#include "common/site_constants.h"
#include "platform/shell.h"
#include "ui/jpeg_image.h"
#include "ui/keyboard_link.h"

#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace clipvane {

namespace {
// The pictures of the box are the program's own JPEGs; one that cannot be
// decoded leaves a plain gradient rather than a hole.
QPixmap pictureOr(const QString& name, QSize size, const QColor& from, const QColor& to) {
    // A null pixmap means the named picture could not be had; a found one is stretched to exactly
    // size, ignoring its aspect ratio, so each label gets the pixel size it was placed with.
    const QPixmap picture = JpegPicture(name);
    if (!picture.isNull())
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap plain(size);
    QPainter painter(&plain);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(plain.rect(), gradient);
    return plain;
}
} // namespace

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("About Clipvane"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Every child below is placed in this fixed client area, and the banner width, separator and
    // OK button are computed from kClientWidth and kClientHeight. With 360 x 249, OK sits at (265,
    // 209).
    setFixedSize(kClientWidth, kClientHeight);

    imgBanner = new QLabel(this);
    imgBanner->setGeometry(0, 0, kClientWidth, 50);
    imgBanner->setPixmap(pictureOr(QStringLiteral("about_banner"), QSize(kClientWidth, 50), QColor(0x1f, 0x4e, 0x8c),
                                   QColor(0x5b, 0x9b, 0xd5)));

    imgIcon = new QLabel(this);
    imgIcon->setGeometry(20, 70, 48, 48);
    imgIcon->setPixmap(
        pictureOr(QStringLiteral("program_icon"), QSize(48, 48), QColor(0x2a, 0x6f, 0xb8), QColor(0x9c, 0xc8, 0xf0)));

    Label1 = new QLabel(this);
    Label1->setGeometry(84, 70, 256, 22);
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 3);
    Label1->setFont(bold);

    Label2 = new QLabel(QStringLiteral("Version: %1   Build 20110325").arg(QLatin1String(ProductVersion)), this);
    Label2->setGeometry(84, 98, 256, 20);

    pSeparator = new QFrame(this);
    pSeparator->setFrameShape(QFrame::HLine);
    pSeparator->setFrameShadow(QFrame::Sunken);
    pSeparator->setGeometry(12, 140, kClientWidth - 24, 2);

    lbEAddress = new QLabel(QString::fromUtf8(MakerSiteHome), this);
    lbEAddress->setGeometry(20, 156, kClientWidth - 40, 20);
    QFont underlined = lbEAddress->font();
    underlined.setUnderline(true);
    lbEAddress->setFont(underlined);
    lbEAddress->setStyleSheet(QStringLiteral("color: #0000ff;"));
    lbEAddress->setCursor(Qt::PointingHandCursor);
    lbEAddress->installEventFilter(this);

    bOK = new QPushButton(QStringLiteral("&OK"), this);
    bOK->setGeometry(kClientWidth - 95, kClientHeight - 40, 80, 26);
    bOK->setDefault(true);
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);

    // The address is reachable by Tab, after OK, which keeps the focus the
    // box opens with: Enter still closes it.
    MakeKeyboardLink(lbEAddress, [this] { lbEAddressClick(); });
    setTabOrder(bOK, lbEAddress);
    bOK->setFocus();
}

void TfrmAbout::FormShow() { Label1->setText(QString::fromUtf8(ProductName)); }

void TfrmAbout::lbEAddressClick() { OpenInShellOrReport(MakerProductPage); }

void TfrmAbout::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The base show handling runs first, and the name is set again on each show, so Label1 is
    // empty until the box first appears.
    FormShow();
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* e) {
    if (watched == lbEAddress && e->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(e);
        // Only a left-button release that lands inside the label opens the page, so pressing on
        // the address and dragging off opens nothing; a handled release is consumed, and every
        // other event goes to QDialog.
        if (mouse->button() == Qt::LeftButton && lbEAddress->rect().contains(mouse->position().toPoint())) {
            lbEAddressClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

} // namespace clipvane
