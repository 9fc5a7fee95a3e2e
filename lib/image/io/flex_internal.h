// What the parts of the file layer share (flex_io.h is their interface):
// the routes in force, the output buffer, the error of the last failed
// system call, and the calls of one part that another makes. The parts:
// flex_hooks.cpp (routes to the system or the caller's hooks, reads,
// writes, the output buffer, the end of a call), flex_atomic_save.cpp (the
// output of a save), flex_preloaded.cpp (the chain of preloaded blocks),
// flex_stream.cpp (the buffered input stream).
#pragma once

#include <cstdint>

namespace qz::flex_detail {

struct Routes {
  bool read = false;
  bool write = false;
  bool preloaded = false;
  long position = 0;  // read position in the preloaded chain
};
struct OutputBuffer {
  uint8_t* data = nullptr;
  long size = 0;
  long fill = 0;
  bool flushing = false;
};

// The routes in force (flex_set_mode).
extern Routes routes;
// The output buffer of the latest output (OUTPUT_BUFFER).
extern OutputBuffer out;
// Library error number and errno of the last failed system call.
extern int error_number;
extern int system_errno;
// Library error number of the first failed system read since the last
// open for reading (-1 when it has none), else 0.
extern int read_error_number;

// ---- flex_hooks.cpp ----
void note_system_error();
void note_read_error();
int hook_flags(int flags);
int system_open(const char* name, int flags, int mode);
int system_read(int file, void* buffer, int count);
long system_seek(int file, long offset, int origin);
int system_close(int file);
// Writes the output buffer out; -1 on a short write.
int flush_output(int file);
void free_output_buffer();
// A new output buffer of OUTPUT_BUFFER bytes (none when the option is 0).
void start_output_buffer();
// A read hook's result, -1 when the hook claims more bytes than asked for.
int hook_read(int file, void* buffer, int count);

// ---- flex_atomic_save.cpp ----
// True when the file was opened through the caller's hooks.
bool hooked_output(int file);
// Before a system write of count bytes to file: an append keeps the old
// bytes the write is about to overwrite. False when they can not be kept
// (nothing is written then).
bool keep_overwritten_bytes(int file, int count);
// Where the layer last left a file opened for a save's output (a system
// file of the library's own), to be kept up to date by every seek, read
// and write of it; null for any other file. A value < 0: not known.
long* tracked_position(int file);
// A write of n bytes (n < 0: it failed) at offset at (< 0: not known) of
// file reached the system: what the output knew of the file's status and
// end is brought up to date.
void output_written(int file, long at, int n);
// A write of count bytes of data at offset at of a save's output taken
// into the bytes an append holds, or written out with them (see
// flex_atomic_save.cpp): true when it was, *n then the bytes it moved (-1:
// failed). False when it is for the caller to write; what was held is
// written out first when the write could change what it overlays.
bool held_write(int file, long at, const uint8_t* data, int count, int* n);
// Writes out what a save's output holds: before a read of bytes past the
// file's old end, a write elsewhere, a seek to an unknown end, a sync or a
// status. False when the write failed.
bool flush_held(int file, long read_from = -1, int read_count = 0);
// A read of count bytes at offset at of a save's output answered from the
// header bytes the output knows (see flex_atomic_save.cpp) without a system
// call: true when it was, the bytes then in buffer.
bool read_known_head(int file, long at, void* buffer, int count);
// A read of n bytes at offset at of a save's output reached the system:
// the header bytes it holds are noted for the next append.
void output_read(int file, long at, const void* data, int n);
// The end of the file as a save's output knows it (the file is locked or
// new, and every write went through this layer); < 0 when not known.
long known_output_end(int file);
// Drops every output a failed call left open, the latest first.
void drop_open_outputs();

// ---- flex_preloaded.cpp ----
int chain_read(void* buffer, int count);
long chain_seek(long offset, int origin);

}  // namespace qz::flex_detail
