/* A caller's C program built against the installed library: it loads the
 * page named on the command line, prints its size, checks that a bad handle
 * is refused with its code and text, and ends the session. */
#include <stdio.h>

#include <qz40m32.h>
#include <qz40m32_errors.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hello_qz40m32 PAGE\n");
    return 2;
  }
  MsgSkip(-1);
  TbInitialize("hello");
  int16_t handle = TbLoadImage(argv[1], "");
  QzImageStat stat;
  if (handle < 0 || ImageStat(handle, &stat, 0) != 0 || stat.width <= 0 || stat.height <= 0) {
    fprintf(stderr, "could not load %s: %s\n", argv[1], qz_error_text(TbError()));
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
