// TfrmMain: the window menu, the links to the maker's pages, the about box
// and the member login dialog.
#include "app/about_dialog.h"
#include "app/login_dialog.h"
#include "app/main_window.h"
#include "common/site_constants.h"
#include "platform/shell.h"

#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <memory>

namespace clipvane {

void TfrmMain::iAboutClick(QObject* /*Sender*/) {
    // At the pointer, not at the control that was clicked.
    PopupMenu1->popup(QCursor::pos());
}

void TfrmMain::Homepage1Click(QObject* /*Sender*/) { OpenInShellOrReport(MakerProductPage); }

void TfrmMain::lTitleClick(QObject* /*Sender*/) { OpenInShellOrReport(MakerSiteHome); }

void TfrmMain::About1Click(QObject* /*Sender*/) {
    auto about = std::make_unique<TfrmAbout>(this);
    about->exec();
}

void TfrmMain::miSetYouTubeaccountClick(QObject* /*Sender*/) {
    auto login = std::make_unique<TfrmLogin>(this);
    if (!FUserName.empty()) {
        login->eUsername->setText(QString::fromStdString(FUserName));
        login->ePassword->setText(QString::fromStdString(FPassword));
    }
    if (login->exec() == QDialog::Accepted) {
        FUserName = login->eUsername->text().toStdString();
        FPassword = login->ePassword->text().toStdString();
    }
}

} // namespace clipvane
