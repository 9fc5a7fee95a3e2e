// libFuzzer target: any bytes as a repository value, decoded as a name
// list, a zone list, a settings record, a thresholds record and an image.
// Every decode must return or raise 4100, 4103 or 4108; nothing may crash,
// read outside the value or leak; a decoded image is encoded again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/settings_record.h"
#include "lib/forms/identify/features.h"
#include "lib/forms/identify/form_identifier.h"
#include "lib/forms/repository/name_lists.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/image/model/bitmap_resize.h"
#include "qz40m32.h"

namespace {

template <class Call>
void expect_value_code(Call&& call) {
  try {
    call();
  } catch (const qz::TbException& e) {
    const int32_t c = e.code();
    if (c != QZ_ERR_NEGATIVE_SIZE && c != qz::kErrBadSelector && c != qz::kErrBadValue &&
        c != qz::kErrBadFingerprint && c != qz::kErrBadConnections)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  qz::GrowString value(10);
  value.assign_bytes(data, static_cast<int32_t>(size));
  const size_t blocks = qz::mem_count_blocks();

  expect_value_code([&] {
    qz::NameList list;
    int32_t at = 0;
    qz::decode_name_list(value, list, at);
  });
  expect_value_code([&] {
    std::vector<uint8_t> block(2 + qz::kZoneRecordSize * 64, 0);
    block[0] = 64;
    int32_t at = 0;
    qz::decode_zone_array(value, at, block.data());
  });
  expect_value_code([&] {
    uint8_t record[qz::kSettingsRecordSize] = {};
    int32_t at = 0;
    qz::decode_settings_blob(value, at, record);
  });
  expect_value_code([&] {
    qz::FormIdThresholds t;
    int32_t at = 0;
    qz::decode_point(value, at, t);
  });
  expect_value_code([&] {
    qz::ImageRecord image;
    int32_t at = 0;
    try {
      qz::decode_image(value, image, at);
      qz::GrowString again(10);
      qz::encode_image(again, image);
    } catch (...) {
      qz::free_bitmap(image.bitmap, true);
      throw;
    }
    qz::free_bitmap(image.bitmap, true);
  });
  expect_value_code([&] {
    qz::FeatureList list;
    qz::decode_features(list, data, static_cast<int64_t>(size), -1);
    std::vector<uint8_t> again = qz::encode_features(list);
    qz::FeatureList list_again;
    qz::decode_features(list_again, again.data(), static_cast<int64_t>(again.size()), -1);
    if (list_again.features != list.features) std::abort();
  });
  expect_value_code([&] {
    // The form count the value claims (the worst case for the reader).
    const int32_t forms = size >= 20 ? static_cast<int32_t>(uint32_t{data[16]} | uint32_t{data[17]} << 8 |
                                                            uint32_t{data[18]} << 16 | uint32_t{data[19]} << 24)
                                     : 0;
    qz::FormConnections graph;
    qz::decode_connections(graph, data, static_cast<int64_t>(size), forms);
    std::vector<uint8_t> again = qz::encode_connections(graph);
    qz::FormConnections graph_again;
    qz::decode_connections(graph_again, again.data(), static_cast<int64_t>(again.size()), forms);
    if (graph_again.neighbours != graph.neighbours) std::abort();
  });
  if (qz::mem_count_blocks() != blocks) std::abort();
  return 0;
}
