/*
 * Builds, writes, removes and reads the per-user login-start desktop entry. autostart_dir picks
 * the folder from XDG_CONFIG_HOME or HOME, and for_current_user pairs it with the executable path
 * read from /proc/self/exe. entry_text renders the entry, taking its Exec= value from
 * desktop_exec_arg. Each file operation goes through the stored io::Os pointer, so the Os passed
 * to the constructor must outlive the Autostart. is_enabled reads only enough of the file to spot
 * Hidden=true inside the [Desktop Entry] group.
 */
#include "vantor/platform/autostart.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "vantor/io/file.hpp"

namespace vantor::platform {

namespace {

// True for an empty argument, since it must be written as "" to stay an argument, and for any
// argument that holds whitespace, a quote, a backslash or a shell-reserved character. '%' is not
// on this list because both branches of desktop_exec_arg double it anyway.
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
  // Unquoted path: only '%' changes, e.g. /usr/bin/app%1 becomes /usr/bin/app%%1.
  if (!needs_quoting(arg)) {
    for (char c : arg) {
      if (c == '%') exec += "%%";
      else exec += c;
    }
  } else {
    // Quoted path, e.g. a\b becomes "a\\b" here, and the file-level step below turns that into
    // "a\\\\b".
    exec += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      if (c == '%') exec += '%';
      exec += c;
    }
    exec += '"';
  }
  // Second stage over the Exec text: backslashes are doubled again, and newline, tab and carriage
  // return become two-character escapes, so the value stays on one line of the file.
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

// An absolute XDG_CONFIG_HOME wins. An empty or relative value fails the '/' test and falls
// through to HOME/.config/autostart, so only a missing or empty HOME is an error.
ErrorOr<std::filesystem::path> autostart_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory specification ignores a relative value.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0')
    return fail("Failed to locate the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  return std::filesystem::path(home) / ".config" / "autostart";
}

Autostart::Autostart(std::filesystem::path entry_file, std::string executable, io::Os& os)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)), os_(&os) {}

// Fails when no folder can be found or the link cannot be read. The entry file name is fixed, so
// the same entry is found whichever executable path is running.
ErrorOr<Autostart> Autostart::for_current_user(io::Os& os) {
  std::filesystem::path dir = TRY(autostart_dir());
  auto exe = io::read_link("/proc/self/exe", os);
  if (exe.is_error()) return exe.release_error().with_prefix("Failed to locate the running executable: ");
  return Autostart(dir / "vantor.desktop", exe.release_value(), os);
}

std::string Autostart::entry_text() const {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=Vantor\n";
  text += "Comment=Always-on-top floating task manager\n";
  // The executable path is the only Exec argument, so the program starts with no arguments.
  text += "Exec=" + desktop_exec_arg(executable_) + "\n";
  text += "Icon=vantor\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

ErrorOr<void> Autostart::enable() const {
  // The parent folder must exist before the temporary sibling can be created in it.
  if (auto made = io::ensure_dir(entry_file_.parent_path().string(), *os_); made.is_error())
    return made.release_error().with_prefix("Failed to create the autostart folder: ");
  // Through a temporary sibling and a rename, so a reader never sees a
  // partial entry.
  io::DurableOptions options;
  options.folder_sync_best_effort = true;
  if (auto written = io::write_durably(entry_file_.string(), entry_text(), options, *os_); written.is_error())
    return written.release_error().with_prefix("Failed to write autostart entry: ");
  return {};
}

ErrorOr<void> Autostart::disable() const {
  // ENOENT counts as success, so disabling twice is fine; any other unlink error, such as a
  // permission error, is reported.
  if (os_->unlink(entry_file_.c_str()) != 0 && errno != ENOENT)
    return Error::from_syscall(io::kWrite, errno).with_prefix("Failed to remove autostart entry: ");
  return {};
}

ErrorOr<bool> Autostart::is_enabled() const {
  struct ::stat st;
  // A missing file, or a non-folder on the way to it, means not enabled rather than an error.
  if (os_->stat(entry_file_.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Error::from_syscall(io::kRead, errno).with_prefix("Failed to read autostart entry: ");
  }
  // A folder or other non-regular file at the entry path counts as disabled.
  if (!S_ISREG(st.st_mode)) return false;
  auto read = io::read_file(entry_file_.string(), *os_);
  if (read.is_error()) return read.release_error().with_prefix("Failed to read autostart entry: ");
  // An entry marked Hidden=true (how desktops switch one off) does not run.
  std::string_view text = read.value();
  bool in_main_group = false;
  // The group flag follows the last [..] header, so Hidden=true under any other group is ignored.
  // The match is exact, so "Hidden = true" or "Hidden=True" does not disable the entry.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // For CRLF files, the trailing \r is dropped before lines are compared.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (in_main_group && line == "Hidden=true") return false;
  }
  return true;
}

}  // namespace vantor::platform
