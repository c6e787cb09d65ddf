#include "app/login_dialog.h"

#include "common/message_box.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace clipvane {

TfrmLogin::TfrmLogin(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Member Login"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    gbLogin = new QGroupBox(this);
    lUsername = new QLabel(QStringLiteral("Username:"), gbLogin);
    eUsername = new QLineEdit(gbLogin);
    lPassword = new QLabel(QStringLiteral("Password:"), gbLogin);
    ePassword = new QLineEdit(gbLogin);
    ePassword->setEchoMode(QLineEdit::Password);
    // The password character is the style's choice unless the sheet names one.
    ePassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    eUsername->setMinimumWidth(200);

    auto* grid = new QGridLayout(gbLogin);
    grid->addWidget(lUsername, 0, 0);
    grid->addWidget(eUsername, 0, 1);
    grid->addWidget(lPassword, 1, 0);
    grid->addWidget(ePassword, 1, 1);

    bOK = new QPushButton(QStringLiteral("&OK"), this);
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(gbLogin);
    outer->addLayout(buttons);

    connect(bOK, &QPushButton::clicked, this, [this] { bOKClick(); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(sizeHint());
}

void TfrmLogin::bOKClick() {
    if (eUsername->text().isEmpty()) {
        ShowInfo("Please enter Username.");
        return;
    }
    if (ePassword->text().isEmpty()) {
        ShowInfo("Please enter Password.");
        return;
    }
    accept();
}

} // namespace clipvane
