#include "vantor/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "vantor/error_or.hpp"

namespace fs = std::filesystem;

namespace vantor::updater {
namespace {

using ReadPtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Every libarchive failure reads as what was being done and libarchive's
// reason. A handle may fail without setting a reason (a cut-off gzip stream
// does), and a null text must not reach a std::string.
Error archive_failure(struct archive* a, std::string_view doing) {
  const char* why = a ? archive_error_string(a) : nullptr;
  return fail(std::string(doing) + ": " + (why && *why ? why : "the archive is damaged or incomplete"));
}

ErrorOr<ReadPtr> open_archive(std::string_view bytes) {
  ReadPtr a(archive_read_new(), &archive_read_free);
  if (!a) return fail("out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_none(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return archive_failure(a.get(), "cannot read the archive");
  return a;
}

// A checked entry: where it goes and, for links, what it points at.
struct CheckedEntry {
  std::string name;           // normalized, "" for the root
  std::string hardlink;       // normalized target of a hard link
  bool is_dir = false;
};

ErrorOr<CheckedEntry> check_entry(struct archive_entry* e) {
  const char* raw = archive_entry_pathname(e);
  if (!raw) return fail("archive entry without a name");
  auto name = normalize_entry_name(raw);
  if (name.is_error()) return name.error();
  CheckedEntry out;
  out.name = *name;

  if (const char* hl = archive_entry_hardlink(e)) {
    auto target = normalize_entry_name(hl);
    if (target.is_error()) return fail("hard link `" + std::string(raw) + "`: " + target.message());
    if (target->empty()) return fail("hard link `" + std::string(raw) + "` to the folder itself");
    out.hardlink = *target;
    return out;
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      if (out.name.empty()) return fail("archive names the folder itself as a file");
      return out;
    case AE_IFDIR:
      out.is_dir = true;
      return out;
    case AE_IFLNK: {
      if (out.name.empty()) return fail("archive names the folder itself as a link");
      const char* target = archive_entry_symlink(e);
      std::string_view t = target ? target : "";
      if (t.empty() || t[0] == '/')
        return fail("link `" + std::string(raw) + "` points outside the folder");
      // Resolve the target lexically from the link's own folder.
      auto parts = components(out.name);
      parts.pop_back();
      for (auto p : components(t)) {
        if (p == "..") {
          if (parts.empty())
            return fail("link `" + std::string(raw) + "` points outside the folder");
          parts.pop_back();
        } else {
          parts.push_back(p);
        }
      }
      return out;
    }
    default:
      return fail("archive entry `" + std::string(raw) + "` is not a file, folder or link");
  }
}

// Best effort: an fsync that fails leaves the same state as a power cut
// before it, which the swap order already copes with.
void sync_path(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void sync_dir(const fs::path& dir) { sync_path(dir, O_DIRECTORY); }

ErrorOr<fs::path> make_temp_dir(const fs::path& parent, const std::string& prefix) {
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return fail("cannot create a folder in " + parent.string() + ": " + os_error_text(errno));
  return fs::path(tmpl);
}

ErrorOr<void> check_links_on_disk(const fs::path& staging);

ErrorOr<void> unpack(std::string_view archive, const fs::path& staging, uint64_t max_bytes) {
  auto reader = open_archive(archive);
  if (reader.is_error()) return reader.error();
  struct archive* a = reader->get();
  WritePtr writer(archive_write_disk_new(), &archive_write_free);
  if (!writer) return fail("out of memory");
  struct archive* w = writer.get();
  // Names are checked above and made absolute under the staging folder, so
  // libarchive's own refusal of absolute names cannot be used; its checks
  // against ".." and writing through links on disk still apply.
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  uint64_t total = 0;
  while (true) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return archive_failure(a, "cannot read the archive");
    auto checked = check_entry(e);
    if (checked.is_error()) return checked.error();
    if (checked->name.empty()) continue;  // "./" itself

    int64_t size = archive_entry_size(e);
    if (size > 0) total += static_cast<uint64_t>(size);
    if (total > max_bytes) return fail("archive unpacks to more than " + std::to_string(max_bytes) + " bytes");

    archive_entry_set_pathname(e, (staging / checked->name).c_str());
    if (!checked->hardlink.empty()) archive_entry_set_hardlink(e, (staging / checked->hardlink).c_str());
    // No set-id or sticky bits from a download; keep the owner able to
    // replace what it installs.
    mode_t perm = archive_entry_perm(e) & 0777;
    perm |= checked->is_dir ? 0700 : 0600;
    archive_entry_set_perm(e, perm);

    const std::string unpacking = "cannot unpack `" + checked->name + "`";
    if (archive_write_header(w, e) != ARCHIVE_OK) return archive_failure(w, unpacking);
    if (archive_entry_size(e) > 0 && checked->hardlink.empty()) {
      const void* buf;
      size_t len;
      la_int64_t offset;
      while ((r = archive_read_data_block(a, &buf, &len, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(w, buf, len, offset) != ARCHIVE_OK) return archive_failure(w, unpacking);
      }
      if (r != ARCHIVE_EOF) return archive_failure(a, "cannot read `" + checked->name + "` from the archive");
    }
    if (archive_write_finish_entry(w) != ARCHIVE_OK) return archive_failure(w, unpacking);
  }
  if (archive_write_close(w) != ARCHIVE_OK) return archive_failure(w, "cannot finish unpacking the archive");
  return check_links_on_disk(staging);
}

// The names of links were checked one by one; a link through another link
// ("x" -> "." and "y" -> "x/..") can still lead out, which only the files
// on disk show. Resolve every link for real and keep it inside.
ErrorOr<void> check_links_on_disk(const fs::path& staging) {
  std::error_code ec;
  const std::string root = staging.string() + "/";
  for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) return fail("cannot resolve link `" + it->path().string() + "`: " + ec.message());
    std::string r = resolved.string() + "/";
    if (r.compare(0, root.size(), root) != 0)
      return fail("link `" + fs::relative(it->path(), staging).string() + "` points outside the folder");
  }
  if (ec) return fail("cannot list the unpacked update: " + ec.message());
  return {};
}

// New files reach the disk before they are renamed into place, so that a
// power cut after the swap cannot leave empty programs behind.
void sync_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) sync_path(it->path(), O_NOFOLLOW);
  }
  sync_dir(root);
}

