#include "vantor/state/state_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vantor::state;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vantor-state-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string sub(const std::string& p) const { return path_ + "/" + p; }

 private:
  std::string path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// An Os that records the calls of interest and can make one kind of call
// fail, or be interrupted, a given number of times.
class FaultyOs : public Os {
 public:
  enum Call { kOpen, kWrite, kFsync, kRename, kFlock, kMkdir, kRead };
  struct Fault {
    Call call;
    int err;
    int times;  // how many calls fail before they succeed again
  };
  std::vector<Fault> faults;
  std::vector<std::string> log;
  // write() moves at most this many bytes per call, to exercise short writes.
  size_t max_write = SIZE_MAX;

  int open(const char* path, int flags, mode_t mode) override {
    if (inject(kOpen)) return -1;
    log.push_back(std::string("open ") + fs::path(path).filename().string());
    return Os::open(path, flags, mode);
  }
  ssize_t read(int fd, void* buf, size_t n) override {
    if (inject(kRead)) return -1;
    return Os::read(fd, buf, n);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (inject(kWrite)) return -1;
    log.push_back("write");
    return Os::write(fd, buf, std::min(n, max_write));
  }
  int fsync(int fd) override {
    if (inject(kFsync)) return -1;
    log.push_back("fsync");
    return Os::fsync(fd);
  }
  int rename(const char* a, const char* b) override {
    if (inject(kRename)) return -1;
    log.push_back("rename");
    return Os::rename(a, b);
  }
  int mkdir(const char* p, mode_t m) override {
    if (inject(kMkdir)) return -1;
    return Os::mkdir(p, m);
  }
  int flock(int fd, int op) override {
    if (inject(kFlock)) return -1;
    log.push_back("flock");
    return Os::flock(fd, op);
  }

 private:
  bool inject(Call c) {
    for (auto& f : faults) {
      if (f.call == c && f.times > 0) {
        --f.times;
        errno = f.err;
        log.push_back("fault");
        return true;
      }
    }
    return false;
  }
};

TEST(JoinPath, Table) {
  struct Case {
    const char* base;
    const char* part;
    const char* want;
  } cases[] = {
      {"/home/a", ".vantor", "/home/a/.vantor"},
      {"/home/a/", ".vantor", "/home/a/.vantor"},
      {"", ".vantor", ".vantor"},
      {".", ".vantor", "./.vantor"},
      {"/home/a", "/abs", "/abs"},
      {"/", "x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.base, c.part), c.want) << c.base << " + " << c.part;
}

TEST(DataDir, FollowsHomeOnEveryCall) {
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(data_dir(), "/home/someone/.vantor");
  setenv("HOME", "", 1);
  EXPECT_EQ(data_dir(), ".vantor");
  unsetenv("HOME");
  EXPECT_EQ(data_dir(), "./.vantor");
  EXPECT_EQ(state_path("d"), "d/state.json");
  EXPECT_EQ(temp_path("d"), "d/state.json.tmp");
  EXPECT_EQ(lock_path("d"), "d/state.json.lock");
}

TEST(Texts, OsErrorAndUtf8) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(kInvalidUtf8Text, "stream did not contain valid UTF-8");
}

TEST(Utf8, Table) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC euro", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC0\xAF", false},              // overlong
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xFF", false},
      {"abc\xC3", false},               // cut short
      {"abcdefgh\x80", false},          // lone continuation after the fast path
      {"\xE2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(ReadText, ContentAndFailures) {
  TempDir t;
  spit(t.sub("ok.json"), "{\"a\": \"\xC3\xA9\"}");
  auto ok = read_text(t.sub("ok.json"));
  ASSERT_TRUE(ok.text);
  EXPECT_EQ(*ok.text, "{\"a\": \"\xC3\xA9\"}");

  spit(t.sub("empty"), "");
  auto empty = read_text(t.sub("empty"));
  ASSERT_TRUE(empty.text);
  EXPECT_EQ(*empty.text, "");

  auto missing = read_text(t.sub("missing"));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->step, Step::Read);
  EXPECT_EQ(missing.error->description, "No such file or directory (os error 2)");

  fs::create_directory(t.sub("dir"));
  auto dir = read_text(t.sub("dir"));
  ASSERT_TRUE(dir.error);
  EXPECT_EQ(dir.error->description, "Is a directory (os error 21)");

  spit(t.sub("bad"), "{\"a\": \"\xFF\"}");
  auto bad = read_text(t.sub("bad"));
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->description, "stream did not contain valid UTF-8");

  // Larger than one read buffer, so the loop runs several times.
  std::string big(300000, 'x');
  spit(t.sub("big"), big);
  EXPECT_EQ(*read_text(t.sub("big")).text, big);
}

