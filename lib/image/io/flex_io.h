// File access of the readers and writers. Every open, read, write, seek and
// close goes through these wrappers, which send it to the system, to the
// caller's hooks (FLEX_READ / FLEX_WRITE / FLEX_IO) or, for reads, to the
// chain of blocks the caller preloaded (PREFLEX). Writes may be gathered in
// an output buffer (OUTPUT_BUFFER=size).
#pragma once

#include <sys/stat.h>

#include <cstddef>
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
// The system's own errno of that failure (0 as above), for strerror.
int flex_system_errno();
// Library error number of the first system read that failed (an I/O
// error, not the end of the file) since the last flex_open_read; -1 when
// the error has no number of its own; 0 when every read succeeded. Readers
// take a short read for the end of the data; this tells them apart.
int flex_read_error();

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

// ---- The output of a save ----
// A save never leaves the user's file half written or gone:
// - Replacing or creating a file of the library's own (no write hooks):
//   the page goes to a new file beside the target (same directory, name
//   ".<name>.<pid>-<n>.qztmp"), is flushed and synced, and is renamed over
//   the target only when complete; a failure removes only the new file.
//   The new file takes the old file's mode (and owner and group, where the
//   system allows it), or 0666 less the umask for a new name. Replacing
//   needs the right to write the old file, as writing it in place did, and
//   (as any new file) the right to write its directory. A
//   symbolic link is written through and stays a link; a name that is a
//   device or a pipe, or a link that leads nowhere, is opened and written
//   in place (there is no old file to keep, or no way to put a new one in
//   its place). A rename breaks a hard link: the other names keep the old
//   bytes.
// - Appending a page to a file (no write hooks): the file is locked and
//   written in place (made empty first when the name is free; a failure
//   removes such a file again). The writer puts everything new past the
//   old end first and calls flex_sync_output before it changes a byte of
//   the old file (the one link that makes the page part of it): the page's
//   bytes reach the system before the link, so that a process killed at
//   any point (or a second writer, which waits for the lock) finds the old
//   file or the new one. The sync that protects against a power loss is
//   made for a run of pages at once: the file is synced before the link of
//   every 64th page appended to it, when a fifth file takes its place
//   among the four kept, at TbDone, at the normal end
//   of the process, and by flex_sync_appended_files. A power loss can lose
//   (or leave unreadable) the pages appended since the last sync, never
//   the pages before them. Every byte of its old length that the append
//   overwrites (the links and page numbers of the old pages) is read and
//   kept first, and a failure writes those back and cuts the file to its
//   old length (ftruncate), so that it is the old file byte for byte.
//   The descriptor of an append stays open after it, without the lock,
//   for the next append to the same name: that one locks it and uses it
//   only when one stat of the name shows the same file (device, inode) in
//   the state the last append left (size, modification and change times);
//   otherwise the descriptor is closed and the name opened again; taken,
//   it brings the file's header bytes as that append left them, which are
//   then not read again. At most four files are kept; TbDone and
//   flex_sync_appended_files close them. The bytes an append writes past
//   the old end are held (up to 1 MiB) until a write just before them (the
//   page's directory ahead of its strips) takes them along in one write;
//   any other write, a read past the old end, a sync or a status gives the
//   system what is held first.
// - With the caller's write hooks (FLEX_WRITE, FLEX_IO) the bytes go to the
//   caller, which owns the file system behind them: the open hook gets the
//   target name itself (with the create and truncate flags for a new page,
//   read-write for an append), every write goes to it, and the close hook
//   is called on success and failure alike. The library renames, removes
//   and cuts nothing there: a caller that must keep its old file stages
//   the bytes itself and keeps them only when SaveImage returns 0.
// Open the output for a new page (create or replace); the file, or -1 with
// the reason in flex_error_number / flex_system_errno.
int flex_create_output(const char* name);
// Open a file to append a page to, locked (see file_guard.h) until the
// output ends; made empty when there is none. The file, or -1 (the reason
// EAGAIN when another writer held the lock for the whole wait).
int flex_open_append(const char* name);
// Writes out what is buffered, so that what was written before reaches
// the system before anything after it; for a page appended in place, syncs
// the file too when the page ends a run of pages (see above). 0, or -1.
int flex_sync_output(int file);
// Syncs every file this process appended pages to that are not synced yet
// and closes the descriptors kept between appends. 0, or -1 when a sync failed.
int flex_sync_appended_files();
// Files with appended pages not synced yet (for the tests).
size_t flex_unsynced_appended_files();
// Descriptors kept open (unlocked) between appends, at most four (for the
// tests).
size_t flex_kept_append_descriptors();
// The caller read these count bytes at offset at of the file it appends
// to, in this append (under its lock): the next write that overwrites
// them keeps them for the undo without reading them again.
void flex_old_bytes_known(int file, long at, const uint8_t* bytes, int count);
// The status of a file being appended to as the system last reported it,
// while nothing was written since: false when not known. A caller that
// asks the system itself notes what it got, for the next one.
bool flex_output_status(int file, struct stat* st);
void flex_note_output_status(int file, const struct stat& st);
// The name a failed flex_create_output could not make: the new file beside
// the target (or the target itself when the failure came before).
const char* flex_failed_output_name();
// Completes the output: flushes, syncs and closes, and puts a replacement
// in place. 0, or -1 after undoing as a failure does (the reason in
// flex_error_number).
int flex_commit_output(int file);
// Ends an output that failed: undoes what was written (see above) and
// closes. 0, or -1 when an append could not be cut back.
int flex_abandon_output(int file);

// The preloaded chain: the blocks stay the caller's.
void preflex_append(const void* bytes, long count);
bool preflex_has_chain();
void preflex_drop();

// The buffered single input stream (stream number 1).
int flex_stream_open(const char* name);
// Opens the stream over a file already open for reading, from where the
// file stands; the file stays its opener's (closing the stream leaves it
// open). 1, or 0 when the stream is in use.
int flex_stream_attach(int file);
void flex_stream_close(int stream);
long flex_stream_seek(int stream, long offset, int origin);
int flex_stream_getc(int stream);

// Drops the per-call state (output buffer, open stream, an output a
// failed call left open).
void flex_end_of_call();
// Test hook: hooks, routes, chain and buffers back to their load state.
void flex_reset_for_tests();
// Test hook (like mem_fail_after): the system writes of the library's own
// files move `bytes` more bytes, then fail as on a full disk (ENOSPC);
// bytes < 0: never. Hooked writes are the caller's and are not touched.
void flex_fail_writes_after(long bytes);
// Test hook: the system reads of files move `bytes` more bytes, then fail
// as on a bad disk (EIO); bytes < 0: never. Hooked and preloaded reads are
// the caller's and are not touched.
void flex_fail_reads_after(long bytes);

}  // namespace qz