// Two running copies of the program may install at the same moment; the
// lock on the install folder keeps their renames apart.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    } else if (fd_ < 0) {
      error_ = errno;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// Removes a folder of this installation when the scope ends, unless kept.
class RemovedAtExit {
 public:
  explicit RemovedAtExit(fs::path p) : path_(std::move(p)) {}
  ~RemovedAtExit() {
    std::error_code ignored;
    if (!keep_) fs::remove_all(path_, ignored);
  }
  void keep() { keep_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool keep_ = false;
};

struct Swap {
  std::string name;
  bool had_old = false;
  bool placed_new = false;
};

// Undo the swaps done so far, newest first. Best effort: each step that
// fails is reported, the others still run.
std::string roll_back(const std::vector<Swap>& done, const fs::path& dir, const fs::path& staging,
                      const fs::path& old_dir) {
  std::string problems;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    std::error_code ec;
    if (it->placed_new) {
      fs::rename(dir / it->name, staging / it->name, ec);
      if (ec) problems += "; cannot take back `" + it->name + "`: " + ec.message();
    }
    if (it->had_old) {
      fs::rename(old_dir / it->name, dir / it->name, ec);
      if (ec) problems += "; cannot restore `" + it->name + "`: " + ec.message();
    }
  }
  return problems;
}

}  // namespace

ErrorOr<std::string> normalize_entry_name(std::string_view name) {
  if (name.empty()) return fail("archive entry with an empty name");
  if (name[0] == '/') return fail("archive entry `" + std::string(name) + "` has an absolute path");
  auto parts = components(name);
  for (auto p : parts)
    if (p == "..") return fail("archive entry `" + std::string(name) + "` leaves the folder");
  return join(parts);
}

ErrorOr<void> check_archive(std::string_view archive) {
  auto reader = open_archive(archive);
  if (reader.is_error()) return reader.error();
  struct archive* a = reader->get();
  while (true) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return archive_failure(a, "cannot read the archive");
    auto checked = check_entry(e);
    if (checked.is_error()) return checked.error();
    if (archive_read_data_skip(a) != ARCHIVE_OK) return archive_failure(a, "cannot read the archive");
  }
}

ErrorOr<void> install_archive(std::string_view archive, const InstallOptions& options) {
  std::error_code ec;
  fs::path dir = fs::canonical(options.install_dir, ec);
  if (ec || !fs::is_directory(dir))
    return fail("install folder " + options.install_dir.string() + " is not a folder");
  // Look at everything before writing anything.
  if (auto checked = check_archive(archive); checked.is_error()) return checked.error();
  FolderLock lock(dir);
  if (!lock.locked())
    return fail("cannot lock the install folder " + dir.string() + ": " + os_error_text(lock.error()));

  auto made_staging = make_temp_dir(dir, ".vantor-update-");
  if (made_staging.is_error()) return made_staging.error();
  RemovedAtExit staging(*made_staging);
  const fs::path& stage = staging.path();

  if (auto unpacked = unpack(archive, stage, options.max_unpacked_bytes); unpacked.is_error())
    return unpacked.error();
  if (!options.executable_name.empty()) {
    fs::path exe = stage / options.executable_name;
    if (!fs::is_regular_file(fs::symlink_status(exe, ec)) || ::access(exe.c_str(), X_OK) != 0)
      return fail("the archive holds no executable `" + options.executable_name + "`");
  }

  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(stage, ec)) names.push_back(entry.path().filename().string());
  if (ec) return fail("cannot list the unpacked update: " + ec.message());
  if (names.empty()) return fail("the archive is empty");
  std::sort(names.begin(), names.end());
  sync_tree(stage);

  auto made_old = make_temp_dir(dir, ".vantor-old-");
  if (made_old.is_error()) return made_old.error();
  RemovedAtExit old_dir(*made_old);

  std::vector<Swap> done;
  std::string failure;
  for (const auto& name : names) {
    if (options.before_swap) {
      if (auto checked = options.before_swap(name); checked.is_error()) {
        failure = "cannot replace `" + name + "`: " + checked.message();
        break;
      }
    }
    Swap s{name};
    if (fs::exists(fs::symlink_status(dir / name, ec))) {
      fs::rename(dir / name, old_dir.path() / name, ec);
      if (ec) {
        failure = "cannot move `" + name + "` aside: " + ec.message();
        break;
      }
      s.had_old = true;
    }
    fs::rename(stage / name, dir / name, ec);
    if (ec) {
      failure = "cannot move `" + name + "` in: " + ec.message();
      done.push_back(s);
      break;
    }
    s.placed_new = true;
    done.push_back(s);
  }

  if (!failure.empty()) {
    failure += roll_back(done, dir, stage, old_dir.path());
    // A folder that still holds an old file after a failed restore is kept
    // so that nothing of the installed version is lost.
    if (!fs::is_empty(old_dir.path(), ec)) old_dir.keep();
  }
  sync_dir(dir);
  if (!failure.empty()) return fail(failure);
  return {};
}

}  // namespace vantor::updater
