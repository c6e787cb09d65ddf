#pragma once
// The desktop implementation of MessageBoxes: a modal QMessageBox over the
// active window (or no parent when none is active), with the request's
// caption, icon, buttons and default button. User-interface thread only.
// main.cpp installs one for the whole run.

#include "common/message_box.h"

class QMessageBox;

namespace clipvane {

class QtMessageBoxes final : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& request) override;
};

// Fills `box` from `request` (text, caption, icon, buttons, default button).
// Split out so that the look of a box can be checked without running it.
void ConfigureMessageBox(QMessageBox& box, const MessageRequest& request);

} // namespace clipvane
