/*
 * These tests drive the io helpers against a temporary folder, some through the real system and
 * some through a FaultyOs. The FaultyOs makes chosen calls fail with a given errno, return EINTR,
 * or move fewer bytes than asked. Failure tests check the exact message text, errno code and
 * context each helper reports, and what is left on disk afterwards. The write_durably tests also
 * read the call log of FaultyOs to check the order of steps: data is synced before the hook and
 * the rename, and the folder is synced after them. Tables cover file comparison, digests, UTF-8,
 * link chains and temporary-file names.
 */
#include "vantor/io/file.hpp"
#include "vantor/io/memory.hpp"
#include "vantor/io/digest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "vantor/testing/durable_faults.hpp"
#include "vantor/testing/faulty_os.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::io {
namespace {

namespace fs = std::filesystem;
using testing::DurableFault;
using testing::FaultyOs;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// lstat rather than stat, so a symbolic link reports its own type. A result of 0 on failure
// matches neither S_ISREG nor S_ISLNK.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Sorted because directory_iterator gives no fixed order, which lets the result compare against a
// literal vector. Any leftover temporary file shows up as an extra name.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ErrorType, FromSyscallAndTry) {
  // The message is the system text for the code followed by its number, and the context is kept
  // apart from it.
  Error e = Error::from_syscall(kRename, ENOSPC);
  EXPECT_EQ(e.message, "No space left on device (os error 28)");
  EXPECT_EQ(e.code, ENOSPC);
  EXPECT_EQ(e.context, kRename);
  EXPECT_TRUE(e.is_syscall());
  EXPECT_FALSE(Error::from_string("x").is_syscall());

  auto half = [](int v) -> ErrorOr<int> {
    if (v % 2) return Error::from_string("odd");
    return v / 2;
  };
  // 8 halves to 4 and then to 2. 6 halves to 3, and the outer half of 3 returns "odd", which TRY
  // passes straight out without running anything further.
  auto quarter = [&](int v) -> ErrorOr<int> { return TRY(half(TRY(half(v)))); };
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).message(), "odd");
  // TRY also works inside a function returning ErrorOr<void>; the value it unwraps is simply
  // dropped.
  auto check = [&](int v) -> ErrorOr<void> {
    TRY(half(v));
    return {};
  };
  EXPECT_FALSE(check(2).is_error());
  EXPECT_EQ(check(3).message(), "odd");
}

TEST(ReadText, ContentAndFailures) {
  TempDir t;
  spit(t / "ok.json", "{\"a\": \"\xC3\xA9\"}");
  EXPECT_EQ(*read_text(t / "ok.json"), "{\"a\": \"\xC3\xA9\"}");
  spit(t / "empty", "");
  // An empty regular file has size 0, so read_rest keeps its 65536-byte chunk, the first read
  // returns 0, and the text is resized back to empty.
  EXPECT_EQ(*read_text(t / "empty"), "");

  auto missing = read_text(t / "missing");
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.error().context, kRead);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");

  fs::create_directory(t / "dir");
  // Opening a folder read-only succeeds on Linux, so this EISDIR comes from the first read, with
  // the read context.
  EXPECT_EQ(read_text(t / "dir").message(), "Is a directory (os error 21)");

  // 0xFF never appears in UTF-8, so read_text refuses the text while read_file still returns the
  // bytes unchanged.
  spit(t / "bad", "{\"a\": \"\xFF\"}");
  EXPECT_EQ(read_text(t / "bad").message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(*read_file(t / "bad"), "{\"a\": \"\xFF\"}") << "bytes are read as they are";

  // Larger than one read buffer, so the loop runs several times.
  std::string big(300000, 'x');
  // read_rest sizes its buffer from fstat at 300001 bytes, so the whole file arrives in one read
  // and the next read returns 0.
  spit(t / "big", big);
  EXPECT_EQ(*read_text(t / "big"), big);
}

TEST(ReadText, RetriesInterruptedReads) {
  TempDir t;
  spit(t / "f", "hello");
  FaultyOs os;
  // Each listed call first fails with EINTR; the text still comes back only if open and read_rest
  // retry through retry_eintr.
  os.faults = {{FaultyOs::kRead, EINTR, 3}, {FaultyOs::kOpen, EINTR, 2}};
  auto r = read_text(t / "f", os);
  ASSERT_FALSE(r.is_error()) << r.message();
  EXPECT_EQ(*r, "hello");
}

