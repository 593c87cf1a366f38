// Interleaved start-up timer: runs each command once per round, in turn,
// for ROUNDS rounds, and prints each command's median wall time and its
// ratio to the first command's. Interleaving keeps a load change on the
// machine from favouring whichever command happened to run during it.
//   exec_timer ROUNDS -- CMD1 ARGS... -- CMD2 ARGS... [-- ...]
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: %s ROUNDS -- CMD ARGS... [-- CMD ARGS...]\n", argv[0]);
    return 2;
  }
  int rounds = atoi(argv[1]);
  char** cmds[64];
  int n = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      if (n == 64) return 2;
      cmds[n++] = &argv[i + 1];
    }
  }
  double* t = calloc((size_t)n * rounds, sizeof *t);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (int r = -rounds / 10 - 1; r < rounds; ++r) {
    for (int c = 0; c < n; ++c) {
      struct timespec a, b;
      pid_t pid;
      clock_gettime(CLOCK_MONOTONIC, &a);
      if (posix_spawn(&pid, cmds[c][0], &fa, NULL, cmds[c], environ) != 0) {
        perror(cmds[c][0]);
        return 1;
      }
      int st;
      waitpid(pid, &st, 0);
      clock_gettime(CLOCK_MONOTONIC, &b);
      if (r >= 0) t[c * rounds + r] = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    }
  }
  double base = 0;
  for (int c = 0; c < n; ++c) {
    qsort(t + c * rounds, rounds, sizeof *t, cmp);
    double med = t[c * rounds + rounds / 2];
    if (c == 0) base = med;
    char line[512] = "";
    for (char** w = cmds[c]; *w; ++w) {
      strncat(line, *w, sizeof line - strlen(line) - 2);
      strcat(line, " ");
    }
    printf("%-50.50s median %7.3f ms   ratio %5.2f\n", line, med, med / base);
  }
  return 0;
}
