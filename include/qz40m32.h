/*
 * Qz40m32: clean-up of scanned black-and-white pages and forms processing.
 *
 * Every function returns a 16-bit result: 0 (or a new image handle) on
 * success, -1 on failure with the reason in the last-error word (TbError).
 * A failed call leaves the caller's images and files as they were unless
 * its comment says otherwise. The library is single-threaded: the caller
 * serialises every call.
 *
 * No set-up call is needed: the library is ready when it is loaded, and
 * TbInitialize only sends the banner and frees images still held. TbDone
 * frees everything the library holds; it can be used again afterwards.
 *
 * Messages: every text the library produces (progress, diagnostics,
 * warnings, error texts, the call trace, object reports) goes out at one of
 * eight message levels, and by default every level is written to standard
 * output. A program that writes data there routes them elsewhere before its
 * first other call: MsgFctn(-1, callback) hands every text to a function of
 * its own (which may write to standard error), MsgFile(-1, name) appends
 * them to a file, MsgSkip(-1) drops them; a level can be routed alone.
 * TbDone puts every level back on standard output.
 */
#ifndef QZ40M32_H
#define QZ40M32_H

#include <stdint.h>

/* The version of this interface (the package's; the shared library's
 * soname carries the major number): QZ40M32_VERSION is the three numbers
 * as text, QZ40M32_VERSION_NUMBER major * 10000 + minor * 100 + patch. */
#define QZ40M32_VERSION_MAJOR 1
#define QZ40M32_VERSION_MINOR 0
#define QZ40M32_VERSION_PATCH 0
#define QZ40M32_VERSION "1.0.0"
#define QZ40M32_VERSION_NUMBER \
  (QZ40M32_VERSION_MAJOR * 10000 + QZ40M32_VERSION_MINOR * 100 + QZ40M32_VERSION_PATCH)

#if defined(QZ_BUILDING_LIBRARY)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the last-error word (TbError) after a call returned -1. One
 * number can have several meanings; the names say which export gives which
 * (qz_error_text in qz40m32_errors.h gives the text of each). */
typedef enum QzError {
  /* FormArea sets 1 before its checks, 3 once the store name is present and
   * 4 once the output area is present: the code says which check failed. */
  QZ_ERR_FORM_AREA_NO_NAME = 1,    /* FormArea: no forms store named */
  QZ_ERR_FORM_AREA_NO_OUTPUT = 3,  /* FormArea: no output area */
  QZ_ERR_FORM_AREA_NO_IMAGE = 4,   /* FormArea: the handle holds no image */
  QZ_ERR_OUT_OF_MEMORY = 4001,     /* an allocation failed */
  QZ_ERR_NOT_SUPPORTED = 4002,     /* operation or kind of data not supported */
  QZ_ERR_UNREADABLE = 4003,        /* a file or the image data cannot be read */
  QZ_ERR_WRITE_FAILED = 4004,      /* a file cannot be opened or take the output */
  QZ_ERR_BAD_HANDLE = 4005,        /* not the handle of an image */
  QZ_ERR_BAD_ARGUMENT = 4006,      /* invalid argument */
  QZ_ERR_NO_OBJECTS = 4007,        /* the image holds no black objects */
  QZ_ERR_NO_BARCODE = 4008,        /* ReadBarcode: no symbol found */
  QZ_ERR_BARCODE_UNREADABLE = 4009, /* ReadBarcode: a start pattern, but no symbol */
  QZ_ERR_NO_PRELOADED_DATA = 4009, /* "PREFLEX=1" read without preloaded bytes */
  QZ_ERR_UPRIGHT_UNDECIDED = 4009, /* DetectUpright: too few marks to decide (result 0) */
  QZ_ERR_BUFFER_TOO_SMALL = 4009,  /* FormInfo: the buffer is smaller than the answer */
  QZ_ERR_OBJECT_NUMBER = 4011,     /* an object number not below the object count */
  QZ_ERR_NO_FREE_SLOT = 4012,      /* all 1000 image handles are in use */
  QZ_ERR_IMAGE_TOO_SMALL = 4013,   /* a destination image smaller than its source */
  QZ_ERR_IMAGE_FORMAT = 4014,      /* the image file breaks its format */
  QZ_ERR_NO_ANCHOR = 4016,         /* FindAnchor: the page cannot be aligned */
  QZ_ERR_OLD_TABLE = 4020,         /* a table file of the older "BLOB" kind */
  QZ_ERR_NEGATIVE_SIZE = 4100,     /* a growable string was given a negative size */
  /* Codes 4102 to 4132: the class-based layer (image objects, parameters,
   * zone and group lists of the forms). */
  QZ_ERR_STORE_LOCKED = 4102,      /* the forms store is open elsewhere or locked by a writer */
  QZ_ERR_BAD_SELECTOR = 4103,      /* unknown id or selector, a bad name, outside the image */
  QZ_ERR_RANGE_INVERTED = 4104,    /* a parameter's maximum below its minimum */
  QZ_ERR_DEFAULT_OUTSIDE = 4105,   /* a parameter's default outside its range */
  QZ_ERR_BELOW_MINIMUM = 4106,     /* a value below its minimum */
  QZ_ERR_ABOVE_MAXIMUM = 4107,     /* a value above its maximum; an image over 20000 pixels */
  QZ_ERR_NOT_IN_TABLE = 4108,      /* an image in no handle slot; a value shorter than its format */
  QZ_ERR_BAD_NAME = 4111,          /* a property name null, empty or in use */
  QZ_ERR_NO_PARAMETER = 4112,      /* a property without its parameter */
  QZ_ERR_BAD_ID = 4113,            /* a property id below 1 or in use */
  QZ_ERR_NULL_TEXT = 4114,         /* a null text given as a value */
  QZ_ERR_WRONG_KIND = 4115,        /* a number asked as text or text as a number */
  QZ_ERR_NO_RECORD = 4117,         /* an image without width or height; a value of no known kind */
  QZ_ERR_ZONE_LIST = 4120,         /* a zone list that is not well formed */
  QZ_ERR_MAP_RECTANGLE = 4121,     /* a zone that cannot be mapped onto the page */
  QZ_ERR_COMPRESS_FAILED = 4124,   /* a template image could not be compressed */
  QZ_ERR_EXTRACT_ZONE_INDEX = 4126, /* no extract zone of that index */
  QZ_ERR_ZONE_INDEX = 4127,        /* no mark-sense zone of that index */
  QZ_ERR_GROUP_INDEX = 4128,       /* no group of that index */
  QZ_ERR_ZONE_NAME_USED = 4129,    /* a zone of that name exists */
  QZ_ERR_NO_SUCH_GROUP = 4130,     /* no group of that name */
  QZ_ERR_GROUP_EXISTS = 4131,      /* a group of that name exists */
  QZ_ERR_MARK_LIST_SHORT = 4132,   /* a mark list shorter than the form's marks */
  /* Codes 4400 to 4418: the forms store and the form repository. */
  QZ_ERR_STORE_WRITE = 4400,       /* the store file cannot be made or take a write */
  QZ_ERR_NO_EXTRACT_ZONES = 4401,  /* the form has no extract zones */
  QZ_ERR_TRANSFORM_RANGE = 4402,   /* an identified transform out of range */
  QZ_ERR_NO_STORE_FILE = 4403,     /* no repository of that name */
  QZ_ERR_BAD_FINGERPRINT = 4404,   /* a stored fingerprint is damaged */
  QZ_ERR_BAD_ANCHOR_MODE = 4405,   /* FindAnchor: a mode other than 0, 1, 2 */
  QZ_ERR_NO_TEMPLATE_IMAGE = 4406, /* the form has no template image */
  QZ_ERR_BAD_CONNECTIONS = 4407,   /* a stored connection graph is damaged */
  QZ_ERR_PATH_ABOVE_ROOT = 4408,   /* a store path leads above its root */
  QZ_ERR_TRACE_NAME = 4409,        /* a store trace line is due without a trace file */
  QZ_ERR_TRACE_OPEN = 4410,        /* the store's trace file cannot be opened */
  QZ_ERR_NO_VALUE_HANDLE = 4411,   /* a store value asked for is missing or a directory */
  QZ_ERR_STORE_READ = 4412,        /* a store value reads shorter than it is */
  QZ_ERR_NO_SUCH_VALUE = 4413,     /* a store value to delete is missing */
  QZ_ERR_VALUE_KIND = 4414,        /* a store value of another kind */
  QZ_ERR_NOT_STORE_FILE = 4415,    /* not a store file, or a damaged one */
  QZ_ERR_DUMP_NEEDS_WRITE = 4417,  /* FormInfo: the store dump (99) without a direction bit */
  QZ_ERR_INCONSISTENT_MATCH = 4418, /* another form outscores the one chosen */
  QZ_ERR_HOLDER_NOT_EMPTY = 4666   /* a block was to be allocated into a holder in use */
} QzError;

