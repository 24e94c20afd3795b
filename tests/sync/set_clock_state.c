// SPDX-License-Identifier: Apache-2.0
/* Sets the kernel's clock state, then runs a command at once:

       set_clock_state MAXERROR_US ESTERROR_US STATUS FREQ COMMAND [ARG...]

   STATUS is the STA_* bits (0x... for hexadecimal); STA_NANO, which
   ADJ_STATUS cannot change, goes through ADJ_NANO or ADJ_MICRO. FREQ is in
   ppm with a 16-bit fraction. Needs CAP_SYS_TIME. Exits with 125 when the
   state cannot be set and 127 when the command cannot run. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timex.h>
#include <unistd.h>

static long number(const char *text, const char *what) {
  char *end;
  errno = 0;
  long value = strtol(text, &end, 0);
  if (errno != 0 || *text == '\0' || *end != '\0') {
    fprintf(stderr, "set_clock_state: %s is no number: %s\n", what, text);
    exit(125);
  }
  return value;
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr,
            "usage: set_clock_state MAXERROR_US ESTERROR_US STATUS FREQ "
            "COMMAND [ARG...]\n");
    return 125;
  }
  struct timex tx;
  memset(&tx, 0, sizeof tx);
  tx.maxerror = number(argv[1], "MAXERROR_US");
  tx.esterror = number(argv[2], "ESTERROR_US");
  tx.status = (int)number(argv[3], "STATUS");
  tx.freq = number(argv[4], "FREQ");
  tx.modes = ADJ_MAXERROR | ADJ_ESTERROR | ADJ_STATUS | ADJ_FREQUENCY |
             ((tx.status & STA_NANO) ? ADJ_NANO : ADJ_MICRO);
  if (adjtimex(&tx) == -1) {
    perror("set_clock_state: adjtimex");
    return 125;
  }
  execvp(argv[5], argv + 5);
  perror("set_clock_state: exec");
  return 127;
}