TEST(ReadText, RetriesInterruptedReads) {
  TempDir t;
  spit(t.sub("f"), "hello");
  FaultyOs os;
  os.faults = {{FaultyOs::kRead, EINTR, 3}};
  auto r = read_text(t.sub("f"), os);
  ASSERT_TRUE(r.text) << r.error->description;
  EXPECT_EQ(*r.text, "hello");
}

TEST(Exists, FollowsLinks) {
  TempDir t;
  spit(t.sub("f"), "x");
  fs::create_symlink(t.sub("nowhere"), t.sub("dangling"));
  fs::create_symlink(t.sub("f"), t.sub("link"));
  EXPECT_TRUE(exists(t.sub("f")));
  EXPECT_TRUE(exists(t.sub("link")));
  EXPECT_FALSE(exists(t.sub("dangling")));
  EXPECT_FALSE(exists(t.sub("missing")));
}

TEST(EnsureDir, CreatesParentsAndReportsFailures) {
  TempDir t;
  EXPECT_FALSE(ensure_dir(t.sub("a/b/c")));
  EXPECT_TRUE(fs::is_directory(t.sub("a/b/c")));
  EXPECT_FALSE(ensure_dir(t.sub("a/b/c")));  // existing is fine
  EXPECT_FALSE(ensure_dir(""));

  spit(t.sub("file"), "x");
  auto over_file = ensure_dir(t.sub("file"));
  ASSERT_TRUE(over_file);
  EXPECT_EQ(over_file->step, Step::CreateDir);
  EXPECT_EQ(over_file->description, "File exists (os error 17)");

  auto below_file = ensure_dir(t.sub("file/sub"));
  ASSERT_TRUE(below_file);
  EXPECT_EQ(below_file->description, "Not a directory (os error 20)");
}

