// libFuzzer target: any text as an option string. The first input byte
// chooses the calls (bit 0 StringOpt, bit 1 a white crop, bit 2 a black
// crop, bit 3 Enhance with every switch of the record off, bit 4 a save
// through discarding hooks, bit 5 a load from memory); the rest is the
// string, held in a block of exactly its length. The option words of an
// export are in force for that call only, so the option store must be the
// same after each call as before it; nothing may crash, hang or leak, and a
// call that fails must leave the page as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/format_fuzz.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/image/io/flex_io.h"
#include "qz40m32.h"

namespace {

// A 96 x 64 page with a frame, a filled box and a few specks, made through
// ReadImage so that it needs no file.
std::vector<uint8_t> g_rows;
uint8_t* g_data = nullptr;
int16_t give_rows() {
  static bool given = false;
  if (given) {
    given = false;
    return 0;
  }
  given = true;
  return 64;
}

int16_t make_page() {
  constexpr int kWidth = 96, kHeight = 64, kBytes = kWidth / 8;
  g_rows.assign(size_t(kBytes) * kHeight, 0);
  auto set = [](int x, int y) { g_rows[size_t(y) * kBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); };
  for (int x = 0; x < kWidth; ++x) set(x, 0), set(x, kHeight - 1);
  for (int y = 0; y < kHeight; ++y) set(0, y), set(kWidth - 1, y);
  for (int y = 20; y < 40; ++y)
    for (int x = 30; x < 70; ++x) set(x, y);
  set(10, 10), set(80, 50), set(81, 50), set(15, 55);
  g_data = g_rows.data();
  QzReadDescriptor d{210, kWidth, kHeight, 300, 300, 0, g_data, give_rows};
  return ReadImage(&d);
}

// The option store as a list of words.
std::vector<std::string> store_words() {
  std::vector<std::string> words;
  for (size_t i = 0; i < qz::option_store_count(); ++i) words.emplace_back(qz::option_store_word(i));
  return words;
}

// Width and height of a page, or -1 -1.
std::pair<int, int> page_size(int16_t handle) {
  QzImageStat st{};
  if (ImageStat(handle, &st, 0) != 0) return {-1, -1};
  return {st.width, st.height};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = qz_fuzz::quiet();
  (void)ready;
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  const size_t length = size - 1;
  std::unique_ptr<char[]> text(new char[length + 1]);
  std::memcpy(text.get(), data + 1, length);
  text[length] = 0;

  const size_t blocks = qz::mem_count_blocks();
  const std::vector<std::string> before = store_words();
  const int16_t page = make_page();
  if (page < 0) std::abort();

  if (mode & 1) {
    char old[64];
    StringOpt(text.get(), old, sizeof old);
    StringOpt("", nullptr, 0);
    qz::set_persistent_options(nullptr);
  }
  if (store_words() != before) std::abort();

  auto call_keeps_store = [&](auto&& call) {
    const auto size_before = page_size(page);
    const int16_t rc = call();
    if (store_words() != before) std::abort();
    if (rc == -1 && page_size(page) != size_before) std::abort();
  };
  if (mode & 2) call_keeps_store([&] { return ImageWhiteCrop(page, 0, text.get()); });
  if (mode & 4) call_keeps_store([&] { return ImageBlackCrop(page, text.get()); });
  if (mode & 8) {
    uint8_t record[230] = {210, 0};
    call_keeps_store([&] { return Enhance(page, record, text.get()); });
  }
  if (mode & 16) {
    // The caller's write hooks stay in force whatever the words say.
    const std::string words = std::string(text.get()) + " FLEX_WRITE=1";
    call_keeps_store([&] { return SaveImage(page, "fuzz output", words.c_str()); });
  }
  if (mode & 32) {
    // The page saved to memory, then loaded from there with the words.
    std::vector<uint8_t> file;
    static std::vector<uint8_t>* sink_file = nullptr;
    sink_file = &file;
    FlexWriteInit([](int32_t, const void* bytes, int32_t count) -> int32_t {
      const auto* b = static_cast<const uint8_t*>(bytes);
      sink_file->insert(sink_file->end(), b, b + count);
      return count;
    });
    const int16_t saved = SaveImage(page, "fuzz output", "FLEX_WRITE=1 -t4");
    FlexWriteInit(qz_fuzz::write_sink);
    sink_file = nullptr;
    if (saved == 0 && PreFlexImage(file.data(), static_cast<int32_t>(file.size())) == 0) {
      const std::string words = std::string(text.get()) + " PREFLEX=1";
      int16_t loaded = -1;
      call_keeps_store([&] {
        loaded = TbLoadImage("fuzz input", words.c_str());
        return loaded;
      });
      if (loaded >= 0) FreeImage(loaded);
      // The preloaded bytes stay until a preloaded read is closed: a load
      // its words refuse before opening (too many "-" words, say) leaves
      // them, and the caller ends them (as TbDone would).
      qz::preflex_drop();
    }
  }
  FreeImage(page);
  if (qz::mem_count_blocks() != blocks) std::abort();
  return 0;
}
