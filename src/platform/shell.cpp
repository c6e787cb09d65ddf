#include "platform/shell.h"

#include "common/message_box.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

namespace clipvane {
namespace {

ShellHook& installedHook() {
    static ShellHook hook;
    return hook;
}

QUrl urlFor(const std::string& target) {
    const QString text = QString::fromStdString(target);
    // A path is a path even when it contains a colon; only a name that is not
    // on disk is read as an address, so "C:x" style names never become schemes.
    if (QFileInfo::exists(text))
        return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
    QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(QDir::cleanPath(text));
}

} // namespace

bool OpenInShell(const std::string& target) {
    if (const ShellHook& hook = installedHook())
        return hook(target);
    if (target.empty())
        return false;
    return QDesktopServices::openUrl(urlFor(target));
}

ShellHook InstallShellHook(ShellHook hook) {
    ShellHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}

std::string CannotOpenText(const std::string& target) {
    // A folder goes to the file manager, an address to the web browser: name
    // the one that is missing, so the user knows what to install.
    const bool local = target.empty() || urlFor(target).isLocalFile();
    return "Cannot open " + target +
           (local ? "\nNo file manager could be started to show it." : "\nNo web browser could be started to show it.");
}

bool OpenInShellOrReport(const std::string& target) {
    if (OpenInShell(target))
        return true;
    ShowError(CannotOpenText(target));
    return false;
}

} // namespace clipvane
