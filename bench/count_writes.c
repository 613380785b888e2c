/* LD_PRELOAD shim: logs every write/writev call on a terminal, one line each
   ("<CLOCK_MONOTONIC ns> <fd> <bytes>"), to the file named by SQF_BENCH_WRITE_LOG.
   Logging per call, not at exit, so that a program ending with _exit or a signal still reports.
   Calls made inside the C library (stdio's flush) do not pass through here: a program writing
   through stdio shows fewer calls than it makes; the benchmark cross-checks with strace. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int log_fd = -2; /* -2: not opened yet, -1: no log wanted */

static void log_tty_call(int fd, long bytes) {
  if (log_fd == -2) {
    const char* path = getenv("SQF_BENCH_WRITE_LOG");
    log_fd = path ? (int)syscall(SYS_openat, AT_FDCWD, path,
                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                  : -1;
  }
  if (log_fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[96];
  int n = snprintf(line, sizeof line, "%lld %d %ld\n",
                   (long long)now.tv_sec * 1000000000LL + now.tv_nsec, fd, bytes);
  if (n > 0) syscall(SYS_write, log_fd, line, (size_t)n);
}

static void log_call(int fd, long bytes) {
  const int saved_errno = errno; /* isatty and the log must not disturb the caller's errno */
  if (isatty(fd)) log_tty_call(fd, bytes);
  errno = saved_errno;
}

ssize_t write(int fd, const void* buf, size_t count) {
  ssize_t result = syscall(SYS_write, fd, buf, count);
  log_call(fd, (long)count);
  return result;
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
  ssize_t result = syscall(SYS_writev, fd, iov, iovcnt);
  long bytes = 0;
  for (int i = 0; i < iovcnt; ++i) bytes += (long)iov[i].iov_len;
  log_call(fd, bytes);
  return result;
}
