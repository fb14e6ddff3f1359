#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "test_support.hpp"

extern char** environ;

namespace vantor::updater {
namespace {

using vantor::testing::TempDir;
using testing::read_file;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Polls until `done` holds, for at most a minute.
template <typename F>
bool wait_for(F done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_dir());
    fs::copy_file(PROBE_OLD, exe());
    fs::permissions(exe(), fs::perms(0755));
  }
  fs::path app_dir() const { return tmp_ / "app"; }
  fs::path exe() const { return app_dir() / "vantor"; }
  fs::path log() const { return tmp_ / "log"; }
  fs::path trigger() const { return tmp_ / "trigger"; }

  pid_t start() {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    env_store.push_back("VANTOR_PROBE_LOG=" + log().string());
    env_store.push_back("VANTOR_PROBE_TRIGGER=" + trigger().string());
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = exe().string(), a1 = "--first-run-argument", a2 = "x";
    char* argv[] = {path.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    return pid;
  }

  // Exit status of the child, or -1 after a minute (the child is killed).
  int wait_exit(pid_t pid) {
    int status = 0;
    bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempDir tmp_;
};

TEST_F(RestartTest, ReplacesTheProcessImageWithTheInstalledFile) {
  pid_t pid = start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return lines_of(log()).size() >= 1; }));
  // Install a new image by rename, as the updater does, while the old one runs.
  fs::copy_file(PROBE_NEW, app_dir() / "vantor.new");
  fs::permissions(app_dir() / "vantor.new", fs::perms(0755));
  fs::rename(app_dir() / "vantor.new", exe());
  testing::write_file(trigger(), "go");

  EXPECT_EQ(wait_exit(pid), 0);
  auto lines = lines_of(log());
  ASSERT_EQ(lines.size(), 2u) << read_file(log());
  // Same pid, the old image started with arguments, the new image with none,
  // and the descriptor the old image left open did not reach the new one.
  EXPECT_EQ(lines[0], std::to_string(pid) + " old 3 -");
  EXPECT_EQ(lines[1], std::to_string(pid) + " new 1 fd-closed");
}

TEST_F(RestartTest, FailsAndKeepsRunningWhenTheExecutableIsGone) {
  pid_t pid = start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return lines_of(log()).size() >= 1; }));
  fs::remove(exe());
  testing::write_file(trigger(), "go");
  EXPECT_EQ(wait_exit(pid), 3);
  auto lines = lines_of(log());
  ASSERT_EQ(lines.size(), 2u) << read_file(log());
  EXPECT_EQ(lines[1].rfind("failed cannot run " + exe().string(), 0), 0u) << lines[1];
}

}  // namespace
}  // namespace vantor::updater
