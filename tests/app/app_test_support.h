#pragma once
// Helpers of the main-window tests: a main window in a temporary settings
// folder, the real clipboard, a recorder of opened links and a hand that
// answers the modal dialogs the window opens. Everything lives on the GUI
// thread; the fixture owns its window and folder.

#include "app/main_window.h"
#include "platform/shell.h"
#include "support/scripted_message_boxes.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace clipvane::test {

// Records what would have been opened in the browser.
class ShellRecorder {
public:
    ShellRecorder() {
        previous_ = InstallShellHook([this](const std::string& target) {
            opened.push_back(target);
            return true;
        });
    }
    ~ShellRecorder() { InstallShellHook(std::move(previous_)); }
    ShellRecorder(const ShellRecorder&) = delete;
    ShellRecorder& operator=(const ShellRecorder&) = delete;
    std::vector<std::string> opened;

private:
    ShellHook previous_;
};

// While alive, acts on every visible modal dialog of type D as soon as it
// shows: runs `act` once per opening. Without an act it cancels the dialog,
// so an unexpected dialog never hangs a test; it is still counted.
template <typename D> class DialogHand {
public:
    explicit DialogHand(std::function<void(D*)> act = {}) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    int openings() const { return openings_; }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<D*>(w);
            if (!d || !d->isVisible() || d == current_.data())
                continue;
            current_ = d;
            ++openings_;
            if (act_)
                act_(d);
            else
                d->reject();
            // The next opening is a new dialog object; forget this one once it is gone.
            if (!d->isVisible())
                current_ = nullptr;
        }
    }

    std::function<void(D*)> act_;
    QTimer timer_;
    int openings_ = 0;
    QPointer<D> current_;
};

class MainWindowFixture {
public:
    MainWindowFixture() {
        MainWindowEnvironment env;
        env.settingsPath = dir_.filePath(QStringLiteral("settings.ini"));
        env.defaultOutputDirectory = dir_.path() + QLatin1Char('/');
        window = std::make_unique<TfrmMain>(env);
    }
    ~MainWindowFixture() {
        window.reset();
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }

    // Shows the window with the clipboard watcher switched on.
    void ShowWatching() {
        window->FAutoCopy = true;
        window->show();
        QCoreApplication::processEvents();
    }

    static void Copy(const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
        QCoreApplication::processEvents();
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (int i = 0; i < window->lvMain->topLevelItemCount(); ++i)
            out.push_back(window->lvMain->topLevelItem(i)->text(0).toStdString());
        return out;
    }

    // Index of the selected entry, -1 when none.
    int Selected() const {
        const auto items = window->lvMain->selectedItems();
        return items.isEmpty() ? -1 : window->lvMain->indexOfTopLevelItem(items.first());
    }

    void Select(int index) {
        window->lvMain->clearSelection();
        window->lvMain->topLevelItem(index)->setSelected(true);
        window->lvMain->setCurrentItem(window->lvMain->topLevelItem(index));
    }

    void AddEntries(const std::vector<std::string>& entries) {
        for (const auto& e : entries)
            window->lvMain->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(e)}));
    }

    std::unique_ptr<TfrmMain> window;

protected:
    // Holds the settings file and serves as the default output folder.
    QTemporaryDir dir_;
};

// A main window whose settings live in a "program" folder of a temporary
// folder, opened and closed as the user would; message boxes are scripted.
class WindowLifecycleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        programFolder_ = dir_.filePath("program/");
        ASSERT_TRUE(QDir().mkpath(programFolder_));
        settingsPath_ = dir_.filePath("program/settings.ini");
    }
    void TearDown() override {
        window_.reset();
        QFile::setPermissions(programFolder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void WriteSettings(const std::string& text) {
        QFile f(settingsPath_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    std::string ReadSettings() const {
        QFile f(settingsPath_);
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return f.readAll().toStdString();
    }

    // Creates the window (FormCreate reads the settings) and shows it (FormShow).
    TfrmMain& Open() {
        window_ = std::make_unique<TfrmMain>(MainWindowEnvironment{settingsPath_, programFolder_});
        window_->show();
        return *window_;
    }
    // Closes the window as the user would (FormClose writes the settings).
    void Close() {
        window_->close();
        window_.reset();
    }

    QTemporaryDir dir_;
    QString programFolder_;
    QString settingsPath_;
    ScriptedMessageBoxes boxes_;
    std::unique_ptr<TfrmMain> window_;
};

inline std::string Watch(const std::string& id) { return "http://www.youtube.com/watch?v=" + id; }

} // namespace clipvane::test
