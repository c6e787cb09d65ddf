#include "ui/shift_image.h"

#include <QEnterEvent>
#include <QMouseEvent>

namespace clipvane {

TShiftImage::TShiftImage(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void TShiftImage::SetFocusedPicture(const QPixmap& picture) {
    FFocusedPicture = picture.copy();
    if (hovered_ && isEnabled())
        setPixmap(FFocusedPicture);
}

void TShiftImage::SetNoFocusedPicture(const QPixmap& picture) {
    FNoFocusedPicture = picture.copy();
    if (!hovered_)
        setPixmap(FNoFocusedPicture);
}

void TShiftImage::enterEvent(QEnterEvent* e) {
    QLabel::enterEvent(e);
    setHovered(true);
}

void TShiftImage::leaveEvent(QEvent* e) {
    QLabel::leaveEvent(e);
    setHovered(false);
}

void TShiftImage::setHovered(bool hovered) {
    hovered_ = hovered;
    // A disabled picture keeps what it shows.
    if (isEnabled()) {
        setPixmap(hovered ? FFocusedPicture : FNoFocusedPicture);
        update();
    }
}

void TShiftImage::mousePressEvent(QMouseEvent* e) {
    QLabel::mousePressEvent(e);
    click_.Press(*e);
    // A second button pressed while one is held must not push it further away.
    if (!shifted_) {
        shifted_ = true;
        move(pos() + QPoint(kShift, kShift));
    }
}

void TShiftImage::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    // Moving the control also moves the event's local position; take it
    // before the control goes back.
    const bool inside = rect().contains(e->position().toPoint());
    // Only the release of the last held button brings it back, and only a
    // control that was pushed comes back: a stray release never walks it away.
    if (shifted_ && e->buttons() == Qt::NoButton) {
        shifted_ = false;
        move(pos() - QPoint(kShift, kShift));
    }
    if (click_.Release(*e, inside))
        emit clicked();
}

} // namespace clipvane
