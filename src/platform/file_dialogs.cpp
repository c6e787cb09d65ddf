/*
 * Turns '|'-separated filter strings into Qt name filters and runs the open-files dialog.
 * RunOpenFilesDialog asks the installed FileDialogs when one is set; otherwise it uses a
 * DesktopFileDialogs on the stack. That dialog converts the filter through QtNameFilters, which is
 * built on splitAt and mapPatterns, and it returns absolute paths. InstallFileDialogs swaps the
 * installed pointer, which lives in a function-local static.
 */
#include "platform/file_dialogs.h"

#include "common/text.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace clipvane {
namespace {

// Always returns at least one part, and empty text gives one empty string. Adjacent or trailing
// separators give empty parts: "a;;b;" splits into "a", "", "b" and "". Callers skip the empty
// ones.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Linux file names keep their case, so an extension pattern also gets its
// upper-case twin: files copied from other systems often carry ".FLV".
std::string mapPatterns(const std::string& patterns) {
    std::string out;
    // Appends p unless it is empty or already present. Duplicates are found by splitting the
    // output again on blanks, so "*.flv;*.FLV" yields "*.flv *.FLV" and never repeats "*.FLV".
    auto add = [&out](const std::string& p) {
        if (p.empty())
            return;
        for (const std::string& existing : splitAt(out, ' '))
            if (existing == p)
                return;
        if (!out.empty())
            out += ' ';
        out += p;
    };
    for (const std::string& raw : splitAt(patterns, ';')) {
        const std::string p = TrimControl(raw);
        // Both any-file spellings become a single "*", with no upper-case twin added.
        if (p == "*.*" || p == "*") {
            add("*");
            continue;
        }
        add(p);
        add(UpperAscii(p));
    }
    return out;
}

class DesktopFileDialogs final : public FileDialogs {
public:
    std::optional<std::vector<std::string>> OpenFiles(const OpenFilesRequest& request) override {
        QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.title));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        QStringList filters;
        for (const std::string& f : QtNameFilters(request.filter))
            filters << QString::fromStdString(f);
        if (!filters.isEmpty())
            dialog.setNameFilters(filters);
        if (!request.fileName.empty())
            dialog.selectFile(QString::fromStdString(request.fileName));
        dialog.setWindowModality(Qt::ApplicationModal);
        // Any result other than Accepted, such as closing the window, counts as a cancel.
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        std::vector<std::string> paths;
        for (const QString& chosen : dialog.selectedFiles())
            paths.push_back(QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()).toStdString());
        return paths;
    }
};

FileDialogs*& installedDialogs() {
    static FileDialogs* dialogs = nullptr;
    return dialogs;
}

} // namespace

std::vector<std::string> QtNameFilters(const std::string& filter) {
    std::vector<std::string> result;
    if (filter.empty())
        return result;
    const std::vector<std::string> parts = splitAt(filter, '|');
    // Takes the parts two at a time as a description and its patterns. A trailing description with
    // no pattern part after it is dropped, because i + 1 must still be in range.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string description = TrimControl(parts[i]);
        const std::string patterns = mapPatterns(parts[i + 1]);
        if (patterns.empty())
            continue;
        // Qt reads the patterns from the last bracketed group, so a bracket
        // already in the description is replaced by the mapped patterns.
        if (!description.empty() && description.back() == ')') {
            const auto open = description.rfind('(');
            if (open != std::string::npos)
                description = TrimControl(description.substr(0, open));
        }
        // A description that was only a bracket has nothing left after the cut. For example,
        // "(*.flv)|*.flv" becomes "*.flv *.FLV (*.flv *.FLV)".
        if (description.empty())
            description = patterns;
        result.push_back(description + " (" + patterns + ")");
    }
    return result;
}

FileDialogs* InstallFileDialogs(FileDialogs* dialogs) {
    FileDialogs* previous = installedDialogs();
    installedDialogs() = dialogs;
    return previous;
}

std::optional<std::vector<std::string>> RunOpenFilesDialog(const OpenFilesRequest& request) {
    if (FileDialogs* dialogs = installedDialogs())
        return dialogs->OpenFiles(request);
    DesktopFileDialogs desktop;
    return desktop.OpenFiles(request);
}

} // namespace clipvane
