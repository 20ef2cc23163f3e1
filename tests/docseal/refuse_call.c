/* Runs a command with one system call refused, as some systems refuse it:
 *   openat2  answers ENOSYS, as on kernels before 5.6 or under container
 *            filters that hide the call, so that the opens beneath a
 *            directory take their component-by-component way;
 *   pread64  answers ESPIPE, as for a file that a file system opened for
 *            reading in order only, so that a file is read on one thread;
 *            only reads of nothing or of 64 KiB and more are refused, as
 *            the loader reads the libraries' headers at offsets.
 * usage: refuse_call openat2|pread64 COMMAND [ARG]... */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  long call = -1;
  unsigned error = 0;
  if (argc >= 3 && strcmp(argv[1], "pread64") == 0) {
    call = SYS_pread64;
    error = ESPIPE;
  }
#ifdef SYS_openat2
  if (argc >= 3 && strcmp(argv[1], "openat2") == 0) {
    call = SYS_openat2;
    error = ENOSYS;
  }
#else
  /* A system without the call refuses it anyway. */
  if (argc >= 3 && strcmp(argv[1], "openat2") == 0) {
    execvp(argv[2], argv + 2);
    perror("refuse_call: exec");
    return 2;
  }
#endif
  if (call < 0) {
    fprintf(stderr, "usage: refuse_call openat2|pread64 COMMAND [ARG]...\n");
    return 2;
  }
  /* The count's low word (the third argument; a little-endian system). */
  const unsigned count_at = offsetof(struct seccomp_data, args) + 2 * sizeof(__u64);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)call, 0, 5),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, count_at),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 64 * 1024, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("refuse_call: seccomp");
    return 2;
  }
  execvp(argv[2], argv + 2);
  perror("refuse_call: exec");
  return 2;
}