/* Message callback: receives the level (0..7) and the text; its result is
 * the result of the send. -1 at levels 1 to 3 stops the running call. */
typedef int16_t (*QzMsgCallback)(int16_t level, const char *text);

/* ---- Session ---------------------------------------------------------- */

/* Not needed before other calls. Sends the banner (product and version) at
 * message level 0 and frees every image still held (their handles become
 * free); note is only written to the call trace. When a file named
 * "qH3tRw9ZpLm2KcVx7NbYd4FsJgE" exists in the working directory it is
 * emptied and every message level is routed to it. Returns 0. */
QZ_API int16_t TbInitialize(const char *note);
/* Ends the session: sends "\nImage %d will be freed by TbDone()." at level 2
 * for each image still held, routes every message level back to standard
 * output (closing message files, forgetting callbacks), drops the
 * persistent option string (StringOpt) and every option, frees every image
 * and the forms layer's state. The library can be used again afterwards.
 * Returns 0. */
QZ_API int16_t TbDone(void);
/* The last-error word: the code of the last failure (a QzError value; the
 * low 16 bits). A successful call does not clear it. */
QZ_API int16_t TbError(void);
/* Diagnostics: mode 0 switches the call trace off, any mode other than 3
 * and 4 switches it on at that level (one line per call at message level
 * 6) and sends "DEBUG TO <mode>, ..." at level 3; 3 writes the bytes in
 * use to standard error and waits for Enter on standard input; 4 checks
 * every block the library holds. Returns 0. */
QZ_API int16_t TbDebug(int16_t mode);

/* ---- Messages ---------------------------------------------------------
 * Levels: 0 the banner, 1 and 2 progress ("READING <file> ...", the steps
 * of Enhance), 3 diagnostics and warnings ("IMAGE FILE TYPE UNKNOWN!",
 * "UNKNOWN FLAG ENTITY"), 5 error texts, 6 the call trace, 7 object
 * reports; level 4 is not used by the library. Every level starts on
 * standard output (written as it is, without an added newline, and
 * flushed). Each routing export takes a level 0 to 7, or -1 for all eight;
 * any other level fails with QZ_ERR_BAD_ARGUMENT and changes nothing. It
 * first releases the level's old destination (closing a message file no
 * other level shares). Routing lasts until changed or until TbDone. */

/* Routes the level(s) to standard output. */
QZ_API int16_t MsgShow(int16_t level);
/* Drops the level's texts. */
QZ_API int16_t MsgSkip(int16_t level);
/* Appends the level's texts to the file (levels routed to the same name
 * share one stream). A file that cannot be opened: QZ_ERR_WRITE_FAILED,
 * and the level is left dropping its texts (with -1, the levels before the
 * failing one keep the file). */
QZ_API int16_t MsgFile(int16_t level, const char *file_name);
/* Hands the level's texts to callback, on the caller's thread, inside the
 * running call. Its result becomes the result of the send; -1 at levels 1
 * to 3 stops the running call (it returns -1 after "USER INITIATED ABORT!"
 * at level 5). A null callback is stored as given: a later text at that
 * level ends the running call with -1. */
QZ_API int16_t MsgFctn(int16_t level, QzMsgCallback callback);
/* Sends text at level 0 to 7 through its routing: the callback's result,
 * else 0; -1 for a level outside 0 to 7. */
QZ_API int16_t MsgSend(int16_t level, const char *text);

/* ---- Options ----------------------------------------------------------
 * Option words are KEY=VALUE words separated by blanks; words without "="
 * are ignored, and a key the library does not read does nothing. */

/* Sets the persistent option string, in force for every later call until
 * the next StringOpt or TbDone (options: null for none). When old_options
 * is given and size is not 0, it first receives the previous string (at
 * most size - 1 characters and a terminator; "" when there was none).
 * Returns 0. */
QZ_API int16_t StringOpt(const char *options, char *old_options, int16_t size);

/* ---- Images and handles ----------------------------------------------- */

/* Images live in the library behind handles 0 to 999 (-1: none). */
QZ_API int16_t BlankImage(int16_t width, int16_t height, int16_t x_resolution,
                          int16_t y_resolution);
/* An independent copy of the image (without its objects and tracks): it
 * starts untracked, and the source's tracks are not changed. */
QZ_API int16_t ImageDuplicate(int16_t handle);
/* A new image cut from columns x .. x + width - 1 of lines y .. y + height - 1,
 * with pad white lines and columns around it (parts outside the source are
 * white). Records no track: the new image starts untracked and the source
 * keeps its tracks as they were. */
QZ_API int16_t SubImage(int16_t handle, int16_t x, int16_t y, int16_t width, int16_t height,
                        int16_t pad);
/* Frees the image, its objects and its tracks; the handle becomes free.
 * QZ_ERR_BAD_HANDLE for a handle that holds no image. */
QZ_API int16_t FreeImage(int16_t handle);
/* Frees every image held (and the forms layer's cached forms). Returns 0. */
QZ_API int16_t FreeAllImages(void);
/* 1 when the file the image was loaded from has more pages; 0 also for a
 * bad handle. */
QZ_API int16_t TbMorePages(int16_t handle);
/* Sends the image's run count and run bytes at level 3. */
QZ_API int16_t DebugImgStats(int16_t handle);

/* ---- Page operations -------------------------------------------------- */

/* Runs the clean-up pipeline on the image with the 230-byte settings record
 * (see LoadControl) and the option words (KEY=VALUE, blank-separated, in
 * force for this call only; null: none). Returns 0 when every step ran, 1
 * when the time limit (QZTIME) ended the run, 2 when a failure or a user
 * abort did; in both cases the image holds the page as the run left it.
 * A page of fewer than 10 lines gives 2 with QZ_ERR_BAD_ARGUMENT.
 * -1 with QZ_ERR_BAD_ARGUMENT for a null record or one whose tag is not
 * 210, QZ_ERR_BAD_HANDLE for a bad handle; the image is then untouched.
 * With CALC_X and CALC_Y among the option words the point is mapped
 * through the run's changes and reported at level 3. Called from a
 * callback while another Enhance runs: -1 with QZ_ERR_NOT_SUPPORTED. */
QZ_API int16_t Enhance(int16_t handle, const void *record, const char *options);

