// A stand-in for the application in the restart test. Each start appends
// "<pid> <image> <argc> <fd-state>" to $VANTOR_PROBE_LOG. The first start
// opens a descriptor without close-on-exec, waits for $VANTOR_PROBE_TRIGGER
// to appear and restarts; a later start just exits 0.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "vantor/updater/updater.hpp"

#ifndef PROBE_IMAGE
#error "PROBE_IMAGE must name this build of the probe"
#endif

int main(int argc, char**) {
  const char* log = std::getenv("VANTOR_PROBE_LOG");
  const char* trigger = std::getenv("VANTOR_PROBE_TRIGGER");
  if (!log || !trigger) return 2;

  int generation = 0;
  {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) ++generation;
  }
  std::string fd_state = "-";
  if (const char* fd_text = std::getenv("VANTOR_PROBE_FD")) {
    fd_state = ::fcntl(std::atoi(fd_text), F_GETFD) == -1 ? "fd-closed" : "fd-open";
  }
  {
    std::ofstream out(log, std::ios::app);
    out << ::getpid() << " " << PROBE_IMAGE << " " << argc << " " << fd_state << "\n";
  }
  if (generation > 0) return 0;

  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ::setenv("VANTOR_PROBE_FD", std::to_string(fd).c_str(), 1);
  // A thread of our own must not keep the new image from starting.
  std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();

  for (int i = 0; i < 1200 && !std::filesystem::exists(trigger); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto result = vantor::updater::restart_process();
  std::ofstream out(log, std::ios::app);
  out << "failed " << (result.is_error() ? result.message() : "returned-ok") << "\n";
  return 3;
}
