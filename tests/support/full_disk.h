// A place where a write fails as on a full disk, for the tests of what the door does then. As
// root, a tiny tmpfs mounted in a temporary directory and filled to the last byte (unmounted
// when the object goes); where it cannot be mounted, /dev/full, whose writes fail the same way.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace testing_support {

class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // A file name whose file opens (and is created) for writing, but takes no byte.
  const std::string& path() const { return path_; }
  // Whether it is a real file system that filled up, not /dev/full.
  bool mounted() const { return mounted_; }

 private:
  TempDir dir_;
  std::string mount_point_;
  std::string path_;
  bool mounted_ = false;
};

}  // namespace testing_support
