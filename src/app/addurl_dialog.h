#pragma once
// TfrmAddurl: the small dialog in which the user types one video address by
// hand. Paste opens it when the clipboard holds nothing usable. OK closes it
// only for a text that IsVideoUrl accepts; the address is read back from eUrl
// exactly as typed.
//
// User-interface thread only. Created by its owner window (the Qt parent),
// which frees it after exec(). The check box writes straight into the
// owner's "don't ask" flag, which must outlive the dialog.

#include <QDialog>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace clipvane {

// The watch-page address shown to the user as an example of what to enter.
extern const char* const kExampleWatchUrl;

class TfrmAddurl : public QDialog {
    Q_OBJECT
public:
    TfrmAddurl(QWidget* owner, bool& dontAskAddUrl);

    QGroupBox* gbUrl = nullptr;
    QLabel* lEnterUrl = nullptr;   // "Enter video URL (Example: "
    QLabel* lExample = nullptr;    // the example address, underlined
    QLabel* lExampleEnd = nullptr; // ")"
    QLineEdit* eUrl = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;
    QCheckBox* cbAskAddurl = nullptr; // "Don't ask me before showing this dialog"

    // The address as typed, UTF-8, untrimmed.
    std::string Url() const;

    void bOKClick();
    void cbAskAddurlClick();

private:
    bool& dontAskAddUrl_;
};

} // namespace clipvane
