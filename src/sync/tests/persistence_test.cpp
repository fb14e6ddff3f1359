// The state file and the Markdown export against real temporary folders.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "recording_emitter.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/sync/readable.hpp"
#include "vantor/sync/watcher.hpp"
#include "vantor/json/value.hpp"
#include "vantor/testing/faulty_os.hpp"
#include "vantor/testing/files.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::sync {
namespace {

using testing::exists;
using testing::read_file;
using testing::write_file;

// A load or a save as a fresh run of the shell makes it, in the data
// directory of HOME: nothing seen or written before.
ErrorOr<std::string> load_state() {
  StateSession fresh;
  return sync::load_state(fresh, get_data_dir(), io::real_os());
}
ErrorOr<void> save_state(std::string_view text) {
  StateSession fresh;
  testing::RecordingEmitter events;
  return sync::save_state(fresh, events, get_data_dir(), std::string(text), std::nullopt, io::real_os());
}

class Persistence : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::string home = tmp / "home";
  std::string data = home + "/.vantor";
  std::string state = data + "/state.json";
  testing::HomeGuard home_guard{home};

  void SetUp() override { testing::make_dirs(home); }

  // The copies kept aside of state files the page could not read.
  std::vector<std::string> kept_copies() {
    std::vector<std::string> out;
    for (auto& n : testing::list_dir(data))
      if (n.rfind("state.json.unreadable-", 0) == 0) out.push_back(n);
    return out;
  }
  // The data folder holds exactly one kept copy, and it holds `old`.
  void expect_one_kept_copy(const std::string& old) {
    auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(data + "/" + copies[0]), old);
  }
};

TEST_F(Persistence, FirstStartLoadsNullCreatesNothingAndFirstSaveCreatesDirectoryAndFile) {
  auto loaded = load_state();
  ASSERT_FALSE(loaded.is_error()) << loaded.message();
  EXPECT_EQ(*loaded, "null");
  EXPECT_FALSE(exists(data));

  ASSERT_FALSE(save_state("{\"tasks\":{}}").is_error());
  EXPECT_EQ(read_file(state), "{\"tasks\":{}}");
  EXPECT_FALSE(exists(data + "/state.json.tmp"));
  EXPECT_EQ(*load_state(), "{\"tasks\":{}}");
}

TEST_F(Persistence, LoadAnswersTheFileUnchangedOrNullWhenItsMetadataCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string expected;
  };
  const std::string text = "  {\"a\": 1}\n\n";  // no trimming, no parsing
  std::vector<Case> cases = {
      {"empty file", [&] { write_file(state, ""); }, ""},
      {"text kept byte for byte", [&] { write_file(state, text); }, text},
      {"not JSON at all", [&] { write_file(state, "garbage"); }, "garbage"},
      {"dangling link", [&] { ::symlink((data + "/nowhere").c_str(), state.c_str()); }, "null"},
      {"link to a file", [&] {
         write_file(data + "/real.json", "[1]");
         ::symlink("real.json", state.c_str());
       }, "[1]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::make_dirs(data);
    ::unlink(state.c_str());
    c.prepare();
    auto r = load_state();
    ASSERT_FALSE(r.is_error()) << r.message();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(Persistence, LoadFailsWithTheReadErrorForAFileThatExistsButCannotBeRead) {
  testing::make_dirs(data);
  write_file(state, std::string("{\"title\":\"caf\xe9\"}"));  // Latin-1, not UTF-8
  auto r = load_state();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to read state file: stream did not contain valid UTF-8");

  ::unlink(state.c_str());
  testing::make_dirs(state);  // state.json is a directory
  r = load_state();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to read state file: Is a directory (os error 21)");
}

TEST_F(Persistence, LoadOfAFileWithoutReadPermissionIsTheErrorNotNull) {
  testing::make_dirs(data);
  write_file(state, "{}");
  ::chmod(state.c_str(), 0200);
  auto r = testing::as_unprivileged(tmp.path(), [] {
    auto loaded = load_state();
    return !loaded.is_error() ? "loaded: " + *loaded : loaded.message();
  });
  if (!r) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(*r, "Failed to read state file: Permission denied (os error 13)");
}

TEST_F(Persistence, SaveWritesExactlyTheBytesItIsGiven) {
  std::string big(1 << 20, 'x');
  big[12345] = '\n';
  const std::vector<std::string> texts = {
      "",
      "not json, kept as is",
      "{\n  \"tasks\": {}\n}\n",
      std::string("with\0nul", 8),
      "\xe2\x82\xac \xf0\x9f\x98\x80 multibyte",
      big,
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.substr(0, 30));
    ASSERT_FALSE(save_state(t).is_error());
    EXPECT_EQ(read_file(state), t);
    EXPECT_EQ(*load_state(), t);
  }
}

// A text given as pieces (a save against a base) is written as the whole
// text they make, and the file written stays open as the next base: the
// same file after another writer renames a new one over its name.
TEST_F(Persistence, ASaveFromPiecesWritesTheWholeTextAndKeepsItsFileOpen) {
  std::string big(1 << 20, 'y');
  big[777] = '\n';
  const std::string head = "{\"tasks\":{";
  const std::string tail = "},\"days\":{}}";
  TextPieces text;
  text.pieces = {head, std::string_view(big).substr(0, 4096), std::string_view(big).substr(4096), "", tail};
  text.size = head.size() + big.size() + tail.size();
  const std::string whole = head + big + tail;
  StateSession session;
  testing::RecordingEmitter events;
  ASSERT_FALSE(sync::save_state(session, events, data, text, std::nullopt, io::real_os()).is_error());
  EXPECT_EQ(read_file(state), whole);
  auto file = session.take_written_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->digest(), io::digest_of(whole));
  EXPECT_FALSE(session.take_written_file()) << "taken once";

  // The session judges its next save by the pieces' fingerprint: the file
  // still holds its own text.
  ASSERT_FALSE(sync::save_state(session, events, data, text, std::nullopt, io::real_os()).is_error());
  file = session.take_written_file();
  ASSERT_TRUE(file);
  write_file(state + ".other", "{}");
  ASSERT_EQ(::rename((state + ".other").c_str(), state.c_str()), 0);
  auto mapped = BaseText::map(*file, 0);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->text(), whole);

  // A load's file is the base then.
  ASSERT_FALSE(sync::load_state(session, data, io::real_os()).is_error());
  ASSERT_TRUE(session.base());
  auto loaded = session.base()->text();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text(), "{}");
}

