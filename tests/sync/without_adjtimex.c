// SPDX-License-Identifier: Apache-2.0
/* Runs a command in which adjtimex and clock_adjtime fail with EPERM, or,
   with -e, return -ERRNO without doing anything; -e 0 makes them succeed
   without writing the caller's record, as a sandbox may:

       without_adjtimex [-e ERRNO] COMMAND [ARG...]

   A seccomp filter of the process's own, so no privilege is needed. Exits
   with 125 when the filter cannot be installed and 127 when the command
   cannot run. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv) {
  unsigned answer = EPERM;
  if (argc >= 3 && strcmp(argv[1], "-e") == 0) {
    char *end;
    answer = (unsigned)strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || answer > SECCOMP_RET_DATA) {
      fprintf(stderr, "without_adjtimex: ERRNO is no number: %s\n", argv[2]);
      return 125;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: without_adjtimex [-e ERRNO] COMMAND [ARG...]\n");
    return 125;
  }
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_adjtimex, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clock_adjtime, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (answer & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof code / sizeof code[0], code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("without_adjtimex: seccomp");
    return 125;
  }
  execvp(argv[1], argv + 1);
  perror("without_adjtimex: exec");
  return 127;
}