/* Direction code of ImageFlip: (200 if mirrored) + (100 if upside down) +
 * base, the base being 0 (none), 1, 2, 3 (quarter turns clockwise), 10
 * (invert black and white), 11, 12, 13 (invert, then 1, 2, 3 quarter turns).
 * The mirror runs first, then the flip, then the base (301: mirror, upside
 * down, one quarter turn). Any other code is refused (QZ_ERR_BAD_ARGUMENT)
 * and the image is left as it was. Each mirror, flip and turn is recorded
 * on the image's tracks; the inversion records nothing. */
QZ_API int16_t ImageFlip(int16_t handle, int16_t code);
/* Combines the source into the target with its top left corner at (column,
 * line), the target growing to hold it: mode 0 AND, 1 OR, 2 XOR, plus 4 to
 * combine with both images inverted (then inverted back). A target that
 * grows records the lines and columns added at its bottom and right on its
 * tracks; the source records nothing. */
QZ_API int16_t ImbedImage(int16_t target, int16_t source, int16_t column, int16_t line,
                          int16_t mode);
/* Paints black the rectangle {left, top, width, height} (low 16 bits of
 * each), clipped to the image; QZ_ERR_BAD_ARGUMENT when nothing of it lies
 * in the image. */
QZ_API int16_t BlackOut(int16_t handle, const int32_t *rectangle);

/* Thickens (ImageGrow) or thins (ImageErode) the black of the image by size
 * pixels: mode 0 both directions (horizontal first), 1 vertically only, 2
 * horizontally only, 3 both (vertical first); any other mode is refused
 * (QZ_ERR_BAD_ARGUMENT) and the image is left as it was. Growth by 2k is the
 * dilation by a square of side 2k + 1, erosion by 2k the erosion by it (the
 * border counting as black). An odd size grows one pixel more to the right
 * than to the left and one line more upward than downward, and thins one
 * pixel more from the left and one line more from the bottom. A size of 0
 * means 1, a negative size does nothing. */
QZ_API int16_t ImageGrow(int16_t handle, int16_t size, uint16_t mode);
QZ_API int16_t ImageErode(int16_t handle, int16_t size, uint16_t mode);

/* Adds (positive) or removes (negative) columns on the left and right and
 * lines at the top and bottom; new edges are white. With flags bit 1 the
 * new edges are black and the whole image is then inverted. A side that
 * removes more than the image holds, or a result wider or taller than 20000
 * pixels, is refused (QZ_ERR_BAD_ARGUMENT) and the image is left as it was.
 * The change is recorded on the image's own tracks as lines added at the top
 * and bottom and columns at the left and right (negative: removed); the
 * inversion of flags bit 1 records nothing. The class-based layer (the
 * image object the forms work on) refuses images over 20000 pixels either
 * way with its code 4107. */
QZ_API int16_t ImageResize(int16_t handle, int16_t left, int16_t right, int16_t top,
                           int16_t bottom, int32_t flags);

/* Scales the image to width x height pixels (0 keeps that dimension; the
 * current size changes nothing), on its runs: every black run keeps at least
 * one pixel when the image narrows, and twice the size repeats every pixel
 * and line once. A target outside 0 .. 32767 is refused
 * (QZ_ERR_BAD_ARGUMENT) and the image is left as it was. The option
 * OLD_MAGNIFY scales the width by an earlier method. The new width and then
 * the new height are recorded on the image's tracks. */
QZ_API int16_t ImageMagnify(int16_t handle, int32_t width, uint32_t height);
/* Removes black or white runs of at most amount pixels that sit on a step
 * of an edge, first along the lines, then along the columns; an amount of 0
 * or less changes nothing. The amount holds for this call only. */
QZ_API int16_t ImageSmooth(int16_t handle, int16_t amount);

/* Image statistics: 20 bytes, fields in this order without padding. */
typedef struct QzImageStat {
  int16_t x_resolution; /* dots per inch */
  int16_t y_resolution;
  int16_t file_type;
  int16_t file_flags;
  int16_t width;        /* pixels per line (low 16 bits) */
  int16_t height;       /* lines (low 16 bits) */
  int32_t object_count; /* black objects kept with the image */
  int32_t last_object_id;
} QzImageStat;

/* Fills the record from the image; with set not 0 the record's first four
 * fields are stored into the image first. */
QZ_API int16_t ImageStat(int16_t handle, QzImageStat *stat, int16_t set);
/* The black pixels in columns column .. column + column_count - 1 of lines
 * first_line .. first_line + line_count - 1, the rectangle clipped to the
 * image (0 when nothing of it lies there); -1 for a bad handle. */
QZ_API int32_t CountRect(int16_t handle, int16_t column, int16_t first_line,
                         int16_t column_count, int16_t line_count);

/* Despeckle. flags 1: isolated specks at most first wide and second high
 * (first when second is 0) go; flags 16 passes the width negated, flags 32
 * asks for diagonal connectivity. flags 4: black runs of at most first pixels
 * across and flags 2: of at most second pixels down go from the whole page;
 * flags 8 protects the strokes of characters in those passes. A negative
 * size for flags 2 or 4 is refused (QZ_ERR_BAD_ARGUMENT). */
QZ_API int16_t ImageDespeck(int16_t handle, int16_t first, int16_t second, int32_t flags);

/* Line report function of FindLines: (start column, position, length,
 * thickness) of a line in the scanned image's coordinates (for vertical
 * lines the transposed image: start is the first page row, position the
 * page column). 0 removes the line, -1 ends the search in both directions
 * (this line stays, the lines removed before it go), any other value keeps
 * it. */
typedef int16_t (*QzLineFunction)(int32_t start, int32_t position, int32_t length,
                                  int32_t thickness);
/* Finds straight lines at least min_length long and at most max_width thick
 * (breaks up to max_gap joined) and removes them with clean_width pixels on
 * each side, bridging crossing strokes up to reconstruct_width wide (0: no
 * bridging). flags 1: horizontal lines, 2: vertical lines, 4: report only
 * (the image is not changed), 8: silent (lines are removed without a
 * report; the report between the directions still comes). Every line is
 * reported to line_function, or without one sent as "\n(%d,%d,%d,%d)" at
 * message level 2; when both directions run, (-1, 0, 0, 0) is reported
 * between them. A negative size or an unknown flag bit is refused
 * (QZ_ERR_BAD_ARGUMENT) and the image is left as it was. */
QZ_API int16_t FindLines(int16_t handle, int16_t min_length, int16_t max_width, int16_t max_gap,
                         int16_t clean_width, int16_t reconstruct_width, int16_t flags,
                         QzLineFunction line_function);

/* Measures the skew of the image's text lines and shears it straight.
 * Bars longer than min_detect_length with a white underside count as level;
 * a skew of 1 in more than largest_skew pixels is left alone. The values are
 * kept as the deskew settings (protect too) for later calls. 0 when the
 * image was measured (straightened, or found straight); -1 when it is too
 * small or no skew could be established (the image is unchanged). The
 * shears are recorded on the image's tracks as a skew of 1 in N. */
QZ_API int16_t ImageDeskew(int16_t handle, int16_t min_detect_length, int16_t largest_skew,
                           int8_t protect);

/* Cuts the white margins off the image, leaving one line or column of
 * margin around its content. A line (column) holds content when it has at
 * least S black pixels, and the content begins at the first S such lines
 * (columns) in a row; S is 5 and all four sides are cut unless the option
 * "QZWHITE=S,sides" says otherwise (sides: 1 top, 2 right, 4 bottom,
 * 8 left). value is not used. options: KEY=VALUE words in force for this
 * call only (null: none). An image without content is left as it is (with
 * "\nWHITECROP FOUND NO IMAGE" at level 3); the result is still 0. The cut
 * is recorded on the image's tracks. */
