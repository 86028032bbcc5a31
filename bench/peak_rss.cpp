// halcyone_peak_rss DIR PROGRAM [ARG...]: runs PROGRAM in DIR with standard input from
// /dev/null and prints "PEAK_KIB STATUS" on standard output: its peak resident set size in
// KiB and its wait status.
//
// A child counts, as its peak, also the memory of the process image it replaced, so a program
// started straight from a large process (a posix_spawn shares the parent's memory until the
// exec) is charged the parent's size. Started from this small process, it is charged its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: halcyone_peak_rss DIR PROGRAM [ARG...]\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (::chdir(argv[1]) != 0 || in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(126);
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return 1;
  std::printf("%ld %d\n", usage.ru_maxrss, status);
  return 0;
}
