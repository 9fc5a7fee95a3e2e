/*
 * Qz40m32: a short text for each code of the last-error word, for callers
 * that report failures to a person. The library's messages (message level
 * 5) say what went wrong in detail. Where one number has several meanings
 * the text names the export that gives each.
 */
#ifndef QZ40M32_ERRORS_H
#define QZ40M32_ERRORS_H

#include "qz40m32.h"

/* The text of a code of TbError; "library error" for any other value. */
static inline const char *qz_error_text(int code) {
  /* The cases return string literals, which last for the whole run, so the caller must neither
     free nor change the text. The switch is on a plain int, so a new enumerator without a case
     still compiles and simply gets the default text. */
  switch (code) {
    /* The three FormArea codes follow the order of its checks: this one is set before any check,
       the next once a name is present, the third once there is an output area too. The code left
       standing thus tells how far the call came. */
    case QZ_ERR_FORM_AREA_NO_NAME: return "FormArea: no forms store named";
    case QZ_ERR_FORM_AREA_NO_OUTPUT: return "FormArea: no output area";
    case QZ_ERR_FORM_AREA_NO_IMAGE: return "FormArea: the handle holds no image";
    case QZ_ERR_OUT_OF_MEMORY: return "out of memory";
    /* The table in error_codes.h also gives this number to a long jump that carries no code. */
    case QZ_ERR_NOT_SUPPORTED: return "operation or data kind not supported";
    case QZ_ERR_UNREADABLE: return "file or image data unreadable";
    case QZ_ERR_WRITE_FAILED: return "save or write failure";
    case QZ_ERR_BAD_HANDLE: return "bad image handle";
    case QZ_ERR_BAD_ARGUMENT: return "invalid argument";
    /* kErrNoObjects has this number too, and covers an image with too few objects as well as one
       with none. */
    case QZ_ERR_NO_OBJECTS: return "the image holds no black objects";
    case QZ_ERR_NO_BARCODE: return "ReadBarcode: no barcode found";
    /* QZ_ERR_BARCODE_UNREADABLE, QZ_ERR_UPRIGHT_UNDECIDED, QZ_ERR_BUFFER_TOO_SMALL */
    case QZ_ERR_NO_PRELOADED_DATA:
      /* The names in the comment above share this number, and C allows a value only one case
         label, so a single text has to cover them all. The caller tells them apart by the export
         that failed. */
      return "preloaded data missing (a read with PREFLEX=1); ReadBarcode: a start pattern but no "
             "symbol; DetectUpright: too few marks to decide; FormInfo: buffer too small";
    /* Object numbers count from 0, so a number equal to the object count is already out of range:
       with 5 objects, 4 is the last. */
    case QZ_ERR_OBJECT_NUMBER: return "object number out of range";
    case QZ_ERR_NO_FREE_SLOT: return "no free image slot";
    case QZ_ERR_IMAGE_TOO_SMALL: return "destination image smaller than its source";
    case QZ_ERR_IMAGE_FORMAT: return "image file format error";
    case QZ_ERR_NO_ANCHOR: return "FindAnchor: the page cannot be aligned";
    case QZ_ERR_OLD_TABLE: return "table file of the older kind";
    case QZ_ERR_NEGATIVE_SIZE: return "negative size";
    case QZ_ERR_STORE_LOCKED: return "forms store open elsewhere or locked";
    case QZ_ERR_BAD_SELECTOR:
      /* kErrBadSelector, kErrStoreMissing and kTransformOutOfRange all carry this number, hence
         the list of causes. */
      return "unknown id or selector, a bad name, outside the image, a missing store value or a "
             "transform out of range";
    /* This and the next code arise when a long parameter is built; the two after them arise when a
       value is set later. */
    case QZ_ERR_RANGE_INVERTED: return "parameter maximum below its minimum";
    case QZ_ERR_DEFAULT_OUTSIDE: return "parameter default outside its range";
    case QZ_ERR_BELOW_MINIMUM: return "value below its minimum";
    case QZ_ERR_ABOVE_MAXIMUM: return "value above its maximum";
    /* Two names meet here: kErrNotInTable for the image and kErrBadValue for the stored value,
       which also covers bad counts. */
    case QZ_ERR_NOT_IN_TABLE: return "image in no handle slot, or a stored value shorter than its format";
    case QZ_ERR_BAD_NAME: return "property name missing or in use";
    case QZ_ERR_NO_PARAMETER: return "property without its parameter";
    case QZ_ERR_BAD_ID: return "property id below 1 or in use";
    case QZ_ERR_NULL_TEXT: return "null text given as a value";
    case QZ_ERR_WRONG_KIND: return "number asked as text or text as a number";
    /* Three library names share this number: kErrNoRecord, kErrStoreMoveKind and
       kRectangleRefused, in the order of the text. */
    case QZ_ERR_NO_RECORD: return "image without a record, a value of no known kind, or a bad zone rectangle";
    /* Also raised when the zone list cannot be allocated. */
    case QZ_ERR_ZONE_LIST: return "zone list not well formed";
    case QZ_ERR_MAP_RECTANGLE: return "zone cannot be mapped onto the page";
    case QZ_ERR_COMPRESS_FAILED: return "template image could not be compressed";
    case QZ_ERR_EXTRACT_ZONE_INDEX: return "no extract zone of that index";
    case QZ_ERR_ZONE_INDEX: return "no mark-sense zone of that index";
    case QZ_ERR_GROUP_INDEX: return "no group of that index";
    case QZ_ERR_ZONE_NAME_USED: return "a zone of that name exists";
    case QZ_ERR_NO_SUCH_GROUP: return "no group of that name";
    case QZ_ERR_GROUP_EXISTS: return "a group of that name exists";
    case QZ_ERR_MARK_LIST_SHORT: return "mark list shorter than the form's marks";
    case QZ_ERR_STORE_WRITE: return "forms store cannot be made or written";
    case QZ_ERR_NO_EXTRACT_ZONES: return "the form has no extract zones";
    /* This has a number of its own, apart from the transform meaning listed under
       QZ_ERR_BAD_SELECTOR. */
    case QZ_ERR_TRANSFORM_RANGE: return "identified transform out of range";
    case QZ_ERR_NO_STORE_FILE: return "no repository of that name";
    case QZ_ERR_BAD_FINGERPRINT: return "stored fingerprint damaged";
    case QZ_ERR_BAD_ANCHOR_MODE: return "FindAnchor: mode other than 0, 1, 2";
    case QZ_ERR_NO_TEMPLATE_IMAGE: return "the form has no template image";
    case QZ_ERR_BAD_CONNECTIONS: return "stored connection graph damaged";
    case QZ_ERR_PATH_ABOVE_ROOT: return "store path leads above its root";
    case QZ_ERR_TRACE_NAME: return "store trace due without a trace file";
    case QZ_ERR_TRACE_OPEN: return "store trace file cannot be opened";
    case QZ_ERR_NO_VALUE_HANDLE: return "store value missing or a directory";
    case QZ_ERR_STORE_READ: return "store value reads short";
    case QZ_ERR_NO_SUCH_VALUE: return "store value to delete is missing";
    case QZ_ERR_VALUE_KIND: return "store value of another kind";
    case QZ_ERR_NOT_STORE_FILE: return "not a forms store, or a damaged one";
    case QZ_ERR_DUMP_NEEDS_WRITE: return "FormInfo: store dump (99) without a direction bit";
    case QZ_ERR_INCONSISTENT_MATCH: return "another form outscores the one chosen";
    /* kErrPieceLists shares this number, for split_rectangle running out of free pieces. */
    case QZ_ERR_HOLDER_NOT_EMPTY: return "allocation into a holder in use";
    /* Unknown numbers end here, so the result is never null and can be printed unchecked. */
    default: return "library error";
  }
}

#endif /* QZ40M32_ERRORS_H */