// Both ways of asking whether a file holds exactly some bytes: against the
// bytes themselves, and against their fingerprint.
TEST(FileHolds, ExactlyTheBytesNoMoreNoLessByBytesOrByFingerprint) {
  TempDir t;
  // Several read pieces long, with the difference placed past the first.
  std::string big(200000, 'x');
  // Putting a letter at every 97th position keeps the text from being one repeated byte, so a
  // shifted or cut copy differs in content.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  std::string last_differs = big;
  last_differs.back() = '!';
  std::string middle_differs = big;
  // Position 150000 lies past 131072 (two 64 KiB pieces), so the difference is found only in the
  // third piece read.
  middle_differs[150000] ^= 1;
  struct Case {
    const char* why;
    std::string file, bytes;
    bool same;
  } cases[] = {
      {"both empty", "", "", true},
      {"empty file, some bytes", "", "x", false},
      {"some file, no bytes", "x", "", false},
      {"small and equal", "{\"a\": 1}", "{\"a\": 1}", true},
      {"large and equal", big, big, true},
      {"the file is one byte longer", big + " ", big, false},
      {"the file is one byte shorter", big.substr(0, big.size() - 1), big, false},
      {"the last byte differs", last_differs, big, false},
      {"a byte in the middle differs", middle_differs, big, false},
      {"the file holds the bytes twice", big + big, big, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    spit(t / "f", c.file);
    // Take the case "some file, no bytes": want is min(65536, 0 - 0 + 1) = 1, the read returns 1
    // byte, and got 1 > 0 left gives false.
    auto r = file_holds(t / "f", c.bytes);
    ASSERT_FALSE(r.is_error()) << r.message();
    EXPECT_EQ(*r, c.same);
    // Short and interrupted reads decide the same.
    FaultyOs os;
    // With reads capped at 4093 bytes, every comparison spans many short reads, so file_holds must
    // carry its offset across them.
    os.max_read = 4093;
    os.faults = {{FaultyOs::kRead, EINTR, 2}};
    auto slow = file_holds(t / "f", c.bytes, os);
    ASSERT_FALSE(slow.is_error()) << slow.message();
    EXPECT_EQ(*slow, c.same);

    // In-memory digests must be equal exactly when the bytes are.
    EXPECT_EQ(digest_of(c.file) == digest_of(c.bytes), c.same);
    // file_has_digest passes the expected size. For "one byte longer", fstat gives 200001 against
    // 200000, so the answer is decided before any read.
    auto by_digest = file_has_digest(t / "f", digest_of(c.bytes));
    ASSERT_FALSE(by_digest.is_error()) << by_digest.message();
    EXPECT_EQ(*by_digest, c.same);
    FaultyOs slow_os;
    slow_os.max_read = 4093;
    slow_os.faults = {{FaultyOs::kRead, EINTR, 2}};
    // file_digest hashes the whole file through short and interrupted reads, and its size field
    // counts the bytes actually read.
    auto whole = file_digest(t / "f", slow_os);
    ASSERT_FALSE(whole.is_error()) << whole.message();
    EXPECT_EQ(*whole, digest_of(c.file));
    EXPECT_EQ(whole->size, c.file.size());
  }
}

// Texts that differ in one bit anywhere, or only in length, never share a
// fingerprint; equal texts always do.
TEST(Digest, TellsApartWhatDiffersAnywhere) {
  std::string base(100000, 'a');
  // One and two NUL bytes differ only in length, and so do base, base plus "a", and base without
  // its first byte.
  std::vector<std::string> texts = {"", std::string(1, '\0'), std::string(2, '\0'), "a", "b", base,
                                    base + "a", base.substr(1)};
  // These flip a bit at the first and last bytes, on both sides of the 63/64 boundary, and in the
  // middle.
  for (size_t i : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(50000), base.size() - 1}) {
    std::string t = base;
    t[i] ^= 1;
    texts.push_back(t);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    // A fresh copy hashes alike, so the digest depends only on content, not on where the bytes
    // live.
    EXPECT_EQ(digest_of(texts[i]), digest_of(std::string(texts[i]))) << i;
    for (size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(digest_of(texts[i]), digest_of(texts[j])) << i << " " << j;
  }
}

TEST(FileHolds, ReportsWhatCannotBeRead) {
  TempDir t;
  auto missing = file_holds(t / "missing", "");
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.error().context, kRead);
  EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
  fs::create_directory(t / "dir");
  // open succeeds on a folder, and the first read fails with EISDIR.
  EXPECT_EQ(file_holds(t / "dir", "").message(), "Is a directory (os error 21)");
  spit(t / "f", "abc");
  FaultyOs os;
  os.faults = {{FaultyOs::kRead, EIO, 1}};
  // The failure hits the first read, before any byte is compared, and comes back with its system
  // text.
  EXPECT_EQ(file_holds(t / "f", "abc", os).message(), "Input/output error (os error 5)");
  os.faults = {{FaultyOs::kRead, EIO, 1}};
  auto unread = file_has_digest(t / "f", digest_of("abc"), os);
  ASSERT_TRUE(unread.is_error());
  EXPECT_EQ(unread.error().context, kRead);
  EXPECT_EQ(unread.message(), "Input/output error (os error 5)");
  EXPECT_EQ(file_digest(t / "missing").message(), "No such file or directory (os error 2)");
  EXPECT_EQ(file_digest(t / "dir").message(), "Is a directory (os error 21)");
}

