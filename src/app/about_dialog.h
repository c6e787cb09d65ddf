#pragma once
// TfrmAbout: the about box. Shows the product name, version and build, and a
// link to the maker's pages.
//
// User-interface thread only. Created by the main window (its Qt parent),
// shown with exec() and freed by the main window afterwards.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace clipvane {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 360;
    static constexpr int kClientHeight = 249;

    explicit TfrmAbout(QWidget* owner);

    QLabel* imgBanner = nullptr; // 360 x 50 across the top
    QLabel* imgIcon = nullptr;   // the program icon
    QLabel* Label1 = nullptr;    // the product name, filled in when shown
    QLabel* Label2 = nullptr;    // "Version: 2.8   Build 20110325"
    QFrame* pSeparator = nullptr;
    QLabel* lbEAddress = nullptr; // the maker's address, underlined blue, hand cursor
    QPushButton* bOK = nullptr;   // "&OK"

    void FormShow();
    void lbEAddressClick();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
};

} // namespace clipvane