TEST_F(Persistence, DeadlineIsTheTimeOfTheWriteNotOfTheCallPlusOneSecond) {
  // Hold the state-file lock (as the tool server would while saving) so the
  // save has to wait: the deadline must count from after the wait.
  testing::make_dirs(data);
  int lock_fd = ::open((data + "/state.json.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);

  const int64_t called = now_ms();
  int64_t released = 0;
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    released = now_ms();
    ::close(lock_fd);
  });
  StateSession session;
  testing::RecordingEmitter events;
  auto r = sync::save_state(session, events, data, "{}", std::nullopt, io::real_os());
  const int64_t returned = now_ms();
  releaser.join();
  ASSERT_FALSE(r.is_error()) << r.message();

  const int64_t deadline = session.own_write_until();
  EXPECT_GE(deadline, released + 1000);
  EXPECT_GE(deadline, called + 1400);
  EXPECT_LE(deadline, returned + 1000);
}

TEST_F(Persistence, SaveFailuresLeaveTheOldFileAndSayWhichStepFailed) {
  testing::make_dirs(data);
  write_file(state, "{\"old\":true}");
  StateSession session;
  testing::RecordingEmitter events;
  auto save = [&](std::string text) { return sync::save_state(session, events, data, std::move(text), std::nullopt, io::real_os()); };
  ASSERT_FALSE(save("{\"old\":true}").is_error());  // known content, so no copy is kept

  // The temporary file cannot be written: it is a directory.
  testing::make_dirs(data + "/state.json.tmp");
  session.set_own_write_until(7);
  auto r = save("{\"new\":1}");
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to write temp file: Is a directory (os error 21)");
  EXPECT_EQ(read_file(state), "{\"old\":true}");
  EXPECT_EQ(session.own_write_until(), 7) << "deadline untouched when the write fails";
  ::rmdir((data + "/state.json.tmp").c_str());

  // The rename fails: state.json is a directory that is not empty.
  ::unlink(state.c_str());
  testing::make_dirs(state + "/inside");
  const int64_t before = now_ms();
  r = save("{\"new\":2}");
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to rename temp file: Is a directory (os error 21)");
  EXPECT_GE(session.own_write_until(), before + 1000) << "the deadline stays set";
  EXPECT_EQ(read_file(data + "/state.json.tmp"), "{\"new\":2}") << "the temporary file stays";
}

// A link planted at the temporary name, to a file of the user's: the save
// neither writes through it nor renames it into place.
TEST_F(Persistence, ALinkAtTheTempNameIsNeverFollowed) {
  testing::make_dirs(data);
  write_file(state, "{\"old\":true}");
  ASSERT_FALSE(save_state("{\"old\":true}").is_error());
  write_file(home + "/victim", "victim content");
  std::filesystem::create_symlink(home + "/victim", data + "/state.json.tmp");
  ASSERT_FALSE(save_state("{\"new\":1}").is_error());
  EXPECT_EQ(read_file(home + "/victim"), "victim content");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state)));
  EXPECT_EQ(read_file(state), "{\"new\":1}");
}

// A writer that never lets go of the lock (a stopped tool server) does not
// hang the page's saves: after ten seconds the save fails, nothing changed.
TEST_F(Persistence, ALockThatIsNeverReleasedTimesOut) {
  testing::make_dirs(data);
  write_file(state, "{\"old\":true}");
  ASSERT_FALSE(save_state("{\"old\":true}").is_error());
  // The holder is another process: flock(1) from util-linux.
  const std::string lock = data + "/state.json.lock";
  ASSERT_EQ(testing::run_shell("flock -o -x '" + lock + "' sleep 30 >/dev/null 2>&1 & echo $! > '" + tmp / "holder" +
                            "'; for i in $(seq 500); do flock -n -x '" + lock + "' true || exit 0; sleep 0.01; done; exit 1"),
            0);
  StateSession session;
  testing::RecordingEmitter events;
  session.set_own_write_until(7);
  auto r = sync::save_state(session, events, data, "{\"new\":1}", std::nullopt, io::real_os());
  ::kill(std::stoi(*read_file(tmp / "holder")), SIGTERM);
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to lock state file: timed out after 10 s");
  EXPECT_EQ(read_file(state), "{\"old\":true}");
  EXPECT_EQ(session.own_write_until(), 7);
}