TEST(WriteInPlace, CreatesTruncatesAndReports) {
  TempDir t;
  spit(t / "f", "a much longer old content");
  ASSERT_FALSE(write_in_place(t / "f", "new").is_error());
  EXPECT_EQ(slurp(t / "f"), "new");
  fs::create_directory(t / "d");
  // Opening a folder for writing fails at open itself, and the error carries the write context.
  auto r = write_in_place(t / "d", "x");
  EXPECT_EQ(r.message(), "Is a directory (os error 21)");
  EXPECT_EQ(r.error().context, kWrite);
}

TEST(WriteDurably, ReplacesWholeAndLeavesNoTemp) {
  TempDir t;
  spit(t / "f", "old");
  FaultyOs os;
  bool hook_ran = false;
  DurableOptions opt;
  opt.before_rename = [&]() -> ErrorOr<void> {
    hook_ran = true;
    // The hook runs after the temporary file is synced and closed, so the destination still holds
    // the old text at that point.
    EXPECT_EQ(slurp(t / "f"), "old") << "the hook runs before the rename";
    os.log.push_back("hook");
    return {};
  };
  ASSERT_FALSE(write_durably(t / "f", "new", opt, os).is_error());
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(slurp(t / "f"), "new");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f"});
  // n = 0 gives the first name write_durably tries: a dot, the file name, ".vantor-", the process
  // id and ".tmp".
  std::string tmp = fs::path(unique_temp_path(t / "f", 0)).filename().string();
  // The expected order is: temporary file written and synced, then the hook, then the rename, then
  // the folder opened and synced so the rename lasts.
  std::vector<std::string> want = {"open " + tmp, "write", "fsync", "hook", "rename",
                                   "open " + fs::path(t.path()).filename().string(), "fsync"};
  EXPECT_EQ(os.log, want);
}

TEST(WriteDurably, RetriesEintrAndContinuesShortWrites) {
  TempDir t;
  spit(t / "f", "old");
  FaultyOs os;
  // With at most 7 bytes per write, 1000 bytes take at least 143 writes. The check asks for 142,
  // which is 1000/7 in integer arithmetic.
  os.max_write = 7;
  os.faults = {{FaultyOs::kWrite, EINTR, 2}, {FaultyOs::kFsync, EINTR, 2}, {FaultyOs::kRename, EINTR, 1},
               {FaultyOs::kOpen, EINTR, 1}};
  std::string text(1000, 'q');
  auto r = write_durably(t / "f", text, {}, os);
  ASSERT_FALSE(r.is_error()) << r.message();
  EXPECT_EQ(slurp(t / "f"), text);
  EXPECT_GE(std::count(os.log.begin(), os.log.end(), "write"), 1000 / 7);
}

// The two ways the writer names its temporary file: a unique name it
// removes on failure, or the caller's fixed name, kept on failure.
DurableOptions temp_naming(bool keep_temp) {
  DurableOptions opt;
  if (keep_temp) {
    // A fixed name beside the file. With keep_temp_on_failure set, a failed write leaves it in
    // place with what was written.
    opt.temp_name = "f.tmp";
    opt.keep_temp_on_failure = true;
  }
  return opt;
}

// Each parameter names one failing step with its expected context, code, message, and whether the
// old file survives.
class WriteDurablyFailure : public ::testing::TestWithParam<DurableFault> {};

