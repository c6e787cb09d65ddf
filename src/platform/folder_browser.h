#pragma once
// The output-folder chooser: a directory-only file dialog centred on the
// screen. The dialog itself sits behind FolderChooser so tests can answer it.
//
// User-interface thread only. An installed chooser is not owned.

#include <optional>
#include <string>

class QWidget;

namespace clipvane {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // Shows the chooser titled `title`, rooted at `root` (empty: the desktop),
    // with nothing preselected. Returns the chosen folder, or nothing on cancel.
    virtual std::optional<std::string> ChooseFolder(const std::string& title, const std::string& root) = 0;
};

// Installs `chooser` (nullptr restores the desktop dialog); returns the previous one.
FolderChooser* InstallFolderChooser(FolderChooser* chooser);

// Clears `path` when it does not name an existing folder, then runs the
// chooser; on a choice puts the folder into `path` and returns true, on
// cancel returns false and leaves `path` as it was after the clearing.
bool BrowseForFolder(const std::string& title, const std::string& root, std::string& path);

// Notification the chooser sends once its window is ready.
inline constexpr unsigned kBrowseInitialized = 1;

// Called by the desktop chooser: on kBrowseInitialized moves `browser` so that
// its client area is centred on its screen, without activating it. Other
// notifications are ignored. Always returns 0.
int BrowseCallback(QWidget* browser, unsigned notification);

// Top-left corner that centres a client area on a screen; halves truncate towards zero.
struct ScreenPoint {
    int left;
    int top;
};
ScreenPoint CentredOrigin(int screenWidth, int screenHeight, int clientWidth, int clientHeight);

} // namespace clipvane