TEST_F(Persistence, ASaveCutShortLeavesTheOldStateFile) {
  testing::make_dirs(data);
  write_file(state, "{\"old\":true}");
  std::string msg = testing::in_child_with_file_size_limit(1024, [] {
    auto r = save_state("{\"tasks\":\"" + std::string(8192, 't') + "\"}");
    return !r.is_error() ? std::string("ok") : r.message();
  });
  EXPECT_EQ(msg, "Failed to write temp file: File too large (os error 27)");
  EXPECT_EQ(read_file(state), "{\"old\":true}");
}

TEST_F(Persistence, SaveFailsWhenTheDataDirectoryCannotBeCreated) {
  ::rmdir(home.c_str());
  write_file(home, "a file where the home folder should be");
  auto r = save_state("{}");
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to create directory: Not a directory (os error 20)");
}

// The page replaces content it cannot read with its defaults; the old bytes
// must survive beside the file.
class UnreadableStateKept : public Persistence {
 protected:
  // A data folder that holds only `old`; with `loaded`, a load has handed
  // it to the page first, so the save meets a text it knows.
  void start_with(const std::string& old, StateSession& session, bool loaded) {
    std::filesystem::remove_all(data);
    testing::make_dirs(data);
    write_file(state, old);
    if (loaded) {
      ASSERT_EQ(*sync::load_state(session, data, io::real_os()), old);
    }
  }
};

TEST_F(UnreadableStateKept, ContentThatIsNotJsonIsCopiedAsideBeforeTheSave) {
  const std::vector<std::string> unreadable = {
      "garbage",
      "{\"tasks\": {\"a\": ",                 // cut off mid-write
      std::string("{\"t\":\"caf\xe9\"}"),       // not UTF-8
      "{\"a\":1} trailing",
      "  \n",
      // JSON, but not a document the page can hold: it starts from its
      // defaults, and its first save must not destroy these tasks.
      "[1, 2]",
      "\"text\"",
      "{\"tasks\": [], \"days\": {}}",
      "{\"tasks\": {\"a\": {\"id\": \"a\"}, \"b\": null}}",
      "{\"tasks\": {\"a\": 5}}",
      "{\"tasks\": {}, \"days\": \"2026-01-01\"}",
  };
  for (const auto& old : unreadable) {
    SCOPED_TRACE(old);
    std::filesystem::remove_all(data);
    testing::make_dirs(data);
    write_file(state, old);
    const int64_t before = now_ms();
    ASSERT_FALSE(save_state("{\"defaults\":true}").is_error());
    const int64_t after = now_ms();
    EXPECT_EQ(read_file(state), "{\"defaults\":true}");
    auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(data + "/" + copies[0]), old);
    int64_t stamp = std::stoll(copies[0].substr(std::string("state.json.unreadable-").size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }
}

TEST_F(UnreadableStateKept, NothingIsKeptForJsonOurOwnLastTextOrAnEmptyFile) {
  testing::make_dirs(data);
  // Valid JSON written by someone else (the tool server): replaced, not kept.
  write_file(state, "{\n  \"tasks\": {}\n}");
  ASSERT_FALSE(save_state("not json from the page").is_error());
  // Documents the page reads, or takes for "no document": not kept.
  for (const char* readable : {"null", "false", "0", "{}", "{\"tasks\": null, \"days\": null}",
                               "{\"tasks\": {\"a\": {}}, \"days\": {\"d\": null}}"}) {
    write_file(state, readable);
    ASSERT_FALSE(save_state("{}").is_error()) << readable;
  }
  // Our own last text, even though it is not JSON: not kept either.
  ASSERT_FALSE(save_state("{}").is_error());
  // An empty file holds nothing to keep.
  write_file(state, "");
  ASSERT_FALSE(save_state("{}").is_error());
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(UnreadableStateKept, TwoCopiesInOneMillisecondDoNotOverwriteEachOther) {
  testing::make_dirs(data);
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    write_file(state, "broken " + std::to_string(i));
    ASSERT_FALSE(save_state("{}").is_error());
  }
  auto copies = kept_copies();
  ASSERT_EQ(copies.size(), 5u);
  for (auto& c : copies) seen.insert(*read_file(data + "/" + c));
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(UnreadableStateKept, AFailedSaveLeavesTheFileAndNoCopy) {
  testing::make_dirs(data + "/state.json.tmp");  // the temporary file cannot be written
  write_file(state, "garbage");
  auto r = save_state("{}");
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(read_file(state), "garbage");
  EXPECT_TRUE(kept_copies().empty());
}

// Whether the old file must be kept is worked out while the new text is
// written and synced; the copy is still made before the rename replaces the
// file, whether the verdict came from the hand-out or from the save itself.
TEST_F(UnreadableStateKept, TheCopyIsMadeOnceTheTempFileIsSyncedAndBeforeTheRename) {
  const std::string old = "{\"tasks\": [\"a\"]}";
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "handed out by a load" : "a run that saw nothing");
    StateSession session;
    testing::RecordingEmitter events;
    ASSERT_NO_FATAL_FAILURE(start_with(old, session, loaded));
    vantor::testing::FaultyOs os;
    ASSERT_FALSE(sync::save_state(session, events, data, "{\"defaults\":true}", std::nullopt, os).is_error());
    // Runs of writes count as one; the copy's name carries the time.
    std::vector<std::string> steps;
    for (auto entry : os.log) {
      if (entry.rfind("open state.json.unreadable-", 0) == 0) entry = "open state.json.unreadable-MS";
      if (steps.empty() || steps.back() != entry || entry != "write") steps.push_back(entry);
    }
    std::vector<std::string> want = {
        "open state.json.lock", "flock", "open state.json", "open state.json.tmp", "write", "fsync",
        "open state.json.unreadable-MS", "write", "fsync", "rename", "open .vantor", "fsync"};
    // A file that still held the text handed out was compared by its
    // fingerprint, not copied: its bytes are read once they must be kept.
    if (loaded) want.insert(want.begin() + 6, "open state.json");
    EXPECT_EQ(steps, want);
    EXPECT_EQ(read_file(state), "{\"defaults\":true}");
    ASSERT_NO_FATAL_FAILURE(expect_one_kept_copy(old));
  }
}

