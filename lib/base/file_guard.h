// What keeps a user's file whole while it is written: advisory locks that
// order two writers of one file, the new files a save writes beside its
// target, and the removal of such files that a dead process left behind.
//
// Locks are fcntl record locks over the whole file (open-file-description
// locks where the system has them, so that they conflict between two
// opens in one process too and are not dropped when another descriptor
// of the file closes; process locks elsewhere). They are advisory: they
// order the library's own writers (TIFF appends, replacements of a file,
// control file saves), not other programs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

// Takes an exclusive lock on the open file, waiting up to the lock wait
// (lock_wait_ms) for another holder to let go. False with errno EAGAIN
// when the wait ran out. On a file system without record locks (ENOLCK
// and the like) true: the writer goes on unlocked.
bool lock_whole_file(int fd);
// Tries the lock once without waiting; true when it was free (and is now
// held through fd).
bool try_lock_whole_file(int fd);
// Lets go of the lock taken through fd, keeping the file open (a
// descriptor kept between two writes must not keep other writers out).
// False when the system refused (the caller closes the file then).
bool unlock_whole_file(int fd);
// The wait of lock_whole_file; the test seam sets it (< 0: back to the
// default of 10 seconds).
long lock_wait_ms();
void set_lock_wait_ms(long ms);

// Identity and state of an open file as the system reports it; known is
// false for anything but a regular file. Two stamps are equal when both
// are known and every field agrees: the same file, not changed between.
struct FileStamp {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool same_file(const FileStamp& o) const {
    return known && o.known && device == o.device && inode == o.inode;
  }
  bool same_state(const FileStamp& o) const {
    return same_file(o) && size == o.size && modified_ns == o.modified_ns && changed_ns == o.changed_ns;
  }
  bool operator==(const FileStamp& o) const { return same_state(o); }
  bool operator!=(const FileStamp& o) const { return !same_state(o); }
};
// The stamp of a file from its status (not known unless a regular file).
FileStamp file_stamp_of(const struct stat& st);

// True when fd is the file the name leads to now (same device and inode,
// not removed): a writer that waited for a lock checks that no one
// replaced or removed the file meanwhile.
bool still_named(int fd, const char* name);
// The same, giving the open file's status (*open_file) when true.
bool still_named(int fd, const char* name, struct stat* open_file);

// Opens the file without waiting for a pipe's writer (O_NONBLOCK for the
// open only: the descriptor blocks as usual after it). flags are
// open(2)'s (O_CLOEXEC is added). The descriptor, or -1 with errno.
int open_without_waiting(const char* name, int flags, mode_t mode = 0);
// Opens a file that is read by moving about in it (a page, a store, a
// table, a record): only a regular file will do. flags are open(2)'s
// (O_CLOEXEC is added). The open does not wait for a pipe's writer; a
// pipe, socket or device is refused with errno ESPIPE (it cannot be sought
// in, and a device such as /dev/zero never ends), a directory with EISDIR.
// The descriptor, or -1 with errno.
int open_regular_file(const char* name, int flags, mode_t mode = 0);

// A new file beside target (its directory, so that a rename can put it in
// place) under a name no one else uses, ".<name>.<pid>-<n>.qztmp", made
// with O_EXCL and locked for as long as it is open. Temporaries of the
// same target that a dead process left are removed first. -1 with errno
// on failure; *temp holds the last name tried either way.
int create_temp_beside(const std::string& target, mode_t mode, std::string* temp);
// Removes ".<name>.<pid>-<n>.qztmp" files of the target whose process is
// gone and which no one holds locked. A directory that has not changed
// since the last look is not read again.
void remove_dead_temporaries(const std::string& target);

std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);
// Makes a rename or a removal in the directory last across a crash (best
// effort).
void sync_directory(const std::string& dir);

// Writes count bytes at the file's position, retrying partial writes and
// EINTR; false with errno on failure. Goes through the crash seam.
bool write_fully(int fd, const void* data, size_t count);

// Puts the pieces, one after the other, in the file of that name as its
// whole new content: written into a new file beside it, synced and
// renamed over it, so that the file is the old one or the new one
// whatever happens on the way. A link is written through (it stays a
// link). A target that is not a plain file (a device, a pipe with a
// reader) is written to as it is: there is no old file to keep. Without a
// new file beside the target (a directory that may not be written) it is
// refused and the file stays as it was: writing in place could leave it
// cut. A file its owner made read-only is refused too (the rename would
// replace it). False when the file was not written.
bool replace_file_with(const std::string& name, const std::vector<std::string>& pieces);

// Test seam of the crash sweeps: the process ends (_exit(kCrashExit)) at
// the start of the n-th write of the library's own files from now (0 is
// the next), after writing `part` bytes of it; n < 0: never. Writes and
// syncs of every writer that goes through write_fully or the file layer
// count.
constexpr int kCrashExit = 86;
void crash_at_write(long n, long part);
// Called before a write of count bytes: the bytes of it to write before
// the process ends, or count when it goes on.
size_t crash_seam_before_write(size_t count);
// Called after those bytes: ends the process when the seam fired.
void crash_seam_after_write();

}  // namespace qz
