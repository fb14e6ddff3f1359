// The shared table of save-protocol cases (the page's tests run the same
// table), each against a real data folder and one session of the shell.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_emitter.hpp"
#include "vantor/json/value.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/testing/files.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::sync {
namespace {

// Reads and parses the table file named by VANTOR_SYNC_CASES. An unreadable file or bad JSON is
// recorded as a failure and a default Value is returned, so the test's check for a "cases" array
// then fails too.
json::Value cases_table() {
  auto text = testing::read_file(VANTOR_SYNC_CASES);
  if (!text) ADD_FAILURE() << "cannot read " << VANTOR_SYNC_CASES;
  auto table = json::parse(text ? *text : "");
  if (table.is_error()) ADD_FAILURE() << table.message();
  return table.is_error() ? json::Value() : table.release_value();
}

// A null list gives an empty vector, so a step with no "delivered" key expects no events at all.
std::vector<std::string> texts_of(const json::Value* list) {
  std::vector<std::string> out;
  if (list)
    for (const auto& t : list->as_array()) out.push_back(t.as_string());
  return out;
}

class SyncCases : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::string data = tmp / "data";
  std::string state = data + "/state.json";

  std::vector<std::string> kept_copies() {
    std::vector<std::string> out;
    for (auto& n : testing::list_dir(data))
      if (n.rfind("state.json.unreadable-", 0) == 0) out.push_back(n);
    return out;
  }

  // Another program's save: a whole new file put in place by a rename.
  void outside_write(const json::Value& text) {
    // A null "write" stands for the other program deleting the state file.
    if (text.is_null()) {
      std::filesystem::remove(state);
      return;
    }
    // The folder may not exist yet, since each case starts by removing it.
    testing::make_dirs(data);
    testing::write_file(data + "/outside.tmp", text.as_string());
    std::filesystem::rename(data + "/outside.tmp", state);
  }

  void run(const json::Value& steps) {
    // One session and one emitter last for all steps of a case, so what a load or delivery records
    // in the session is seen by the later saves.
    StateSession session;
    testing::RecordingEmitter events;
    for (const auto& step : steps.as_array()) {
      if (const json::Value* w = step.find("write")) {
        outside_write(*w);
      } else if (const json::Value* l = step.find("load")) {
        auto loaded = load_state(session, data, io::real_os());
        ASSERT_FALSE(loaded.is_error()) << loaded.message();
        EXPECT_EQ(*loaded, l->as_string()) << "load";
      } else if (const json::Value* d = step.find("deliver")) {
        // As the shell sends the watcher's text: numbered, then handed out.
        session.handed_out(state, d->as_string(), session.next_delivery());
      } else if (const json::Value* s = step.find("save")) {
        SCOPED_TRACE("save " + s->as_string());
        const json::Value* seen = step.find("seen");
        // The event count and the kept copies are taken before the save, so only what this save
        // adds is compared below.
        const size_t events_before = events.count();
        const std::vector<std::string> copies_before = kept_copies();
        auto saved = save_state(session, events, data, s->as_string(),
                                seen ? std::optional<uint64_t>(seen->as_uint()) : std::nullopt, io::real_os());
        const json::Value* answer = step.find("answer");
        // A string "answer" means the save must fail with exactly that message; otherwise it must
        // succeed. In both cases the file must then hold the step's "file" text.
        if (answer && answer->is_string()) {
          ASSERT_TRUE(saved.is_error());
          EXPECT_EQ(saved.message(), answer->as_string());
        } else {
          ASSERT_FALSE(saved.is_error()) << saved.message();
        }
        EXPECT_EQ(testing::read_file(state), step.find("file")->as_string());
        std::vector<std::string> delivered;
        auto all = events.snapshot();
        for (size_t i = events_before; i < all.size(); ++i) {
          // Each event added by the save must be a state-file-changed notice, and their payloads
          // in order must equal the step's "delivered" list.
          EXPECT_EQ(all[i].event, "state-file-changed");
          delivered.push_back(all[i].payload.as_string());
        }
        EXPECT_EQ(delivered, texts_of(step.find("delivered")));
        std::vector<std::string> kept;
        for (const auto& c : kept_copies())
          if (std::find(copies_before.begin(), copies_before.end(), c) == copies_before.end())
            kept.push_back(*testing::read_file(data + "/" + c));
        const json::Value* want_kept = step.find("kept");
        // At most one new kept copy is expected per save; with no "kept" key, none may appear.
        EXPECT_EQ(kept, want_kept ? std::vector<std::string>{want_kept->as_string()} : std::vector<std::string>{});
      } else {
        ADD_FAILURE() << "a step of no known kind";
      }
    }
  }
};

TEST_F(SyncCases, EveryCaseOfTheSharedTableHoldsAgainstTheRealFiles) {
  const json::Value table = cases_table();
  const json::Value* cases = table.find("cases");
  ASSERT_TRUE(cases && cases->is_array());
  ASSERT_FALSE(cases->as_array().empty());
  for (const auto& c : cases->as_array()) {
    SCOPED_TRACE(c.find("why")->as_string());
    // Removing the data folder before each case keeps files and kept copies from carrying over,
    // and run starts a fresh session.
    std::filesystem::remove_all(data);
    run(*c.find("steps"));
  }
}

}  // namespace
}  // namespace vantor::sync
