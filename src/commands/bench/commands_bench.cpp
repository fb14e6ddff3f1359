// Costs of the shell's state-file path, on the real file system:
//   ./vantor_commands_bench [--benchmark_filter=...]
// Save: the usual save (the file still holds our last text: one compare
// before the write), the same through the save command as a page's request
// hands it over, the first save after a load (the same compare; whether
// the page could read what it was given is decided beside it from the
// hand-out on, and a save this soon after it may still wait for that), a
// save over another writer's document once it was delivered to the page
// (the same), a save over a document the tool server wrote in a run that
// had seen nothing (read and check), and the I/O floor of the same bytes:
// write, fsync, rename, fsync of the folder, with nothing else. The other
// writer saves as the tool server does (temporary file, fsync, rename), so
// no write-back of its file is still running when the timed save starts.
// Report: from another writer's rename to the watcher's emission (the
// settle delay of 500 ms is part of it; the rest is the watcher's own cost).
// Against a base: the walk of the tool server's text, the check of a load
// for the page's form, an outside change's delta against the page's last
// save, a save's delta with one task changed made whole, and the same save
// through the file (made whole, written from its pieces, the next base).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vantor/commands/dispatch.hpp"
#include "vantor/state/state_file.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/sync/state_delta.hpp"
#include "vantor/sync/watcher.hpp"

