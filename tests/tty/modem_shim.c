/* A pseudo-terminal has no modem lines, and the kernel refuses to report or
   set them (ENOTTY), while libserialport asks for them when it opens a port.
   This shim answers the four modem-line requests for pty slaves only, with
   no line raised, and hands every other ioctl to the kernel unchanged. Put
   in with LD_PRELOAD, or linked into a test ahead of the C library. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* The kernel's major numbers of Unix 98 pty slaves. */
#define PTY_SLAVE_MAJOR_FIRST 136
#define PTY_SLAVE_MAJOR_LAST 143

static int IsPtySlave(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  const unsigned major_number = major(st.st_rdev);
  return major_number >= PTY_SLAVE_MAJOR_FIRST && major_number <= PTY_SLAVE_MAJOR_LAST;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) &&
      IsPtySlave(fd)) {
    if (request == TIOCMGET) {
      if (arg == NULL) {
        errno = EFAULT;
        return -1;
      }
      *(int*)arg = 0;
    }
    return 0;
  }
  return (int)syscall(SYS_ioctl, fd, request, arg);
}