// A failure of either file, or of the rename, leaves the old file, no copy
// and no new deadline; the copy that cannot be made is named first, as it
// was when the copy came before the temporary file. The error keeps the
// errno and the step that failed.
TEST_F(UnreadableStateKept, EachFailingStepLeavesTheOldFileAndNoCopy) {
  using vantor::testing::FaultyOs;
  const std::string old = "garbage";
  struct Case {
    const char* why;
    std::vector<FaultyOs::Fault> faults;
    const char* message;
    int code;
    std::string_view step;
    bool temp_left;
  } cases[] = {
      // Opens: the lock file, state.json, the temporary file, the copy.
      {"the copy cannot be created", {{FaultyOs::kOpen, EACCES, 1, 3}},
       "Failed to keep unreadable state file: Permission denied (os error 13)", EACCES, kKeepAsideStep, false},
      {"the copy cannot be synced", {{FaultyOs::kFsync, EIO, 1, 1}},
       "Failed to keep unreadable state file: Input/output error (os error 5)", EIO, kKeepAsideStep, false},
      {"the disk is full for both", {{FaultyOs::kWrite, ENOSPC, 1000}},
       "Failed to keep unreadable state file: No space left on device (os error 28)", ENOSPC, kKeepAsideStep,
       false},
      {"the temporary file cannot be synced", {{FaultyOs::kFsync, EIO, 1}},
       "Failed to write temp file: Input/output error (os error 5)", EIO, state::Step::WriteTemp, true},
      {"the rename fails", {{FaultyOs::kRename, EXDEV, 1}},
       "Failed to rename temp file: Invalid cross-device link (os error 18)", EXDEV, state::Step::Rename, true},
  };
  for (const auto& c : cases) {
    for (bool loaded : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (loaded ? ", handed out by a load" : ", a run that saw nothing"));
      StateSession session;
      testing::RecordingEmitter events;
      ASSERT_NO_FATAL_FAILURE(start_with(old, session, loaded));
      session.set_own_write_until(7);
      FaultyOs os;
      os.faults = c.faults;
      auto r = sync::save_state(session, events, data, "{\"defaults\":true}", std::nullopt, os);
      ASSERT_TRUE(r.is_error());
      EXPECT_EQ(r.message(), c.message);
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().context, c.step);
      EXPECT_EQ(read_file(state), old);
      EXPECT_TRUE(kept_copies().empty());
      EXPECT_EQ(exists(data + "/state.json.tmp"), c.temp_left);
      if (!c.temp_left) {
        EXPECT_EQ(session.own_write_until(), 7) << "nothing of ours is coming";
      }
      // The next save, with nothing failing, keeps the file and replaces it.
      ASSERT_FALSE(sync::save_state(session, events, data, "{\"defaults\":true}", std::nullopt, io::real_os()).is_error());
      EXPECT_EQ(read_file(state), "{\"defaults\":true}");
      ASSERT_NO_FATAL_FAILURE(expect_one_kept_copy(old));
    }
  }
}

TEST_F(UnreadableStateKept, InterruptedCallsAndShortWritesStillKeepTheWholeFile) {
  using vantor::testing::FaultyOs;
  const std::string old = "{\"tasks\": [" + std::string(5000, ' ') + "\"not a task\"]}";
  testing::make_dirs(data);
  write_file(state, old);
  StateSession session;
  testing::RecordingEmitter events;
  FaultyOs os;
  os.max_write = 7;
  os.max_read = 5;
  os.faults = {{FaultyOs::kWrite, EINTR, 3}, {FaultyOs::kFsync, EINTR, 2}, {FaultyOs::kOpen, EINTR, 2},
               {FaultyOs::kRename, EINTR, 1}, {FaultyOs::kRead, EINTR, 2}, {FaultyOs::kFlock, EINTR, 1}};
  const std::string text = "{\"defaults\":\"" + std::string(3000, 'd') + "\"}";
  auto r = sync::save_state(session, events, data, text, std::nullopt, os);
  ASSERT_FALSE(r.is_error()) << r.message();
  EXPECT_EQ(read_file(state), text);
  ASSERT_NO_FATAL_FAILURE(expect_one_kept_copy(old));
}

}  // namespace
}  // namespace vantor::sync