namespace {

using namespace vantor;

std::string make_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantor-shell-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// A state document of about `n` tasks, in the tool server's pretty form.
std::string document(int n) {
  std::string s = "{\n  \"tasks\": {\n";
  for (int i = 0; i < n; ++i) {
    s += "    \"task-" + std::to_string(i) + "\": {\n      \"id\": \"task-" + std::to_string(i) +
         "\",\n      \"title\": \"Write the quarterly report part " + std::to_string(i) +
         "\",\n      \"status\": \"pending\",\n      \"estimateMinutes\": 25.0,\n      \"segments\": [\n"
         "        {\n          \"start\": 1760000000000.0,\n          \"end\": 1760000600000.0\n        }\n"
         "      ],\n      \"notes\": \"some notes about it\",\n      \"order\": " + std::to_string(i) + ".0\n    }";
    s += i + 1 < n ? ",\n" : "\n";
  }
  s += "  },\n  \"days\": {},\n  \"settings\": null,\n  \"currentDate\": \"2026-01-01\",\n"
       "  \"lists\": [],\n  \"activeListId\": \"today\"\n}";
  return s;
}

// Another program's save, the tool server's way. A benchmark cannot go on
// without its own setup: a failure ends it with the error's text (MUST).
void outside_save(const std::string& dir, const std::string& text) {
  state::StateLock lock;
  MUST(state::StateLock::acquire(dir, lock, io::real_os()));
  MUST(state::replace_locked(lock, text, {}, io::real_os()));
}


// `text` as a base's file in `dir`, opened and its name let go.
std::shared_ptr<const sync::BaseFile> base_file(const std::string& dir, const std::string& text) {
  const std::string path = dir + "/base.json";
  MUST(io::write_in_place(path, text, io::real_os()));
  auto file = sync::BaseFile::open(path, io::digest_of(text), io::real_os());
  ::unlink(path.c_str());
  if (!file) std::abort();
  return file;
}

class NoEvents : public sync::EventEmitter {
 public:
  ErrorOr<void> emit(std::string_view, const json::Value&) override { return {}; }
};

void BM_SaveOverOwnText(benchmark::State& st) {
  std::string dir = make_dir();
  std::string doc = document(static_cast<int>(st.range(0)));
  sync::StateSession session;
  NoEvents events;
  (void)sync::save_state(session, events, dir, doc, std::nullopt, io::real_os());
  for (auto _ : st) {
    auto r = sync::save_state(session, events, dir, doc, std::nullopt, io::real_os());
    if (r.is_error()) st.SkipWithError(r.message().c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
  st.counters["doc_bytes"] = static_cast<double>(doc.size());
  std::filesystem::remove_all(dir);
}

// The same save as the page's request hands it over: the body already in the
// command's arguments, run through the route table under HOME.
class NoWindows : public commands::AppHandle {
 public:
  commands::Window* find_window(std::string_view) override { return nullptr; }
  ErrorOr<void> emit(std::string_view, const json::Value&) override { return {}; }
};

void BM_SaveThroughTheCommand(benchmark::State& st) {
  std::string home = make_dir();
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  std::string doc = document(static_cast<int>(st.range(0)));
  sync::StateSession session;
  NoWindows app;
  commands::MethodTable routes;
  if (auto bound = commands::bind_commands(routes, app, session, io::real_os()); bound.is_error()) {
    st.SkipWithError(bound.message().c_str());
    return;
  }
  const commands::Method* save = routes.find("save_state");
  json::Value params{json::Object{{"stateJson", json::Value(doc)}}};
  for (auto _ : st) {
    std::optional<std::string> failed;
    save->call(params, [&](ErrorOr<json::Value> r) {
      if (r.is_error()) failed = r.message();
    });
    if (failed) st.SkipWithError(failed->c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
  std::filesystem::remove_all(home);
}

void BM_SaveOverOthersJson(benchmark::State& st) {
  std::string dir = make_dir();
  std::string doc = document(static_cast<int>(st.range(0)));
  std::string other = doc + " ";
  for (auto _ : st) {
    st.PauseTiming();
    outside_save(dir, other);  // someone else wrote valid JSON
    sync::StateSession fresh;
    NoEvents events;
    st.ResumeTiming();
    auto r = sync::save_state(fresh, events, dir, doc, std::nullopt, io::real_os());
    if (r.is_error()) st.SkipWithError(r.message().c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
  std::filesystem::remove_all(dir);
}

void BM_FirstSaveAfterLoad(benchmark::State& st) {
  std::string dir = make_dir();
  std::string doc = document(static_cast<int>(st.range(0)));
  std::string page_doc = doc + "\n";  // the page writes its own form back
  for (auto _ : st) {
    st.PauseTiming();
    outside_save(dir, doc);
    sync::StateSession session;
    NoEvents events;
    (void)sync::load_state(session, dir, io::real_os());
    st.ResumeTiming();
    auto r = sync::save_state(session, events, dir, page_doc, std::nullopt, io::real_os());
    if (r.is_error()) st.SkipWithError(r.message().c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
  std::filesystem::remove_all(dir);
}

void BM_SaveOverShownOthersJson(benchmark::State& st) {
  std::string dir = make_dir();
  std::string doc = document(static_cast<int>(st.range(0)));
  sync::StateSession session;
  NoEvents events;
  (void)sync::save_state(session, events, dir, doc, std::nullopt, io::real_os());
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // The tool server changes the document and the watcher's report of it
    // reaches the page; the page then saves its own form of it.
    std::string other = doc + std::string(static_cast<size_t>(++round % 2 + 1), ' ');
    outside_save(dir, other);
    session.handed_out(dir + "/state.json", other);
    st.ResumeTiming();
    auto r = sync::save_state(session, events, dir, doc, std::nullopt, io::real_os());
    if (r.is_error()) st.SkipWithError(r.message().c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
  std::filesystem::remove_all(dir);
}

// What any durable replace of the same bytes costs.
void BM_IoFloor(benchmark::State& st) {
  std::string dir = make_dir();
  std::string doc = document(static_cast<int>(st.range(0)));
  const std::string tmp = dir + "/floor.tmp", dst = dir + "/floor.json";
  for (auto _ : st) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    size_t done = 0;
    while (done < doc.size()) {
      ssize_t n = ::write(fd, doc.data() + done, doc.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), dst.c_str());
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
  std::filesystem::remove_all(dir);
}

class Latch : public sync::EventEmitter {
 public:
  ErrorOr<void> emit(std::string_view, const json::Value&) override {
    std::lock_guard<std::mutex> l(mu);
    ++count;
    at = std::chrono::steady_clock::now();
    cv.notify_all();
    return {};
  }
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  std::chrono::steady_clock::time_point at;
};

void BM_OutsideChangeToReport(benchmark::State& st) {
  std::string dir = make_dir();
  Latch latch;
  sync::StateSession session;
  auto w = sync::StateWatcher::start(latch, session, dir, io::real_os());
  while (!(*w)->watching()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string doc = document(static_cast<int>(st.range(0)));
  int seen = 0;
  double overhead_ms = 0;
  for (auto _ : st) {
    // Another writer's save, as the tool server makes it; timed from the
    // moment its rename is due.
    std::chrono::steady_clock::time_point t0;
    state::StateLock lock;
    MUST(state::StateLock::acquire(dir, lock, io::real_os()));  // setup, as in outside_save
    auto saved = state::replace_locked(lock, doc + std::to_string(seen),
                                       [&]() -> ErrorOr<void> {
                                         t0 = std::chrono::steady_clock::now();
                                         return {};
                                       },
                                       io::real_os());
    if (saved.is_error()) st.SkipWithError(saved.message().c_str());
    lock.release();
    std::unique_lock<std::mutex> l(latch.mu);
    latch.cv.wait(l, [&] { return latch.count > seen; });
    seen = latch.count;
    overhead_ms += std::chrono::duration<double, std::milli>(latch.at - t0).count() - 500.0;
  }
  st.counters["beyond_settle_ms"] = overhead_ms / static_cast<double>(st.iterations());
  (*w)->stop();
  std::filesystem::remove_all(dir);
}

// The same document as the page writes it: compact, whole numbers without
// a fraction; task `changed` with another title.
std::string page_document(int n, int changed = -1) {
  std::string s = "{\"tasks\":{";
  for (int i = 0; i < n; ++i) {
    s += (i ? ",\"task-" : "\"task-") + std::to_string(i) + "\":{\"id\":\"task-" + std::to_string(i) +
         "\",\"title\":\"" + (i == changed ? "Changed" : "Write the quarterly report part " + std::to_string(i)) +
         "\",\"status\":\"pending\",\"estimateMinutes\":25,\"segments\":[{\"start\":1760000000000,"
         "\"end\":1760000600000}],\"notes\":\"some notes about it\",\"order\":" +
         std::to_string(i) + "}";
  }
  return s + "},\"days\":{},\"settings\":null,\"currentDate\":\"2026-01-01\",\"lists\":[],\"activeListId\":\"today\"}";
}

void BM_WalkOthersJson(benchmark::State& st) {
  const std::string text = document(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(sync::walk_state(text, sync::Keys::AsParsed));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void BM_LoadInThePagesForm(benchmark::State& st) {
  const std::string text = page_document(static_cast<int>(st.range(0)));
  const auto shape = *sync::walk_state(text, sync::Keys::AsParsed);
  for (auto _ : st) benchmark::DoNotOptimize(sync::members_as_page_writes(text, shape));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void BM_OutsideChangeDelta(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const std::string dir = make_dir();
  auto base = sync::StateBase::of_save("s-1", base_file(dir, page_document(n)), std::nullopt);
  (void)base->analysis();
  std::string file = document(n);
  file.replace(file.find("quarterly report part " + std::to_string(n / 2) + "\""), 8, "QUARTERLY");
  for (auto _ : st) benchmark::DoNotOptimize(sync::event_delta(file, *base));
  std::filesystem::remove_all(dir);
}

// A save's delta with task n/2 changed, against page_document(n).
std::string one_changed_delta(int n) {
  const std::string whole = page_document(n, n / 2);
  const size_t begin = whole.find("\"task-" + std::to_string(n / 2) + "\":");
  const size_t end = whole.find(",\"task-" + std::to_string(n / 2 + 1) + "\":");
  const std::string delta = "{\"tasks\":{@0+" + std::to_string(n / 2) + "," + whole.substr(begin, end - begin) + ",@" +
                            std::to_string(n / 2 + 1) + "+" + std::to_string(n - n / 2 - 1) +
                            whole.substr(whole.find("},\"days\""));
  return delta;
}

void BM_SaveDeltaMadeWhole(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const std::string dir = make_dir();
  auto base = sync::StateBase::of_save("s-1", base_file(dir, page_document(n)), std::nullopt);
  (void)base->analysis();
  const std::string delta = one_changed_delta(n);
  for (auto _ : st) benchmark::DoNotOptimize(sync::expand_save(delta, *base));
  std::filesystem::remove_all(dir);
}

// A page's save against its last save, through the file: the delta made
// whole from the mapped base, the state file written from the pieces, and
// the file written the next base.
void BM_SaveAgainstABase(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const std::string dir = make_dir();
  sync::StateSession session;
  NoEvents events;
  const std::string first = page_document(n);
  MUST(sync::save_state(session, events, dir, first, std::nullopt, io::real_os()));
  auto base = sync::StateBase::of_save("s-0", session.take_written_file(), std::nullopt,
                                       std::make_shared<const std::string>(first));
  (void)base->analysis();
  const std::string delta = one_changed_delta(n);
  for (auto _ : st) {
    auto whole = sync::expand_save(delta, *base);
    if (!whole) {
      st.SkipWithError("no base to save against");
      break;
    }
    auto r = sync::save_state(session, events, dir, whole->text, std::nullopt, io::real_os());
    if (r.is_error()) {
      st.SkipWithError(r.message().c_str());
      break;
    }
    base = sync::StateBase::of_save("s-1", session.take_written_file(), std::move(whole->shape));
  }
  st.counters["doc_bytes"] = static_cast<double>(first.size());
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_WalkOthersJson)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInThePagesForm)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutsideChangeDelta)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDeltaMadeWhole)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAgainstABase)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveOverOwnText)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveThroughTheCommand)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveOverOthersJson)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstSaveAfterLoad)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveOverShownOthersJson)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IoFloor)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutsideChangeToReport)->Arg(100)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
