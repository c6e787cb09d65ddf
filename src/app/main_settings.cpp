// Loading and saving the user's choices in settings.ini.
#include "app/main_window.h"

#include "platform/profile_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>

namespace clipvane {

namespace {
constexpr const char* kOptions = "Options";
constexpr const char* kCopy = "Copy";
} // namespace

void TfrmMain::ReadWriteSettings(bool Load) {
    const std::string path = environment_.settingsPath.toStdString();
    ProfileFile ini;
    // A file we cannot read (or one far too large to be ours) gives defaults
    // when loading, and is left alone when saving.
    const bool readable = ini.Load(path);

    if (Load) {
        // Saves that were cut off (the program killed while writing) leave
        // their temporary files; they are of no use to anyone.
        ProfileFile::RemoveStaleSaves(path);
        FOutputDirectory =
            ini.ReadString(kOptions, "OutputDirectory", environment_.defaultOutputDirectory.toStdString());
        FMode = JobModeFromNumber(ini.ReadInteger(kOptions, "RadioButton", NumberOf(JobMode::Download)));
        FConvertFormat = ini.ReadInteger(kOptions, "ConvertFormat", 0);
        FAutoCopy = ini.ReadBool(kCopy, "Enable", false);
        FDontAskAddUrl = ini.ReadBool(kOptions, "AskAddUrl", false);
        FQuality = VideoQualityFromNumber(ini.ReadInteger(kOptions, "Quality", NumberOf(VideoQuality::Normal)))
                       .value_or(VideoQuality::Normal);
        return;
    }

    const QString typed = eOutputFolder->text();
    if (!typed.isEmpty() && QFileInfo(typed).isDir())
        FOutputDirectory = typed.toStdString();
    ini.WriteString(kOptions, "OutputDirectory", FOutputDirectory);
    if (const std::optional<JobMode> checked = CheckedMode())
        FMode = checked;
    ini.WriteInteger(kOptions, "RadioButton", NumberOf(FMode.value_or(JobMode::Download)));
    FConvertFormat = cbFormat->currentIndex();
    ini.WriteInteger(kOptions, "ConvertFormat", FConvertFormat);
    ini.WriteBool(kCopy, "Enable", FAutoCopy);
    ini.WriteBool(kOptions, "AskAddUrl", FDontAskAddUrl);
    ini.WriteInteger(kOptions, "Quality", NumberOf(FQuality));
    if (readable)
        ini.SaveAtomically(path); // a failed save loses this run's choices, silently
}

} // namespace clipvane
