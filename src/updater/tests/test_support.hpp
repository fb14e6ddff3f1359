/*
 * Supplies the updater tests with file helpers, a folder snapshot, in-memory tar archives and a
 * one-thread HTTP server. snapshot turns a folder into a map that tests compare before and after
 * an install. make_archive builds archive bytes through libarchive, whose write callback appends
 * all output to a string. LoopbackServer binds in its constructor and answers from a route table
 * that set fills under a mutex. It counts requests per path, so tests can tell whether a download
 * was attempted, and destroying it stops and joins the serving thread.
 */
#pragma once
// Helpers shared by the updater tests: a loopback HTTP server, tar.gz
// archives built with libarchive and folder snapshots.

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantor/testing/testing.hpp"

namespace vantor::updater::testing {

namespace fs = std::filesystem;

// Creates missing parent folders and truncates any old file. The stream is closed before the mode
// is set, so all bytes are written even when the requested mode has no write bit.
inline void write_file(const fs::path& p, const std::string& content, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  fs::permissions(p, perms);
}

inline std::string read_file(const fs::path& p) { return vantor::testing::slurp(p.string()); }

// Every entry below `root`: files with their bytes and mode, folders, links
// with their targets. Two equal snapshots mean byte-identical folders.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // symlink_status describes the link itself, so a link to a folder is recorded as a link rather
    // than as the folder it points to.
    auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "dir";
    } else {
      // The mode is masked to the permission bits and printed in decimal, so a 0755 file with
      // content x becomes "file 493 x". Comparing these strings compares mode and bytes together.
      out[rel] = "file " + std::to_string(static_cast<int>(st.permissions()) & 0777) + " " + read_file(it->path());
    }
  }
  return out;
}

// One member of a test archive.
struct Member {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string name;
  Kind kind = File;
  std::string content;  // File: the bytes; Symlink/Hardlink: the target
  int mode = 0644;
};

// Returns the archive bytes, gzip-compressed when gzip is true, with members in the given order.
inline std::string make_archive(const std::vector<Member>& members, bool gzip) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  // Appends each block libarchive hands over to the std::string passed as client data, and reports
  // every byte as written.
  auto write_cb = [](struct archive*, void* user, const void* buf, size_t len) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), len);
    return static_cast<la_ssize_t>(len);
  };
  // Keeps libarchive from padding the final block, so the output ends right after the archive's
  // end marker.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, write_cb, nullptr);
  for (const auto& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    // A fixed modification time keeps the entry headers independent of the clock.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (m.kind) {
      case Member::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
        break;
      case Member::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.content.c_str());
        break;
      // A hard link entry carries the regular-file type plus a link target and no data, since data
      // is written only for File members.
      case Member::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.content.c_str());
        break;
      case Member::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case Member::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdevmajor(e, 1);
        archive_entry_set_rdevminor(e, 3);
        break;
    }
    archive_write_header(a, e);
    // Empty files and every other kind carry no data after their header.
    if (m.kind == Member::File && !m.content.empty()) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing flushes the final tar and gzip bytes into out, which must happen before out is
  // returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string make_tar_gz(const std::vector<Member>& members) { return make_archive(members, true); }
inline std::string make_tar(const std::vector<Member>& members) { return make_archive(members, false); }

// A small threaded HTTP/1.1 server on 127.0.0.1 and a port the system
// picks. Each connection gets one answer and is closed.
class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    // Announce the whole body but send only half of it, then close.
    bool cut_short = false;
    // Send the head and half the body, then hold the connection open
    // without sending more (until the server stops, at most 60 s).
    bool stall = false;
  };

  // Binding port 0 lets the kernel pick a free port, which getsockname reads back. SOCK_CLOEXEC
  // keeps the listening socket out of any process the tests spawn.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts only after fd_ and port_ are set, since serve reads fd_.
    thread_ = std::thread([this] { serve(); });
  }
  // serve rechecks stop_ between 50 ms polls and during a stall hold, so join returns once the
  // current connection is finished.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  // Replaces any earlier answer for the path. A connection already being answered keeps the copy
  // it took.
  void set(const std::string& path, Response r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // Counts every request whose first line named this exact path, including 404 answers. The whole
  // request target is the key, so a query string makes a different path.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  // Every connection accepted so far, answered or not.
  int connections() const { return connections_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Connections are handled one at a time on this thread, so a stalled answer delays every later
  // connection until it ends.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop recheck stop_ even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    // A client that sends nothing for 10 s makes recv fail, so handle returns without an answer
    // and without counting a hit.
    timeval tv{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers, or until 64 KiB have arrived. Any request
    // body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    {
      std::istringstream line(request.substr(0, request.find("\r\n")));
      std::string method;
      line >> method >> path;
    }
    Response r;
    {
      std::lock_guard lock(mutex_);
      // The hit is counted before the lookup, so unknown paths are counted too.
      ++hits_[path];
      auto it = routes_.find(path);
      if (it == routes_.end()) {
        r.status = 404;
        r.body = "not found";
      } else {
        r = it->second;
      }
    }
    // Content-Length always announces the full body, so the client can notice a shortened answer
    // only as a connection closed too early. The reason phrase is fixed.
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                       std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    // Both modes send the first half, rounded down: a 101-byte body sends 50 bytes.
    std::string body = r.cut_short || r.stall ? r.body.substr(0, r.body.size() / 2) : r.body;
    send_all(c, head);
    send_all(c, body);
    if (r.stall) {
      // At most 600 polls of 100 ms, the 60 s promised above. The wait ends early on stop_ or when
      // the client closes, which poll reports as readable and recv as zero bytes.
      for (int i = 0; i < 600 && !stop_; ++i) {
        pollfd p{c, POLLIN, 0};
        // The client hanging up ends the wait early.
        if (::poll(&p, 1, 100) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
      }
    }
  }

  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. On any
  // error the rest of the data is dropped.
  static void send_all(int c, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(c, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor and read by the serving thread, hence atomic. connections_ is
  // likewise read by tests without the mutex.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  // Guards routes_ and hits_, which the test thread and the serving thread share.
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace vantor::updater::testing
