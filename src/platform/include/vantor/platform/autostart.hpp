#pragma once
// Start at login as an XDG autostart entry: the desktop file
// $XDG_CONFIG_HOME/autostart/vantor.desktop (~/.config/autostart when the
// variable is unset, empty or not absolute), whose Exec= line starts the
// running executable with no arguments.

#include <filesystem>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"

namespace vantor::platform {

class Autostart {
 public:
  Autostart(std::filesystem::path entry_file, std::string executable);

  // The entry of this user for the running executable (/proc/self/exe).
  static ErrorOr<Autostart> for_current_user();

  // Writes the entry through a temporary file and a rename; creates the
  // autostart folder when it is missing.
  ErrorOr<void> enable() const;
  // Removes the entry; a missing entry is fine.
  ErrorOr<void> disable() const;
  // True when the entry exists and is not marked Hidden=true.
  ErrorOr<bool> is_enabled() const;

  const std::filesystem::path& entry_file() const { return entry_file_; }
  const std::string& executable() const { return executable_; }

  // The entry's whole text.
  std::string entry_text() const;

 private:
  std::filesystem::path entry_file_;
  std::string executable_;
};

// The autostart folder from the environment (XDG_CONFIG_HOME, HOME).
ErrorOr<std::filesystem::path> autostart_dir();

// One argument of an Exec= line, quoted by the Desktop Entry rules: plain
// text stays as it is; otherwise it is put in double quotes with `"`, "`",
// `$` and `\` escaped by a backslash, and "%" doubled. The returned text is
// the value as written in the file (the file-level escape of `\` applied).
std::string desktop_exec_arg(std::string_view arg);

}  // namespace vantor::platform
