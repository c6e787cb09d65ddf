#pragma once
// TShiftImage: a picture that answers the mouse. While the pointer is over it
// (and it is enabled) it shows FocusedPicture, otherwise NoFocusedPicture;
// while a mouse button is held on it, it sits 2 pixels right and down, so it
// looks pressed. A left click fires clicked().
//
// User-interface thread only; owned by its Qt parent. Both pictures are owned
// copies: setting one copies the given picture.

#include "ui/left_click.h"

#include <QLabel>
#include <QPixmap>

class QEnterEvent;

namespace clipvane {

class TShiftImage : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShift = 2;

    explicit TShiftImage(QWidget* parent = nullptr);

    const QPixmap& FocusedPicture() const { return FFocusedPicture; }
    void SetFocusedPicture(const QPixmap& picture);
    const QPixmap& NoFocusedPicture() const { return FNoFocusedPicture; }
    void SetNoFocusedPicture(const QPixmap& picture);

    // True while the control is moved by the press.
    bool IsShifted() const { return shifted_; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void setHovered(bool hovered);

    QPixmap FFocusedPicture;
    QPixmap FNoFocusedPicture;
    bool hovered_ = false;
    bool shifted_ = false;
    LeftClick click_;
};

} // namespace clipvane