namespace vantor::sync {
namespace {

// The page's reader and the shell's check agree on every text of the shared
// table (the page's tests run the same table against its reader).
TEST(PageCanRead, AgreesWithThePagesReaderOnTheSharedTable) {
  auto fixture = read_file(VANTOR_READABLE_FIXTURE);
  ASSERT_TRUE(fixture.has_value()) << VANTOR_READABLE_FIXTURE;
  auto table = json::parse(*fixture);
  ASSERT_FALSE(table.is_error()) << table.message();
  const json::Value* cases = table->find("cases");
  ASSERT_TRUE(cases && cases->is_array());
  size_t unreadable = 0;
  for (const auto& c : cases->as_array()) {
    const std::string& text = c.find("text")->as_string();
    const std::string& page = c.find("page")->as_string();
    SCOPED_TRACE(c.find("why")->as_string() + ": " + text);
    EXPECT_EQ(page_can_read(text), page != "unreadable");
    unreadable += page == "unreadable";
  }
  EXPECT_GT(unreadable, 0u);
  EXPECT_LT(unreadable, cases->as_array().size());
}

// The answer is kept (by the session) long after it was worked out; the
// text it was worked out from is not, whichever way the answer came.
TEST(ReadabilityOf, LetsTheTextGoOnceItsAnswerIsReady) {
  for (const bool utf8_unknown : {false, true}) {
    SCOPED_TRACE(utf8_unknown ? "not known to be UTF-8" : "UTF-8");
    auto text = std::make_shared<const std::string>(R"({"tasks":{"a":{"id":"a"}},"days":{}})");
    std::weak_ptr<const std::string> held = text;
    std::shared_future<bool> answer = readability_of(std::move(text), utf8_unknown);
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(held.expired());
  }
}

// A run of the shell: what it handed the page and wrote, one session, and
// the events it delivered.
class OutsideChange : public Persistence {
 protected:
  StateSession session;
  testing::RecordingEmitter events;

  ErrorOr<void> save(std::string text) { return sync::save_state(session, events, data, std::move(text), std::nullopt, io::real_os()); }
  // A save that names the last delivery the page had taken in.
  ErrorOr<void> save_seen(std::string text, uint64_t seen) {
    return sync::save_state(session, events, data, std::move(text), seen, io::real_os());
  }
  ErrorOr<std::string> load() { return sync::load_state(session, data, io::real_os()); }
  // Another program replaces the file as the tool server does.
  void outside_save(const std::string& text) {
    const std::string staged = tmp / "staged";
    write_file(staged, text);
    ASSERT_EQ(testing::run_shell("cp '" + staged + "' '" + data + "/state.json.tmp' && mv -f '" + data +
                              "/state.json.tmp' '" + state + "'"),
              0);
  }
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (auto& e : events.snapshot()) {
      EXPECT_EQ(e.event, "state-file-changed");
      if (e.payload.is_string()) out.push_back(e.payload.as_string());
    }
    return out;
  }
};

TEST_F(OutsideChange, ASaveOverAChangeThePageHasNotSeenIsRefusedAndTheChangeDelivered) {
  testing::make_dirs(data);
  write_file(state, "{\"tasks\":{}}");
  ASSERT_EQ(*load(), "{\"tasks\":{}}");
  const std::string agent = "{\"tasks\":{\"t1\":{\"id\":\"t1\",\"title\":\"From the agent\"}}}";
  outside_save(agent);

  auto r = save("{\"tasks\":{\"p1\":{\"id\":\"p1\"}}}");
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "State file changed outside: reloaded");
  EXPECT_EQ(read_file(state), agent) << "the outside change was replaced";
  EXPECT_EQ(payloads(), std::vector<std::string>{agent});
  EXPECT_TRUE(kept_copies().empty());

  // Once the page holds that text, its save (merged over it) goes through.
  session.handed_out(state, agent);
  const std::string merged = "{\"tasks\":{\"t1\":{\"id\":\"t1\",\"title\":\"From the agent\"},\"p1\":{\"id\":\"p1\"}}}";
  ASSERT_FALSE(save(merged).is_error());
  EXPECT_EQ(read_file(state), merged);
  // And the session now knows its own text: the next save needs nothing.
  ASSERT_FALSE(save(merged + " ").is_error());
  EXPECT_EQ(events.count(), 1u);
}

