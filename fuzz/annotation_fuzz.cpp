// libFuzzer target: any bytes as the annotations of a shown image. The
// first byte picks what they are:
//   0  the bytes of an image file's annotation tag;
//   1  record and header lines (the second byte is the separator); every
//      record read is written and read again, and must come back as the
//      same line: what the view saves, it can load;
//   2  an annotation file beside an image, loaded for the page the second
//      byte gives.
// Each record added must have a size of zero or more.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "display/engine/detect.h"
#include "display/view/annotations.h"

namespace {

qzd::Handle blank_image() {
  const int32_t params[] = {2010, 64, 2005, 64, 3999};
  qzd::Handle out = 0;
  if (qzd::create_image(qzd::kTypePlain3, 0, 0, &out, params) != 0) std::abort();
  return out;
}

void check_sizes(const qzd::AnnotationSet& set) {
  for (const qzd::AnnotationRecord* r : set.records())
    if (r->width < 0 || r->height < 0) std::abort();
}

// A directory of this process for the annotation file of mode 2, removed
// at exit.
struct OwnDirectory {
  std::filesystem::path path;
  OwnDirectory() {
    std::string t = (std::filesystem::temp_directory_path() / "qz_ann_fuzz_XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~OwnDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& image_path() {
  static const OwnDirectory dir;
  static const std::string path = (dir.path / "page.tif").string();
  return path;
}

void round_trip(std::string_view line, char sep) {
  qzd::AnnotationHeader header;
  qzd::parse_header_line(line, &header);
  qzd::AnnotationRecord r;
  if (qzd::parse_record_line(line, sep, &r) != 0) return;
  if (r.width < 0 || r.height < 0) std::abort();
  const char out_sep = qzd::choose_separator({&r}, "");
  if (out_sep == 0) return;  // every separator is used by a field: the save refuses it
  const std::string written = qzd::record_line(r, out_sep);
  if (written.size() - 1 > qzd::kMaxAnnotationLine) return;  // the save refuses it too
  qzd::AnnotationRecord again;
  if (qzd::parse_record_line(std::string_view(written).substr(0, written.size() - 1), out_sep, &again) != 0) {
    std::fprintf(stderr, "written line not read back: %s", written.c_str());
    std::abort();
  }
  if (qzd::record_line(again, out_sep) != written) {
    std::fprintf(stderr, "line changed when read back: %s", written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const uint8_t mode = data[0] % 3;
  const uint8_t second = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  qzd::Handle image = blank_image();
  {
    qzd::AnnotationSet set(image);
    if (mode == 0) {
      qzd::read_annotation_tag(set, data + 1, size - 1);
    } else if (mode == 1) {
      size_t pos = 0;
      while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        round_trip(text.substr(pos, end - pos), static_cast<char>(second));
        pos = end + 1;
      }
    } else {
      const std::string& name = image_path();
      const std::string ann = qzd::annotation_file_name(name);
      if (FILE* f = std::fopen(ann.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
      qzd::load_annotation_file(set, name, second);
    }
    check_sizes(set);
  }
  qzd::free_image(image);
  return 0;
}