QZ_API int16_t ImageWhiteCrop(int16_t handle, int16_t value, const char *options);
/* Whitens the dark border around the page. With the option
 * "QZ_BORDER=col,row,bin,dh,dv[,skip]" the border found from histograms of
 * black pixels goes first; then "RECTCROP=margin" cuts the image to a white
 * page in a dark surround; then the border of every side is whitened by its
 * profile with the gap size of "QZBLACK" (10 when not given), the options
 * "QZHCROP" and "QZVCROP" add left and right or top and bottom passes, and
 * "QZ_RMBLOB=n[,d]" erases solid objects of at least n pixels (d percent
 * filled or more, 50 until given; a d given stays for later calls).
 * options: KEY=VALUE words in force for this call only (null: none). */
QZ_API int16_t ImageBlackCrop(int16_t handle, const char *options);
/* Cuts the image to the page inside a dark surround. The page is the
 * convex hull of the white of every line (from the first white pixel after
 * a leading black run to the last white pixel), found on a copy of the
 * image; everything outside the hull is painted black and the image is cut
 * to the hull's box. The option "IMCCROP=margin,opening,closing,straighten"
 * (each 0 when not given) narrows the hull by margin pixels on every side
 * (a negative margin widens it, up to the image's edges), smooths the copy
 * by an opening and a closing of up to 100 pixels each before the search,
 * and with straighten not 0 first shears the image by the slope that makes
 * the hull's box smallest (between 0.003 and 0.3). An image without white
 * lines is left as it is (result 0). The straightening (a vertical and then
 * a horizontal shear by the slope, in thousandths) and the cut are recorded
 * on the image's tracks. An image without width or height is
 * refused with 4117, and, as everywhere in the class-based layer, an image
 * over 20000 pixels either way with 4107; a refused image is unchanged. */
QZ_API int16_t ImageBorderCrop(int16_t handle);

/* ---- Black objects ---------------------------------------------------- */

/* The black objects (connected black pixels) of an image are found by
 * FindObjects or FindLargeObjects and kept with the image until
 * FreeObjects, the next find, or the freeing of the image. Objects join
 * their four side neighbours; with the option "OBJ_DIAG=1" also their
 * corner neighbours. They are numbered 1 to count - 1 in the order of their
 * top line, then their left column (entry 0 is a placeholder); GroupObjects
 * appends one group entry per group after them. ImageStat reports the count
 * less one and the last group number given out. */

/* Report record of one object: 22 bytes, little-endian, no padding. */
#pragma pack(push, 1)
typedef struct QzObjectReport {
  uint32_t number;      /* 0: object number */
  int16_t left;         /* 4: first column */
  int16_t top;          /* 6: first line */
  int16_t width;        /* 8: one past the last column, less left */
  int16_t height;       /* 10: last line - top + 1 */
  uint32_t group;       /* 12: group number, 0 = in no group */
  uint16_t pixels;      /* 16: black pixels, at most 65535 */
  uint16_t longest_run; /* 18: longest black run of a line, at most 255 */
  uint16_t flags;       /* 20: 1 box touches another's (on the same or the
                           next line), 2 several runs on a line, 4 closes
                           around white, 8 box strictly encloses another's,
                           64 group entry */
} QzObjectReport;

/* Object filter: 46 bytes, little-endian, no padding. Width and height as
 * in the report record. A lower limit is inclusive, an upper limit too
 * (0: none), except the group limit, which is exclusive. */
typedef struct QzObjectFilter {
  uint16_t invert;            /* 0: select the objects that pass every test;
                                 else those that fail one */
  uint32_t lowest_number;     /* 2 */
  uint32_t highest_number;    /* 6 */
  int16_t lowest_left;        /* 10 */
  int16_t highest_left;       /* 12 */
  int16_t lowest_top;         /* 14 */
  int16_t highest_top;        /* 16 */
  int16_t least_width;        /* 18 */
  int16_t greatest_width;     /* 20 */
  int16_t least_height;       /* 22 */
  int16_t greatest_height;    /* 24 */
  uint32_t lowest_group;      /* 26 */
  uint32_t group_limit;       /* 30: exclusive */
  uint8_t unused[4];          /* 34: not read */
  int16_t least_longest_run;  /* 38 */
  int16_t greatest_longest_run; /* 40 */
  uint16_t flag_test;         /* 42: flags f against flag_value v: 0 always,
                                 1 f has no bit outside v, 2 f has every bit
                                 of v, 3 they share a bit, 4 f == v, 5 f < v,
                                 6 f > v, 7 f != v, 8 they share no bit,
                                 9 f lacks a bit of v, 10 f has a bit outside
                                 v; above 10 is refused */
  uint16_t flag_value;        /* 44 */
} QzObjectFilter;
#pragma pack(pop)

/* Test function of FilterObjects: given the report record of an object
 * that passed the filter; -1 rejects it, anything else selects it. */
typedef int32_t (*QzObjectTest)(const QzObjectReport *record);

/* Finds the objects of the image and keeps them with it in place of those
 * it held; report not 0 sends every object as ReportObjects does. */
QZ_API int16_t FindObjects(int16_t handle, uint16_t report);
/* The same, keeping only objects at least min_width wide and min_height
 * high. The height measured here is last line - top (one less than the
 * report record's height), so a minimum of 4 keeps objects of 5 lines and
 * more. Objects that reach the image's last line are kept whatever their
 * size. */
QZ_API int16_t FindLargeObjects(int16_t handle, int16_t min_width, int16_t min_height,
                                uint16_t report);
/* Frees the objects kept with the image. */
QZ_API int16_t FreeObjects(int16_t handle);
/* Report records of the listed objects (numbers and count; null or count 0:
 * every object from 1), written to records one after the other, or, with no
 * records, each sent at message level 7 as "OBJECT #%d: X=%d Y=%d WIDTH=%d
 * HEIGHT=%d GROUP=%d LONGEST=%d QTY=%d FLAG=%d". With count 0 a record is
 * written for every object, so records must hold as many as LocateObjects
 * counts with an all-zero filter. A listed number not below the object
 * count fails with QZ_ERR_OBJECT_NUMBER; the records written before it
 * stay written. */
QZ_API int16_t ReportObjects(int16_t handle, const uint32_t *numbers, uint32_t count,
                             QzObjectReport *records);
/* Writes the numbers of the objects the filter selects into numbers, at
 * most capacity of them, and returns how many were written; with capacity
 * 0 nothing is written and the result is how many would be selected. */
QZ_API int32_t LocateObjects(int16_t handle, const QzObjectFilter *filter, uint32_t *numbers,
                             uint32_t capacity);
/* As LocateObjects; an object the filter selects is taken only when the
 * test function (none: every one) does not reject it. */
QZ_API int32_t FilterObjects(uint16_t handle, const QzObjectFilter *filter, uint32_t *numbers,
                             uint32_t capacity, QzObjectTest test);
/* Groups the objects (the listed ones, numbers in any order, or all):
 * each object in no group yet starts one, which takes in, leftward and then
 * rightward, the objects in no group whose top lies at most v_reach lines
 * below the group's bottom and whose columns come within h_reach pixels of
 * the chain of members. Each group gets the next group number of the image
 * and is appended to the objects as an entry of its own (flags 64, box the
 * union of its members'); members carry the number in their group field.
 * traced is only written to the call trace. QZ_ERR_NO_OBJECTS without
 * objects, QZ_ERR_BAD_ARGUMENT for a negative reach. */
QZ_API int16_t GroupObjects(int16_t handle, int16_t h_reach, int16_t v_reach,
                            const uint32_t *numbers, uint32_t count, int16_t traced);
