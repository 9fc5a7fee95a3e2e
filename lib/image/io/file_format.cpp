/*
 * Keeps one shared set of format settings and converts it to and from the packed type and flags
 * words. A counter beside it lets only the outermost FileLayerUse scope report ok.
 */
#include "lib/image/io/file_format.h"

#include "lib/image/io/tiff_directory.h"

namespace qz {
namespace {
FormatState state;

constexpr uint16_t kFillOrder2 = 0x0008;
constexpr uint16_t kPhotometric1 = 0x0010;
constexpr uint16_t kStripsFromInput = 0x0020;
constexpr uint16_t kBigEndian = 0x0040;
constexpr uint16_t kMirror = 0x0080;
constexpr uint16_t kTurnsMask = 0x0300;
// The flag bits outside this mask carry the compression number.
constexpr uint16_t kSettingBits = kFillOrder2 | kPhotometric1 | kStripsFromInput |
                                  kBigEndian | kMirror | kTurnsMask;
}  // namespace

FormatState& format_state() { return state; }

namespace {
int file_layer_users = 0;
}  // namespace

// ok_ is set before the count goes up, so the first scope sees 0 and a nested one sees 1. A
// refused scope is counted too, which keeps the destructor's decrement balanced.
FileLayerUse::FileLayerUse() : ok_(file_layer_users == 0) { ++file_layer_users; }
FileLayerUse::~FileLayerUse() { --file_layer_users; }

void set_file_format(uint16_t type, uint16_t flags) {
  // Flags 0x0114, for example, give photometric 1, one quarter turn and compression 4.
  state.type = type;
  state.fill_order = (flags & kFillOrder2) ? 2 : 1;
  state.photometric = (flags & kPhotometric1) ? 1 : 0;
  state.rows_per_strip = (flags & kStripsFromInput) ? kRowsPerStripFromInput : 0;
  state.byte_order = (flags & kBigEndian) ? 1 : 0;
  set_tiff_byte_order(state.byte_order);
  state.mirror = (flags & kMirror) ? 1 : 0;
  state.turns = (flags & kTurnsMask) >> 8;
  int compression = flags & ~kSettingBits;
  state.compression = compression == 5 ? kCompressionPackBits : compression;
}

void get_file_format(uint16_t* type, uint16_t* flags) {
  uint16_t f = 0;
  if (state.fill_order == 2) f |= kFillOrder2;
  if (state.photometric != 0) f |= kPhotometric1;
  if (state.rows_per_strip != 0) f |= kStripsFromInput;
  if (state.byte_order != 0) f |= kBigEndian;
  if (state.mirror != 0) f |= kMirror;
  // Only the turns modulo four are kept: 5 is stored as 1.
  f |= static_cast<uint16_t>((state.turns & 3) << 8);
  int compression = state.compression == kCompressionPackBits ? 5 : state.compression;
  f |= static_cast<uint16_t>(compression & ~kSettingBits);
  *type = static_cast<uint16_t>(state.type);
  *flags = f;
}

}  // namespace qz