// Writers that never pause would win every race against the page's save made
// again over the file sent with a refusal: the lock waits for that save.
TEST_F(OutsideChange, AfterARefusalThePagesNextSaveComesBeforeOtherWriters) {
  testing::make_dirs(data);
  write_file(state, "{\"tasks\":{}}");
  ASSERT_FALSE(load().is_error());
  const std::string agent = "{\"tasks\":{\"t1\":{}}}";
  outside_save(agent);
  ASSERT_TRUE(save("{\"tasks\":{\"p1\":{}}}").is_error());

  std::atomic<bool> trying{false};
  std::string found;
  std::thread other([&] {
    state::StateLock lock;
    trying = true;
    auto got = state::StateLock::acquire(data, lock, io::real_os(), std::chrono::seconds(5));
    ASSERT_FALSE(got.is_error()) << got.message();
    found = read_file(state).value_or("");
  });
  while (!trying) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  session.handed_out(state, agent, session.next_delivery());
  const std::string merged = "{\"tasks\":{\"t1\":{},\"p1\":{}}}";
  ASSERT_FALSE(save(merged).is_error());
  other.join();
  EXPECT_EQ(found, merged) << "another writer got the lock before the page's save";
}

TEST_F(OutsideChange, AfterARefusalWithNoSaveFollowingTheLockIsFreeAgainAfterThePagesTurn) {
  testing::make_dirs(data);
  write_file(state, "{\"tasks\":{}}");
  ASSERT_FALSE(load().is_error());
  outside_save("{\"tasks\":{\"t1\":{}}}");
  ASSERT_TRUE(save("{\"tasks\":{\"p1\":{}}}").is_error());
  state::StateLock lock;
  auto at_once = state::StateLock::acquire(data, lock, io::real_os(), std::chrono::milliseconds(10));
  ASSERT_TRUE(at_once.is_error()) << "the lock was not kept for the page";
  EXPECT_EQ(at_once.error().code, ETIMEDOUT);
  auto later = state::StateLock::acquire(data, lock, io::real_os(), StateSession::kPageTurn * 4);
  EXPECT_FALSE(later.is_error()) << later.message();
}

// The watcher has sent the agent's text to the page, but the page's save was
// built before the event's script ran there: its document lacks the change
// although the file still holds exactly the text the page was sent.
TEST_F(OutsideChange, ASaveBuiltBeforeThePageTookInTheLastDeliveryIsRefused) {
  const std::string loaded = "{\"tasks\":{}}";
  const std::string agent = "{\"tasks\":{\"t1\":{\"id\":\"t1\",\"title\":\"From the agent\"}}}";
  const std::string page = "{\"tasks\":{\"p1\":{\"id\":\"p1\"}}}";
  struct Case {
    const char* name;
    // What the save names, given the number of the agent's text's delivery.
    std::function<std::optional<uint64_t>(uint64_t)> seen;
    bool written;
  };
  const std::vector<Case> cases = {
      {"the delivery before it", [](uint64_t n) { return n - 1; }, false},
      {"none since the load", [](uint64_t) { return 0; }, false},
      {"that delivery", [](uint64_t n) { return n; }, true},
      {"a later one", [](uint64_t n) { return n + 3; }, true},
      {"nothing: an older page, judged by the text alone", [](uint64_t) { return std::nullopt; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateSession run;
    testing::RecordingEmitter sent;
    testing::make_dirs(data);
    write_file(state, loaded);
    ASSERT_EQ(*sync::load_state(run, data, io::real_os()), loaded);
    (void)run.next_delivery();  // deliveries of an earlier page: numbers go on
    outside_save(agent);
    const uint64_t n = run.next_delivery();
    run.handed_out(state, agent, n);

    auto r = sync::save_state(run, sent, data, page, c.seen(n), io::real_os());
    if (c.written) {
      ASSERT_FALSE(r.is_error()) << r.message();
      EXPECT_EQ(read_file(state), page);
      EXPECT_EQ(sent.count(), 0u);
      continue;
    }
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.message(), "State file changed outside: reloaded");
    EXPECT_EQ(read_file(state), agent) << "the outside change was replaced";
    auto delivered = sent.snapshot();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].event, "state-file-changed");
    EXPECT_EQ(delivered[0].payload, json::Value(agent));
    // The refusal's event goes out with the next number; the page's merged
    // save, built once it has taken in the agent's text, is written.
    const uint64_t again = run.next_delivery();
    run.handed_out(state, agent, again);
    const std::string merged = "{\"tasks\":{\"t1\":{\"id\":\"t1\",\"title\":\"From the agent\"},\"p1\":{}}}";
    EXPECT_TRUE(sync::save_state(run, sent, data, merged, n - 1, io::real_os()).is_error()) << "still behind";
    ASSERT_FALSE(sync::save_state(run, sent, data, merged, n, io::real_os()).is_error()) << "the same text sent again";
    EXPECT_EQ(read_file(state), merged);
    EXPECT_TRUE(kept_copies().empty());
  }
}

TEST_F(OutsideChange, ALoadStartsTheNumberingAfreshAndUnheardDeliveriesRaiseNoBar) {
  testing::make_dirs(data);
  write_file(state, "{\"n\":0}");
  ASSERT_FALSE(load().is_error());
  outside_save("{\"n\":\"agent\"}");
  session.handed_out(state, "{\"n\":\"agent\"}", session.next_delivery());
  session.handed_out(state, "{\"n\":\"agent\"}", session.next_delivery());
  EXPECT_TRUE(save_seen("{\"n\":1}", 0).is_error());
  // The page reloads: its load hands out the same text, and the page's
  // numbering starts from nothing again.
  ASSERT_EQ(*load(), "{\"n\":\"agent\"}");
  ASSERT_FALSE(save_seen("{\"n\":1}", 0).is_error());
  // A delivery the page did not listen for is numbered but hands nothing
  // out: a save that names an older number is judged by the text alone.
  (void)session.next_delivery();
  ASSERT_FALSE(save_seen("{\"n\":2}", 0).is_error());
  EXPECT_EQ(read_file(state), "{\"n\":2}");
  EXPECT_EQ(events.count(), 1u);
}

