/*
 * Tests the state file end to end: paths built from HOME, the order and error reporting of a save,
 * and how the lock behaves across threads and processes. Most tests run a local save() that calls
 * ensure_dir, StateLock::acquire and replace_locked in that order. FaultyOs logs calls and fails
 * chosen ones with a given errno, so each step's error and the state of state.json afterwards can
 * be checked without a failing disk. Lock tests fork a child that holds the lock and steer it
 * through two pipes.
 */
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
#include <string>
#include <thread>
#include <vector>

#include "vantor/testing/durable_faults.hpp"
#include "vantor/testing/faulty_os.hpp"
#include "vantor/testing/testing.hpp"

namespace fs = std::filesystem;
using namespace vantor::state;

namespace {

using vantor::ErrorOr;
using vantor::testing::DurableFault;
using vantor::testing::FaultyOs;
using vantor::testing::slurp;
using vantor::testing::spit;
using vantor::testing::TempDir;

// The whole save of either program: the folder, the lock, the replace.
std::string sub(const TempDir& t, const std::string& p) { return t / p; }

// The lock is a local, so it stays held through the replace and is dropped when save returns; a
// failing ensure_dir or acquire ends the save before the temporary name is touched.
ErrorOr<void> save(const std::string& dir, std::string_view text, const BeforeRename& before_rename, Os& os) {
  TRY(ensure_dir(dir, os));
  StateLock lock;
  TRY(StateLock::acquire(dir, lock, os));
  return replace_locked(lock, text, before_rename, os);
}

// Each row hits one branch of join_path: a base ending in "/" gets no second one, an empty base
// gets none, and a part starting with "/" replaces the base, so "/home/a" + "/abs" gives "/abs".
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

// HOME is read on each call, so every setenv shows at once: an empty HOME gives ".vantor" because
// an empty base takes no "/", and an unset HOME falls back to "." for "./.vantor".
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

TEST(ReplaceState, WritesThroughTempAndLeavesNoTemp) {
  TempDir t;
  std::string dir = sub(t, "home/.vantor");
  ASSERT_FALSE(save(dir, "{\n  \"a\": 1\n}", {}, real_os()).is_error());
  EXPECT_EQ(slurp(dir + "/state.json"), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(fs::exists(dir + "/state.json.tmp"));
  EXPECT_TRUE(fs::exists(dir + "/state.json.lock"));
  // Any bytes, JSON or not, and the empty text.
  ASSERT_FALSE(save(dir, "", {}, real_os()).is_error());
  EXPECT_EQ(slurp(dir + "/state.json"), "");
  ASSERT_FALSE(save(dir, "not json", {}, real_os()).is_error());
  EXPECT_EQ(slurp(dir + "/state.json"), "not json");
}

TEST(ReplaceState, SyncsTempBeforeRenameAndDirectoryAfter) {
  TempDir t;
  FaultyOs os;
  bool hook_ran = false;
  ASSERT_FALSE(save(t.path(), "new", [&]() -> ErrorOr<void> {
    hook_ran = true;
    // The hook sees the finished temporary file and the old state file.
    EXPECT_EQ(slurp(sub(t, "state.json.tmp")), "new");
    // This TempDir never had a state.json, so its absence shows the hook runs before the rename.
    EXPECT_FALSE(fs::exists(sub(t, "state.json")));
    os.log.push_back("hook");
    return {};
  }, os).is_error());
  EXPECT_TRUE(hook_ran);
  // FaultyOs logs only open, write, fsync, rename and flock, so mkdir, unlink and close are
  // absent; the three-byte text takes one write, and the directory is opened by its last path
  // component before its fsync.
  std::vector<std::string> want = {"open state.json.lock", "flock", "open state.json.tmp", "write",
                                   "fsync", "hook", "rename", "open " + fs::path(t.path()).filename().string(),
                                   "fsync"};
  EXPECT_EQ(os.log, want);
}

TEST(ReplaceState, RetriesEintrAndShortWrites) {
  TempDir t;
  FaultyOs os;
  // At most 7 bytes per call splits the 1000-byte text into 143 writes (142 of 7, one of 6), so
  // the replace must loop over short writes.
  os.max_write = 7;
  // Each fault interrupts the first calls of its kind with EINTR (the first two writes), including
  // the lock file's open and its flock; the save succeeds only if every step retries.
  os.faults = {{FaultyOs::kWrite, EINTR, 2}, {FaultyOs::kFsync, EINTR, 1}, {FaultyOs::kRename, EINTR, 1},
               {FaultyOs::kFlock, EINTR, 1}, {FaultyOs::kOpen, EINTR, 1}, {FaultyOs::kMkdir, EINTR, 1}};
  std::string text(1000, 'q');
  auto err = save(sub(t, "d"), text, {}, os);
  ASSERT_FALSE(err.is_error()) << err.message();
  EXPECT_EQ(slurp(sub(t, "d/state.json")), text);
}

// The steps of the save before the replace, then those of the replace, which
// come after the lock file's open.
std::vector<DurableFault> save_faults() {
  // The first three rows come before the replace. fault() sets times to 1000, so in "lockopen" the
  // read-only retry that EROFS triggers fails too, and the first error is the one reported.
  std::vector<DurableFault> out = {
      {"mkdir", FaultyOs::kMkdir, EACCES, 0, Step::CreateDir, "Permission denied (os error 13)", true},
      {"lockopen", FaultyOs::kOpen, EROFS, 0, Step::Lock, "Read-only file system (os error 30)", true},
      {"flock", FaultyOs::kFlock, ENOLCK, 0, Step::Lock, "No locks available (os error 37)", true},
  };
  for (auto c : vantor::testing::durable_faults()) {
    // durable_faults counts opens from the start of the replace, but a save opens the lock file
    // first, so one more open is let through: the "open" row becomes after 1 and fails the
    // temporary file's open.
    if (c.call == FaultyOs::kOpen) ++c.after;
    out.push_back(c);
  }
  return out;
}

class ReplaceStateFailure : public testing::TestWithParam<DurableFault> {};

// Only the folder sync fails after the rename, so it is the one row expecting "new"; every other
// failure must leave "old".
TEST_P(ReplaceStateFailure, ReportsStepAndKeepsOldFile) {
  const auto& c = GetParam();
  TempDir t;
  spit(sub(t, "state.json"), "old");
  FaultyOs os;
  os.faults = {c.fault()};
  auto err = save(t.path(), "new", {}, os);
  ASSERT_TRUE(err.is_error());
  EXPECT_EQ(err.error().context, c.context);
  EXPECT_EQ(err.error().code, c.err);
  EXPECT_EQ(err.message(), c.message);
  EXPECT_EQ(slurp(sub(t, "state.json")), c.old_file_kept ? "old" : "new");
}

INSTANTIATE_TEST_SUITE_P(Steps, ReplaceStateFailure, testing::ValuesIn(save_faults()),
                         [](const auto& info) { return std::string(info.param.name); });

// The rename fails once, so keep_temp_on_failure leaves the finished "new" at the temporary name;
// the next save removes it and writes its own text there.
TEST(ReplaceState, FailedRenameLeavesTempForNextSave) {
  TempDir t;
  spit(sub(t, "state.json"), "old");
  FaultyOs os;
  os.faults = {{FaultyOs::kRename, EACCES, 1}};
  ASSERT_TRUE(save(t.path(), "new", {}, os).is_error());
  EXPECT_EQ(slurp(sub(t, "state.json")), "old");
  EXPECT_EQ(slurp(sub(t, "state.json.tmp")), "new");
  ASSERT_FALSE(save(t.path(), "newer", {}, real_os()).is_error());
  EXPECT_EQ(slurp(sub(t, "state.json")), "newer");
  EXPECT_FALSE(fs::exists(sub(t, "state.json.tmp")));
}

// Five thousand separate write() calls must land in order in one file, checked against the same
// pieces joined in memory.
TEST(ReplaceStateStreamed, ManyPiecesMakeOneFile) {
  TempDir t;
  ASSERT_FALSE(ensure_dir(t.path(), real_os()).is_error());
  StateLock lock;
  ASSERT_FALSE(StateLock::acquire(t.path(), lock, real_os()).is_error());
  std::string want;
  auto err = replace_locked_streamed(lock, [&](TempWriter& w) {
    for (int i = 0; i < 5000; ++i) {
      std::string piece = std::to_string(i) + ",";
      want += piece;
      EXPECT_TRUE(w.write(piece));
    }
  }, {}, real_os());
  ASSERT_FALSE(err.is_error());
  EXPECT_EQ(slurp(sub(t, "state.json")), want);
}

// EINVAL from the directory's fsync still lets the save count as done, while the first fsync, the
// temporary file's, goes through.
TEST(ReplaceState, DirectorySyncNotSupportedIsNoFailure) {
  TempDir t;
  FaultyOs os;
  os.faults = {{FaultyOs::kFsync, EINVAL, 1, 1}};  // the second fsync is the directory's
  EXPECT_FALSE(save(t.path(), "x", {}, os).is_error());
  EXPECT_EQ(slurp(sub(t, "state.json")), "x");
}

TEST(ReplaceState, UnreadableDirectoryAfterTheRenameIsNoFailure) {
  TempDir t;
  spit(sub(t, "state.json"), "old");
  // The third open is the directory's, after the rename.
  FaultyOs os;
  os.faults = {{FaultyOs::kOpen, EACCES, 1, 2}};
  EXPECT_FALSE(save(t.path(), "new", {}, os).is_error());
  EXPECT_EQ(slurp(sub(t, "state.json")), "new");
  // Any other failure to open it is still reported.
  os.faults = {{FaultyOs::kOpen, EMFILE, 1, 2}};
  // EMFILE is reported as Step::SyncDir although state.json already holds "newer", since the
  // rename came before the failing open.
  auto err = save(t.path(), "newer", {}, os);
  ASSERT_TRUE(err.is_error());
  EXPECT_EQ(err.error().context, Step::SyncDir);
  EXPECT_EQ(slurp(sub(t, "state.json")), "newer");
}

// A link planted at the temporary name to a file of the user's: the save
// neither writes through it nor renames it into place.
TEST(ReplaceState, ALinkAtTheTempNameIsNeverFollowed) {
  // One pass plants a link to an existing file, the other a dangling link; the dangling pass also
  // shows no file is created at the link's target.
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a victim");
    TempDir t;
    spit(sub(t, "state.json"), "old");
    if (!dangling) spit(sub(t, "victim"), "victim content");
    fs::create_symlink(sub(t, "victim"), sub(t, "state.json.tmp"));
    ASSERT_FALSE(save(t.path(), "new", {}, real_os()).is_error());
    EXPECT_EQ(fs::exists(sub(t, "victim")), !dangling);
    if (!dangling) { EXPECT_EQ(slurp(sub(t, "victim")), "victim content"); }
    // symlink_status looks at the entry itself, so state.json must be a new regular file and not
    // the renamed link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sub(t, "state.json"))));
    EXPECT_EQ(slurp(sub(t, "state.json")), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(sub(t, "state.json.tmp"))));
  }
}

