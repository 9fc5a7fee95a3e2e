// Runs a piece of work in a child process and measures what it took: its
// result and how far its resident memory rose above where it started (the
// peak from getrusage less the resident size at the start), so that a test
// can assert on the memory a call takes without the rest of the test
// process (or other tests) in the figure.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace qz_test {

struct ChildPeak {
  bool ran = false;          // the child ended normally and reported
  int result = 0;            // what the work returned
  int64_t peak_growth = 0;   // bytes of resident memory above the start
  double cpu_seconds = 0;    // user and system time of the child
};

inline int64_t resident_bytes_now() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A peak above which a call counts as unbounded; sanitizer builds carry
// shadow memory and redzones beside every block, so they get more.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kPeakAllowance = int64_t{512} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int64_t kPeakAllowance = int64_t{512} << 20;
#else
constexpr int64_t kPeakAllowance = int64_t{256} << 20;
#endif
#else
constexpr int64_t kPeakAllowance = int64_t{256} << 20;
#endif

template <class Work>
ChildPeak run_in_child(Work work) {
  ChildPeak out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (pid == 0) {
    close(fds[0]);
    const int64_t start = resident_bytes_now();
    ChildPeak mine;
    mine.result = work();
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    mine.peak_growth = int64_t{use.ru_maxrss} * 1024 - start;
    mine.cpu_seconds = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    mine.ran = true;
    ssize_t n = write(fds[1], &mine, sizeof mine);
    _exit(n == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  close(fds[1]);
  ChildPeak got;
  const ssize_t n = read(fds[0], &got, sizeof got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n == static_cast<ssize_t>(sizeof got) && WIFEXITED(status) && WEXITSTATUS(status) == 0) out = got;
  return out;
}

}  // namespace qz_test
