#pragma once
// The steps of a durable replace (temporary file, its write and sync, the
// rename, the folder sync), each made to fail for good, with what the caller
// must be told. Both the file library and the state file, which replaces
// through it, run every step.

#include <cerrno>
#include <ostream>
#include <string_view>
#include <vector>

#include "vantor/io/file.hpp"
#include "vantor/testing/print.hpp"
#include "vantor/testing/faulty_os.hpp"

namespace vantor::testing {

struct DurableFault {
  const char* name;
  FaultyOs::Call call;
  int err;
  int after;  // calls of that kind that succeed before the failing one
  std::string_view context;
  const char* message;
  bool old_file_kept;  // a failure after the rename leaves the new file in place

  FaultyOs::Fault fault() const { return {call, err, 1000, after}; }
};

VANTOR_PRINT_ROW(DurableFault, c.name)

// Counted from the start of the replace: the temporary file's open is the
// first open, the folder's sync the second fsync.
inline std::vector<DurableFault> durable_faults() {
  return {
      {"open", FaultyOs::kOpen, EACCES, 0, io::kWriteTemp, "Permission denied (os error 13)", true},
      {"full_disk", FaultyOs::kWrite, ENOSPC, 0, io::kWriteTemp, "No space left on device (os error 28)", true},
      {"fsync", FaultyOs::kFsync, EIO, 0, io::kWriteTemp, "Input/output error (os error 5)", true},
      {"rename", FaultyOs::kRename, EXDEV, 0, io::kRename, "Invalid cross-device link (os error 18)", true},
      {"folder_sync", FaultyOs::kFsync, EIO, 1, io::kSyncDir, "Input/output error (os error 5)", false},
  };
}

}  // namespace vantor::testing