TEST_F(OutsideChange, AFileCreatedAfterThePageWasToldThereIsNoneIsNotReplaced) {
  ASSERT_EQ(*load(), "null");
  testing::make_dirs(data);
  outside_save("{\"tasks\":{\"t1\":{}}}");
  auto r = save("{\"tasks\":{}}");
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "State file changed outside: reloaded");
  EXPECT_EQ(read_file(state), "{\"tasks\":{\"t1\":{}}}");
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"tasks\":{\"t1\":{}}}"});
}

TEST_F(OutsideChange, AChangeAfterTheShellsOwnSaveIsNotReplacedEither) {
  ASSERT_EQ(*load(), "null");
  ASSERT_FALSE(save("{\"n\":1}").is_error());
  outside_save("{\"n\":\"agent\"}");
  EXPECT_TRUE(save("{\"n\":2}").is_error());
  EXPECT_EQ(read_file(state), "{\"n\":\"agent\"}");
  // In place, as an editor writes, with the same length as the shell's text.
  session.handed_out(state, "{\"n\":\"agent\"}");
  ASSERT_FALSE(save("{\"n\":3}").is_error());
  write_file(state, "{\"n\":4}");
  EXPECT_TRUE(save("{\"n\":5}").is_error());
  EXPECT_EQ(read_file(state), "{\"n\":4}");
  EXPECT_EQ(payloads(), (std::vector<std::string>{"{\"n\":\"agent\"}", "{\"n\":4}"}));
}

TEST_F(OutsideChange, WhatThePageCanNeverReceiveIsKeptAsideInsteadOfBlockingEverySave) {
  ASSERT_EQ(*load(), "null");
  ASSERT_FALSE(save("{\"n\":1}").is_error());
  // Not UTF-8: no event could carry it, so the page could never save again.
  const std::string latin1 = "{\"t\":\"caf\xe9\"}";
  write_file(state, latin1);
  ASSERT_FALSE(save("{\"n\":2}").is_error());
  EXPECT_EQ(read_file(state), "{\"n\":2}");
  ASSERT_NO_FATAL_FAILURE(expect_one_kept_copy(latin1));
  EXPECT_EQ(events.count(), 0u);
  // A file removed outside holds nothing to lose: the save writes it anew.
  ::unlink(state.c_str());
  ASSERT_FALSE(save("{\"n\":3}").is_error());
  EXPECT_EQ(read_file(state), "{\"n\":3}");
}

TEST_F(OutsideChange, TheTextHandedOutIsStillKeptAsideWhenThePageCouldNotReadIt) {
  testing::make_dirs(data);
  // Loaded and handed out as it is, but the page cannot hold it as a document.
  write_file(state, "{\"tasks\": [\"important\"]}");
  ASSERT_FALSE(load().is_error());
  ASSERT_FALSE(save("{\"defaults\":true}").is_error());
  ASSERT_NO_FATAL_FAILURE(expect_one_kept_copy("{\"tasks\": [\"important\"]}"));
  // A readable text handed out is replaced without a copy.
  write_file(state, "{\"tasks\":{}}");
  session.handed_out(state, "{\"tasks\":{}}");
  ASSERT_FALSE(save("{\"tasks\":{\"a\":{}}}").is_error());
  EXPECT_EQ(kept_copies().size(), 1u);
  EXPECT_EQ(events.count(), 0u);
}

// A document larger than the pieces in which the file is compared, so that
// a difference can lie past the first of them.
std::string large_document(const std::string& last_title) {
  std::string s = "{\"tasks\":{";
  for (int i = 0; i < 10000; ++i) s += "\"t" + std::to_string(i) + "\":{\"id\":\"t" + std::to_string(i) + "\"},";
  return s + "\"last\":{\"title\":\"" + last_title + "\"}}}";
}

TEST_F(OutsideChange, AChangeAnywhereInTheFileAfterTheHandOutIsRefused) {
  const std::string handed = large_document("abc");
  ASSERT_GT(handed.size(), 200000u);
  struct Case {
    const char* why;
    std::string outside;
  } cases[] = {
      {"the last byte but two differs, same length", large_document("abd")},
      {"one byte longer", large_document("abcd")},
      {"one byte shorter", large_document("ab")},
      {"the first half only", handed.substr(0, handed.size() / 2)},
      {"white space added at the end", handed + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(data);
    testing::make_dirs(data);
    StateSession run;
    testing::RecordingEmitter seen;
    write_file(state, handed);
    ASSERT_EQ(*sync::load_state(run, data, io::real_os()), handed);
    outside_save(c.outside);
    auto r = sync::save_state(run, seen, data, "{\"tasks\":{}}", std::nullopt, io::real_os());
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.message(), "State file changed outside: reloaded");
    EXPECT_EQ(read_file(state), c.outside);
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.snapshot()[0].payload.as_string(), c.outside);
  }
}