/* Paints objects of the source (the listed ones, or all) into the
 * destination, which must be at least as wide and as high as the source
 * (else QZ_ERR_IMAGE_TOO_SMALL). mode 1: their boxes; 5: their own black
 * pixels (a group entry: its members'); 4: the own pixels of objects with
 * flag 1 or 8, the boxes of the others; plus 16 to paint white instead of
 * black. Mode 0 is refused with QZ_ERR_BAD_ARGUMENT, 2, 3 and above 5 with
 * QZ_ERR_NOT_SUPPORTED, a number not below the object count with
 * QZ_ERR_OBJECT_NUMBER, a source without objects with QZ_ERR_NO_OBJECTS;
 * the destination is then left as it was. */
QZ_API int16_t MaskObjects(int16_t dest, int16_t source, const uint32_t *numbers, uint32_t count,
                           uint16_t mode);
/* Test function for FilterObjects: rejects (-1) an object less than 10
 * pixels both wide and high, or of fewer than 25 black pixels; else 0. */
QZ_API int32_t obj_is_char(const QzObjectReport *record);

/* Page orientation from the image's black objects. Both free the objects
 * the image holds and leave it without objects (what they find is not
 * kept); both find objects as FindLargeObjects does, so their height
 * minimums count last line - top. Progress goes out at message level 2
 * ("\nAUTOPORTRAIT", "\nAUTOUPRIGHT", then the verdict); a message
 * callback answering -1 there stops the call (-1). */
/* 1 portrait, 2 landscape, 0 undecided (also a page without objects),
 * -1 for a bad handle. Votes of the objects 10 to 75 pixels wide and high:
 * whether the nearest other such box (within 15 pixels) lies beside them
 * or above or below. */
QZ_API int16_t DetectPortrait(int16_t handle);
/* 3 upright, 4 upside down, 0 undecided, -1 for a bad handle. Votes of
 * the small nearly square marks (5 to 10 lines, width within 1 of the
 * height: full stops, dots) found with minimums 3 and 4 (so marks of 5
 * lines and more): the nearest character (at most 100 wide, 6 to 100
 * high, accepted by obj_is_char; within 15 pixels) below the mark or to
 * its left says upright, above it or to its right upside down (one beside
 * it counts when the mark lies within 10 lines of its top or bottom, as
 * the punctuation ending a word does). No marks or no characters: 0 with
 * 4009 in the last-error word. */
QZ_API int16_t DetectUpright(int16_t handle);

/* Nearest neighbours. For each object of list B (count_b numbers; count
 * 0xFFFFFFFF: every object), the nearest object of list A (count_a
 * numbers, or 0xFFFFFFFF) to its left, right, above and below, among those
 * that share lines with it (columns for above and below). results holds
 * one record per listed number of B, or with all of B one per object
 * number from 1 (record n - 1 for object n). A field holds the neighbour's
 * object number when A is every object, else its position in list A (from
 * 0, from 1 with flags 64); 65535 when there is none and in a skipped
 * direction. Flags: 1 edge distances instead (left: own left - its left,
 * right: its right - own right, up: own top - its top, down: its last
 * line - own last line), 2 gap distances (left: own left - its right,
 * right: its left - own right, up: own top - its last line, down: its top
 * - own last line, with right one past the last column, as in the report
 * record; 0 where the boxes overlap; wins over 1), 4 skip up and down,
 * 8 skip left and right, 64 count positions from 1;
 * other bits are refused (QZ_ERR_BAD_ARGUMENT). An image without objects:
 * QZ_ERR_NO_OBJECTS; a count of 0: QZ_ERR_BAD_ARGUMENT; a number that is
 * no object: QZ_ERR_OBJECT_NUMBER. */
typedef struct QzProximity {
  int32_t left, right, up, down;
} QzProximity;
QZ_API int16_t Proximity(int16_t handle, const uint32_t *list_a, uint32_t count_a,
                         const uint32_t *list_b, uint32_t count_b, QzProximity *results,
                         int32_t flags);

/* Finds where object object_number of image_a fits best in image_b near
 * (x, y), the place its box's top left corner is expected: result[0],
 * result[1] the best place of that corner (within range of x and y) and
 * result[2] a score of 0 to 100 (100: every black pixel of the object fell
 * on black). A black pixel tolerance pixels or less from black (along its
 * line, or else its column) counts, less the farther it is. Range 0 scores
 * only (x, y). On failure result holds -1, -1, -1: a bad handle
 * (QZ_ERR_BAD_HANDLE), a number that is not an object of image_a
 * (QZ_ERR_OBJECT_NUMBER), a negative range or tolerance or a search too
 * large (QZ_ERR_BAD_ARGUMENT). */
QZ_API int16_t MatchObject(int16_t image_a, uint32_t object_number, int16_t image_b, int16_t x,
                           int16_t y, int16_t range, int16_t tolerance, int16_t result[3]);

/* Zone list (ZoneObjectize, RmPattern, ExtrapolateZones): a 16-bit count,
 * then that many 14-byte entries of seven 16-bit values: left, top, width,
 * height, a fifth value, the zone id, a seventh value. */

/* Finds the objects zone by zone and appends them to the image's objects
 * (an image without objects gets the placeholder entry 0 first). A run of
 * consecutive entries with the same zone id counts as one zone made of
 * their rectangles. Each object found carries the zone id as its group;
 * with flag not 0 the white objects are found (black and white exchanged)
 * and carry the flag bit 16. A negative count: QZ_ERR_BAD_ARGUMENT. */
QZ_API int16_t ZoneObjectize(int16_t handle, const void *zones, uint16_t flag);

/* Removes rows of three or more equally spaced objects of one size (dots
 * of a dotted line, dashes, a row of boxes) from the image; such objects
 * standing alone or in twos stay. pattern: 14 bytes, six 16-bit values
 * (least width, greatest width (0: any), least height, greatest height
 * (0: any), least and greatest spacing from one object's first column to
 * the next's) and an erosion amount in the byte at offset 13 (not 0: the
 * search is also made on a copy thinned by that much). zones: none, or a
 * zone list to look in only those zones. flags 1: use the objects the
 * image holds instead of finding them (none: QZ_ERR_NO_OBJECTS; zones
 * are then not used); other bits are refused. A least spacing below 1 or a greatest below the least
 * is refused (QZ_ERR_BAD_ARGUMENT) and the image is left as it was. The
 * objects the image holds are kept as they are. */
QZ_API int16_t RmPattern(int16_t handle, const void *zones, const void *pattern, uint32_t flags);

/* Moves every zone of zones_in through the 20-byte transform record (as
 * SaveAlignInfo takes it) into zones_out, which gets the same count and
 * may be zones_in: the zone's centre is mapped, its width and height
 * scaled (0 .. 32767), its left and top put back half of them from the
 * centre (raised to 0); the last three values are copied. Points beyond
 * 16 bits are limited to -32768 .. 32767. */
QZ_API int16_t ExtrapolateZones(const void *zones_in, const void *transform, void *zones_out);

/* ---- File input/output and caller hooks ------------------------------- */

