#pragma once
// The tool server's entry in Codex's own configuration file,
// $HOME/.codex/config.toml: the table [mcp_servers.vantor] with `command`
// (the executable's path) and an empty `args`.
//
// The file belongs to the user and to Codex, so only the entry is ever
// touched: the text is parsed to check it and to find the entry, and the
// new text is the old one with the entry's lines cut out and the new table
// spliced in; every other byte (comments, order, spacing, line endings)
// stays. A file that is not TOML is never rewritten. An edit is checked by
// parsing its result: if anything but the entry would change, the file is
// left as it is and the edit is refused.
//
// The entry is written as a table of its own. An `mcp_servers` written as
// an inline table cannot take one, so such a file is refused too; entries
// written with dotted keys or as an inline table under [mcp_servers] are
// recognised and replaced.

#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/os.hpp"

namespace vantor::commands::codex {

// $HOME/.codex/config.toml for the given home directory.
std::string config_path(std::string_view home);

// Errors of the text functions (`path` only names the file in them):
//   "Failed to parse config: " + the parser's description
//       + " at line L column C in " + path
//   "mcp_servers is not a table in " + path
//   "mcp_servers is an inline table in " + path + "; ..."
//   "Could not change " + path + " without changing its other settings"
ErrorOr<std::string> with_entry(std::string_view text, std::string_view command, std::string_view path);
// The text unchanged when it holds no entry.
ErrorOr<std::string> without_entry(std::string_view text, std::string_view path);
ErrorOr<bool> has_entry(std::string_view text, std::string_view path);

// A planned change of the file: what to write, if anything.
struct Edit {
  std::string path;
  std::string text;
  bool write = false;
};

// Read the file (a missing one is empty) and plan the change; nothing is
// written. Also "Failed to read config: " + description.
ErrorOr<Edit> plan_register(std::string_view home, std::string_view command, io::Os& os);
ErrorOr<Edit> plan_unregister(std::string_view home, io::Os& os);
// False also for a file that cannot be read or is not TOML.
bool is_registered(std::string_view home, io::Os& os);

}  // namespace vantor::commands::codex
