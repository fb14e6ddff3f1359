// One complete_task call, end to end, of vantor-mcp against a small Node.js
// tool server doing the same work: each round copies a large generated state
// file into a fresh HOME, starts the server, sends initialize and one
// tools/call, closes its input and waits for it to exit. Reports the median
// wall time and the peak resident memory of each side.
//
//   vantor_bench_complete_task [--rounds N] [--tasks N] [--pretty 1] [--keep DIR]
//
// --pretty 1 starts from the file as vantor-mcp itself writes it (pretty,
// every number with a fraction) instead of the page's compact form.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "vantor/io/file.hpp"

namespace fs = std::filesystem;

namespace {

// Builds 32 hex digits from two 64-bit draws and puts hyphens before digits 8, 12, 16 and 20 to
// give the 8-4-4-4-12 layout. Digits 0 to 15 take a's nibbles, lowest first, and digits 16 to 31
// take b's.
std::string uuid(std::mt19937_64& rng) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  uint64_t a = rng(), b = rng();
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s.push_back('-');
    uint64_t w = i < 16 ? a : b;
    int nib = static_cast<int>((w >> ((i % 16) * 4)) & 15);
    // Digit 12 is forced to 4 and digit 16 to one of 8, 9, a or b, so every id has the version-4
    // layout.
    if (i == 12) nib = 4;
    if (i == 16) nib = 8 | (nib & 3);
    s.push_back(hex[nib]);
  }
  return s;
}

// A state document as the page writes it (compact), with `tasks` tasks of 20
// focus segments each (the last one of every tenth task open), a few break
// segments, checklists and notes, and 365 day records.
std::string generate(int tasks, std::string& target_id) {
  // A fixed seed makes every run produce the same document and the same target id. Each task draws
  // twice for its id and eight more times for its four checklist ids.
  std::mt19937_64 rng(42);
  const char* statuses[] = {"pending", "completed", "pending", "paused", "completed"};
  const char* lists[] = {"today", "this-week", "backlog"};
  std::vector<std::string> ids;
  std::string s = "{\"tasks\":{";
  int64_t t0 = 1735689600000;  // 2025-01-01
  for (int i = 0; i < tasks; ++i) {
    std::string id = uuid(rng);
    ids.push_back(id);
    if (i) s += ',';
    s += '"' + id + "\":{\"id\":\"" + id + "\",\"title\":\"Task number " + std::to_string(i) +
         " \xE2\x80\x94 write the \\\"quarterly\\\" report\",\"status\":\"" + statuses[i % 5] +
         "\",\"estimateMinutes\":" + std::to_string(5 * (i % 12)) + ",\"segments\":[";
    // Tasks start 3,000,000 ms apart, and their segments start 120,000 ms apart. Each segment
    // lasts 60,000 ms plus (i*7 + k*13) % 50000: for i = 1 and k = 2 that is 60,033 ms.
    int64_t start = t0 + static_cast<int64_t>(i) * 3000000;
    for (int k = 0; k < 20; ++k) {
      if (k) s += ',';
      int64_t a = start + k * 120000;
      // Only the twentieth segment of tasks 0, 10, 20 and so on has a null end.
      bool open = (k == 19 && i % 10 == 0);
      s += "{\"start\":" + std::to_string(a) + ",\"end\":" + (open ? std::string("null") : std::to_string(a + 60000 + (i * 7 + k * 13) % 50000)) + "}";
    }
    s += "],\"breakSegments\":[";
    // Three breaks per task, starting 0, 500,000 and 1,000,000 ms after the task's start, each
    // 300,000 ms long.
    for (int k = 0; k < 3; ++k) {
      if (k) s += ',';
      s += "{\"start\":" + std::to_string(start + k * 500000) + ",\"end\":" + std::to_string(start + k * 500000 + 300000) + "}";
    }
    s += "],\"checklist\":[";
    for (int k = 0; k < 4; ++k) {
      if (k) s += ',';
      s += "{\"id\":\"" + uuid(rng) + "\",\"text\":\"Checklist step " + std::to_string(k) + "\",\"done\":" + (k % 2 ? "true" : "false") + "}";
    }
    s += "],\"notes\":\"Notes for task " + std::to_string(i) +
         ": remember the follow-up with the team.\\nSecond line with a link https://example.org/path?q=1&r=2\",\"url\":\"https://example.org/tasks/" +
         std::to_string(i) + "\",\"createdAt\":" + std::to_string(start) + ",\"completedAt\":" +
         (statuses[i % 5][0] == 'c' ? std::to_string(start + 2400000) : std::string("null")) + ",\"order\":" +
         std::to_string(i % 50) + ",\"listId\":\"" + lists[i % 3] + "\"}";
  }
  s += "},\"days\":{";
  for (int d = 0; d < 365; ++d) {
    // Day keys are formatted in UTC with gmtime_r, one per 86,400 s after t0.
    time_t t = static_cast<time_t>(t0 / 1000 + d * 86400);
    struct tm tm;
    gmtime_r(&t, &tm);
    char date[16];
    strftime(date, sizeof date, "%Y-%m-%d", &tm);
    if (d) s += ',';
    s += std::string("\"") + date + "\":{\"date\":\"" + date + "\",\"taskIds\":[";
    // Day d lists tasks d*27 through d*27+26 while they exist. With 10,000 tasks, 365 × 27 =
    // 9,855, so the last 145 tasks belong to no day. With fewer tasks, the later days get empty
    // arrays.
    for (int k = 0; k < 27 && d * 27 + k < tasks; ++k) {
      if (k) s += ',';
      s += '"' + ids[d * 27 + k] + '"';
    }
    s += "]}";
  }
  s += "},\"settings\":{\"pomodoro\":{\"enabled\":false,\"focusMinutes\":25,\"shortBreakMinutes\":5,"
       "\"longBreakMinutes\":15,\"cyclesBeforeLong\":4},\"checkIn\":{\"enabled\":false,\"intervalMinutes\":30},"
       "\"theme\":\"system\",\"celebrationsEnabled\":true,\"launchAtLogin\":false,\"markdownExportPath\":"
       "\"~/Documents/Vantor\",\"accentColor\":\"green\",\"windowOpacity\":0.85},\"currentDate\":\"2025-12-31\","
       "\"lists\":[{\"id\":\"today\",\"name\":\"Today\",\"type\":\"default\",\"sortOrder\":0},{\"id\":\"this-week\","
       "\"name\":\"This Week\",\"type\":\"default\",\"sortOrder\":1},{\"id\":\"backlog\",\"name\":\"Backlog\","
       "\"type\":\"default\",\"sortOrder\":2}],\"activeListId\":\"today\"}";
  // Rounds half the count down to a multiple of ten, so the target has an open segment: 10,000
  // tasks give task 5,000, and 15 give task 0.
  target_id = ids[tasks / 2 / 10 * 10];  // an active-looking task with an open segment
  return s;
}

