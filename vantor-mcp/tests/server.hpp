/*
 * Runs the built server as a child process whose stdin and stdout are pipes held by the test, so a
 * test can write request bytes, read newline-terminated replies under a deadline, and collect the
 * exit status. The constructor forks and execs, and the parent keeps only the write end to the
 * child's stdin and the read end of its stdout. read_line keeps bytes that arrive after a newline
 * in a buffer, and read_rest starts from that buffer. The destructor closes both ends and kills
 * the child only if wait_exit has not already reaped it.
 */
#pragma once
// The built vantor-mcp as a child process over pipes, with a HOME of the
// test's choosing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#ifndef VANTOR_MCP_BINARY
#error "VANTOR_MCP_BINARY must name the built vantor-mcp"
#endif

namespace vantor::mcp::testing_support {

class Server {
  using Clock = std::chrono::steady_clock;


 public:
  explicit Server(const std::string& home, bool unset_home = false, const std::string& cwd = "") {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the executed server; the descriptors that
    // dup2 places on 0 and 1 are not close-on-exec, so only those survive exec. The child then
    // sees end of input once close_input runs.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (unset_home) unsetenv("HOME");
      else setenv("HOME", home.c_str(), 1);
      // The child exits with 126 when chdir fails and with 127 when exec fails, and wait_exit
      // reports these codes.
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execl(VANTOR_MCP_BINARY, "vantor-mcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must close the child's ends, or reads from out[0] would never see end of output
    // after the child exits.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    close_input();
    if (from_ >= 0) close(from_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The loop is needed because write may take only part of the bytes; ASSERT_GT returns from this
  // void function on failure.
  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = write(to_, bytes.data() + off, bytes.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  void send_line(const std::string& line) { send(line + "\n"); }
  // Calling this again after the first time does nothing, because it marks the end closed with -1.
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  void close_output() {
    if (from_ >= 0) close(from_);
    from_ = -1;
  }

  // One reply line; "" at end of output or after a generous time limit.
  std::string read_line(std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The deadline is fixed once, and each poll waits only for what is left of it.
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      // A poll timeout or interruption loops back, so the remaining time is recomputed and
      // reaching the deadline returns "".
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(from_, chunk, sizeof chunk);
      // On end of output or a read error, bytes without a trailing newline stay in buf_, where
      // read_rest can still pick them up.
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Everything until the server closes its output.
  std::string read_rest() {
    // Leftover bytes from read_line come first, and then blocking reads run until end of output
    // with no time limit.
    std::string all = buf_;
    buf_.clear();
    char chunk[65536];
    for (;;) {
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }
  // Exit status, or -1 when it did not exit normally within the limit.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      // WNOHANG with a 10 ms sleep polls the child so the limit can apply; a child that a signal
      // ends is reaped but still gives -1.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  // Write end to the child's stdin, or -1 once closed.
  int to_ = -1;
  // Read end of the child's stdout, or -1 once closed.
  int from_ = -1;
  // Set only when waitpid has reaped the child, so the destructor skips the kill.
  bool exited_ = false;
  std::string buf_;
};

}  // namespace vantor::mcp::testing_support
