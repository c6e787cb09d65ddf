// Converter command: one file through the program's own converter, its
// records printed as they arrive.
#include "command_registry.h"

#include "common/message_box.h"
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "convert/termination_cleanup.h"

#include <QCoreApplication>
#include <QTimer>

#include <charconv>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace clipvane::tool {
namespace {

// The question whether to overwrite is answered Yes: the caller asked for
// this output by naming the folder.
class AnswerYes final : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& request) override {
        return request.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }
};

// Prints each record; the end record ends the event loop.
class RecordPrinter final : public QObject {
public:
    std::optional<ConvertStatus> endStatus; // none until the end record

protected:
    bool event(QEvent* e) override {
        if (e->type() != static_cast<QEvent::Type>(WM_CONVERT_STATE))
            return QObject::event(e);
        auto info = static_cast<WindowMessage*>(e)->takePayload<TProcessInfo>();
        if (!info)
            return true;
        if (info->Percent == kConvertEndPercent) {
            std::printf("end %d\n", NumberOf(info->Status));
            endStatus = info->Status;
            QCoreApplication::exit(0);
        } else {
            std::printf("progress %d %s %s\n", info->Percent, info->TimeElapsed.c_str(), info->TimeEstimated.c_str());
        }
        std::fflush(stdout);
        return true;
    }
};

// The input's file name with its extension replaced (an empty one removes it).
std::string OutputName(const std::string& input, const std::string& extension) {
    const auto slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name + extension;
}

const Registration convert("convert", "INDEX INPUT OUTPUT_FOLDER", [](const std::vector<std::string>& args) {
    if (args.size() != 3 || args[0].empty() || args[1].empty() || args[2].empty())
        return kUsage;
    int index = 0;
    const auto [end, ec] = std::from_chars(args[0].data(), args[0].data() + args[0].size(), index);
    if (ec != std::errc() || end != args[0].data() + args[0].size() || index < 0 || index >= kPresetCount)
        return kUsage;
    struct stat st {};
    if (::stat(args[2].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "clipvane-tool: %s is not a folder\n", args[2].c_str());
        return 1;
    }
    std::string folder = args[2];
    if (folder.back() != '/')
        folder += '/';
    const auto& preset = ConversionPresets()[static_cast<std::size_t>(index)];

    AnswerYes answers;
    MessageBoxes* previous = InstallMessageBoxes(&answers);
    RecordPrinter printer;
    TConvertProcess process;
    process.Active = true;
    process.InputFile = args[1];
    process.OutputFile = folder + OutputName(args[1], ExtensionFromLabel(preset.label));
    process.NotifyWindow = &printer;
    process.Arguments = PresetArguments(index);
    int rc = 1;
    // Ended by a signal, the tool takes the converter and its
    // half-written output with it.
    InstallTerminationCleanup();
    try {
        process.Start();
        // Without a watcher and without an end record (a failed read) the
        // job can no longer end by itself; two quiet checks in a row say so.
        int quiet = 0;
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [&] {
            quiet = (!process.HasWatcher() && process.ChildPid() == 0) ? quiet + 1 : 0;
            if (quiet >= 2)
                QCoreApplication::exit(1);
        });
        guard.start(250);
        QCoreApplication::exec();
        rc = printer.endStatus == ConvertStatus::Done ? 0 : 1;
    } catch (const EConvertError& e) {
        std::fprintf(stderr, "clipvane-tool: %s\n", e.what());
    }
    process.Stop(0);
    InstallMessageBoxes(previous);
    return rc;
});

} // namespace
} // namespace clipvane::tool
