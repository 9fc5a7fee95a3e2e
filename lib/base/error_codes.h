// Every error code the library puts in the last-error word or carries in a
// TbException, one row each: its name, its number and what it means where
// it is raised.
//
// The numbers are the public ones of qz40m32.h (QzError). Code that uses a
// number in its public meaning uses the public name; a name of its own
// stands where a module gives a public number a narrower meaning (4103 is a
// bad selector, a store value that is missing and a transform out of
// range). The texts a caller is shown are qz_error_text's
// (qz40m32_errors.h); the error table test checks that every number here
// has a text of its own there. A new code is one row here, one enumerator
// in qz40m32.h and one case in qz_error_text.
#pragma once

#include <cstdint>

#include "qz40m32.h"

namespace qz {

// Codes used under their public names: (name, meaning).
#define QZ_PUBLIC_ERROR_CODES(X)                                                                        \
  X(QZ_ERR_FORM_AREA_NO_NAME, "FormArea: no forms store named (set before any check)")                 \
  X(QZ_ERR_FORM_AREA_NO_OUTPUT, "FormArea: no output area (set once the name is present)")            \
  X(QZ_ERR_FORM_AREA_NO_IMAGE, "FormArea: the handle holds no image (set once the output is present)") \
  X(QZ_ERR_OUT_OF_MEMORY, "an allocation failed")                                                       \
  X(QZ_ERR_NOT_SUPPORTED, "operation or kind of data not supported; a long jump without a code")        \
  X(QZ_ERR_UNREADABLE, "a file or the image data cannot be read")                                       \
  X(QZ_ERR_WRITE_FAILED, "a file cannot be opened or take the output")                                  \
  X(QZ_ERR_BAD_HANDLE, "not the handle of an image")                                                    \
  X(QZ_ERR_BAD_ARGUMENT, "invalid argument; the forms exports' preset")                                 \
  X(QZ_ERR_NO_OBJECTS, "the image holds no black objects")                                              \
  X(QZ_ERR_NO_PRELOADED_DATA, "a preloaded read without preloaded bytes")                               \
  X(QZ_ERR_OBJECT_NUMBER, "an object number not below the object count")                                \
  X(QZ_ERR_NO_FREE_SLOT, "all image handles are in use")                                                \
  X(QZ_ERR_IMAGE_TOO_SMALL, "a destination image smaller than its source")                              \
  X(QZ_ERR_IMAGE_FORMAT, "the image file breaks its format")                                            \
  X(QZ_ERR_OLD_TABLE, "a table file of the older kind")                                                 \
  X(QZ_ERR_NEGATIVE_SIZE, "a growable string or array given a negative size")                           \
  X(QZ_ERR_HOLDER_NOT_EMPTY, "a tracked block to be allocated into a holder in use")

// Codes under names of their own: (name, public code, meaning where raised).
#define QZ_LIBRARY_ERROR_CODES(X)                                                                        \
  /* Objects and matching (4007, 4011). */                                                              \
  X(kErrNoObjects, QZ_ERR_NO_OBJECTS, "the image holds no (or too few) objects")                        \
  X(kErrObjectNumber, QZ_ERR_OBJECT_NUMBER, "an object number out of range")                            \
  /* ReadBarcode (4008, 4009). */                                                                       \
  X(kBarcodeNotFound, QZ_ERR_NO_BARCODE, "no start pattern in any row")                                 \
  X(kBarcodeUndecoded, QZ_ERR_BARCODE_UNREADABLE, "a start pattern, but no symbol")                     \
  /* DetectUpright and FormInfo (4009). */                                                              \
  X(kErrTooLittle, QZ_ERR_UPRIGHT_UNDECIDED, "DetectUpright: not enough marks to decide")               \
  X(kErrBufferTooSmall, QZ_ERR_BUFFER_TOO_SMALL, "FormInfo: the caller's buffer is smaller than needed") \
  /* Forms identification and the older table files (4016, 4020). */                                   \
  X(kErrNoAnchor, QZ_ERR_NO_ANCHOR, "direct anchoring found no alignment")                              \
  X(kErrOldTable, QZ_ERR_OLD_TABLE, "a table file with the older header")                               \
  /* The class-based layer: parameters, properties, image objects (4102-4117). */                       \
  X(kErrStoreOpen, QZ_ERR_STORE_LOCKED, "store already open; the file cannot be opened")                \
  X(kErrBadSelector, QZ_ERR_BAD_SELECTOR, "unsupported selector, unknown id, outside the image")        \
  X(kErrStoreMissing, QZ_ERR_BAD_SELECTOR, "missing value without default; failed directory operation") \
  X(kTransformOutOfRange, QZ_ERR_BAD_SELECTOR, "a transform or offset beyond its range")                \
  X(kErrRangeInverted, QZ_ERR_RANGE_INVERTED, "a long parameter built with maximum < minimum")          \
  X(kErrDefaultOutside, QZ_ERR_DEFAULT_OUTSIDE, "a long parameter built with its default outside")      \
  X(kErrBelowMinimum, QZ_ERR_BELOW_MINIMUM, "value set below the minimum")                              \
  X(kErrAboveMaximum, QZ_ERR_ABOVE_MAXIMUM, "value set above the maximum")                              \
  X(kErrNotInTable, QZ_ERR_NOT_IN_TABLE, "image in no handle slot, set not attached, ...")               \
  X(kErrBadValue, QZ_ERR_NOT_IN_TABLE, "a stored value shorter than its format, or bad counts")         \
  X(kErrBadName, QZ_ERR_BAD_NAME, "property name null, empty or used")                                  \
  X(kErrNoParameter, QZ_ERR_NO_PARAMETER, "property added without a parameter")                         \
  X(kErrBadId, QZ_ERR_BAD_ID, "property id below 1 or used")                                            \
  X(kErrNullText, QZ_ERR_NULL_TEXT, "null text given to a string parameter")                            \
  X(kErrWrongKind, QZ_ERR_WRONG_KIND, "long asked as text or text as long")                             \
  X(kErrNoRecord, QZ_ERR_NO_RECORD, "object reference without a record")                                \
  X(kErrStoreMoveKind, QZ_ERR_NO_RECORD, "a store value to move is of no known kind")                   \
  X(kRectangleRefused, QZ_ERR_NO_RECORD, "a zone rectangle that is empty or does not hold its values")  \
  /* Zones and groups of a form (4120-4132). */                                                         \
  X(kErrZoneList, QZ_ERR_ZONE_LIST, "a zone list that is not well formed or cannot be allocated")       \
  X(kErrMapRectangle, QZ_ERR_MAP_RECTANGLE, "the zone mapping refused the rectangle")                   \
  X(kErrCompressFailed, QZ_ERR_COMPRESS_FAILED, "the image compressor failed")                          \
  X(kErrExtractZoneIndex, QZ_ERR_EXTRACT_ZONE_INDEX, "no extract zone of that index")                   \
  X(kErrZoneIndex, QZ_ERR_ZONE_INDEX, "no mark-sense zone of that index")                               \
  X(kErrGroupIndex, QZ_ERR_GROUP_INDEX, "no group of that index")                                       \
  X(kErrZoneNameUsed, QZ_ERR_ZONE_NAME_USED, "a zone of that name exists")                              \
  X(kErrNoSuchGroup, QZ_ERR_NO_SUCH_GROUP, "no group of that name")                                     \
  X(kErrGroupExists, QZ_ERR_GROUP_EXISTS, "a group of that name exists")                                \
  X(kErrMarkListShort, QZ_ERR_MARK_LIST_SHORT, "a mark list shorter than the form's marks")             \
  /* The store file and the forms repository (4400-4418). */                                           \
  X(kErrStoreWrite, QZ_ERR_STORE_WRITE, "the file cannot be created or does not take a write")          \
  X(kErrNoExtractZones, QZ_ERR_NO_EXTRACT_ZONES, "the form has no extract zones")                       \
  X(kErrTransformRange, QZ_ERR_TRANSFORM_RANGE, "identified transform out of range")                    \
  X(kErrNoStoreFile, QZ_ERR_NO_STORE_FILE, "no repository of that name")                                \
  X(kErrBadFingerprint, QZ_ERR_BAD_FINGERPRINT, "a stored fingerprint is damaged")                      \
  X(kErrBadAnchorMode, QZ_ERR_BAD_ANCHOR_MODE, "FindAnchor mode other than 0, 1, 2")                    \
  X(kErrNoTemplateImage, QZ_ERR_NO_TEMPLATE_IMAGE, "the form's image value is empty")                   \
  X(kErrBadConnections, QZ_ERR_BAD_CONNECTIONS, "stored connection graph malformed")                    \
  X(kErrPathAboveRoot, QZ_ERR_PATH_ABOVE_ROOT, "a resolved path begins with \"/../\"")                  \
  X(kErrTraceName, QZ_ERR_TRACE_NAME, "a trace line is due and the trace file name is empty")           \
  X(kErrTraceOpen, QZ_ERR_TRACE_OPEN, "the trace file cannot be opened")                                \
  X(kErrNoValueHandle, QZ_ERR_NO_VALUE_HANDLE, "a value handle asked for a missing value or a directory") \
  X(kErrStoreRead, QZ_ERR_STORE_READ, "a read gives fewer bytes than the value holds")                  \
  X(kErrNoSuchValue, QZ_ERR_NO_SUCH_VALUE, "DeleteValue of a missing value")                            \
  X(kErrValueKind, QZ_ERR_VALUE_KIND, "a kind other than '2', '3', '4'; a write onto another kind")     \
  X(kErrNotStoreFile, QZ_ERR_NOT_STORE_FILE, "not a store file, or a damaged one")                      \
  X(kErrDumpNeedsWrite, QZ_ERR_DUMP_NEEDS_WRITE, "FormInfo: the store dump (99) asked without a direction bit") \
  X(kErrInconsistentMatch, QZ_ERR_INCONSISTENT_MATCH, "another form outscores the chosen one")          \
  /* 4666 */                                                                                            \
  X(kErrPieceLists, QZ_ERR_HOLDER_NOT_EMPTY, "split_rectangle ran out of free pieces")

#define QZ_DEFINE_ERROR_CODE(name, code, meaning) constexpr int32_t name = code;
QZ_LIBRARY_ERROR_CODES(QZ_DEFINE_ERROR_CODE)
#undef QZ_DEFINE_ERROR_CODE

// The table as data, in the order above (public names first).
struct ErrorCodeRow {
  int32_t code;
  const char* name;
  const char* meaning;
};

#define QZ_PUBLIC_ERROR_ROW(name, meaning) {name, #name, meaning},
#define QZ_LIBRARY_ERROR_ROW(name, code, meaning) {code, #name, meaning},
inline constexpr ErrorCodeRow kErrorCodes[] = {
    QZ_PUBLIC_ERROR_CODES(QZ_PUBLIC_ERROR_ROW) QZ_LIBRARY_ERROR_CODES(QZ_LIBRARY_ERROR_ROW)};
#undef QZ_PUBLIC_ERROR_ROW
#undef QZ_LIBRARY_ERROR_ROW

}  // namespace qz
