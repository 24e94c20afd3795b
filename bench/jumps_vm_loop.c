// SPDX-License-Identifier: Apache-2.0
/* The yardstick of bench/jumps_vm, built static and run inside the VM:
 *
 *   jumps_vm_loop convert TEXT BINARY   probe times "YYYY-MM-DD HH:MM:SS", one
 * a line, into an array of struct rtc_time jumps_vm_loop loop DEVICE BINARY
 * RTC_SET_TIME + RTC_RD_TIME for each time, then the RTC set to the current
 * time jumps_vm_loop time CMD [ARG...]     runs CMD (stdout to /dev/null) and
 *                                       prints its wall, user and system time
 *                                       in nanoseconds
 *
 * The loop is what find-rtc-jumps cannot do faster: the two ioctls per probe
 * and nothing else. The times are converted beforehand so that parsing text is
 * not part of its run.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/rtc.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static int convert(const char *text_path, const char *binary_path) {
  FILE *in = fopen(text_path, "r");
  FILE *out = fopen(binary_path, "wb");
  if (!in || !out) {
    perror("convert");
    return 1;
  }
  char line[128];
  long count = 0;
  while (fgets(line, sizeof line, in)) {
    struct rtc_time t;
    memset(&t, 0, sizeof t);
    if (sscanf(line, "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
               &t.tm_hour, &t.tm_min, &t.tm_sec) != 6) {
      fprintf(stderr, "convert: bad line %s", line);
      return 1;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    fwrite(&t, sizeof t, 1, out);
    ++count;
  }
  fclose(in);
  if (fclose(out) != 0) {
    perror("convert");
    return 1;
  }
  printf("%ld\n", count);
  return 0;
}

static int loop(const char *device, const char *binary_path) {
  int in = open(binary_path, O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    perror("loop");
    return 1;
  }
  struct rtc_time *times = malloc(st.st_size);
  if (!times || read(in, times, st.st_size) != st.st_size) {
    perror("loop");
    return 1;
  }
  close(in);
  size_t count = st.st_size / sizeof *times;

  int rtc = open(device, O_RDONLY | O_CLOEXEC);
  if (rtc < 0) {
    perror(device);
    return 1;
  }
  for (size_t i = 0; i < count; ++i) {
    struct rtc_time back;
    if (ioctl(rtc, RTC_SET_TIME, &times[i]) != 0 ||
        ioctl(rtc, RTC_RD_TIME, &back) != 0) {
      perror("probe");
      return 1;
    }
  }
  time_t now = time(NULL);
  struct tm tm;
  gmtime_r(&now, &tm);
  struct rtc_time t;
  memset(&t, 0, sizeof t);
  t.tm_sec = tm.tm_sec;
  t.tm_min = tm.tm_min;
  t.tm_hour = tm.tm_hour;
  t.tm_mday = tm.tm_mday;
  t.tm_mon = tm.tm_mon;
  t.tm_year = tm.tm_year;
  if (ioctl(rtc, RTC_SET_TIME, &t) != 0) {
    perror("set to now");
    return 1;
  }
  close(rtc);
  free(times);
  return 0;
}

static long long nanoseconds(struct timeval t) {
  return (long long)t.tv_sec * 1000000000LL + t.tv_usec * 1000LL;
}

static int time_command(char **argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    perror(argv[0]);
    return 1;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s ended with status %d\n", argv[0], status);
    return 1;
  }
  printf("%lld %lld %lld\n",
         (long long)(end.tv_sec - start.tv_sec) * 1000000000LL +
             (end.tv_nsec - start.tv_nsec),
         nanoseconds(usage.ru_utime), nanoseconds(usage.ru_stime));
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "convert") == 0)
    return convert(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "loop") == 0) return loop(argv[2], argv[3]);
  if (argc >= 3 && strcmp(argv[1], "time") == 0) return time_command(argv + 2);
  fprintf(stderr,
          "usage: jumps_vm_loop convert TEXT BINARY | loop DEVICE BINARY | "
          "time CMD [ARG...]\n");
  return 2;
}