TEST_P(WriteDurablyFailure, OldFileStaysWhole) {
  const auto& c = GetParam();
  for (bool keep_temp : {false, true}) {
    SCOPED_TRACE(keep_temp ? "fixed temp name" : "unique temp name");
    TempDir t;
    spit(t / "f", "old content");
    FaultyOs os;
    os.faults = {c.fault()};
    DurableOptions opt = temp_naming(keep_temp);
    auto r = write_durably(t / "f", std::string(100000, 'n'), opt, os);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error().context, c.context);
    EXPECT_EQ(r.error().code, c.err);
    EXPECT_EQ(r.message(), c.message);
    // When the failing step comes after the rename, such as the folder sync, an error is still
    // returned but the new text is already the file.
    EXPECT_EQ(slurp(t / "f"), c.old_file_kept ? "old content" : std::string(100000, 'n'));
    if (!keep_temp) { EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f"}) << "the temporary file is removed"; }
  }
}

// The parameter's own name labels each instance, so every failing step shows as its own test.
INSTANTIATE_TEST_SUITE_P(Steps, WriteDurablyFailure, ::testing::ValuesIn(testing::durable_faults()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteDurably, AFailedPieceStopsTheWrite) {
  for (bool keep_temp : {false, true}) {
    SCOPED_TRACE(keep_temp ? "fixed temp name" : "unique temp name");
    TempDir t;
    spit(t / "f", "old");
    FaultyOs os;
    DurableOptions opt = temp_naming(keep_temp);
    int calls = 0;
    auto r = write_durably(t / "f", [&](Sink& s) {
      EXPECT_TRUE(s.write("first"));
      // The failure is armed only after the first piece, so "first" reaches the temporary file and
      // "second" is the write that fails.
      os.faults = {{FaultyOs::kWrite, ENOSPC, 1}};
      EXPECT_FALSE(s.write("second"));
      EXPECT_TRUE(s.failed());
      // Once the Sink holds an error, write returns false without calling the system at all.
      EXPECT_FALSE(s.write("third"));  // dropped, not retried
      ++calls;
    }, opt, os);
    ASSERT_TRUE(r.is_error());
    // produce runs once; a failed write is not retried.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.error().context, kWriteTemp);
    EXPECT_EQ(r.message(), "No space left on device (os error 28)");
    EXPECT_EQ(slurp(t / "f"), "old");
    if (keep_temp)
      EXPECT_EQ(slurp(t / "f.tmp"), "first") << "the kept temporary file holds what was written";
    else
      EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f"});
    // The error from the Sink returns before fsync and rename, so the destination is never
    // replaced.
    EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "rename"), 0);
  }
}

// The hook before the rename may stop the replace: its own error comes back,
// nothing is renamed, and the finished temporary file goes, kept or not.
TEST(WriteDurably, AHookThatRefusesStopsBeforeTheRename) {
  for (bool keep_temp : {false, true}) {
    SCOPED_TRACE(keep_temp ? "fixed temp name" : "unique temp name");
    TempDir t;
    spit(t / "f", "old");
    FaultyOs os;
    DurableOptions opt = temp_naming(keep_temp);
    // A hook error sets refused, which removes the temporary file even when keep_temp_on_failure
    // asks to keep it.
    opt.before_rename = [&]() -> ErrorOr<void> {
      os.log.push_back("hook");
      return fail("not now");
    };
    auto r = write_durably(t / "f", "new", opt, os);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.message(), "not now");
    EXPECT_EQ(slurp(t / "f"), "old");
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f"});
    std::vector<std::string> want = {"open " + (keep_temp ? std::string("f.tmp") :
                                                fs::path(unique_temp_path(t / "f", 0)).filename().string()),
                                     "write", "fsync", "hook"};
    // The log ends at the hook: no rename and no folder sync follow a refusal.
    EXPECT_EQ(os.log, want);
  }
}

TEST(WriteDurably, FolderSyncBestEffortAndUnsupported) {
  TempDir t;
  FaultyOs folder;
  // The second fsync is the folder's, after the rename.
  auto folder_sync_fails = [&](int err) { folder.faults = {{FaultyOs::kFsync, err, 1, 1}}; };
  // A file system that cannot sync folders: no failure.
  folder_sync_fails(EINVAL);
  // sync_dir treats EINVAL from a folder fsync as success.
  EXPECT_FALSE(write_durably(t / "f", "x", {}, folder).is_error());
  // A real failure after the rename: reported, unless told not to care.
  folder_sync_fails(EIO);
  // EIO is a real failure and comes back with the folder-sync context, although the rename has
  // already replaced the file.
  EXPECT_EQ(write_durably(t / "f", "y", {}, folder).error().context, kSyncDir);
  folder_sync_fails(EIO);
  DurableOptions best_effort;
  best_effort.folder_sync_best_effort = true;
  // folder_sync_best_effort ignores the failed folder sync; the file already holds "z" from the
  // rename.
  EXPECT_FALSE(write_durably(t / "f", "z", best_effort, folder).is_error());
  EXPECT_EQ(slurp(t / "f"), "z");
}

