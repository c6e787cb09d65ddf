#pragma once
// TfrmLogin: the member login dialog behind the hidden "Set YouTube Account"
// entry. OK closes it only when both a user name and a password are given;
// the caller reads the two edits back afterwards.
//
// User-interface thread only. Created by the main window (its Qt parent),
// shown with exec() and freed by the main window afterwards.

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace clipvane {

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget* owner);

    QGroupBox* gbLogin = nullptr;
    QLabel* lUsername = nullptr; // "Username:"
    QLineEdit* eUsername = nullptr;
    QLabel* lPassword = nullptr;    // "Password:"
    QLineEdit* ePassword = nullptr; // shows "*" for every character
    QPushButton* bOK = nullptr;     // "&OK"
    QPushButton* bCancel = nullptr; // "&Cancel"

    void bOKClick();
};

} // namespace clipvane
