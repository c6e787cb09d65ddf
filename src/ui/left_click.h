#pragma once
// The click rule of the controls that act as buttons without being one (the
// menu picture, the link labels): a left press on the control, then the
// release of that button while the pointer is still inside it, as a push
// button has it. A press of another button, or a release outside, clicks
// nothing.
//
// User-interface thread; a plain value held by its control.

#include <QMouseEvent>

namespace clipvane {

class LeftClick {
public:
    void Press(const QMouseEvent& e) {
        if (e.button() == Qt::LeftButton)
            pressed_ = true;
    }

    // True when this release completes a click. `inside`: the release's
    // position lies within the control.
    bool Release(const QMouseEvent& e, bool inside) {
        if (e.button() != Qt::LeftButton || !pressed_)
            return false;
        pressed_ = false;
        return inside;
    }

private:
    bool pressed_ = false;
};

} // namespace clipvane