/* Image files: TIFF (uncompressed, modified Huffman, G3, G4, PackBits) in
 * either byte order and fill order, BMP, PCX, DCX, CALS, LaserData, Pixel
 * Map and raw fax pages, told apart by their first bytes. options: option
 * words for this call ("QZPAGE=2" reads page 2; null: none).
 *
 * TbLoadImage: a new handle holding the page, or -1 with
 * QZ_ERR_UNREADABLE (the file cannot be opened, is of no format the
 * library reads ("IMAGE FILE TYPE UNKNOWN!" at level 3), or has no such
 * page), QZ_ERR_IMAGE_FORMAT (the file breaks its format),
 * QZ_ERR_NOT_SUPPORTED (a compression the library does not read) or
 * QZ_ERR_NO_FREE_SLOT. "READING <file> ..." is sent at level 2.
 *
 * SaveImage: writes the image in the format, compression, fill order and
 * byte order it was read in, unless option words beginning with "-" say
 * otherwise: each letter after the "-" applies in order: 1 2 3 4
 * compression (none, modified Huffman, G3, G4), F f fill order, I N S rows
 * per strip (1, all, 32), i m TIFF byte order (little, big endian), and
 * the format: t TIFF, l LaserData, g r s Pixel Map, x PCX, h raw fax,
 * b BMP, c CALS ("-t4": TIFF G4); DCX is written for a page read from DCX.
 * Any other letter is skipped with "UNKNOWN FLAG ENTITY <letter>" at level
 * 3. "APPEND=1" adds the page to an existing TIFF or DCX file. A file is
 * replaced only when the new one is complete (README: Saving). Returns 0;
 * -1 with QZ_ERR_WRITE_FAILED when the file cannot be made or written, or
 * for a raw fax page of fewer than 20 lines, which no read takes back (an
 * existing file is left as it was), or QZ_ERR_BAD_HANDLE. The image is not
 * changed. "SAVING <file> ..." is sent at level 2. */
QZ_API int16_t TbLoadImage(const char *file_name, const char *options);
QZ_API int16_t SaveImage(int16_t handle, const char *file_name, const char *options);

/* Images in caller memory: packed rows of (width + 7) / 8 bytes.
 * Orientation code: 0 and 1 most significant bit first, 2 and 3 least
 * significant bit first; with 0 and 2 a 0 bit is black, with 1 and 3 a 1 bit
 * is black; plus 4 when the rows run from the bottom line up.
 * The descriptors keep the byte layout of the interface: 16-bit fields at
 * offsets 0, 2, 4, ... with pointers following them, packed to 2 bytes. */
typedef int16_t (*QzReadRowsCallback)(void);       /* rows placed in data; <= 0 ends */
typedef int16_t (*QzWriteRowsCallback)(int32_t byte_count); /* 0 = success */

#pragma pack(push, 2)
typedef struct QzReadDescriptor {
  int16_t marker;      /* 210 (not checked) */
  int16_t width;       /* pixels */
  int16_t height;      /* lines; 0 = open-ended (at most 4096) */
  int16_t x_resolution;
  int16_t y_resolution;
  int16_t orientation; /* code above */
  uint8_t *data;       /* block of rows; read again before every block */
  QzReadRowsCallback read_rows;
} QzReadDescriptor;

/* Write descriptor whose marker is 210: 32-bit block size. */
typedef struct QzWriteDescriptor {
  int16_t marker;      /* 210 */
  int16_t width;       /* set by the library */
  int16_t height;      /* set by the library */
  int16_t orientation;
  uint32_t block_size; /* bytes; 0: the callback is called with 0 first */
  uint8_t *data;
  QzWriteRowsCallback write_rows;
} QzWriteDescriptor;

/* Write descriptor with any other marker: 16-bit block size. */
typedef struct QzWriteDescriptorShort {
  int16_t marker;
  int16_t width;
  int16_t height;
  int16_t orientation;
  uint16_t block_size;
  uint8_t *data;
  QzWriteRowsCallback write_rows;
} QzWriteDescriptorShort;
#pragma pack(pop)

/* A new handle holding the image whose rows the descriptor's callback
 * delivers block by block into its data block; -1 with QZ_ERR_BAD_ARGUMENT
 * for a null descriptor, QZ_ERR_UNREADABLE when the rows cannot be read,
 * QZ_ERR_NO_FREE_SLOT when no handle is free. */
QZ_API int16_t ReadImage(QzReadDescriptor *descriptor);
/* Hands the image's rows to the descriptor's callback, a block at a time
 * (the library sets width and height); the image is not changed. -1 with
 * QZ_ERR_BAD_HANDLE, QZ_ERR_BAD_ARGUMENT for a null descriptor, or
 * QZ_ERR_WRITE_FAILED when the callback refuses a block.
 * descriptor: a QzWriteDescriptor or a QzWriteDescriptorShort. */
QZ_API int16_t WriteImage(int16_t handle, void *descriptor);
/* Appends a block of file bytes to the chain read with "PREFLEX=1". */
QZ_API int16_t PreFlexImage(const void *bytes, int32_t count);
/* header: 6 words (unused, width, expected height, x resolution,
 * y resolution, orientation 0-3); rows come from the data block of the
 * last ReadImage descriptor. */
QZ_API int16_t PreLoadImage(const int16_t *header, int16_t rows);

/* Caller file hooks, used with "FLEX_READ=1", "FLEX_WRITE=1" or "FLEX_IO=1".
 * Open flags: 0x0001 write only, 0x0002 read and write, 0x0008 append,
 * 0x0100 create, 0x0200 truncate, 0x0400 exclusive, 0x8000 binary.
 * Seek origins: 0 start, 1 current, 2 end. */
typedef int32_t (*QzFlexOpen)(const char *name, int32_t flags, int32_t mode);
typedef int32_t (*QzFlexClose)(int32_t file);
typedef int32_t (*QzFlexRead)(int32_t file, void *buffer, int32_t count);
typedef int32_t (*QzFlexWrite)(int32_t file, const void *data, int32_t count);
typedef int32_t (*QzFlexLseek)(int32_t file, int32_t offset, int32_t origin);

QZ_API extern QzFlexOpen flex_open;
QZ_API extern QzFlexClose flex_close;
QZ_API extern QzFlexRead flex_read;
QZ_API extern QzFlexWrite flex_write;
QZ_API extern QzFlexLseek flex_lseek;

/* Each stores the hook (also an empty one) and returns 0, or -1 for an
 * empty hook with QZ_ERR_BAD_ARGUMENT. */
QZ_API int16_t FlexOpenInit(QzFlexOpen hook);
QZ_API int16_t FlexCloseInit(QzFlexClose hook);
QZ_API int16_t FlexReadInit(QzFlexRead hook);
QZ_API int16_t FlexWriteInit(QzFlexWrite hook);
QZ_API int16_t FlexLseekInit(QzFlexLseek hook);

/* ---- Settings, control file and tracking ------------------------------ */
/* The settings record is 230 bytes, little-endian, beginning with the tag
 * 210. LoadControl fills it and copies the "options" value into the buffer
 * (at most size - 1 characters and a terminator) from the section "Clarvex"
 * of a control file; SaveControl writes it back, keeping every other line
 * of the file. A name " ##### <store> ##### <path>" names a settings entry
 * of a forms store instead. */
QZ_API int16_t LoadControl(void *record, char *options, int16_t size, const char *file_name);
QZ_API int16_t SaveControl(const void *record, const char *options, const char *file_name);

/* Transform tracking of an image: where a point of the page as it was when
 * tracking started lies after the clean-up steps since. Every export that
 * changes the image's geometry records the change on the image's own
 * tracks: ImageFlip, ImageResize, ImageMagnify, ImageDeskew, ImageWhiteCrop,
 * ImageBlackCrop, ImageBorderCrop, ImbedImage (when the target grows),
 * FormId (the turn upright) and the steps of Enhance. Exports that change no
 * geometry (inversions included) record nothing, and images made by
 * SubImage, ImageDuplicate, AlignImage, BlankImage and the loads start
 * untracked. */
/* TbStartTracking: starts recording (a list kept from an earlier start is
 * emptied, unless tracking is on); -1 when the list cannot be made.
 * TbStopTracking: stops recording, the tracks kept. TbFreeTracks: drops the
 * tracks. TbTrackPoint: maps (x, y) of the page as it was when tracking
 * started through every track into new_x, new_y; -1 with
 * QZ_ERR_BAD_ARGUMENT when the image has no tracks. A bad handle: -1 with
 * QZ_ERR_BAD_HANDLE. */