// Something planted at the temporary name, a link to a victim file, or a
// leftover, is never written through and never becomes the file.
TEST(WriteDurably, NeverFollowsOrReusesWhatIsAtTheTempName) {
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed temp name" : "unique temp name");
    TempDir t;
    spit(t / "victim", "victim content");
    spit(t / "f", "old");
    DurableOptions opt;
    std::vector<std::string> planted;
    if (fixed) {
      opt.temp_name = "f.tmp";
      planted.push_back(t / "f.tmp");
    } else {
      for (unsigned n = 0; n < 3; ++n) planted.push_back(unique_temp_path(t / "f", n));
    }
    // Each planted entry is a symbolic link pointing at the victim file.
    for (const auto& p : planted) fs::create_symlink(t / "victim", p);
    // With the fixed name, unlink removes the link without following it, and the O_EXCL create
    // then makes a fresh file. With unique names, O_EXCL|O_NOFOLLOW gives EEXIST for n = 0, 1 and
    // 2, so the fourth name is used.
    ASSERT_FALSE(write_durably(t / "f", "new", opt).is_error());
    EXPECT_EQ(slurp(t / "victim"), "victim content");
    EXPECT_TRUE(S_ISREG(mode_of(t / "f")));
    EXPECT_EQ(slurp(t / "f"), "new");
    if (!fixed) {
      for (const auto& p : planted) EXPECT_TRUE(S_ISLNK(mode_of(p))) << "another's entry is left alone";
    }
  }
}

TEST(WriteDurably, FixedTempNameThatCannotBeRemovedReportsWhy) {
  TempDir t;
  spit(t / "f", "old");
  fs::create_directories(t / "f.tmp/inside");
  DurableOptions opt;
  opt.temp_name = "f.tmp";
  // unlink of a folder fails with EISDIR and the open then fails with EEXIST. The unlink's error
  // replaces EEXIST, so the message says why the name could not be freed.
  auto r = write_durably(t / "f", "new", opt);
  EXPECT_EQ(r.message(), "Is a directory (os error 21)");
  EXPECT_EQ(r.error().context, kWriteTemp);
  EXPECT_EQ(slurp(t / "f"), "old");
}

TEST(WriteDurably, ModesAndLinks) {
  TempDir t;
  ::umask(022);
  // A new file: the mode asked for, minus the umask.
  DurableOptions opt;
  opt.mode = 0640;
  // With umask 022, 0640 loses no bits and stays 0640.
  ASSERT_FALSE(write_durably(t / "new", "x", opt).is_error());
  EXPECT_EQ(mode_of(t / "new") & 07777, 0640u);
  // An existing file keeps its bits when asked to, else takes the new ones.
  spit(t / "kept", "old");
  ::chmod((t / "kept").c_str(), 0600);
  DurableOptions keep;
  keep.keep_mode = true;
  // keep_mode makes fchmod copy the existing 0600 onto the temporary file before the rename.
  ASSERT_FALSE(write_durably(t / "kept", "new", keep).is_error());
  EXPECT_EQ(mode_of(t / "kept") & 07777, 0600u);
  // Without keep_mode, the default mode minus umask 022 gives 0644.
  ASSERT_FALSE(write_durably(t / "kept", "newer").is_error());
  EXPECT_EQ(mode_of(t / "kept") & 07777, 0644u);

  // Through a chain of links (relative and absolute): the target is
  // replaced, the links stay links.
  fs::create_directories(t / "real");
  spit(t / "real/target", "old");
  // The relative target "real/target" is resolved beside the link, so from t/hop it names
  // t/real/target.
  fs::create_symlink("real/target", t / "hop");
  fs::create_symlink(t / "hop", t / "link");
  DurableOptions through;
  through.through_symlink = true;
  // resolve_links follows link to hop to real/target, so the temporary file is created in t/real
  // and renamed over the target, leaving both links in place.
  ASSERT_FALSE(write_durably(t / "link", "via link", through).is_error());
  EXPECT_TRUE(S_ISLNK(mode_of(t / "link")));
  EXPECT_TRUE(S_ISLNK(mode_of(t / "hop")));
  EXPECT_EQ(slurp(t / "real/target"), "via link");
  // A dangling link: its target is created.
  fs::create_symlink("real/missing", t / "dangling");
  // lstat of real/missing fails, so resolve_links returns that path and the rename creates it.
  ASSERT_FALSE(write_durably(t / "dangling", "made", through).is_error());
  EXPECT_EQ(slurp(t / "real/missing"), "made");
  // A loop of links.
  fs::create_symlink(t / "loop_b", t / "loop_a");
  fs::create_symlink(t / "loop_a", t / "loop_b");
  // Two links that name each other exhaust the 40 hops of resolve_links, which then reports ELOOP.
  EXPECT_EQ(write_durably(t / "loop_a", "x", through).message(),
            "Too many levels of symbolic links (os error 40)");
}

