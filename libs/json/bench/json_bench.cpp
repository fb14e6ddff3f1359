// Reading and writing a state-sized document (about 15 MB pretty-printed):
// typed reading and streamed writing as the tool server does it, and the
// generic value path.
//
//   json_bench [--benchmark_filter=...]
//   node libs/json/bench/node_baseline.js   (the same document with JSON.parse
//                                            and JSON.stringify, for comparison)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantor/json/decoder.hpp"
#include "vantor/json/value.hpp"
#include "vantor/json/writer.hpp"

namespace vj = vantor::json;

namespace {

// One time span of a task: a required start and an end that may be absent; a null or missing end
// leaves it empty.
struct Segment {
  double start = 0;
  std::optional<double> end;
};
// Decoder::read finds this overload by argument-dependent lookup. The record is accepted as an
// object or as an array holding start then end.
bool decode(vj::Decoder& d, Segment& s) {
  return d.read_record("TimeSegment", {d.field("start", s.start), d.field("end", s.end)});
}
struct Item {
  std::string id, text;
  bool done = false;
};
// All three keys are required. A missing one fails with "missing field" at the record's closing
// brace.
bool decode(vj::Decoder& d, Item& c) {
  return d.read_record("ChecklistItem", {d.field("id", c.id), d.field("text", c.text), d.field("done", c.done)});
}
struct Task {
  std::string id, title, status;
  double estimateMinutes = 0;
  std::vector<Segment> segments, breakSegments;
  std::vector<Item> checklist;
  std::string notes, url;
  double createdAt = 0;
  std::optional<double> completedAt;
  double order = 0;
  std::string listId;
};
// Of the thirteen keys, only completedAt may be missing or null. Any other absent key fails the
// whole read. The vectors and nested records are read through Decoder::read.
bool decode(vj::Decoder& d, Task& t) {
  return d.read_record(
      "Task", {d.field("id", t.id), d.field("title", t.title), d.field("status", t.status),
               d.field("estimateMinutes", t.estimateMinutes), d.field("segments", t.segments),
               d.field("breakSegments", t.breakSegments), d.field("checklist", t.checklist),
               d.field("notes", t.notes), d.field("url", t.url), d.field("createdAt", t.createdAt),
               d.field("completedAt", t.completedAt), d.field("order", t.order), d.field("listId", t.listId)});
}
struct Day {
  std::string date;
  std::vector<std::string> taskIds;
};
bool decode(vj::Decoder& d, Day& r) {
  return d.read_record("DayRecord", {d.field("date", r.date), d.field("taskIds", r.taskIds)});
}
// The two maps are read through read_map, where a repeated key keeps its last value. The settings
// are kept whole as a generic Value, so their shape is not checked.
struct State {
  std::unordered_map<std::string, Task> tasks;
  std::unordered_map<std::string, Day> days;
  vj::Value settings;
  std::string currentDate;
};
bool decode(vj::Decoder& d, State& s) {
  return d.read_record("AppState", {d.field("tasks", s.tasks), d.field("days", s.days),
                                    d.field("settings", s.settings), d.field("currentDate", s.currentDate)});
}

void write_segments(vj::Writer& w, const std::vector<Segment>& v) {
  w.begin_array();
  for (const Segment& s : v) {
    w.begin_object().key("start").number(s.start).key("end").number(s.end).end_object();
  }
  w.end_array();
}

std::string write_state(const State& s, size_t reserve) {
  vj::Writer w(vj::Writer::Style::Pretty, reserve);
  w.begin_object();
  w.key("tasks").begin_object();
  // Iteration order of std::unordered_map is unspecified. The task and day keys therefore come out
  // in hash order, not in the ascending byte order the generic writer uses for objects.
  for (const auto& [k, t] : s.tasks) {
    w.key(k).begin_object();
    w.key("id").string(t.id).key("title").string(t.title).key("status").string(t.status);
    w.key("estimateMinutes").number(t.estimateMinutes);
    w.key("segments");
    write_segments(w, t.segments);
    w.key("breakSegments");
    write_segments(w, t.breakSegments);
    w.key("checklist").begin_array();
    for (const Item& c : t.checklist) {
      w.begin_object().key("id").string(c.id).key("text").string(c.text).key("done").boolean(c.done).end_object();
    }
    w.end_array();
    w.key("notes").string(t.notes).key("url").string(t.url).key("createdAt").number(t.createdAt);
    w.key("completedAt").number(t.completedAt).key("order").number(t.order).key("listId").string(t.listId);
    w.end_object();
  }
  w.end_object();
  w.key("days").begin_object();
  for (const auto& [k, d] : s.days) {
    w.key(k).begin_object().key("date").string(d.date).key("taskIds").begin_array();
    for (const std::string& id : d.taskIds) w.string(id);
    w.end_array().end_object();
  }
  w.end_object();
  // The settings go through the generic path, so their keys are written in ascending byte order
  // whatever order they were built in.
  w.key("settings").value(s.settings);
  w.key("currentDate").string(s.currentDate);
  w.end_object();
  return w.take();
}

// A document like a heavily used state file.
const std::string& document() {
  // A function-local static initialised by a lambda. The document is built on the first call only,
  // and main and every benchmark share that one string.
  static const std::string text = [] {
    State s;
    // Each of the 20000 tasks gets four segments, one break segment with an empty end, and one
    // checklist item. That gives every kind of field something to read.
    for (int i = 0; i < 20000; ++i) {
      Task t;
      // The middle number makes each id unique, so no emplace is dropped. For example, i = 5 gives
      // "3f2b8c1e-100005-4a5b-9c8d-7e6f5a4b3c2d".
      t.id = "3f2b8c1e-" + std::to_string(100000 + i) + "-4a5b-9c8d-7e6f5a4b3c2d";
      // Multi-byte UTF-8 in every title makes the string paths handle non-ASCII bytes.
      t.title = "Task number " + std::to_string(i) + " with a title of ordinary length \xE2\x80\x94 caf\xC3\xA9";
      t.status = i % 3 ? "pending" : "completed";
      t.estimateMinutes = 25;
      for (int j = 0; j < 4; ++j) t.segments.push_back({1700000000000.0 + i * 1000 + j, 1700000000500.0 + j});
      t.breakSegments.push_back({1700000000000.0, std::nullopt});
      // The quote and line break here, and the backslash and tab in the notes, force escaping on
      // write and unescaping on read.
      t.checklist.push_back({"c-" + std::to_string(i), "Check \"this\"\nand that", i % 2 == 0});
      t.notes = "Some notes with a \\ backslash and a tab\t.";
      t.url = "https://example.com/item/" + std::to_string(i);
      t.createdAt = 1700000000000.0 + i;
      // Only i = 0, 3, 6, … get a completedAt; the rest keep it empty. This matches the
      // "completed" status chosen above.
      if (i % 3 == 0) t.completedAt = 1700000100000.0 + i;
      t.order = i * 1.5;
      t.listId = "today";
      s.tasks.emplace(t.id, std::move(t));
    }
    for (int i = 0; i < 400; ++i) {
      Day d;
      // The trailing "-i" keeps each of the 400 keys distinct. For example, i = 25 gives
      // "2024-01-15-25".
      d.date = "2024-01-" + std::to_string(10 + i % 20) + "-" + std::to_string(i);
      for (int j = 0; j < 10; ++j) d.taskIds.push_back("3f2b8c1e-" + std::to_string(100000 + i * 10 + j));
      s.days.emplace(d.date, std::move(d));
    }
    s.settings = *vj::parse("{\"theme\":\"dark\",\"pomodoro\":{\"enabled\":false,\"workMinutes\":25},\"windowOpacity\":0.95}");
    s.currentDate = "2024-01-15";
    return write_state(s, 0);
  }();
  return text;
}

// A fresh Decoder and State are built per iteration, so allocation is timed too. finish() also
// rejects anything but white space after the value.
void BM_TypedRead(benchmark::State& st) {
  const std::string& text = document();
  for (auto _ : st) {
    vj::Decoder d(text);
    State s;
    if (!d.read(s) || !d.finish()) st.SkipWithError(d.error().to_string().c_str());
    benchmark::DoNotOptimize(s);
  }
  // Throughput is counted in bytes of the input document for every benchmark here, so their rates
  // compare directly.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMillisecond);

// The state is read once, outside the timed loop; only writing is measured.
void BM_TypedWritePretty(benchmark::State& st) {
  const std::string& text = document();
  vj::Decoder d(text);
  State s;
  d.read(s);
  for (auto _ : st) {
    std::string out = write_state(s, text.size() + text.size() / 8);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TypedWritePretty)->Unit(benchmark::kMillisecond);

// A full read-then-write cycle per iteration, both halves timed together.
void BM_TypedReadAndWrite(benchmark::State& st) {
  const std::string& text = document();
  for (auto _ : st) {
    vj::Decoder d(text);
    State s;
    d.read(s);
    std::string out = write_state(s, text.size() + text.size() / 8);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TypedReadAndWrite)->Unit(benchmark::kMillisecond);

// Builds a whole generic Value tree, with objects as sorted std::map, instead of filling the typed
// structs.
void BM_GenericParse(benchmark::State& st) {
  const std::string& text = document();
  for (auto _ : st) {
    auto v = vj::parse(text);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GenericParse)->Unit(benchmark::kMillisecond);

// This output's keys are in ascending byte order, so its bytes can differ from the typed write of
// the same state.
void BM_GenericWritePretty(benchmark::State& st) {
  const std::string& text = document();
  vj::Value v = *vj::parse(text);
  for (auto _ : st) {
    std::string out = vj::write_pretty(v);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GenericWritePretty)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Calling document() first builds the text before any benchmark starts, so its construction is
  // not timed.
  std::printf("document: %zu bytes\n", document().size());
  // When JSON_BENCH_DUMP names a path, the exact document bytes are written there. A file that
  // cannot be opened is skipped silently.
  if (const char* out = std::getenv("JSON_BENCH_DUMP")) {
    if (FILE* f = std::fopen(out, "wb")) {
      std::fwrite(document().data(), 1, document().size(), f);
      std::fclose(f);
    }
  }
  // Initialize takes the benchmark flags, such as --benchmark_filter, out of argv before the
  // specified benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