QZ_API int16_t TbStartTracking(int16_t handle);
QZ_API int16_t TbStopTracking(int16_t handle);
QZ_API int16_t TbFreeTracks(int16_t handle);
QZ_API int16_t TbTrackPoint(int16_t handle, int32_t x, int32_t y, int32_t *new_x,
                            int32_t *new_y);

/* Alignment info file: the 20-byte transform record, then optionally a zone
 * list (16-bit count n, then n entries of 14 bytes). SaveAlignInfo creates a
 * new file (an existing one is never overwritten). GetAlignInfo reads the
 * transform and, when zones is given with a non-zero count (the number of
 * entries it can hold), the zone list. */
QZ_API int16_t SaveAlignInfo(const void *transform, const void *zones, const char *file_name);
QZ_API int16_t GetAlignInfo(void *zones, void *transform, const char *file_name);

/* A new image: the image aligned with a reference image. flags 1 (transform
 * mode): the image mapped through the 20-byte transform record, so that a
 * point (x, y) of the result shows what the image holds at
 * (b_x (x + c_x) + a_x b_y (y + c_y), a_y b_x (x + c_x) + b_y (y + c_y)).
 * flags 2 (zone mode): an image of the reference's size and resolutions into
 * which each zone of source_zones of width > 0 is cut from the image and
 * ORed, centred on the same entry of dest_zones, kept inside the result
 * (moved left or up from the right or bottom edge, cut off where it still
 * reaches past). Plus 0x80: the reference's pixels are kept (zone mode
 * starts from a copy of it; transform mode ORs it in at the top left).
 * The reference handle is looked at only in zone mode or with 0x80.
 * QZ_ERR_BAD_ARGUMENT for flags with 0 or 3 in the two low bits, a missing
 * record or zone list, zone counts that differ, a source zone of negative
 * height, or a transform that cannot be inverted or gives a page too large;
 * a failing step's own code otherwise. The given images are never changed
 * and a failure leaves no image behind. Records no track: the given images'
 * tracks stay as they were and the result starts untracked. */
QZ_API int16_t AlignImage(int16_t handle, int16_t reference, const void *dest_zones,
                          const void *transform, const void *source_zones, int16_t flags);

/* Reads one horizontal barcode in the window (left, top, width, height):
 * flags 1 Code 39, 2 Interleaved 2 of 5 (both: Code 39 first), plus 256 to
 * read it right to left too. text (at least 128 bytes) receives "-" when it
 * was read right to left, "]A0" or "]I0", the data and a terminating zero.
 * Returns 0; -1 with QZ_ERR_BARCODE_UNREADABLE when a start pattern was found
 * but no symbol decoded, QZ_ERR_NO_BARCODE when nothing was found (also for
 * a width of 0 or less or a height below 2); text is then empty.
 * QZ_ERR_BAD_ARGUMENT for a negative left or top, a window reaching past the
 * image, flags 0 or with other bits, or a null text. */
QZ_API int16_t ReadBarcode(int16_t handle, int16_t left, int16_t top, int16_t width,
                           int16_t height, int16_t flags, char *text);

/* Opens a fixed-record table file of the older forms ("BLB2", or "BLOB"
 * before it) and closes it again; nothing is converted or written. Returns
 * -1 always: QZ_ERR_UNREADABLE, or QZ_ERR_OLD_TABLE for a "BLOB" table. */
QZ_API int16_t ConvertTable(const char *file_name, uint32_t flags);

/* ---- Form identification ------------------------------------------------ */

/* Adds a form to the repository file forms and returns its index: its
 * template is the image (handle -1: read from image_file; a handle with an
 * image_file is first saved there), its preprocessing the settings of
 * control_file when one is named. */
QZ_API int16_t FormMaster(int16_t handle, const char *forms, const char *image_file,
                          const char *control_file);

/* Identifies the image among the forms of the repository file forms: the
 * form's index, or -2 when no form matches (well enough, or unambiguously).
 * With the repository's Options switches the page is also tried turned;
 * a page identified turned is turned upright. flags not 0 sends the scores
 * and the orientation at message level 1. */
QZ_API int16_t FormId(int16_t handle, const char *forms, uint32_t flags);
/* Aligns the page second to the template handle: result receives the
 * 20-byte transform record that maps the template onto the page. Mode 0 or
 * 1 aligns (the last FormId's transform when second is its page or -1),
 * mode 2 sets the sixth field of every entry of the anchor list (a 16-bit
 * count, then seven 16-bit fields an entry) to 1; bit 128 is ignored; other
 * modes fail with 4405, a page that cannot be aligned with 4016. */
QZ_API int16_t FindAnchor(int16_t handle, void *anchors, int16_t second, void *result,
                          uint32_t mode);
/* Trains the form from the image (-1: the form's template image; -2: no
 * training) and stores its two 16-bit identification thresholds. */
QZ_API int16_t SetFormId(int16_t handle, const char *forms, int16_t form, const int16_t *id);
/* Reads (command = item code) or writes (item code | 0x100 or 0x200) one
 * item of a form (form index) or of the repository (form -1): the bytes
 * answered or written. A read into a buffer too small fails with 4009; a
 * size of 0 answers the size needed. Command 1 answers the form count;
 * codes 5 and 8 read the zone list of the form's extract zones and
 * mark-sense zones as they are now; codes 100 to 255 are the user-defined
 * items (byte values, created empty on first use) of the form or, for
 * form -1, of the repository. */
QZ_API int16_t FormInfo(const char *forms, int32_t form, int16_t unused, uint32_t command,
                        void *buffer, int16_t size);
/* Reads back the two thresholds SetFormId stored. */
QZ_API int16_t GetFormId(const char *forms, int16_t form, int16_t *id);
/* Mode 0 deletes the form (the following forms move up), 1 empties its
 * mark-sense definition, 2 drops its fingerprints, 128 deletes it without
 * moving the others; any other mode fails with QZ_ERR_BAD_ARGUMENT. unused
 * is not read. */
QZ_API int16_t FormDelete(const char *forms, int32_t form, int32_t unused, uint16_t mode);
/* Not supported: -1 with QZ_ERR_NOT_SUPPORTED. */
QZ_API int16_t FormStyle(uint32_t style, int16_t first, int16_t second, void *list, uint16_t flags);
/* Not supported (after checking that forms, and a list when count is not
 * 0, are given): -1 with QZ_ERR_NOT_SUPPORTED. */
QZ_API int16_t FormSearch(const char *forms, void *list, int16_t count, uint16_t flags);

/* ---- Zones and groups of a repository form ------------------------------
 * forms names the repository file, form is the form's index in it. An
 * extract zone, mark-sense zone or group is addressed by its index in the
 * form's list (QZ_ERR codes 4126, 4127, 4128 outside it). A zone record is
 * 14 bytes: x, y, width, height (signed 16-bit), a 16-bit mark word and a
 * signed 32-bit group index; a zone list is a signed 16-bit count followed
 * by the records, allocated with malloc and owned by the caller (a block
 * large enough is reused, any other is freed and replaced). An empty name
 * given to a create makes a generated one ("Zone00000", "Mark00000",
 * "Group00000"); a name holding '/' or '\\', "." or "..", a name ending in
 * '.' and one of 40 characters or more are refused (4103), and so is the
 * mark-sense zone name "MarkSense" (its group keeps its own values under
 * it). A mark-sense zone takes no name that an extract zone or another
 * mark-sense zone of the form has (4129). Deleting the
 * last zone of a group deletes the group. Every call opens and closes the
 * repository; a failure answers -1 with the code in the last error.
 *
 * Property ids: extract zones 6001 name (string), 6002 messy, 6003 clean,
 * 6004 reconstruct limit, 6005 smart zones, 6006 .. 6009 up, down, left and
 * right limits, 6010 anchor radius, 6011 character anchor radius, 6012
 * growth, 6013 method; mark-sense zones 7001 name, 7002 clear threshold,
 * 7003 anchor radius, 7004 growth, 7005 index of the zone's group (setting
 * it moves the zone); groups 5001 name, 5002 anchor radius, 5003
 * evaluation. A value not set reads as the form's default, else the
 * repository's. The string getters copy at most size - 1 characters and a
 * terminator and answer the full length (a name's in characters, a stored
 * text's with its terminator). */
