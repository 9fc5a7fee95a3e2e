#include "lib/forms/repository/name_lists.h"

#include "lib/forms/repository/qi_blob.h"
#include "qz40m32.h"

namespace qz {

void encode_name_list(GrowString& buffer, const NameList& list) {
  put_u32(buffer, static_cast<uint32_t>(list.count()));
  for (int32_t i = list.count(); i-- > 0;) {
    const GrowString& text = list[i];
    const int32_t n = text.length();
    put_u32(buffer, static_cast<uint32_t>(n));
    for (int32_t k = n; k-- > 0;) put_u8(buffer, static_cast<uint8_t>(text.data()[k]));
  }
}

void decode_name_list(const GrowString& value, NameList& list, int32_t& position) {
  int32_t at = position;
  const int32_t count = static_cast<int32_t>(get_u32(value, at));
  if (count < 0) raise_error(QZ_ERR_NEGATIVE_SIZE);
  // Every entry takes at least its 4-byte length: a count the rest of the
  // value cannot hold is refused before anything is allocated for it.
  require_bytes(value, at, int64_t{4} * count);
  NameList decoded;
  decoded.SetCount(count);
  for (int32_t i = count; i-- > 0;) {
    const int32_t n = static_cast<int32_t>(get_u32(value, at));
    if (n < 1) raise_error(kErrBadValue);
    require_bytes(value, at, n);
    const char* stored = value.data() + at;
    if (stored[0] != 0) raise_error(kErrBadValue);  // the NUL comes first
    GrowString& text = decoded[i];
    text.set_size(n);
    for (int32_t k = 0; k < n; ++k) text.data()[n - 1 - k] = stored[k];
    at += n;
  }
  // A list that never held texts ends exactly as the copy would leave it.
  if (list.capacity() == 0) {
    list.swap(decoded);
  } else {
    list = decoded;
  }
  position = at;
}

}  // namespace qz
