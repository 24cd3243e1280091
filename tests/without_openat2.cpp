// Runs a program with openat2 refused by the kernel as an old kernel or a strict container
// refuses it (ENOSYS), so that the per-name walk that stands in for it is exercised by the
// same tests: `without_openat2 PROGRAM [ARGS...]`. A seccomp filter, not a switch in the
// product, so the program under test is the very one users run.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: without_openat2 PROGRAM [ARGS...]\n");
    return 2;
  }
  // openat2 came after the system call tables were unified: it has the same number on every
  // architecture, so the filter need not look at which one made the call.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("without_openat2: seccomp");
    return 2;
  }
  execvp(argv[1], argv + 1);
  perror("without_openat2: exec");
  return 127;
}
