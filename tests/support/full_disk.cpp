#include "support/full_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {

namespace {

// One page: the filler takes all of it.
constexpr int kDiskBytes = 4096;

// Writes to fd until the file system says it is full; true when it did.
bool FillUp(int fd) {
  const std::string block(kDiskBytes, 'f');
  for (int i = 0; i < 64; ++i) {
    if (::write(fd, block.data(), block.size()) < 0) return errno == ENOSPC;
  }
  return false;
}

}  // namespace

FullDisk::FullDisk() : mount_point_(dir_.Path("disk")), path_("/dev/full") {
  if (::geteuid() != 0 || ::mkdir(mount_point_.c_str(), 0700) != 0) return;
  const std::string options = "size=" + std::to_string(kDiskBytes) + ",mode=0700";
  if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              options.c_str()) != 0) {
    return;
  }
  mounted_ = true;
  const int filler =
      ::open((mount_point_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool full = filler >= 0 && FillUp(filler);
  if (filler >= 0) ::close(filler);
  if (full) {
    path_ = mount_point_ + "/capture";
  } else {
    ::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
}

FullDisk::~FullDisk() {
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace testing_support
