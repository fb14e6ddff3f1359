/*
 * Adds, removes and reports an entry named "vantor" under "mcpServers" in an agent's JSON config,
 * and for the "codex" agent also in its config.toml through the codex plan functions. Each
 * operation resolves the agent's path first, so an unknown agent fails before any file is read.
 * Registration finds the tool-server executable relative to the running binary, plans the TOML
 * edit and reads the JSON, and writes only after all of these succeed, TOML first. Every write
 * goes through write_config_text, which creates the parent folder and then replaces the file.
 */
#include "vantor/commands/mcp_registration.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "vantor/commands/codex_config.hpp"
#include "vantor/commands/fs_util.hpp"
#include "vantor/io/file.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::commands {

using state::home_dir;
using state::join_path;
using sync::ensure_dir;

namespace {

// Searched in this order under the grandparent folder's Resources/binaries; the first that exists
// is used, so the universal build wins over either single-architecture one.
constexpr std::string_view kBundleNames[] = {
    "vantor-mcp-universal-apple-darwin",
    "vantor-mcp-aarch64-apple-darwin",
    "vantor-mcp-x86_64-apple-darwin",
};

// Write `text` over `path` so that a failure leaves the old content whole.
// A link at the path keeps pointing at the file it leads to, which is
// replaced; the file keeps its permission bits.
ErrorOr<void> replace_file(const std::string& path, std::string_view text, io::Os& os) {
  io::DurableOptions options;
  options.through_symlink = true;
  options.keep_mode = true;
  options.in_place_if_folder_denied = true;
  options.folder_sync_best_effort = true;
  return io::write_durably(path, text, options, os);
}

}  // namespace

ErrorOr<std::string> agent_config_path(std::string_view agent) { return agent_config_path(agent, home_dir()); }

// Matching is exact, so "Claude" is an unknown agent; only the path is computed, and existence is
// not checked.
ErrorOr<std::string> agent_config_path(std::string_view agent, std::string_view home) {
  if (agent == "claude") return join_path(home, ".claude.json");
  if (agent == "codex") return join_path(join_path(home, ".codex"), "config.json");
  return fail("Unknown agent: " + std::string(agent));
}

// A missing file reads as an empty object so that registering can create the config; callers check
// themselves that the result is an object.
ErrorOr<json::Value> read_config(const std::string& path, io::Os& os) {
  if (!io::exists(path, os)) return json::Value(json::Object{});
  auto text = io::read_text(path, os);
  if (text.is_error()) return text.release_error().with_prefix("Failed to read config: ");
  auto doc = json::parse(*text);
  if (doc.is_error()) return doc.release_error().with_prefix("Failed to parse config: ");
  return std::move(doc).value();
}

ErrorOr<void> write_config(const std::string& path, const json::Value& doc, io::Os& os) {
  return write_config_text(path, json::write_pretty(doc), os);
}

ErrorOr<void> write_config_text(const std::string& path, std::string_view text, io::Os& os) {
  // A bare file name has an empty parent and the root has none; in either case no folder is
  // created before the write.
  if (auto parent = detail::parent_path(path); parent && !parent->empty()) {
    // This file's callers expect their own words, not the state file's.
    if (auto r = io::ensure_dir(*parent, os); r.is_error()) return r.release_error().with_prefix("Failed to create dir: ");
  }
  if (auto r = replace_file(path, text, os); r.is_error()) return r.release_error().with_prefix("Failed to write config: ");
  return {};
}

ErrorOr<std::string> current_exe_path(io::Os& os) {
  auto exe = io::read_link("/proc/self/exe", os);
  if (exe.is_error()) return exe.release_error().with_prefix("Failed to get exe path: ");
  return exe;
}

// For "/A/V.app/Contents/MacOS/vantor" the bundle folder is
// "/A/V.app/Contents/Resources/binaries"; if no bundle name is there, "vantor-mcp" beside the
// running binary is tried.
ErrorOr<std::string> find_mcp_executable(std::string_view exe_path, io::Os& os) {
  std::string found;
  auto parent = detail::parent_path(exe_path);
  // A binary directly under the root, such as "/vantor", has "/" as parent and no grandparent, so
  // only the fallback beside it is tried.
  auto grandparent = parent ? detail::parent_path(*parent) : std::nullopt;
  if (parent && grandparent) {
    const std::string bins = join_path(join_path(*grandparent, "Resources"), "binaries");
    for (auto name : kBundleNames) {
      std::string candidate = join_path(bins, name);
      if (io::exists(candidate, os)) {
        found = std::move(candidate);
        break;
      }
    }
  }
  if (found.empty()) {
    std::string beside = join_path(parent ? *parent : std::string(), "vantor-mcp");
    if (io::exists(beside, os)) found = std::move(beside);
  }
  if (found.empty()) return fail("Could not locate vantor-mcp binary");
  // The path is stored as a string value in the config files, so bytes that are not valid UTF-8
  // are refused.
  if (!text::is_valid_utf8(found)) return fail("Invalid path encoding");
  return found;
}

