/* A stand-in for a file system without locks, for tests of the data
 * folder's lock: loaded with LD_PRELOAD, it makes flock() on a file named
 * "qiron.lock" fail with ENOLCK, as a network share without lock support
 * answers. Every other flock() goes through to the C library, so the web
 * view's own processes, which inherit the preload, work as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int names_the_lock_file(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  const char* base = strrchr(target, '/');
  return base != NULL && strcmp(base + 1, "qiron.lock") == 0;
}

int flock(int fd, int operation) {
  if (names_the_lock_file(fd)) {
    errno = ENOLCK;
    return -1;
  }
  static int (*real_flock)(int, int) = NULL;
  if (real_flock == NULL) real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  if (real_flock == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real_flock(fd, operation);
}
