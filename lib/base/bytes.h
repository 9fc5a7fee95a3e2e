// Byte-by-byte access to the fields of TIFF files and of the directory
// values kept in memory (always little-endian in memory).
#pragma once

#include <cstdint>

namespace qz {

// The field is changed in place, so a second call restores it.
void swap2(uint8_t* p);
void swap4(uint8_t* p);
void swap8(uint8_t* p);

inline uint16_t get_le16(const uint8_t* p) {
  // Reading single bytes needs no alignment and gives the same result on any host: 34 12 is
  // 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_le32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t get_be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
  // Each cast keeps the low eight bits, so 0x12345678 is stored as 78 56 34 12.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// In the byte order of the file (big_endian: "MM").
inline uint16_t get_file16(const uint8_t* p, bool big_endian) {
  // The flag describes the data, not the host: 00 2A reads as 42 when it is true and as 10752 when
  // false.
  return big_endian ? get_be16(p) : get_le16(p);
}
inline uint32_t get_file32(const uint8_t* p, bool big_endian) {
  return big_endian ? get_be32(p) : get_le32(p);
}
inline void put_file16(uint8_t* p, uint16_t v, bool big_endian) {
  big_endian ? put_be16(p, v) : put_le16(p, v);
}
inline void put_file32(uint8_t* p, uint32_t v, bool big_endian) {
  // Use the flag the field is read with, or the value comes back with its bytes reversed.
  big_endian ? put_be32(p, v) : put_le32(p, v);
}

}  // namespace qz