TEST(ReplaceState, WritesThroughTempAndLeavesNoTemp) {
  TempDir t;
  std::string dir = t.sub("home/.vantor");
  ASSERT_FALSE(replace_state(dir, "{\n  \"a\": 1\n}"));
  EXPECT_EQ(slurp(dir + "/state.json"), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(fs::exists(dir + "/state.json.tmp"));
  EXPECT_TRUE(fs::exists(dir + "/state.json.lock"));
  // Any bytes, JSON or not, and the empty text.
  ASSERT_FALSE(replace_state(dir, ""));
  EXPECT_EQ(slurp(dir + "/state.json"), "");
  ASSERT_FALSE(replace_state(dir, "not json"));
  EXPECT_EQ(slurp(dir + "/state.json"), "not json");
}

TEST(ReplaceState, SyncsTempBeforeRenameAndDirectoryAfter) {
  TempDir t;
  FaultyOs os;
  bool hook_ran = false;
  ASSERT_FALSE(replace_state(t.path(), "new", [&] {
    hook_ran = true;
    // The hook sees the finished temporary file and the old state file.
    EXPECT_EQ(slurp(t.sub("state.json.tmp")), "new");
    EXPECT_FALSE(fs::exists(t.sub("state.json")));
    os.log.push_back("hook");
  }, os));
  EXPECT_TRUE(hook_ran);
  std::vector<std::string> want = {"open state.json.lock", "flock", "open state.json.tmp", "write",
                                   "fsync", "hook", "rename", "open " + fs::path(t.path()).filename().string(),
                                   "fsync"};
  EXPECT_EQ(os.log, want);
}

TEST(ReplaceState, RetriesEintrAndShortWrites) {
  TempDir t;
  FaultyOs os;
  os.max_write = 7;
  os.faults = {{FaultyOs::kWrite, EINTR, 2}, {FaultyOs::kFsync, EINTR, 1}, {FaultyOs::kRename, EINTR, 1},
               {FaultyOs::kFlock, EINTR, 1}, {FaultyOs::kOpen, EINTR, 1}, {FaultyOs::kMkdir, EINTR, 1}};
  std::string text(1000, 'q');
  auto err = replace_state(t.sub("d"), text, {}, os);
  ASSERT_FALSE(err) << err->description;
  EXPECT_EQ(slurp(t.sub("d/state.json")), text);
}

struct FailCase {
  const char* name;
  FaultyOs::Call call;
  int err;
  int skip_ok;  // successful calls of that kind before the failing one
  Step step;
  const char* description;
  bool old_file_kept;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ReplaceStateFailure : public testing::TestWithParam<FailCase> {};

TEST_P(ReplaceStateFailure, ReportsStepAndKeepsOldFile) {
  const auto& c = GetParam();
  TempDir t;
  spit(t.sub("state.json"), "old");
  class SkipOs : public FaultyOs {
   public:
    int skip = 0;
    Call which{};
    int fsync(int fd) override {
      if (which == kFsync && skip-- > 0) return Os::fsync(fd);
      return FaultyOs::fsync(fd);
    }
    int open(const char* p, int f, mode_t m) override {
      if (which == kOpen && skip-- > 0) return Os::open(p, f, m);
      return FaultyOs::open(p, f, m);
    }
  } os;
  os.skip = c.skip_ok;
  os.which = c.call;
  os.faults = {{c.call, c.err, 1000}};
  auto err = replace_state(t.path(), "new", {}, os);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->step, c.step);
  EXPECT_EQ(err->os_error, c.err);
  EXPECT_EQ(err->description, c.description);
  EXPECT_EQ(slurp(t.sub("state.json")), c.old_file_kept ? "old" : "new");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplaceStateFailure,
    testing::Values(
        FailCase{"mkdir", FaultyOs::kMkdir, EACCES, 0, Step::CreateDir, "Permission denied (os error 13)", true},
        FailCase{"lockopen", FaultyOs::kOpen, EROFS, 0, Step::Lock, "Read-only file system (os error 30)", true},
        FailCase{"flock", FaultyOs::kFlock, ENOLCK, 0, Step::Lock, "No locks available (os error 37)", true},
        FailCase{"tmpopen", FaultyOs::kOpen, EACCES, 1, Step::WriteTemp, "Permission denied (os error 13)", true},
        FailCase{"write", FaultyOs::kWrite, ENOSPC, 0, Step::WriteTemp, "No space left on device (os error 28)", true},
        FailCase{"fsync", FaultyOs::kFsync, EIO, 0, Step::WriteTemp, "Input/output error (os error 5)", true},
        FailCase{"rename", FaultyOs::kRename, EXDEV, 0, Step::Rename, "Invalid cross-device link (os error 18)", true},
        FailCase{"dirsync", FaultyOs::kFsync, EIO, 1, Step::SyncDir, "Input/output error (os error 5)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceState, FailedRenameLeavesTempForNextSave) {
  TempDir t;
  spit(t.sub("state.json"), "old");
  FaultyOs os;
  os.faults = {{FaultyOs::kRename, EACCES, 1}};
  ASSERT_TRUE(replace_state(t.path(), "new", {}, os));
  EXPECT_EQ(slurp(t.sub("state.json")), "old");
  EXPECT_EQ(slurp(t.sub("state.json.tmp")), "new");
  ASSERT_FALSE(replace_state(t.path(), "newer"));
  EXPECT_EQ(slurp(t.sub("state.json")), "newer");
  EXPECT_FALSE(fs::exists(t.sub("state.json.tmp")));
}

TEST(ReplaceStateStreamed, ManyPiecesMakeOneFile) {
  TempDir t;
  ASSERT_FALSE(ensure_dir(t.path()));
  StateLock lock;
  ASSERT_FALSE(StateLock::acquire(t.path(), lock));
  std::string want;
  auto err = replace_locked_streamed(lock, [&](TempWriter& w) {
    for (int i = 0; i < 5000; ++i) {
      std::string piece = std::to_string(i) + ",";
      want += piece;
      EXPECT_TRUE(w.write(piece));
    }
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(slurp(t.sub("state.json")), want);
}

TEST(ReplaceStateStreamed, AFailedPieceStopsTheSave) {
  TempDir t;
  spit(t.sub("state.json"), "old");
  StateLock lock;
  ASSERT_FALSE(StateLock::acquire(t.path(), lock));
  FaultyOs os;
  int calls = 0;
  auto err = replace_locked_streamed(lock, [&](TempWriter& w) {
    EXPECT_TRUE(w.write("first"));
    os.faults = {{FaultyOs::kWrite, ENOSPC, 1}};
    EXPECT_FALSE(w.write("second"));
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.write("third"));  // dropped, not retried
    ++calls;
  }, {}, os);
  ASSERT_TRUE(err);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err->step, Step::WriteTemp);
  EXPECT_EQ(err->description, "No space left on device (os error 28)");
  EXPECT_EQ(slurp(t.sub("state.json")), "old");
  EXPECT_EQ(slurp(t.sub("state.json.tmp")), "first");
  EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "rename"), 0);
}

TEST(ReplaceState, DirectorySyncNotSupportedIsNoFailure) {
  TempDir t;
  class NoDirSync : public FaultyOs {
   public:
    int n = 0;
    int fsync(int fd) override {
      if (++n == 2) {
        errno = EINVAL;
        return -1;
      }
      return Os::fsync(fd);
    }
  } os;
  EXPECT_FALSE(replace_state(t.path(), "x", {}, os));
  EXPECT_EQ(slurp(t.sub("state.json")), "x");
}

TEST(ReplaceState, UnreadableDirectoryAfterTheRenameIsNoFailure) {
  TempDir t;
  spit(t.sub("state.json"), "old");
  // The third open is the directory's, after the rename.
  class NoDirOpen : public FaultyOs {
   public:
    int n = 0;
    int err = EACCES;
    int open(const char* p, int f, mode_t m) override {
      if (++n == 3) {
        errno = err;
        return -1;
      }
      return Os::open(p, f, m);
    }
  } os;
  EXPECT_FALSE(replace_state(t.path(), "new", {}, os));
  EXPECT_EQ(slurp(t.sub("state.json")), "new");
  // Any other failure to open it is still reported.
  os.n = 0;
  os.err = EMFILE;
  auto err = replace_state(t.path(), "newer", {}, os);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->step, Step::SyncDir);
  EXPECT_EQ(slurp(t.sub("state.json")), "newer");
}

