/*
 * Qz40m32: clean-up of scanned black-and-white pages and forms processing.
 *
 * Every function returns a 16-bit result: 0 (or a new image handle) on
 * success, -1 on failure with the reason in the last-error word (TbError).
 * The library is single-threaded: the caller serialises every call.
 */
#ifndef QZ40M32_H
#define QZ40M32_H

#include <stdint.h>

#if defined(QZ_BUILDING_LIBRARY)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Message callback: receives the level (0..7) and the text; its result is
 * the result of the send. -1 at levels 1 to 3 stops the running call. */
typedef int16_t (*QzMsgCallback)(int16_t level, const char *text);

/* ---- Session ---------------------------------------------------------- */
QZ_API int16_t TbInitialize(const char *note);
QZ_API int16_t TbDone(void);
QZ_API int16_t TbError(void);
QZ_API int16_t TbDebug(int16_t mode);

/* ---- Messages --------------------------------------------------------- */
QZ_API int16_t MsgShow(int16_t level);
QZ_API int16_t MsgSkip(int16_t level);
QZ_API int16_t MsgFile(int16_t level, const char *file_name);
QZ_API int16_t MsgFctn(int16_t level, QzMsgCallback callback);
QZ_API int16_t MsgSend(int16_t level, const char *text);

/* ---- Options ---------------------------------------------------------- */
QZ_API int16_t StringOpt(const char *options, char *old_options, int16_t size);

/* ---- Images and handles ----------------------------------------------- */

/* ---- Page operations -------------------------------------------------- */

/* ---- File input/output and caller hooks ------------------------------- */

/* ---- Settings, control file and tracking ------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* QZ40M32_H */
