// Start at Login: the XDG autostart entry of zorbits-desktop,
// $XDG_CONFIG_HOME/autostart/app.zorbits.desktop.desktop (~/.config when XDG_CONFIG_HOME is
// unset or not absolute, the XDG rule). While it is there the session starts the program in
// the tray (--hidden). Functions over the file system, any thread; the action: GUI thread.
#pragma once

#include "zorbits/core/environment.h"

#include <filesystem>
#include <string>

class QAction;
class QObject;

namespace zorbits::desktop {

std::filesystem::path autostartEntryPath(const GetEnv& getenv);

// The entry's text, starting `program` (an absolute path) in the tray.
std::string autostartEntry(const std::filesystem::path& program);

bool startsAtLogin(const GetEnv& getenv);
// Writes the entry (atomically, making the folder) or removes it. Throws std::system_error,
// or std::invalid_argument for a program path with a control character.
void setStartsAtLogin(bool on, const std::filesystem::path& program, const GetEnv& getenv);

// The checkable "Start at Login" action for the window's menu, checked as the entry is
// there; toggling it writes or removes the entry for this program (a failure is shown
// in a message box and unchecks it again).
QAction* makeStartAtLoginAction(QObject* parent);

}  // namespace zorbits::desktop