ErrorOr<void> register_mcp(std::string_view agent, io::Os& os) {
  // The agent id is checked before anything else, the executable after it.
  TRY(agent_config_path(agent));
  auto exe = TRY(current_exe_path(os));
  return register_mcp(agent, home_dir(), exe, os);
}

ErrorOr<void> register_mcp(std::string_view agent, std::string_view home, std::string_view exe_path, io::Os& os) {
  auto path = TRY(agent_config_path(agent, home));
  auto exe = TRY(find_mcp_executable(exe_path, os));
  // Codex reads its servers from config.toml; config.json stays for the
  // hosts that still read that one. Both are checked before either is written.
  std::optional<codex::Edit> toml;
  // A refused plan returns here, before the JSON is read or either file is written.
  if (agent == "codex") toml = TRY(codex::plan_register(home, exe, os));
  auto doc = TRY(read_config(path, os));
  if (!doc.is_object()) return fail("Config is not an object");
  auto& root = doc.as_object();
  auto it = root.find("mcpServers");
  // A missing "mcpServers" is created empty; one of another type stops registration with nothing
  // written.
  if (it == root.end()) it = root.emplace("mcpServers", json::Value(json::Object{})).first;
  if (!it->second.is_object()) return fail("mcpServers is not an object");
  // Any earlier "vantor" entry, with all its keys, is replaced whole; other servers and top-level
  // keys stay.
  it->second.as_object()["vantor"] = json::Value(json::Object{
      {"command", json::Value(std::move(exe))},
      {"args", json::Value(json::Array{})},
  });
  // When the plan's write flag is false, the TOML file is left as it is. If this write succeeds
  // and the JSON write after it fails, the TOML change remains.
  if (toml && toml->write) TRY(write_config_text(toml->path, toml->text, os));
  return write_config(path, doc, os);
}

ErrorOr<void> unregister_mcp(std::string_view agent, io::Os& os) { return unregister_mcp(agent, home_dir(), os); }

ErrorOr<void> unregister_mcp(std::string_view agent, std::string_view home, io::Os& os) {
  auto path = TRY(agent_config_path(agent, home));
  std::optional<codex::Edit> toml;
  // As in registration, the TOML plan and the JSON read both come before any write, so a broken
  // JSON file also stops the TOML edit.
  if (agent == "codex") toml = TRY(codex::plan_unregister(home, os));
  const bool json_exists = io::exists(path, os);
  json::Value doc;
  if (json_exists) doc = TRY(read_config(path, os));
  if (toml && toml->write) TRY(write_config_text(toml->path, toml->text, os));
  if (!json_exists) return {};
  // The file is written back even when nothing was removed, re-serialized by write_pretty.
  if (doc.is_object()) {
    auto& root = doc.as_object();
    auto it = root.find("mcpServers");
    if (it != root.end() && it->second.is_object()) it->second.as_object().erase("vantor");
  }
  return write_config(path, doc, os);
}

ErrorOr<bool> is_mcp_registered(std::string_view agent, io::Os& os) {
  return is_mcp_registered(agent, home_dir(), os);
}

ErrorOr<bool> is_mcp_registered(std::string_view agent, std::string_view home, io::Os& os) {
  auto path = TRY(agent_config_path(agent, home));
  // Only the file Codex reads tells whether Codex will start the server.
  if (agent == "codex") return codex::is_registered(home, os);
  if (!io::exists(path, os)) return false;
  auto doc = read_config(path, os);
  // A config that cannot be read or parsed answers false rather than failing; only an unknown
  // agent is an error here.
  if (doc.is_error()) return false;
  const json::Value* servers = doc->find("mcpServers");
  return servers && servers->is_object() && servers->find("vantor") != nullptr;
}

}  // namespace vantor::commands
