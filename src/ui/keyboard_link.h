#pragma once
// Makes a label that acts as a link usable without a mouse: Tab stops at it
// (a click still leaves the focus where it was), Space, Enter and Return do
// what a click does, and a screen reader sees a link whose press action does
// the same.
//
// User-interface thread only. What is added is owned by the label; call it
// once per label, before the label is first shown.

#include <functional>

class QLabel;

namespace clipvane {

void MakeKeyboardLink(QLabel* label, std::function<void()> activate);

} // namespace clipvane
