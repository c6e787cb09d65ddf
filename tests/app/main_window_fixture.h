#pragma once
// A main window whose settings live in a temporary folder, with scripted
// message boxes; shared by the main-window lifecycle and settings tests.

#include "app/main_window.h"
#include "support/scripted_message_boxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace clipvane::test {

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        programFolder_ = dir_.filePath("program/");
        ASSERT_TRUE(QDir().mkpath(programFolder_));
        settingsPath_ = dir_.filePath("program/settings.ini");
    }
    void TearDown() override {
        window_.reset();
        QFile::setPermissions(programFolder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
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

} // namespace clipvane::test
