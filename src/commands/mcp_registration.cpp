#include "commands/mcp_registration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "commands/codex_config.hpp"
#include "commands/fs_util.hpp"
#include "commands/persistence.hpp"

namespace vantor::commands {

namespace {

constexpr std::string_view kBundleNames[] = {
    "vantor-mcp-universal-apple-darwin",
    "vantor-mcp-aarch64-apple-darwin",
    "vantor-mcp-x86_64-apple-darwin",
};

// Follow a chain of symbolic links to the entry that finally holds the
// content, so that writing replaces the target and keeps the link. A
// dangling link yields its missing target, which the write then creates.
ErrorOr<std::string> resolve_links(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
    if (n < 0) return fail(os_error_text(errno));
    std::string target(buf, static_cast<size_t>(n));
    if (target.front() != '/') {
      auto parent = detail::parent_path(cur);
      target = join_path(parent ? *parent : std::string(), target);
    }
    cur = std::move(target);
  }
  return fail(os_error_text(ELOOP));
}

// Write `text` over `path` so that a failure leaves the old content whole:
// a temporary file beside the target, fsynced, then renamed over it.
ErrorOr<void> replace_file(const std::string& path, std::string_view text) {
  auto target = resolve_links(path);
  if (!target.ok()) return target.error();
  const std::string& dest = *target;

  struct stat st;
  bool exists = ::stat(dest.c_str(), &st) == 0;
  // A file the user cannot write stays as it is, as it would with a direct write.
  if (exists && ::access(dest.c_str(), W_OK) != 0) return fail(os_error_text(errno));

  auto dir = detail::parent_path(dest);
  std::string tmp = join_path(dir ? *dir : std::string(),
                              "." + detail::file_name(dest) + ".vantor-" + std::to_string(::getpid()) + ".tmp");
  int fd;
  do { fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) {
    // A leftover of an interrupted earlier write of this process id.
    ::unlink(tmp.c_str());
    do { fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    int err = errno;
    // No room for a temporary file in the folder (a folder the user may not
    // write into, holding a file they may): write the file in place.
    if (err == EACCES || err == EPERM) {
      auto direct = detail::write_file_direct(dest, text);
      if (direct.err != 0) return fail(direct.description);
      return {};
    }
    return fail(os_error_text(err));
  }
  int err = 0;
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (err == 0) err = detail::write_all(fd, text);
  if (err == 0) {
    int rc;
    do { rc = ::fsync(fd); } while (rc != 0 && errno == EINTR);
    if (rc != 0) err = errno;
  }
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), dest.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  detail::sync_directory(dir ? *dir : std::string());
  return {};
}

}  // namespace

ErrorOr<std::string> agent_config_path(std::string_view agent) { return agent_config_path(agent, home_dir()); }

ErrorOr<std::string> agent_config_path(std::string_view agent, std::string_view home) {
  if (agent == "claude") return join_path(home, ".claude.json");
  if (agent == "codex") return join_path(join_path(home, ".codex"), "config.json");
  return fail("Unknown agent: " + std::string(agent));
}

ErrorOr<json::Value> read_config(const std::string& path) {
  if (!detail::metadata_readable(path)) return json::Value(json::Object{});
  auto text = detail::read_file_utf8(path);
  if (!text.ok()) return fail("Failed to read config: " + text.error.description);
  auto doc = json::parse(*text.value);
  if (!doc.ok()) return fail("Failed to parse config: " + doc.message());
  return std::move(doc).value();
}

ErrorOr<void> write_config(const std::string& path, const json::Value& doc) {
  return write_config_text(path, json::write_pretty(doc));
}

ErrorOr<void> write_config_text(const std::string& path, std::string_view text) {
  if (auto parent = detail::parent_path(path); parent && !parent->empty()) {
    auto r = ensure_dir(*parent);
    if (!r.ok()) {
      // ensure_dir words its own prefix; this file's callers expect another.
      constexpr std::string_view kPrefix = "Failed to create directory: ";
      return fail("Failed to create dir: " + r.message().substr(kPrefix.size()));
    }
  }
  if (auto r = replace_file(path, text); !r.ok()) return fail("Failed to write config: " + r.message());
  return {};
}

ErrorOr<std::string> current_exe_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return fail("Failed to get exe path: " + os_error_text(errno));
  return std::string(buf, static_cast<size_t>(n));
}