QZ_API int16_t TbGetListOfExtractZones(const char *forms, int16_t form, void **zone_list);
QZ_API int16_t TbGetExtractZone(const char *forms, int16_t form, int32_t zone, void *record);
QZ_API int16_t TbSetExtractZone(const char *forms, int16_t form, int32_t zone, const void *record);
QZ_API int32_t TbCreateExtractZone(const char *forms, int16_t form, const char *name,
                                   const void *record);
QZ_API int16_t TbDeleteExtractZone(const char *forms, int16_t form, int32_t zone);
/* The highest index of that name, or -1 (the last error untouched). */
QZ_API int32_t TbGetExtractZoneIndexFromName(const char *forms, int16_t form, const char *name);
QZ_API int16_t TbGetListOfMarkSenseZones(const char *forms, int16_t form, void **zone_list);
QZ_API int16_t TbGetMarkSenseZone(const char *forms, int16_t form, int32_t zone, void *record);
QZ_API int16_t TbSetMarkSenseZone(const char *forms, int16_t form, int32_t zone, const void *record);
/* Creates the zone in the group, and the group when it does not exist. */
QZ_API int32_t TbCreateMarkSenseZone(const char *forms, int16_t form, const char *group,
                                     const char *name, const void *record);
QZ_API int16_t TbDeleteMarkSenseZone(const char *forms, int16_t form, int32_t zone);
QZ_API int32_t TbGetMarkSenseZoneIndexFromName(const char *forms, int16_t form, const char *name);
/* The new group's index. */
QZ_API int32_t TbCreateMarkSenseGroup(const char *forms, int16_t form, const char *name);
QZ_API int16_t TbDeleteMarkSenseGroup(const char *forms, int16_t form, int32_t group);
/* The highest index of that name, or -1 with 4130. */
QZ_API int32_t TbGetMarkSenseGroupIndexFromName(const char *forms, int16_t form, const char *name);
QZ_API int16_t TbGetExtractZoneLong(const char *forms, int16_t form, int32_t zone, int32_t id,
                                    int32_t *value);
QZ_API int16_t TbSetExtractZoneLong(const char *forms, int16_t form, int32_t zone, int32_t id,
                                    int32_t value);
QZ_API int32_t TbGetExtractZoneString(const char *forms, int16_t form, int32_t zone, int32_t id,
                                      char *buffer, int32_t size);
QZ_API int16_t TbSetExtractZoneString(const char *forms, int16_t form, int32_t zone, int32_t id,
                                      const char *text);
QZ_API int16_t TbGetMarkSenseZoneLong(const char *forms, int16_t form, int32_t zone, int32_t id,
                                      int32_t *value);
QZ_API int16_t TbSetMarkSenseZoneLong(const char *forms, int16_t form, int32_t zone, int32_t id,
                                      int32_t value);
QZ_API int32_t TbGetMarkSenseZoneString(const char *forms, int16_t form, int32_t zone, int32_t id,
                                        char *buffer, int32_t size);
QZ_API int16_t TbSetMarkSenseZoneString(const char *forms, int16_t form, int32_t zone, int32_t id,
                                        const char *text);
QZ_API int16_t TbGetMarkSenseGroupLong(const char *forms, int16_t form, int32_t group, int32_t id,
                                       int32_t *value);
QZ_API int16_t TbSetMarkSenseGroupLong(const char *forms, int16_t form, int32_t group, int32_t id,
                                       int32_t value);
QZ_API int32_t TbGetMarkSenseGroupString(const char *forms, int16_t form, int32_t group, int32_t id,
                                         char *buffer, int32_t size);
QZ_API int16_t TbSetMarkSenseGroupString(const char *forms, int16_t form, int32_t group, int32_t id,
                                         const char *text);

/* ---- Form definition and form runs --------------------------------------- */

/* Zone list of the form exports: a 16-bit count, then 14-byte records: x,
 * y, width, height (signed 16-bit), a 16-bit word, a signed 32-bit group
 * index (FormMarks) or identifier (MarkSense). Transform records are the
 * 20 bytes FindAnchor gives (template to page). */

/* Defines the form's extract zones from area_out, the zone list (area_in
 * and unused are not read): the list is stored and the form's zones are
 * made anew. With handle -1 the form must have a template image. The
 * last-error word is 1 before the checks, 3 once forms is given, 4 once
 * area_out is given. */
QZ_API int16_t FormArea(int16_t handle, const char *forms, int32_t form, const void *area_in,
                        const void *area_out, int16_t unused);
/* Defines the form's mark-sense zones and groups from marks (records of one
 * group index share a group: an index below the form's group count names
 * that group, a new index shared by two or more records makes one new
 * group). MinUnsure, MaxUnsure and the method word are stored first unless
 * method has 0x20; with 0x40 nothing else is done. unused is not read. */
QZ_API int16_t FormMarks(int16_t handle, const char *forms, int32_t form, int32_t unused,
                         const void *marks, int32_t min_unsure, int32_t max_unsure, int32_t method);
/* Runs the form on the filled page: its preprocessing (unless flags 0x8;
 * after anchoring with 0x10), anchoring of its template (or the given
 * transform with 0x20; the transform found is written to transform when
 * given), mark sensing (unless 0x4) into marks, extraction (unless 0x2)
 * with the extents of what each zone kept in extents; the handle then
 * holds the result image. 0x1 anchors with mode 1 and prints the
 * transform, 0x40 draws the marked zones' diagonals, 0x80 reports each
 * mark, 0x100 draws the zones' outlines (clipped to the page), 0x200,
 * 0x400, 0x800 fill the zones, the smart extents, the smart zones. A mark
 * list shorter than the form's marks fails with 4132 before any record is
 * written. */
QZ_API int16_t FormExtract(int16_t handle, int32_t form, const char *forms, void *extents, void *marks,
                           void *transform, uint32_t flags);
/* Drops the template image out of the page within the zones (template
 * coordinates), transform mapping the template onto the page; the page
 * handle then holds what the filler added inside the zones. Without zones
 * or transform: 4103, the page as it was. names, mode and flags are not
 * read. */
QZ_API int16_t ZoneExtract(int16_t template_handle, int16_t page, const void *zones, const void *transform,
                           const char *names, int16_t mode, uint16_t flags);
/* Check boxes: drops the template out of the page within the zones, maps
 * the zones onto the page through transform (the alignment record, 20
 * bytes) and scores the marks in each; each record's word becomes 0 CLEAR
 * (score at or below clear), 1 SET (at or above set, winning over CLEAR),
 * or 3 UNSURE. The zones come back mapped, their identifiers as given.
 * flags 1 reports each decision other than CLEAR ("MARK #%d: %s"), 2 each
 * zone's scores, at message level 1. names must be given (it is not read
 * otherwise); no names, transform or zones, or a count below 1:
 * QZ_ERR_BAD_ARGUMENT. */
QZ_API int16_t MarkSense(int16_t template_handle, int16_t page, const void *transform, const char *names,
                         void *zones, int16_t clear, int16_t set, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* QZ40M32_H */
