#pragma once
// The file-open dialog behind a small interface, so that tests can answer it.
// Filters are written the way the windows describe them
// ("Flv files(*.flv)|*.flv| Any file(*.*)|*.*") and mapped to Qt's form here.
//
// User-interface thread only. An installed dialog provider is not owned.

#include <optional>
#include <string>
#include <vector>

namespace clipvane {

struct OpenFilesRequest {
    std::string title;    // empty: the desktop's own title
    std::string filter;   // pairs of description and patterns, joined by '|'
    std::string fileName; // preset file name; empty for none
    bool allowMultiple = true;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Full paths of the chosen files in the dialog's order, or nothing on cancel.
    virtual std::optional<std::vector<std::string>> OpenFiles(const OpenFilesRequest& request) = 0;
};

// Installs `dialogs` (nullptr restores the desktop dialog); returns the previous one.
FileDialogs* InstallFileDialogs(FileDialogs* dialogs);

// Runs the installed dialog, or the desktop one.
std::optional<std::vector<std::string>> RunOpenFilesDialog(const OpenFilesRequest& request);

// Qt name filters for a '|'-separated filter: "Flv files(*.flv)|*.flv" becomes
// "Flv files (*.flv *.FLV)". "*.*" means every file and becomes "*"; a pattern
// list separated by ';' is joined by blanks; a description without patterns is dropped.
std::vector<std::string> QtNameFilters(const std::string& filter);

} // namespace clipvane
