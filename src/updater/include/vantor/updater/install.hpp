#pragma once
// Installing a verified update archive (tar.gz) over the installed files.
//
// The archive's top-level entries are the files and folders of the install
// folder. It is unpacked into a staging folder inside the install folder
// (same file system, so renames are atomic), then each top-level entry is
// swapped in: the old one renamed aside, the new one renamed in. A failure
// at any step undoes the renames done so far, so the installed version stays
// whole; the old files are removed only after every swap succeeded.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"

namespace vantor::updater {

struct InstallOptions {
  std::filesystem::path install_dir;
  // A regular file of this name must be in the archive's top level (the
  // program a restart runs). Empty: no such check.
  std::string executable_name;
  // Upper bound for the sum of the entries' sizes.
  uint64_t max_unpacked_bytes = 1ull << 30;
  // Called before each top-level entry is swapped in; an error stops the
  // installation there and rolls it back. Lets tests fail a swap midway.
  std::function<ErrorOr<void>(const std::string& entry)> before_swap;
};

// An archive member's name made relative and clean ("./a//b" -> "a/b"; ""
// for the root itself). Absolute names and ".." components are refused.
ErrorOr<std::string> normalize_entry_name(std::string_view name);

// Checks every entry of the archive without writing anything: names as
// above, only regular files, folders and links that stay inside the folder.
ErrorOr<void> check_archive(std::string_view archive);

ErrorOr<void> install_archive(std::string_view archive, const InstallOptions& options);

}  // namespace vantor::updater