TEST_F(OutsideChange, TheSameBytesWrittenAgainOutsideAreNoChange) {
  testing::make_dirs(data);
  const std::string text = large_document("same");
  write_file(state, text);
  ASSERT_FALSE(load().is_error());
  outside_save(text);  // a new file, the same content
  ASSERT_FALSE(save("{\"tasks\":{}}").is_error());
  EXPECT_EQ(read_file(state), "{\"tasks\":{}}");
  EXPECT_EQ(events.count(), 0u);
  EXPECT_TRUE(kept_copies().empty());
}

// Whether the page could read a text is decided when the text is handed out
// (by a load or a delivered change); the save that follows, at once or
// later, still keeps what the page could not read.
TEST_F(OutsideChange, ReadabilityDecidedAtTheHandOutStillKeepsWhatThePageCouldNotRead) {
  const std::string large_unreadable = "{\"tasks\": [" + large_document("x") + "]}";
  struct Case {
    const char* why;
    std::string text;
    bool delivered;  // else loaded
    bool at_once;    // else after a pause
    bool kept;
  } cases[] = {
      {"loaded, unreadable, saved at once", large_unreadable, false, true, true},
      {"loaded, unreadable, saved later", large_unreadable, false, false, true},
      {"delivered, unreadable, saved at once", large_unreadable, true, true, true},
      {"delivered, unreadable, saved later", "{\"tasks\": {\"a\": 5}}", true, false, true},
      {"loaded, readable, saved at once", large_document("fine"), false, true, false},
      {"delivered, readable, saved later", large_document("fine"), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(data);
    testing::make_dirs(data);
    StateSession run;
    testing::RecordingEmitter seen;
    if (c.delivered) {
      ASSERT_EQ(*sync::load_state(run, data, io::real_os()), "null");
      outside_save(c.text);
      run.handed_out(state, c.text);
    } else {
      write_file(state, c.text);
      ASSERT_EQ(*sync::load_state(run, data, io::real_os()), c.text);
    }
    if (!c.at_once) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = sync::save_state(run, seen, data, "{\"defaults\":true}", std::nullopt, io::real_os());
    ASSERT_FALSE(r.is_error()) << r.message();
    EXPECT_EQ(read_file(state), "{\"defaults\":true}");
    EXPECT_EQ(seen.count(), 0u);
    auto copies = kept_copies();
    ASSERT_EQ(copies.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(read_file(data + "/" + copies[0]), c.text);
    }
  }
}

TEST_F(OutsideChange, TheLastHandOutDecidesWhatIsKept) {
  const std::string readable = "{\"tasks\":{\"a\":{}}}";
  const std::string unreadable = "{\"tasks\":[\"a\"]}";
  testing::make_dirs(data);
  ASSERT_EQ(*load(), "null");
  // Handed out unreadable, then readable, and the file holds the readable one.
  outside_save(readable);
  session.handed_out(state, unreadable);
  session.handed_out(state, readable);
  ASSERT_FALSE(save("{\"n\":1}").is_error());
  EXPECT_TRUE(kept_copies().empty());
  // The other way round.
  outside_save(unreadable);
  session.handed_out(state, readable);
  session.handed_out(state, unreadable);
  ASSERT_FALSE(save("{\"n\":2}").is_error());
  ASSERT_NO_FATAL_FAILURE(expect_one_kept_copy(unreadable));
  // The page's own text handed back to it needs no copy.
  session.handed_out(state, "{\"n\":2}");
  ASSERT_FALSE(save("{\"n\":3}").is_error());
  EXPECT_EQ(kept_copies().size(), 1u);
  EXPECT_EQ(events.count(), 0u);
}

#ifdef VANTOR_MCP_EXE
// The real tool server adds a task between the page's load and its save.
TEST_F(OutsideChange, TheToolServersTaskSurvivesThePagesStaleSave) {
  const std::string doc =
      "{\"tasks\":{},\"days\":{},\"settings\":null,\"currentDate\":\"2026-01-01\","
      "\"lists\":[{\"id\":\"today\",\"name\":\"Today\",\"type\":\"default\",\"sortOrder\":0}],"
      "\"activeListId\":\"today\"}";
  ASSERT_EQ(*load(), "null");
  ASSERT_FALSE(save(doc).is_error());
  const std::string requests = tmp / "requests";
  write_file(requests,
             "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\","
             "\"capabilities\":{},\"clientInfo\":{\"name\":\"test\",\"version\":\"1\"}}}\n"
             "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
             "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"add_task\","
             "\"arguments\":{\"title\":\"From the agent\"}}}\n");
  ASSERT_EQ(testing::run_shell("HOME='" + home + "' '" VANTOR_MCP_EXE "' < '" + requests + "' > /dev/null"), 0);
  auto r = save(doc);  // the page's document, without the agent's task
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "State file changed outside: reloaded");
  auto now = read_file(state);
  ASSERT_TRUE(now.has_value());
  EXPECT_NE(now->find("From the agent"), std::string::npos);
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(payloads()[0], *now);
}
#endif

}  // namespace
}  // namespace vantor::sync
