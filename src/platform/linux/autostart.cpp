#include "vantor/platform/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "vantor/io/file.hpp"

namespace vantor::platform {

namespace {

bool needs_quoting(std::string_view arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    switch (c) {
      case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<':
      case '~': case '|': case '&': case ';': case '$': case '*': case '?': case '#':
      case '(': case ')': case '`': case '=':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::string desktop_exec_arg(std::string_view arg) {
  // The Exec key's own rules, then the general string escape of the file
  // format (a backslash is written as "\\"). Field codes begin with "%", so
  // a literal "%" is doubled whether or not the argument is quoted.
  std::string exec;
  if (!needs_quoting(arg)) {
    for (char c : arg) {
      if (c == '%') exec += "%%";
      else exec += c;
    }
  } else {
    exec += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      if (c == '%') exec += '%';
      exec += c;
    }
    exec += '"';
  }
  std::string file;
  for (char c : exec) {
    if (c == '\\') file += "\\\\";
    else if (c == '\n') file += "\\n";
    else if (c == '\t') file += "\\t";
    else if (c == '\r') file += "\\r";
    else file += c;
  }
  return file;
}

ErrorOr<std::filesystem::path> autostart_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory specification ignores a relative value.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0')
    return fail("Failed to locate the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  return std::filesystem::path(home) / ".config" / "autostart";
}

Autostart::Autostart(std::filesystem::path entry_file, std::string executable)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)) {}

ErrorOr<Autostart> Autostart::for_current_user() {
  std::filesystem::path dir = TRY(autostart_dir());
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Failed to locate the running executable: " + os_error_text(ec.value()));
  return Autostart(dir / "vantor.desktop", exe.string());
}

std::string Autostart::entry_text() const {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=Vantor\n";
  text += "Comment=Always-on-top floating task manager\n";
  text += "Exec=" + desktop_exec_arg(executable_) + "\n";
  text += "Icon=vantor\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

ErrorOr<void> Autostart::enable() const {
  std::error_code ec;
  std::filesystem::create_directories(entry_file_.parent_path(), ec);
  if (ec) return fail("Failed to create the autostart folder: " + os_error_text(ec.value()));
  // Through a temporary sibling and a rename, so a reader never sees a
  // partial entry.
  io::DurableOptions options;
  options.folder_sync_best_effort = true;
  if (auto written = io::write_durably(entry_file_.string(), entry_text(), options); written.is_error())
    return fail("Failed to write autostart entry: " + written.message());
  return {};
}

ErrorOr<void> Autostart::disable() const {
  if (::unlink(entry_file_.c_str()) != 0 && errno != ENOENT)
    return fail("Failed to remove autostart entry: " + os_error_text(errno));
  return {};
}

ErrorOr<bool> Autostart::is_enabled() const {
  std::error_code ec;
  auto st = std::filesystem::status(entry_file_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return fail("Failed to read autostart entry: " + os_error_text(ec.value()));
  if (!std::filesystem::is_regular_file(st)) return false;
  std::ifstream in(entry_file_);
  if (!in) return fail("Failed to read autostart entry: " + os_error_text(errno));
  // An entry marked Hidden=true (how desktops switch one off) does not run.
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (in_main_group && line == "Hidden=true") return false;
  }
  return true;
}

}  // namespace vantor::platform