// Pipes to steer a child process that holds the lock.
struct Child {
  pid_t pid = -1;
  // Writing a byte here, or closing it, makes the child release the lock and exit.
  int to_child = -1;
  int from_child = -1;
};

// Exit codes 2, 3 and 4 name the step that failed in the child. Each process closes the pipe ends
// it does not use, so that when the parent closes to_child the child's read sees end of file
// instead of blocking forever.
Child lock_in_child(const std::string& dir) {
  int a[2], b[2];
  EXPECT_EQ(pipe(a), 0);
  EXPECT_EQ(pipe(b), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(a[1]);
    close(b[0]);
    StateLock lock;
    if (StateLock::acquire(dir, lock, real_os()).is_error()) _exit(2);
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
  spit(sub(t, "state.json"), "old");
  Child child = lock_in_child(t.path());
  char c;
  // Waiting for the 'L' makes sure the child holds the lock before anything is checked.
  ASSERT_EQ(read(child.from_child, &c, 1), 1);

  // Another process holds the lock: a non-blocking attempt must fail.
  int fd = open(lock_path(t.path()).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(fd);

  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The save uses the default 10 s timeout, far longer than the child keeps the lock, so it must
    // succeed once released.
    EXPECT_FALSE(save(t.path(), "new", {}, real_os()).is_error());
    done = true;
  });
  // While the child holds the lock the save waits (a short look suffices:
  // this can only miss a fault, never report one that is not there).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(slurp(sub(t, "state.json")), "old");

  c = 'U';
  // On 'U' the child releases; join then waits for the retrying save to take the lock and finish.
  ASSERT_EQ(write(child.to_child, &c, 1), 1);
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(slurp(sub(t, "state.json")), "new");
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(child.to_child);
  close(child.from_child);
}