TEST(WriteDurably, FolderClosedToTempFilesWritesInPlaceWhenAllowed) {
  TempDir t;
  spit(t / "f", "old");
  FaultyOs os;
  // The first open is the temporary file's. EACCES there, with in_place_if_folder_denied set,
  // sends the write straight into f with O_TRUNC.
  os.faults = {{FaultyOs::kOpen, EACCES, 1}};  // the temporary file's
  DurableOptions opt;
  opt.in_place_if_folder_denied = true;
  ASSERT_FALSE(write_durably(t / "f", "new", opt, os).is_error());
  EXPECT_EQ(slurp(t / "f"), "new");
  os.faults = {{FaultyOs::kOpen, EACCES, 1}};
  // Without the option, the same refusal comes back as an error and f is left as it was.
  EXPECT_EQ(write_durably(t / "f", "newer", {}, os).message(), "Permission denied (os error 13)");
  EXPECT_EQ(slurp(t / "f"), "new");
}

TEST(EnsureDir, CreatesParentsAndReportsFailures) {
  TempDir t;
  FaultyOs os;
  os.faults = {{FaultyOs::kMkdir, EINTR, 2}};
  // make_dirs gets ENOENT for a/b/c and then for a/b, creates a, then a/b, then retries a/b/c,
  // while retry_eintr absorbs the interrupted mkdir calls.
  EXPECT_FALSE(ensure_dir(t / "a/b/c", os).is_error());
  EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
  // mkdir gives EEXIST and the stat shows a folder, so this counts as success.
  EXPECT_FALSE(ensure_dir(t / "a/b/c").is_error());  // existing is fine
  EXPECT_FALSE(ensure_dir("").is_error());

  spit(t / "file", "x");
  // EEXIST on a path that is not a folder is returned as the error.
  auto over_file = ensure_dir(t / "file");
  EXPECT_EQ(over_file.error().context, kCreateDir);
  EXPECT_EQ(over_file.message(), "File exists (os error 17)");
  // mkdir under a regular file fails with ENOTDIR, which is not ENOENT, so no parent is tried.
  EXPECT_EQ(ensure_dir(t / "file/sub").message(), "Not a directory (os error 20)");
}

TEST(Exists, FollowsLinks) {
  TempDir t;
  spit(t / "f", "x");
  fs::create_symlink(t / "nowhere", t / "dangling");
  fs::create_symlink(t / "f", t / "link");
  EXPECT_TRUE(exists(t / "f"));
  EXPECT_TRUE(exists(t / "link"));
  // exists uses stat, which follows the link, so a link to nothing counts as absent.
  EXPECT_FALSE(exists(t / "dangling"));
  EXPECT_FALSE(exists(t / "missing"));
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
  // PrintToString shows the bytes of a failing case in escaped form.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// The room for a large text is a hint to the system on top of reserve: what
// the string holds and can take stays as reserve leaves it, for sizes below
// and above the point where huge pages are asked for.
TEST(ReserveText, KeepsContentAndMakesRoom) {
  // The huge-page hint starts at 4 MiB (twice 2 MiB), so 3 MiB only reserves, while 9 MiB also
  // advises the huge pages that lie wholly inside the buffer.
  for (size_t size : {size_t{0}, size_t{100}, size_t{3} << 20, size_t{9} << 20}) {
    std::string text = "held";
    reserve_text(text, size);
    EXPECT_EQ(text, "held") << size;
    EXPECT_GE(text.capacity(), size);
    text.append(size, 'x');
    EXPECT_EQ(text.size(), size + 4);
    // At size 0 nothing is appended, and substr(0, 5) of "held" is "held" itself.
    EXPECT_EQ(text.substr(0, 5), size ? "heldx" : "held");
  }
}

}  // namespace
}  // namespace vantor::io