// Pipes to steer a child process that holds the lock.
struct Child {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

Child lock_in_child(const std::string& dir) {
  int a[2], b[2];
  EXPECT_EQ(pipe(a), 0);
  EXPECT_EQ(pipe(b), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(a[1]);
    close(b[0]);
    StateLock lock;
    if (StateLock::acquire(dir, lock)) _exit(2);
    char c = 'L';
    if (write(b[1], &c, 1) != 1) _exit(3);
    // Hold the lock until the parent says so (or goes away).
    if (read(a[0], &c, 1) < 0) _exit(4);
    lock.release();
    _exit(0);
  }
  close(a[0]);
  close(b[1]);
  return Child{pid, a[1], b[0]};
}

TEST(StateLock, ExcludesAWriterInAnotherProcess) {
  TempDir t;
  spit(t.sub("state.json"), "old");
  Child child = lock_in_child(t.path());
  char c;
  ASSERT_EQ(read(child.from_child, &c, 1), 1);

  // Another process holds the lock: a non-blocking attempt must fail.
  int fd = open(lock_path(t.path()).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(fd);

  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_FALSE(replace_state(t.path(), "new"));
    done = true;
  });
  // While the child holds the lock the save waits (a short look suffices:
  // this can only miss a fault, never report one that is not there).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(slurp(t.sub("state.json")), "old");

