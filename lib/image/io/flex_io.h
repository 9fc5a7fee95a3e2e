// File access of the readers and writers. Every open, read, write, seek and
// close goes through these wrappers, which send it to the system, to the
// caller's hooks (FLEX_READ / FLEX_WRITE / FLEX_IO) or, for reads, to the
// chain of blocks the caller preloaded (PREFLEX). Writes may be gathered in
// an output buffer (OUTPUT_BUFFER=size).
#pragma once

#include <cstdint>

namespace qz {

// Open flags as the caller's open hook receives them; the system route maps
// them to the platform's own.
enum : int {
  kOpenReadOnly = 0x0000,
  kOpenWriteOnly = 0x0001,
  kOpenReadWrite = 0x0002,
  kOpenAppend = 0x0008,
  kOpenCreate = 0x0100,
  kOpenTruncate = 0x0200,
  kOpenExclusive = 0x0400,
  kOpenBinary = 0x8000,
};

// Recomputes the routes from the options now in force.
void flex_set_mode();
bool flex_write_route();
// True when reads go to the caller's hooks or the preloaded chain.
bool flex_read_route();

// Library error number (file_errors.h) of the last failed system call of
// these wrappers; 0 when the failure came from a hook or the chain.
int flex_error_number();

int flex_open_read(const char* name, int flags, int mode);
int flex_close_read(int file);
// Bytes read (fewer at the end), or -1.
int flex_read_bytes(int file, void* buffer, int count);
long flex_seek(int file, long offset, int origin);

int flex_open_write(const char* name, int flags, int mode);
int flex_close_write(int file);
int flex_write_bytes(int file, const void* data, int count);
long flex_seek_write(int file, long offset, int origin);
// Reads back through a file opened for writing (what is buffered is
// written out first).
int flex_read_on_write(int file, void* buffer, int count);

// The preloaded chain: the blocks stay the caller's.
void preflex_append(const void* bytes, long count);
bool preflex_has_chain();
void preflex_drop();

// The buffered single input stream (stream number 1).
int flex_stream_open(const char* name);
void flex_stream_close(int stream);
long flex_stream_seek(int stream, long offset, int origin);
int flex_stream_getc(int stream);

// Drops the per-call state (output buffer, open stream).
void flex_end_of_call();
// Test hook: hooks, routes, chain and buffers back to their load state.
void flex_reset_for_tests();

}  // namespace qz
