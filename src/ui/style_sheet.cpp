/*
 * Holds the application style sheet as one raw string and registers the embedded pictures resource
 * once per process. ApplicationStyleSheet keeps no state and returns the same text on every call.
 * InitPictureResources uses a function-local static, so only the first call runs the resource
 * initialiser. Many rules select widgets by object name, so those names and the sheet must change
 * together.
 */
#include "ui/style_sheet.h"

#include <QtGlobal>

// Resource initialisers live in the global namespace.
static void InitPicturesOnce() { Q_INIT_RESOURCE(pictures); }

namespace clipvane {

// C++ initialises a function-local static exactly once, even when several threads call at the same
// time. So only the first call runs Q_INIT_RESOURCE, and later calls just pass over `done`. The
// cast to void keeps the compiler from warning that `done` is unused.
void InitPictureResources() {
    static const bool done = [] {
        InitPicturesOnce();
        return true;
    }();
    (void)done;
}

// Rules written as Type#name, such as QLabel#lTitle or QFrame#pLine, match a widget's objectName.
// Renaming such a widget silently drops its rule and it falls back to the generic QWidget or
// QLabel rule. QLabel:disabled carries a pseudo-state, so it wins over the plain QWidget colour
// for disabled labels.
QString ApplicationStyleSheet() {
    return QStringLiteral(R"css(
QWidget {
    font-size: 9pt;
    color: #1f2733;
}
QWidget#frmMain, QDialog {
    background: #f4f6f9;
}
QLabel#lTitle {
    color: white;
    font-size: 14pt;
    font-weight: bold;
    background: transparent;
}
QLabel#lTitleHint, QLabel#lUpdate {
    color: white;
    background: transparent;
}
QLabel#lUrl {
    color: #2f6eb5;
}
QLabel#lbEAddress {
    color: #1a4fd6;
    font-weight: bold;
    text-decoration: underline;
}
QFrame#pLine {
    background: #f28c28;
    border: none;
}
QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e6ebf2);
    border: 1px solid #9aa8bb;
    border-radius: 3px;
    padding: 3px 4px;
    min-height: 17px;
}
QPushButton:hover {
    border-color: #2f6eb5;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dbe6f4);
}
QPushButton:pressed {
    background: #cfdcee;
}
QPushButton:disabled {
    color: #8a93a0;
    border-color: #c3cad4;
}
QPushButton:default {
    border-color: #2f6eb5;
}
QLineEdit, QComboBox, QTreeWidget, QListWidget {
    background: white;
    border: 1px solid #9aa8bb;
    border-radius: 2px;
    selection-background-color: #2f6eb5;
    selection-color: white;
}
QLineEdit, QComboBox {
    padding: 2px 4px;
}
QLineEdit:focus, QComboBox:focus, QTreeWidget:focus {
    border-color: #2f6eb5;
}
QComboBox:disabled, QLineEdit:disabled {
    background: #eceff3;
    color: #8a93a0;
}
QComboBox QAbstractItemView {
    background: white;
    border: 1px solid #9aa8bb;
    selection-background-color: #2f6eb5;
}
QGroupBox {
    border: 1px solid #c3cad4;
    border-radius: 4px;
    margin-top: 8px;
    padding-top: 4px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 3px;
}
QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled {
    color: #808080;
}
QMenu {
    background: white;
    border: 1px solid #9aa8bb;
    padding: 2px;
}
QMenu::item {
    padding: 4px 22px 4px 22px;
}
QMenu::item:selected {
    background: #2f6eb5;
    color: white;
}
QMenu::separator {
    height: 1px;
    background: #d5dbe3;
    margin: 3px 6px;
}
QProgressBar {
    border: 1px solid #9aa8bb;
    border-radius: 2px;
    background: white;
    text-align: center;
}
QProgressBar::chunk {
    background: #2f6eb5;
}
QToolTip {
    background: #fffbe6;
    color: #1f2733;
    border: 1px solid #c9b458;
}
)css");
}

} // namespace clipvane