  c = 'U';
  ASSERT_EQ(write(child.to_child, &c, 1), 1);
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(slurp(t.sub("state.json")), "new");
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(child.to_child);
  close(child.from_child);
}

TEST(StateLock, LockIsDroppedWhenTheHolderDies) {
  TempDir t;
  Child child = lock_in_child(t.path());
  char c;
  ASSERT_EQ(read(child.from_child, &c, 1), 1);
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  StateLock lock;
  EXPECT_FALSE(StateLock::acquire(t.path(), lock));
  EXPECT_TRUE(lock.held());
  close(child.to_child);
  close(child.from_child);
}

TEST(StateLock, NeverCreatesTheDirectory) {
  TempDir t;
  StateLock lock;
  auto err = StateLock::acquire(t.sub("missing"), lock);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->step, Step::Lock);
  EXPECT_EQ(err->description, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t.sub("missing")));
}

TEST(StateLock, LockFileThatCannotBeWrittenIsLockedReadOnly) {
  struct Case {
    const char* name;
    int err;
    bool lock_file_exists;
    bool held;
    const char* description;  // of the failure when not held
  } cases[] = {
      {"read_only_fs", EROFS, true, true, ""},
      {"not_ours", EACCES, true, true, ""},
      {"not_permitted", EPERM, true, true, ""},
      // Nothing to open read-only: the first failure is the one reported.
      {"cannot_create", EACCES, false, false, "Permission denied (os error 13)"},
      {"read_only_fs_no_file", EROFS, false, false, "Read-only file system (os error 30)"},
      // Other failures are not retried.
      {"out_of_descriptors", EMFILE, true, false, "Too many open files (os error 24)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    if (c.lock_file_exists) spit(lock_path(t.path()), "");
    FaultyOs os;
    os.faults = {{FaultyOs::kOpen, c.err, 1}};
    StateLock lock;
    auto err = StateLock::acquire(t.path(), lock, os);
    EXPECT_EQ(lock.held(), c.held);
    if (c.held) {
      ASSERT_FALSE(err) << err->description;
      // The read-only descriptor really excludes another writer.
      int fd = open(lock_path(t.path()).c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
      close(fd);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->step, Step::Lock);
      EXPECT_EQ(err->os_error, c.err);
      EXPECT_EQ(err->description, c.description);
    }
  }
}

TEST(StateLock, ConcurrentWritersInOneDirectoryNeverMixTheirTexts) {
  TempDir t;
  // Four processes each replace the file many times with a text of their own;
  // the file must always be one writer's text whole.
  std::vector<pid_t> pids;
  for (int w = 0; w < 4; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string text(20000 + w * 1000, static_cast<char>('a' + w));
      for (int i = 0; i < 40; ++i)
        if (replace_state(t.path(), text)) _exit(1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  int running = 4;
  while (running > 0) {
    std::string s = slurp(t.sub("state.json"));
    if (!s.empty()) {
      int w = s[0] - 'a';
      ASSERT_TRUE(w >= 0 && w < 4);
      EXPECT_EQ(s, std::string(20000 + w * 1000, s[0]));
    }
    running = 0;
    for (pid_t p : pids)
      if (waitpid(p, nullptr, WNOHANG) == 0) ++running;
  }
}

}  // namespace
