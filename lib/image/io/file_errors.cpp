/*
 * Translates errno values into a fixed numbering of its own and looks up the message text by that
 * number, so that the numbers do not depend on the platform's errno values.
 */
#include "lib/image/io/file_errors.h"

#include <cerrno>

namespace qz {
namespace {

// The position in this table is the error number, so a text inserted or removed in the middle
// would shift all later ones away from the numbers in file_error_number. Entries 15 and 16 share
// one text, and only 16 comes out of the mapping.
const char* const kTexts[] = {
    "NO ERROR",
    "FILE NOT FOUND",
    "ARG LIST TOO BIG",
    "EXEC FORMAT ERROR",
    "BAD FILE NUMBER",
    "NOT ENOUGH MEMORY",
    "PERMISSION DENIED",
    "FILE EXISTS",
    "CROSS-DEVICE LINK",
    "INVALID ARGUMENT",
    "FILE TABLE OVERFLOW",
    "TOO MANY OPEN FILES",
    "DISK FULL",
    "ARGUMENT TOO LARGE",
    "RESULT TOO LARGE",
    "RESOURCE DEADLOCK WOULD OCCUR",
    "RESOURCE DEADLOCK WOULD OCCUR",
    "INTERRUPT",
    "CHILD DOES NOT EXIST",
    "RESOURCE UNAVAILABLE, TRY AGAIN",
    "DEVICE OR RESOURCE BUSY",
    "FILE TOO LARGE",
    "I/O ERROR",
    "IS A DIRECTORY",
    "NOT A DIRECTORY",
    "TOO MANY LINKS",
    "BLOCK DEVICE REQUIRED",
    "NOT A CHARACTER DEVICE",
    "NO SUCH DEVICE OR ADDRESS",
    "NOT OWNER",
    "BROKEN PIPE",
    "READ-ONLY FILE SYSTEM",
    "ILLEGAL SEEK",
    "NO SUCH PROCESS",
    "TEXT FILE BUSY",
    "BAD ADDRESS",
    "NAME TOO LONG",
    "NO SUCH DEVICE",
    "NO LOCKS AVAILABLE IN SYSTEM",
    "UNKNOWN SYSTEM CALL",
    "DIRECTORY NOT EMPTY",
};

}  // namespace

// ENOSPC, for example, gives 12, which file_error_text turns into "DISK FULL". An errno not listed
// gives 0, the same as no error, so the result alone cannot tell the two apart.
int file_error_number(int system_errno) {
  switch (system_errno) {
    case 0: return 0;
    case ENOENT: return 1;
    case E2BIG: return 2;
    case ENOEXEC: return 3;
    case EBADF: return 4;
    case ENOMEM: return 5;
    case EACCES: return 6;
    case EEXIST: return 7;
    case EXDEV: return 8;
    case EINVAL: return 9;
    case ENFILE: return 10;
    case EMFILE: return 11;
    case ENOSPC: return 12;
    case EDOM: return 13;
    case ERANGE: return 14;
    case EDEADLK: return 16;
    case EINTR: return 17;
    case ECHILD: return 18;
    // On Linux EWOULDBLOCK has the same value, so a separate case for it would not compile there.
    case EAGAIN: return 19;
    case EBUSY: return 20;
    case EFBIG: return 21;
    case EIO: return 22;
    case EISDIR: return 23;
    case ENOTDIR: return 24;
    case EMLINK: return 25;
    case ENOTBLK: return 26;
    case ENOTTY: return 27;
    case ENXIO: return 28;
    case EPERM: return 29;
    case EPIPE: return 30;
    case EROFS: return 31;
    case ESPIPE: return 32;
    case ESRCH: return 33;
    case ETXTBSY: return 34;
    case EFAULT: return 35;
    case ENAMETOOLONG: return 36;
    case ENODEV: return 37;
    case ENOLCK: return 38;
    case ENOSYS: return 39;
    case ENOTEMPTY: return 40;
    default: return 0;
  }
}

const char* file_error_text(int number) {
  // ENOTEMPTY maps to 40 and so gets null here, which means a caller must expect null even for a
  // mapped error.
  if (number < 1 || number > 39) return nullptr;
  return kTexts[number];
}

}  // namespace qz
