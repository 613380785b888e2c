/* LD_PRELOAD shim for the tests: the calls a program makes on the application file
   (SQF-APP.APP, by name or by a descriptor opened on it) and on the folder that holds it,
   one line each ("<call> file" or "<call> folder") in the file named by SQF_FAULT_LOG; and
   the Nth call of one kind made to fail once.

     SQF_FAULT_CALL   open stat lstat fstat flock pread pwrite ftruncate fsync close unlink
     SQF_FAULT_NTH    which call of that kind, from 1 (file and folder counted together)
     SQF_FAULT_ERRNO  the errno it fails with; 0 makes a pread or pwrite short instead (half
                      of the bytes, at least one)
     SQF_FAULT_PAUSE  a call kind whose first call waits, once logged, up to 5 s for a signal
                      before it runs: a test sends one while the program is inside that call

   The real work is done by the system calls themselves, never through the C library's
   symbols, so that the shim needs no dlsym and stands in front of a sanitizer's
   interceptors as well. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { max_tracked = 16 };
static const char application_name[] = "SQF-APP.APP";

static int tracked_fd[max_tracked];
static int tracked_is_folder[max_tracked];
static int tracked_count;
static char folder[4096]; /* the application file's folder with its '/', once seen */
static int log_fd = -2;   /* -2: not opened yet, -1: no log wanted */
static int fault_count;   /* calls of the failing kind so far */

static int is_application(const char* path) {
  const char* slash = strrchr(path, '/');
  if (strcmp(slash ? slash + 1 : path, application_name) != 0) return 0;
  if (slash && !folder[0] && (size_t)(slash - path + 1) < sizeof folder)
    memcpy(folder, path, (size_t)(slash - path + 1));
  return 1;
}

static int is_folder(const char* path) {
  return folder[0] && strcmp(path, folder) == 0;
}

static int tracked(int fd) {
  for (int i = 0; i < tracked_count; ++i)
    if (tracked_fd[i] == fd) return i;
  return -1;
}

static void log_line(const char* call, int on_folder) {
  if (log_fd == -2) {
    const char* path = getenv("SQF_FAULT_LOG");
    log_fd = path ? (int)syscall(SYS_openat, AT_FDCWD, path,
                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                  : -1;
  }
  if (log_fd < 0) return;
  char line[64];
  size_t n = strlen(call);
  memcpy(line, call, n);
  const char* target = on_folder ? " folder\n" : " file\n";
  memcpy(line + n, target, strlen(target));
  syscall(SYS_write, log_fd, line, n + strlen(target));
}

/* Logs the call and tells whether it is the one to fail: then the errno to fail with, or 0
   for a short transfer; -1 when the call goes through. */
static int paused;

/* The pause of SQF_FAULT_PAUSE: a signal's handler ends the sleep early (EINTR). */
static void pause_if_wanted(const char* call) {
  const char* kind = getenv("SQF_FAULT_PAUSE");
  if (paused || !kind || strcmp(kind, call) != 0) return;
  paused = 1;
  struct timespec left = {5, 0};
  syscall(SYS_nanosleep, &left, &left);
}

static int seen(const char* call, int on_folder) {
  const int saved = errno;
  log_line(call, on_folder);
  pause_if_wanted(call);
  errno = saved;
  const char* kind = getenv("SQF_FAULT_CALL");
  if (!kind || strcmp(kind, call) != 0) return -1;
  const char* nth = getenv("SQF_FAULT_NTH");
  if (!nth || ++fault_count != atoi(nth)) return -1;
  const char* code = getenv("SQF_FAULT_ERRNO");
  return code ? atoi(code) : -1;
}

static int seen_fd(const char* call, int fd) {
  const int at = tracked(fd);
  return at < 0 ? -1 : seen(call, tracked_is_folder[at]);
}

static long failed(int code) {
  errno = code;
  return -1;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const int application = is_application(path);
  const int on_folder = !application && is_folder(path);
  if (application || on_folder) {
    const int fault = seen("open", on_folder);
    if (fault > 0) return (int)failed(fault);
  }
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
  if (fd >= 0 && (application || on_folder) && tracked_count < max_tracked) {
    tracked_fd[tracked_count] = fd;
    tracked_is_folder[tracked_count++] = on_folder;
  }
  return fd;
}

static int stat_call(const char* call, const char* path, struct stat* status, int flags) {
  if (is_application(path)) {
    const int fault = seen(call, 0);
    if (fault > 0) return (int)failed(fault);
  }
  return (int)syscall(SYS_newfstatat, AT_FDCWD, path, status, flags);
}

int stat(const char* path, struct stat* status) {
  return stat_call("stat", path, status, 0);
}

int lstat(const char* path, struct stat* status) {
  return stat_call("lstat", path, status, AT_SYMLINK_NOFOLLOW);
}

int fstat(int fd, struct stat* status) {
  const int fault = seen_fd("fstat", fd);
  if (fault > 0) return (int)failed(fault);
  return (int)syscall(SYS_fstat, fd, status);
}

int flock(int fd, int operation) {
  const int fault = seen_fd("flock", fd);
  if (fault > 0) return (int)failed(fault);
  return (int)syscall(SYS_flock, fd, operation);
}

static size_t shortened(int fault, size_t count) {
  return fault == 0 && count > 1 ? count / 2 : count;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  const int fault = seen_fd("pread", fd);
  if (fault > 0) return failed(fault);
  return syscall(SYS_pread64, fd, buffer, shortened(fault, count), offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const int fault = seen_fd("pwrite", fd);
  if (fault > 0) return failed(fault);
  return syscall(SYS_pwrite64, fd, buffer, shortened(fault, count), offset);
}

int ftruncate(int fd, off_t length) {
  const int fault = seen_fd("ftruncate", fd);
  if (fault > 0) return (int)failed(fault);
  return (int)syscall(SYS_ftruncate, fd, length);
}

int fsync(int fd) {
  const int fault = seen_fd("fsync", fd);
  if (fault > 0) return (int)failed(fault);
  return (int)syscall(SYS_fsync, fd);
}

int close(int fd) {
  const int at = tracked(fd);
  if (at >= 0) {
    const int fault = seen("close", tracked_is_folder[at]);
    /* A failed close still releases the descriptor, as Linux does. */
    tracked_fd[at] = tracked_fd[--tracked_count];
    tracked_is_folder[at] = tracked_is_folder[tracked_count];
    if (fault > 0) {
      syscall(SYS_close, fd);
      return (int)failed(fault);
    }
  }
  return (int)syscall(SYS_close, fd);
}

int unlink(const char* path) {
  if (is_application(path)) {
    const int fault = seen("unlink", 0);
    if (fault > 0) return (int)failed(fault);
  }
  return (int)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}