// A holder that never lets go (stopped, hung) makes the save give up after
// the wait it was given, leaving the file as it was.
TEST(StateLock, AHeldLockTimesOut) {
  TempDir t;
  spit(sub(t, "state.json"), "old");
  Child child = lock_in_child(t.path());
  char c;
  ASSERT_EQ(read(child.from_child, &c, 1), 1);
  StateLock lock;
  auto started = std::chrono::steady_clock::now();
  // 300 is not a whole number of seconds, so duration_text writes "300 ms".
  auto err = StateLock::acquire(t.path(), lock, real_os(), std::chrono::milliseconds(300));
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(err.is_error());
  EXPECT_EQ(err.error().context, Step::Lock);
  EXPECT_EQ(err.message(), "timed out after 300 ms");
  EXPECT_FALSE(lock.held());
  // flock_within gives up only once the clock reaches the deadline, so the wait lasts at least the
  // full timeout.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(slurp(sub(t, "state.json")), "old");
  // Released in time, the same wait succeeds.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c = 'U';
    EXPECT_EQ(write(child.to_child, &c, 1), 1);
  });
  // With pauses capped at the default 10 ms, this acquire takes the lock soon after the child lets
  // go, about 100 ms in.
  EXPECT_FALSE(StateLock::acquire(t.path(), lock, real_os(), std::chrono::seconds(20)).is_error());
  release.join();
  waitpid(child.pid, nullptr, 0);
  close(child.to_child);
  close(child.from_child);
}

