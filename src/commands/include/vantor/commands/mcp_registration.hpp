#pragma once
// Registration of the tool server vantor-mcp with AI agent hosts: an entry
// `vantor` in the `mcpServers` object of the host's configuration file,
// holding the executable's path as `command` and an empty `args`.
//
//   claude: $HOME/.claude.json      codex: $HOME/.codex/config.json
//
// Codex itself reads $HOME/.codex/config.toml (codex_config.hpp): for
// "codex" the commands also add or remove the entry there, and the query
// answers from that file alone.
//
// The file is read as one JSON value; a file that cannot be read or is not
// JSON is never rewritten. It is written back pretty-printed with sorted
// keys, through a temporary file in the same folder and a rename (keeping
// its permission bits, and writing through a symbolic link to its target).
//
// The overloads without `home` use HOME ("." when unset); register_mcp
// without an executable path uses the running executable (/proc/self/exe).
// Every file access goes through `os`.

#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/os.hpp"
#include "vantor/json/value.hpp"

namespace vantor::commands {

// Error: "Unknown agent: " + id.
ErrorOr<std::string> agent_config_path(std::string_view agent);
ErrorOr<std::string> agent_config_path(std::string_view agent, std::string_view home);

// A missing file is an empty object.
// Errors: "Failed to read config: " + description,
//         "Failed to parse config: " + the parser's description.
ErrorOr<json::Value> read_config(const std::string& path, io::Os& os);

// Errors: "Failed to create dir: ", "Failed to serialize: ",
//         "Failed to write config: " + description.
ErrorOr<void> write_config(const std::string& path, const json::Value& doc, io::Os& os);
// The same for a text that is already in its written form.
ErrorOr<void> write_config_text(const std::string& path, std::string_view text, io::Os& os);

// The running executable's path as the system reports it.
// Error: "Failed to get exe path: " + description.
ErrorOr<std::string> current_exe_path(io::Os& os);

// The tool server's executable for a shell executable at `exe_path`: first
// ../Resources/binaries/ with the three bundle names, then "vantor-mcp"
// beside the executable.
// Errors: "Could not locate vantor-mcp binary", "Invalid path encoding".
ErrorOr<std::string> find_mcp_executable(std::string_view exe_path, io::Os& os);

ErrorOr<void> register_mcp(std::string_view agent, io::Os& os);
ErrorOr<void> register_mcp(std::string_view agent, std::string_view home, std::string_view exe_path, io::Os& os);

ErrorOr<void> unregister_mcp(std::string_view agent, io::Os& os);
ErrorOr<void> unregister_mcp(std::string_view agent, std::string_view home, io::Os& os);

ErrorOr<bool> is_mcp_registered(std::string_view agent, io::Os& os);
ErrorOr<bool> is_mcp_registered(std::string_view agent, std::string_view home, io::Os& os);

}  // namespace vantor::commands
