/*
 * Asks for one video address in a fixed-size dialog built from nested box layouts, with a
 * mouse-selectable example address beside the field. OK accepts only a non-empty text that passes
 * IsDialogAddress; otherwise ShowInfo explains and the dialog stays open. The checkbox writes
 * straight through to the caller's flag, held by reference, on every click, so the choice holds
 * even when the dialog is cancelled.
 */
#include "app/addurl_dialog.h"

#include "common/media_url.h"
#include "common/message_box.h"
#include "common/site_constants.h"
#include "common/url_intake.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

namespace clipvane {

const char* const kExampleWatchUrl = "http://www.youtube.com/watch?v=Zx8qTVa4Hb0";

// dontAskAddUrl_ refers to the caller's bool, so that bool must outlive the dialog.
TfrmAddurl::TfrmAddurl(QWidget* owner, bool& dontAskAddUrl) : QDialog(owner), dontAskAddUrl_(dontAskAddUrl) {
    setWindowTitle(QStringLiteral("Add video URL"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    gbUrl = new QGroupBox(this);
    lEnterUrl = new QLabel(QStringLiteral("Enter video URL (Example: "), gbUrl);
    lExample = new QLabel(QString::fromUtf8(kExampleWatchUrl), gbUrl);
    QFont underlined = lExample->font();
    underlined.setUnderline(true);
    lExample->setFont(underlined);
    lExample->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lExampleEnd = new QLabel(QStringLiteral(")"), gbUrl);
    eUrl = new QLineEdit(gbUrl);
    eUrl->setMinimumWidth(380);

    auto* example = new QHBoxLayout;
    example->setSpacing(0);
    example->addWidget(lEnterUrl);
    example->addWidget(lExample);
    example->addWidget(lExampleEnd);
    example->addStretch(1);
    auto* group = new QVBoxLayout(gbUrl);
    group->addLayout(example);
    group->addWidget(eUrl);

    cbAskAddurl = new QCheckBox(QStringLiteral("Don't ask me before showing this dialog"), this);
    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Cancel"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cbAskAddurl);
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(gbUrl);
    outer->addLayout(buttons);

    cbAskAddurl->setChecked(dontAskAddUrl_);

    connect(bOK, &QPushButton::clicked, this, [this] { bOKClick(); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbAskAddurl, &QCheckBox::clicked, this, [this] { cbAskAddurlClick(); });

    // The size is frozen at the layouts' preferred size once every widget is in place, so widgets
    // added later would not grow the dialog.
    setFixedSize(sizeHint());
}

// The text is returned as typed, without trimming, so blanks alone are not empty here and are left
// to IsDialogAddress.
std::string TfrmAddurl::Url() const { return eUrl->text().toStdString(); }

void TfrmAddurl::bOKClick() {
    const std::string url = Url();
    if (url.empty()) {
        ShowInfo("Please enter video URL!");
        return;
    }
    if (!IsDialogAddress(url)) {
        ShowInfo(std::string("Please enter the url like ") + kExampleWatchUrl);
        return;
    }
    accept();
}

void TfrmAddurl::cbAskAddurlClick() { dontAskAddUrl_ = cbAskAddurl->isChecked(); }

} // namespace clipvane
