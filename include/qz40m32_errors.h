/*
 * Qz40m32: a short text for each code of the last-error word, for callers
 * that report failures to a person. The library holds no texts of its own
 * for these codes; its messages (message level 5) say what went wrong in
 * detail.
 */
#ifndef QZ40M32_ERRORS_H
#define QZ40M32_ERRORS_H

#include "qz40m32.h"

/* The text of a code of TbError; "library error" for any other value. */
static inline const char *qz_error_text(int code) {
  switch (code) {
    case QZ_ERR_OUT_OF_MEMORY: return "out of memory";
    case QZ_ERR_NOT_SUPPORTED: return "operation or data kind not supported";
    case QZ_ERR_UNREADABLE: return "file or image data unreadable";
    case QZ_ERR_WRITE_FAILED: return "save or write failure";
    case QZ_ERR_BAD_HANDLE: return "bad image handle";
    case QZ_ERR_BAD_ARGUMENT: return "invalid argument";
    case QZ_ERR_NO_PRELOADED_DATA: return "preloaded data missing";
    case QZ_ERR_NO_FREE_SLOT: return "no free image slot";
    case QZ_ERR_IMAGE_FORMAT: return "image file format error";
    case QZ_ERR_NEGATIVE_SIZE: return "negative size";
    case QZ_ERR_HOLDER_NOT_EMPTY: return "allocation into a holder in use";
    default: return "library error";
  }
}

#endif /* QZ40M32_ERRORS_H */
