// libFuzzer target: the clean-up pipeline with any settings record. The
// input's first bytes make a page (its size, then bytes of runs of
// alternating colour up to 0xFF); then pairs of a field byte and a value
// (a small number, any 16 bits, or an edge value) fill the fields of a
// settings record; a byte picks option words, and up to three more words
// follow (option, value form, values). Enhance runs the record
// on the page: it must answer 0, 1 or 2, leave a page that can be read
// back whole, and leave no block of the library's behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/format_fuzz.h"
#include "fuzz/page_rows.h"
#include "lib/base/memory.h"
#include "lib/base/option_registry.h"
#include "lib/base/settings_record.h"
#include "qz40m32.h"

namespace {

struct Input : qz_fuzz::ProgramInput {
  // Mostly small (-8 .. 119), sometimes any 16 bits or an edge value.
  int16_t value() {
    const uint8_t b = byte();
    if (b < 0xE0) return int16_t(int(b & 127) - 8);
    if (b < 0xF0) return i16();
    static const int16_t kEdges[] = {-1, 0, 1, 2, 3, 100, 200, 255, 256, 1000, 4096, 20000, 32767, -32768, -2, -100};
    return kEdges[b & 15];
  }
};

// The page reads back whole: as many rows of as many bytes as it says.
void check_readable(int16_t handle) {
  QzImageStat st{};
  if (ImageStat(handle, &st, 0) != 0) std::abort();
  if (st.width == 0 || st.height == 0) return;
  QzWriteDescriptor d;
  std::vector<uint8_t> rows;
  const int16_t written = qz_fuzz::rows_of_page(handle, &d, &rows);
  if (std::getenv("ENHANCE_RECORD_DEBUG"))
    std::fprintf(stderr, "page %d x %d; WriteImage %d (error %d), %d x %d, %zu bytes\n", uint16_t(st.width),
                 uint16_t(st.height), written, TbError(), uint16_t(d.width), uint16_t(d.height), rows.size());
  // The descriptor's 16-bit width cannot hold a page over 32760 pixels
  // wide once rounded up to whole bytes: refused, as a bad argument.
  if (written != 0 && !(uint16_t(st.width) > 32760 && TbError() == QZ_ERR_BAD_ARGUMENT)) std::abort();
  if (written != 0) return;
  if (uint16_t(d.height) != uint16_t(st.height) || uint16_t(d.width) < uint16_t(st.width) ||
      rows.size() != (size_t(uint16_t(d.width)) + 7) / 8 * uint16_t(d.height)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = qz_fuzz::quiet();
  (void)ready;
  if (size < 3 || size > 4096) return 0;
  Input in{{data, size}};
  const size_t blocks = qz::mem_count_blocks();

  // The page: 16 to 271 pixels each way.
  const int w = 16 + in.byte(), h = 16 + in.byte();
  const size_t stride = (size_t(w) + 7) / 8;
  std::vector<uint8_t> rows(stride * size_t(h), 0);
  size_t p = 0;
  bool black = false;
  while (p < size_t(w) * size_t(h) && in.more()) {
    const uint8_t b = in.byte();
    if (b == 0xFF) break;
    const size_t run = std::min<size_t>(b & 0x7F, size_t(w) * size_t(h) - p);
    if (black)
      for (size_t k = p; k < p + run; ++k) {
        const size_t x = k % size_t(w), y = k / size_t(w);
        rows[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    p += run;
    black = !black;
  }
  const int16_t page = qz_fuzz::page_of_rows(rows, w, h);
  if (page < 0) std::abort();

  // The record: the fields the input names, the rest 0.
  uint8_t record[qz::kSettingsRecordSize];
  qz::settings_reset(record);
  const auto fields = qz::settings_fields();
  while (in.more()) {
    const uint8_t f = in.byte();
    if (f == 0xFF) break;
    const qz::SettingsField& field = fields[f % fields.size()];
    const int16_t v = in.value();
    qz::settings_set(record, field.id, field.width == 1 ? int16_t(v & 1 ? 1 : v) : v);
  }
  static const char* const kWords[] = {
      "", "OLD_ROTATE=", "PROTECT=1", "QZ_DENSITY=3", "DESKEW_BLACK=1", "QZ_DOUBLE=1",
      "TURN=1U", "OUT_WIDTH=100 OUT_LENGTH=50", "RE_SIZE=10,0,-5", "IMCCROP=2,1,1,1", "QZ_SEESKEW=1",
      "UNROTATE=1", "QZ_FAXHDR=15", "SET_RES=100", "HFIX=3 VFIX=3", "QZWHITE=1,15"};
  std::string words = kWords[in.byte() % 16];
  // Then up to three more words: any option the pipeline reads, with a
  // value of one, two or four small numbers, turn letters or none.
  static const char* const kNames[] = {
#define QZ_FUZZ_OPTION_NAME(word) #word,
      QZ_OPTION_WORDS(QZ_FUZZ_OPTION_NAME)
#undef QZ_FUZZ_OPTION_NAME
  };
  for (int n = 0; n < 3 && in.more(); ++n) {
    const std::string name = kNames[in.byte() % (sizeof kNames / sizeof kNames[0])];
    // Words of files, hooks and time are another target's: they would make
    // a run depend on more than its input.
    if (name.find("FLEX") != std::string::npos || name == "PREFLEX" || name == "APPEND" || name == "QZTIME" ||
        name == "QZYIELD" || name == "ENTRYDB" || name == "OUTPUT_BUFFER") {
      continue;
    }
    const uint8_t form = in.byte();
    std::string value;
    auto number = [&] { value += std::to_string(int(in.value())); };
    switch (form % 5) {
      case 0: break;
      case 1: number(); break;
      case 2: number(), value += ',', number(); break;
      case 3: number(), value += ',', number(), value += ',', number(), value += ',', number(); break;
      case 4: {
        static const char kLetters[] = "123UMID";
        for (int k = 0; k < 1 + form / 5 % 4; ++k) value += kLetters[in.byte() % 7];
        break;
      }
    }
    words += " " + name + "=" + value;
  }

  // ENHANCE_RECORD_DEBUG=1: the page size, the fields set, the answer and
  // the last error on standard error.
  static const bool debug = std::getenv("ENHANCE_RECORD_DEBUG") != nullptr;
  if (debug) {
    std::fprintf(stderr, "page %d x %d\n", w, h);
    for (const qz::SettingsField& field : fields)
      if (const int32_t v = qz::settings_get(record, field.id)) std::fprintf(stderr, "%s=%d\n", field.key, v);
  }
  const int16_t rc = Enhance(page, record, words.c_str());
  if (debug) std::fprintf(stderr, "Enhance: %d, last error %d, words \"%s\"\n", rc, TbError(), words.c_str());
  if (rc != 0 && rc != 1 && rc != 2) std::abort();
  check_readable(page);
  if (FreeImage(page) != 0) std::abort();
  if (qz::mem_count_blocks() != blocks) std::abort();
  return 0;
}