TEST(StateLock, TimeoutTextInWholeSeconds) {
  TempDir t;
  // util-linux flock(1) holds the lock from a process of its own.
  std::string cmd = "flock -o -x '" + lock_path(t.path()) + "' sleep 5 >/dev/null 2>&1 & echo $!";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  int pid = 0;
  ASSERT_EQ(fscanf(p, "%d", &pid), 1);
  pclose(p);
  // Wait until the holder has it.
  int fd = -1;
  // Polls up to 500 times 10 ms; the loop stops with fd open once a non-blocking flock is refused,
  // meaning the other process holds the lock.
  for (int i = 0; i < 500; ++i) {
    fd = open(lock_path(t.path()).c_str(), O_RDONLY);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) break;
    if (fd >= 0) close(fd);
    fd = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0) << "flock(1) never took the lock";
  close(fd);
  StateLock lock;
  // 1000 ms divides evenly by 1000, so the text is "1 s".
  EXPECT_EQ(StateLock::acquire(t.path(), lock, real_os(), std::chrono::seconds(1)).message(),
            "timed out after 1 s");
  kill(pid, SIGTERM);
}

TEST(StateLock, LockIsDroppedWhenTheHolderDies) {
  TempDir t;
  Child child = lock_in_child(t.path());
  char c;
  ASSERT_EQ(read(child.from_child, &c, 1), 1);
  // SIGKILL gives the child no chance to call release; the lock goes only because the kernel
  // closes a dead process's descriptors.
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  StateLock lock;
  EXPECT_FALSE(StateLock::acquire(t.path(), lock, real_os()).is_error());
  EXPECT_TRUE(lock.held());
  close(child.to_child);
  close(child.from_child);
}

TEST(StateLock, NeverCreatesTheDirectory) {
  TempDir t;
  StateLock lock;
  // The open uses O_CREAT, but the missing directory gives ENOENT, which is not retried read-only,
  // so it is reported under Step::Lock and nothing is created.
  auto err = StateLock::acquire(sub(t, "missing"), lock, real_os());
  ASSERT_TRUE(err.is_error());
  EXPECT_EQ(err.error().context, Step::Lock);
  EXPECT_EQ(err.message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(sub(t, "missing")));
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
    // times 1 fails only the first open; the read-only retry reaches the real file system and
    // succeeds only where the lock file exists.
    os.faults = {{FaultyOs::kOpen, c.err, 1}};
    StateLock lock;
    auto err = StateLock::acquire(t.path(), lock, os);
    EXPECT_EQ(lock.held(), c.held);
    if (c.held) {
      ASSERT_FALSE(err.is_error()) << err.message();
      // The read-only descriptor really excludes another writer.
      int fd = open(lock_path(t.path()).c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
      close(fd);
    } else {
      ASSERT_TRUE(err.is_error());
      EXPECT_EQ(err.error().context, Step::Lock);
      // The code is the injected error, not the read-only retry's own failure.
      EXPECT_EQ(err.error().code, c.err);
      EXPECT_EQ(err.message(), c.description);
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
      // Writer w writes only the letter 'a'+w at its own length (20000 'a', 21000 'b' and so on),
      // so any read can be matched to one writer and checked whole.
      std::string text(20000 + w * 1000, static_cast<char>('a' + w));
      for (int i = 0; i < 40; ++i)
        if (save(t.path(), text, {}, real_os()).is_error()) _exit(1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  int running = 4;
  while (running > 0) {
    std::string s = slurp(sub(t, "state.json"));
    if (!s.empty()) {
      int w = s[0] - 'a';
      ASSERT_TRUE(w >= 0 && w < 4);
      EXPECT_EQ(s, std::string(20000 + w * 1000, s[0]));
    }
    running = 0;
    // waitpid with WNOHANG returns 0 for a writer still running, so the parent keeps reading until
    // all four have exited.
    for (pid_t p : pids)
      if (waitpid(p, nullptr, WNOHANG) == 0) ++running;
  }
}

}  // namespace
