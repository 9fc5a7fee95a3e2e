/*
 * Stores an alignment transform in a small file, optionally followed by a zone table, reads it
 * back, and turns a transform into the factors, shears and offsets of an alignment plan. Saving
 * and loading pass the records through as raw bytes; the transform functions convert between those
 * bytes and the struct. A zone table is a 16-bit count followed by that many fixed-size entries,
 * and the same layout is used in memory and in the file.
 */
#include "lib/clean/align_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/file_guard.h"
#include "lib/base/settings_record.h"
#include "lib/base/bytes.h"

namespace qz {
namespace {

float read_float_le(const uint8_t* p) { return std::bit_cast<float>(get_le32(p)); }
void write_float_le(uint8_t* p, float v) { put_le32(p, std::bit_cast<uint32_t>(v)); }

// Repeats step(data, size) (a read or a write) until size bytes have moved,
// retrying on EINTR; false on an error or an early end.
template <class Byte, class Step>
bool move_fully(Byte* data, size_t size, Step step) {
  while (size > 0) {
    const ssize_t n = step(data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too: on a read it means the file ended early, and carrying on would
    // loop forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_fully(int fd, const uint8_t* data, size_t size) {
  return move_fully(data, size, [fd](const uint8_t* p, size_t n) { return ::write(fd, p, n); });
}

bool read_fully(int fd, uint8_t* data, size_t size) {
  return move_fully(data, size, [fd](uint8_t* p, size_t n) { return ::read(fd, p, n); });
}

// Closes the descriptor on every return path; a negative fd means there is nothing to close.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Nearest whole number, halves away from zero; false when out of range.
bool round_to_int(float v, int32_t& out) {
  // The limit is the largest float below 2^31, so the cast stays in range even after the half is
  // added; NaN and infinities are refused here as well.
  if (!std::isfinite(v) || std::fabs(v) >= 2147483520.0f) return false;
  out = static_cast<int32_t>(v > 0 ? v + 0.5f : (v < 0 ? v - 0.5f : v));
  return true;
}

bool truncate_to_int(float v, int32_t& out) {
  if (!std::isfinite(v) || std::fabs(v) >= 2147483520.0f) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// The fields are packed without padding into 20 bytes, so the floats at 10 and 14 are not aligned
// and are read through bytes. write_align_transform must keep the same offsets.
AlignTransform read_align_transform(const uint8_t* b) {
  AlignTransform t;
  t.a_x = read_float_le(b);
  t.b_x = read_float_le(b + 4);
  t.c_x = read_i16_le(b + 8);
  t.a_y = read_float_le(b + 10);
  t.b_y = read_float_le(b + 14);
  t.c_y = read_i16_le(b + 18);
  return t;
}

void write_align_transform(const AlignTransform& t, uint8_t* b) {
  write_float_le(b, t.a_x);
  write_float_le(b + 4, t.b_x);
  write_i16_le(b + 8, t.c_x);
  write_float_le(b + 10, t.a_y);
  write_float_le(b + 14, t.b_y);
  write_i16_le(b + 18, t.c_y);
}

int save_align_info(const uint8_t* transform, const uint8_t* zones, const char* file_name) {
  if (!transform) return fail(QZ_ERR_BAD_ARGUMENT);
  // Without zones the file holds the transform alone, which get_align_info accepts as a file with
  // no table.
  const int count = zones ? read_i16_le(zones) : 0;
  if (count < 0) return fail(QZ_ERR_BAD_ARGUMENT);
  if (!file_name) return fail(QZ_ERR_WRITE_FAILED);
  // O_EXCL refuses an existing file, so the removal after a failed write only concerns a file this
  // call created.
  Fd out{::open(file_name, O_RDWR | O_CREAT | O_EXCL, 0666)};
  if (out.fd < 0) return fail(QZ_ERR_WRITE_FAILED);
  bool ok = write_fully(out.fd, transform, kAlignRecordSize);
  if (ok && zones) ok = write_fully(out.fd, zones, 2 + kZoneEntrySize * static_cast<size_t>(count));
  // Closed by hand because close can still report a write error; fd then becomes -1 so that the
  // destructor does not close it a second time.
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (!ok || closed != 0) {
    std::remove(file_name);
    return fail(QZ_ERR_WRITE_FAILED);
  }
  return 0;
}

int get_align_info(uint8_t* transform, uint8_t* zones, const char* file_name) {
  if (!transform) return fail(QZ_ERR_BAD_ARGUMENT);
  // On entry the count in zones tells how many entries the caller has room for; on return it can
  // hold the count found in the file.
  const int capacity = zones ? read_i16_le(zones) : 0;
  if (capacity < 0) return fail(QZ_ERR_BAD_ARGUMENT);
  if (!file_name) return fail(QZ_ERR_UNREADABLE);
  Fd in{open_regular_file(file_name, O_RDONLY)};
  if (in.fd < 0) return fail(QZ_ERR_UNREADABLE);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return fail(QZ_ERR_UNREADABLE);
  const auto size = static_cast<uint64_t>(st.st_size);
  // The largest file there can be holds 32767 zones: anything bigger is
  // refused before it is read.
  constexpr uint64_t kLargest = kAlignRecordSize + 2 + kZoneEntrySize * INT16_MAX;
  if (size < kAlignRecordSize || size > kLargest) return fail(QZ_ERR_UNREADABLE);

  // The whole file is checked before anything reaches the caller.
  std::vector<uint8_t> bytes(size);
  if (!read_fully(in.fd, bytes.data(), bytes.size())) return fail(QZ_ERR_UNREADABLE);
  const uint64_t rest = size - kAlignRecordSize;
  int stored = 0;
  if (rest != 0) {
    if (rest < 2) return fail(QZ_ERR_UNREADABLE);
    stored = read_i16_le(bytes.data() + kAlignRecordSize);
    // The size must match the count exactly, so both a cut-off table and trailing bytes are
    // refused.
    if (stored < 0 || rest != 2 + kZoneEntrySize * static_cast<uint64_t>(stored))
      return fail(QZ_ERR_UNREADABLE);
  }

  // From here on the caller has the transform, even if the zones turn out not to fit.
  std::copy(bytes.begin(), bytes.begin() + kAlignRecordSize, transform);
  if (!zones || capacity == 0) return 0;
  if (stored > capacity) {
    // Only the needed count is handed back, with no entries, so the caller can retry with a larger
    // table.
    write_i16_le(zones, static_cast<int16_t>(stored));
    return fail(QZ_ERR_BAD_ARGUMENT);
  }
  if (rest == 0) {
    write_i16_le(zones, 0);
    return 0;
  }
  // Copies the count and its entries together; room beyond the stored entries keeps its old
  // contents.
  std::copy(bytes.begin() + kAlignRecordSize, bytes.end(), zones);
  return 0;
}

int plan_align_transform(const AlignTransform& t, int32_t width, int32_t height,
                         AlignPlan& plan) {
  const float k = 1.0f - t.a_x * t.a_y;
  if (t.b_x == 0.0f || t.b_y == 0.0f || k == 0.0f) return fail(QZ_ERR_BAD_ARGUMENT);
  const float bk = t.b_y * k;
  // Two nonzero factors can still underflow to a product of zero, which must not reach the
  // divisions below.
  if (bk == 0.0f) return fail(QZ_ERR_BAD_ARGUMENT);
  plan.horizontal_factor = 1.0f / t.b_x;
  plan.vertical_factor = 1.0f / bk;
  const float s_v = -(t.a_y * t.b_x) / bk;
  const float s_h = -(t.a_x * t.b_y) / t.b_x;
  // A negative shear moves the far edge below zero by its size times the shear; t1 and t2 make up
  // for that. With s_v = -0.5 and width 100, t1 is 50.
  const float t1 = s_v < 0 ? -(static_cast<float>(width) * s_v) : 0.0f;
  const float t2 = s_h < 0 ? -(static_cast<float>(height) * s_h) : 0.0f;
  const float h = t.a_x * t.b_y * t1 / t.b_x - t2 - static_cast<float>(t.c_x);
  const float v = -static_cast<float>(t.c_y) - t1;
  int32_t hr = 0, vr = 0;
  // Factors must be positive and every integer must fit. On failure the plan may already be partly
  // written, so it is valid only when 0 is returned.
  const bool ok = std::isfinite(plan.horizontal_factor) && plan.horizontal_factor > 0 &&
                  std::isfinite(plan.vertical_factor) && plan.vertical_factor > 0 &&
                  truncate_to_int(4096.0f * s_v + 0.5f, plan.vertical_shear_4096) &&
                  truncate_to_int(0.5f - 4096.0f * s_h, plan.horizontal_shear_4096) &&
                  round_to_int(h, hr) && round_to_int(v, vr);
  if (!ok) return fail(QZ_ERR_BAD_ARGUMENT);
  // With no shear and unit scale the offsets come out as c_x and c_y: c_x = 7 gives h = -7 and an
  // offset of 7.
  plan.horizontal_offset = -hr;
  plan.vertical_offset = -vr;
  return 0;
}

}  // namespace qz