// ms is wall time from before fork until the child is reaped. max_rss_kb is the child's peak
// resident size from wait4, and status is the exit code, or -1 when the child did not exit
// normally.
struct Run {
  double ms = 0;
  long max_rss_kb = 0;
  int status = -1;
  std::string out;
};

Run run_server(const std::vector<std::string>& argv, const std::string& home, const std::string& input) {
  int in[2], out[2];
  if (pipe(in) || pipe(out)) std::exit(2);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The child keeps only its duplicated stdin and stdout; stderr is inherited. Closing its copy
    // of in[1] is needed, or its stdin would never reach end of file.
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    // Each server resolves ~/.vantor/state.json under the fresh directory made for its run.
    setenv("HOME", home.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit instead of exit when exec fails, so the child does not flush stdio buffers copied from
    // the parent.
    _exit(127);
  }
  close(in[0]);
  // The parent must close its write end of the output pipe, or read below would never return 0
  // after the child exits.
  close(out[1]);
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::perror("write");
  // All requests are written first. Closing the pipe then gives the server end of file, which is
  // how it learns to exit.
  close(in[1]);
  Run r;
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  struct rusage ru;
  // wait4 reaps this child and reports its own resource use. On Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &ru);
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.max_rss_kb = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Takes the upper middle for an even count: for four sorted values it returns the third. It needs
// at least one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int tasks = 10000;
  std::string mcp = VANTOR_MCP_BINARY;
  std::string script = NODE_SCRIPT;
  std::string keep;
  bool pretty = false;
  // Arguments are read as key and value pairs. A trailing key without a value and any unknown key
  // are ignored, and a non-numeric count reads as 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (k == "--tasks") tasks = std::atoi(argv[i + 1]);
    else if (k == "--mcp") mcp = argv[i + 1];
    else if (k == "--keep") keep = argv[i + 1];
    else if (k == "--pretty") pretty = std::string(argv[i + 1]) != "0";
  }

  std::string target;
  std::string doc = generate(tasks, target);
  // The process id keeps concurrent runs apart. A directory given with --keep is left in place at
  // the end.
  std::string base = keep.empty() ? (fs::temp_directory_path() / ("vantor-bench-" + std::to_string(getpid()))).string() : keep;
  fs::create_directories(base);
  std::string source = base + "/source.json";
  std::ofstream(source, std::ios::binary) << doc;
  // vantor-mcp gets a bare update_task call with no initialize. Its rewritten file replaces both
  // source.json and doc, so the size printed later is the pretty file's.
  if (pretty) {
    // Let vantor-mcp rewrite the file once (an update that changes nothing).
    std::string home = base + "/home-prepare";
    fs::remove_all(home);
    fs::create_directories(home + "/.vantor");
    fs::copy_file(source, home + "/.vantor/state.json");
    Run prep = run_server({mcp}, home,
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"update_task\","
                          "\"arguments\":{\"task_id\":\"" + target + "\"}}}\n");
    if (prep.status != 0) return 1;
    fs::copy_file(home + "/.vantor/state.json", source, fs::copy_options::overwrite_existing);
    auto rewritten = vantor::io::read_file(source, vantor::io::real_os());
    if (rewritten.is_error()) return 1;
    doc = rewritten.release_value();
  }

  // Three newline-terminated JSON-RPC messages: initialize, the initialized notification, and one
  // complete_task call on the target.
  std::string input = "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\"}}\n"
                      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"complete_task\",\"arguments\":{\"task_id\":\"" +
                      target + "\"}}}\n";

  // rss is the largest peak over all rounds. written is the size of the state file each run
  // leaves, kept from the last round.
  struct Side {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> ms;
    long rss = 0;
    uintmax_t written = 0;
  } sides[] = {{"vantor-mcp", {mcp}, {}, 0, 0}, {"node", {"node", script}, {}, 0, 0}};

  // Both sides run in every round, each from a fresh copy of the same source file.
  for (int r = 0; r < rounds; ++r) {
    for (auto& side : sides) {
      std::string home = base + "/home-" + side.name;
      fs::remove_all(home);
      fs::create_directories(home + "/.vantor");
      fs::copy_file(source, home + "/.vantor/state.json");
      Run run = run_server(side.argv, home, input);
      // Success means exit code 0, the escaped text completed\" found in the output, and no
      // isError. The escaped quote matches the word inside the JSON-encoded result text.
      if (run.status != 0 || run.out.find("\"completed\\\"") == std::string::npos ||
          run.out.find("isError") != std::string::npos) {
        std::fprintf(stderr, "%s failed (status %d): %.300s\n", side.name, run.status, run.out.c_str());
        return 1;
      }
      side.ms.push_back(run.ms);
      side.rss = std::max(side.rss, run.max_rss_kb);
      side.written = fs::file_size(home + "/.vantor/state.json");
    }
  }
  double mb = static_cast<double>(doc.size()) / (1024 * 1024);
  std::printf("state file: %d tasks x 20 segments, 365 days, %.1f MiB as read (%s)\n", tasks, mb,
              pretty ? "pretty, as vantor-mcp writes it" : "compact, as the page writes it");
  for (const auto& s : sides)
    std::printf("%-11s median %7.1f ms  min %7.1f ms  max RSS %6.1f MiB  file written %.1f MiB\n", s.name, median(s.ms),
                *std::min_element(s.ms.begin(), s.ms.end()), s.rss / 1024.0, s.written / (1024.0 * 1024.0));
  // Both figures are only printed, and the exit status stays 0 whatever they show. For a 10 MiB
  // file the memory limit is 4 × 10 + 8 = 48 MiB.
  double ratio = median(sides[0].ms) / median(sides[1].ms);
  double limit_mb = 4 * mb + 8;
  std::printf("vantor-mcp / node time: %.2f (target <= 0.50)\n", ratio);
  std::printf("vantor-mcp max RSS %.1f MiB, limit 4 x file + 8 MiB = %.1f MiB\n", sides[0].rss / 1024.0, limit_mb);
  if (keep.empty()) fs::remove_all(base);
  return 0;
}
