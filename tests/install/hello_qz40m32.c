/* A caller's C program built against the installed library: it routes the
 * library's messages to a function of its own, loads the page named on the
 * command line and saves it to OUTPUT with nothing written on standard
 * output meanwhile (the texts reach the function instead), prints the
 * page's size and the header's version, checks that a bad handle is
 * refused with its code and text, and ends the session. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qz40m32.h>
#include <qz40m32_errors.h>

#if !defined(QZ40M32_VERSION_MAJOR) || !defined(QZ40M32_VERSION_MINOR) || \
    !defined(QZ40M32_VERSION_PATCH) || !defined(QZ40M32_VERSION)
#error "qz40m32.h defines no version"
#endif
#if QZ40M32_VERSION_NUMBER != QZ40M32_VERSION_MAJOR * 10000 + QZ40M32_VERSION_MINOR * 100 + QZ40M32_VERSION_PATCH
#error "QZ40M32_VERSION_NUMBER does not match its parts"
#endif

static int reading_seen = 0;

static int16_t to_stderr(int16_t level, const char *text) {
  (void)level;
  if (strstr(text, "READING")) reading_seen = 1;
  fputs(text, stderr);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: hello_qz40m32 PAGE OUTPUT\n");
    return 2;
  }
  char version[32];
  snprintf(version, sizeof version, "%d.%d.%d", QZ40M32_VERSION_MAJOR, QZ40M32_VERSION_MINOR,
           QZ40M32_VERSION_PATCH);
  if (strcmp(version, QZ40M32_VERSION) != 0) {
    fprintf(stderr, "QZ40M32_VERSION is %s, its parts %s\n", QZ40M32_VERSION, version);
    return 1;
  }
  printf("version %s\n", QZ40M32_VERSION);

  /* Standard output goes to a file while the library loads and saves. */
  const char *tmp = getenv("TMPDIR");
  char path[4096];
  snprintf(path, sizeof path, "%s/hello_qz40m32.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  int capture = mkstemp(path);
  if (capture < 0) return 1;
  unlink(path);
  fflush(stdout);
  int saved_stdout = dup(1);
  dup2(capture, 1);

  MsgFctn(-1, to_stderr);
  TbInitialize("hello");
  int16_t handle = TbLoadImage(argv[1], "");
  int16_t saved = handle >= 0 ? SaveImage(handle, argv[2], "-t4") : -1;

  fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  struct stat st;
  if (fstat(capture, &st) != 0 || st.st_size != 0) {
    fprintf(stderr, "the library wrote %ld bytes on standard output\n", (long)st.st_size);
    return 1;
  }
  close(capture);
  if (!reading_seen) {
    fprintf(stderr, "the load's progress did not reach the message function\n");
    return 1;
  }

  QzImageStat stat;
  if (handle < 0 || saved != 0 || ImageStat(handle, &stat, 0) != 0 || stat.width <= 0 || stat.height <= 0) {
    fprintf(stderr, "could not load and save %s: %s\n", argv[1], qz_error_text(TbError()));
    return 1;
  }
  printf("%s: %d x %d\n", argv[1], stat.width, stat.height);
  FreeImage(handle);
  if (ImageStat(handle, &stat, 0) != -1 || TbError() != QZ_ERR_BAD_HANDLE) {
    fprintf(stderr, "a freed handle was not refused\n");
    return 1;
  }
  printf("freed handle: %s\n", qz_error_text(TbError()));
  TbDone();
  return 0;
}