ErrorOr<std::string> find_mcp_executable(std::string_view exe_path) {
  std::string found;
  auto parent = detail::parent_path(exe_path);
  auto grandparent = parent ? detail::parent_path(*parent) : std::nullopt;
  if (parent && grandparent) {
    const std::string bins = join_path(join_path(*grandparent, "Resources"), "binaries");
    for (auto name : kBundleNames) {
      std::string candidate = join_path(bins, name);
      if (detail::metadata_readable(candidate)) {
        found = std::move(candidate);
        break;
      }
    }
  }
  if (found.empty()) {
    std::string beside = join_path(parent ? *parent : std::string(), "vantor-mcp");
    if (detail::metadata_readable(beside)) found = std::move(beside);
  }
  if (found.empty()) return fail("Could not locate vantor-mcp binary");
  if (!detail::is_valid_utf8(found)) return fail("Invalid path encoding");
  return found;
}

ErrorOr<void> register_mcp(std::string_view agent) {
  // The agent id is checked before anything else, the executable after it.
  auto path = agent_config_path(agent);
  if (!path.ok()) return path.error();
  auto exe = current_exe_path();
  if (!exe.ok()) return exe.error();
  return register_mcp(agent, home_dir(), *exe);
}

ErrorOr<void> register_mcp(std::string_view agent, std::string_view home, std::string_view exe_path) {
  auto path = agent_config_path(agent, home);
  if (!path.ok()) return path.error();
  auto exe = find_mcp_executable(exe_path);
  if (!exe.ok()) return exe.error();
  // Codex reads its servers from config.toml; config.json stays for the
  // hosts that still read that one. Both are checked before either is written.
  std::optional<codex::Edit> toml;
  if (agent == "codex") {
    auto planned = codex::plan_register(home, *exe);
    if (!planned.ok()) return planned.error();
    toml = std::move(*planned);
  }
  auto doc = read_config(*path);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return fail("Config is not an object");
  auto& root = doc->as_object();
  auto it = root.find("mcpServers");
  if (it == root.end()) it = root.emplace("mcpServers", json::Value(json::Object{})).first;
  if (!it->second.is_object()) return fail("mcpServers is not an object");
  it->second.as_object()["vantor"] = json::Value(json::Object{
      {"command", json::Value(std::move(*exe))},
      {"args", json::Value(json::Array{})},
  });
  if (toml && toml->write)
    if (auto r = write_config_text(toml->path, toml->text); !r.ok()) return r;
  return write_config(*path, *doc);
}

ErrorOr<void> unregister_mcp(std::string_view agent) { return unregister_mcp(agent, home_dir()); }

ErrorOr<void> unregister_mcp(std::string_view agent, std::string_view home) {
  auto path = agent_config_path(agent, home);
  if (!path.ok()) return path.error();
  std::optional<codex::Edit> toml;
  if (agent == "codex") {
    auto planned = codex::plan_unregister(home);
    if (!planned.ok()) return planned.error();
    toml = std::move(*planned);
  }
  const bool json_exists = detail::metadata_readable(*path);
  auto doc = json_exists ? read_config(*path) : ErrorOr<json::Value>(json::Value());
  if (!doc.ok()) return doc.error();
  if (toml && toml->write)
    if (auto r = write_config_text(toml->path, toml->text); !r.ok()) return r;
  if (!json_exists) return {};
  if (doc->is_object()) {
    auto& root = doc->as_object();
    auto it = root.find("mcpServers");
    if (it != root.end() && it->second.is_object()) it->second.as_object().erase("vantor");
  }
  return write_config(*path, *doc);
}

ErrorOr<bool> is_mcp_registered(std::string_view agent) { return is_mcp_registered(agent, home_dir()); }

ErrorOr<bool> is_mcp_registered(std::string_view agent, std::string_view home) {
  auto path = agent_config_path(agent, home);
  if (!path.ok()) return path.error();
  // Only the file Codex reads tells whether Codex will start the server.
  if (agent == "codex") return codex::is_registered(home);
  if (!detail::metadata_readable(*path)) return false;
  auto doc = read_config(*path);
  if (!doc.ok()) return false;
  const json::Value* servers = doc->find("mcpServers");
  return servers && servers->is_object() && servers->find("vantor") != nullptr;
}

}  // namespace vantor::commands
