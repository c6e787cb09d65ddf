/*
 * Builds the login dialog in code: a group box with a two-row grid of labels and edits, above a
 * right-aligned OK and Cancel row. OK runs bOKClick, which checks the user name, then the
 * password, and accepts only when both are filled; Cancel rejects at once. The password edit gets
 * a proxy style whose only change is its mask character.
 */
#include "app/login_dialog.h"

#include "common/message_box.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

namespace clipvane {

namespace {
// Masks password characters with "*".
class StarPasswordStyle final : public QProxyStyle {
public:
    // Built with no base style, the proxy passes every other hint on to the application's style.
    explicit StarPasswordStyle(QObject* owner) : QProxyStyle() { setParent(owner); }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // The hint's int value is the mask character's code.
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

TfrmLogin::TfrmLogin(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Member Login"));
    // Title and close button only, with no minimize or maximize button; the size is fixed at the
    // end of the constructor.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    gbLogin = new QGroupBox(this);
    lUsername = new QLabel(QStringLiteral("Username:"), gbLogin);
    eUsername = new QLineEdit(gbLogin);
    lPassword = new QLabel(QStringLiteral("Password:"), gbLogin);
    ePassword = new QLineEdit(gbLogin);
    // The mask character is otherwise the style's choice (a dot on most). The
    // style belongs to the dialog, which frees it after the edit.
    ePassword->setStyle(new StarPasswordStyle(this));
    ePassword->setEchoMode(QLineEdit::Password);
    // This minimum width sets the dialog's width too, since the fixed size below is taken from the
    // size hint.
    eUsername->setMinimumWidth(200);

    auto* grid = new QGridLayout(gbLogin);
    grid->addWidget(lUsername, 0, 0);
    grid->addWidget(eUsername, 0, 1);
    grid->addWidget(lPassword, 1, 0);
    grid->addWidget(ePassword, 1, 1);

    bOK = new QPushButton(QStringLiteral("&OK"), this);
    // As default button, OK is pressed by Enter in either edit, so Enter goes through the same
    // checks.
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
    // Must come after all widgets and layouts exist; called earlier, the hint would leave them
    // out.
    setFixedSize(sizeHint());
}

void TfrmLogin::bOKClick() {
    // Only emptiness is tested, so a name of spaces passes. The name comes first: with both edits
    // empty only the user-name message shows, and the dialog stays open.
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
