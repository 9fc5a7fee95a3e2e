// The settings record's layout written out independently of the library's
// own table, a byte-level record builder and a temporary directory.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// Everything here lives in its own namespace: inline helpers with common
// names must not meet other tests' functions of the same signature.
namespace qz::test::settings_kit {

struct LayoutField {
  const char* key;
  int offset;
  int width;
};

// Record order.
inline constexpr std::array<LayoutField, 74> kLayout{{
    {"textdeskew", 2, 1},           {"mindetectlength", 3, 2},
    {"maxacceptableskew", 5, 2},    {"deskewprotect", 7, 2},
    {"horizontalregister", 17, 1},  {"resultantleftmargin", 18, 2},
    {"horzcentralfocus", 20, 2},    {"horzaddonly", 22, 2},
    {"horzignoreholes", 24, 2},     {"horzlineregister", 26, 2},
    {"horzlineregwidth", 28, 2},    {"horzlinereggap", 30, 2},
    {"horzregskip", 32, 2},         {"verticalregister", 36, 1},
    {"resulantuppermargin", 37, 2}, {"vertcentralfocus", 39, 2},
    {"vertaddonly", 41, 2},         {"vertlineregister", 43, 2},
    {"vertlineregwidth", 45, 2},    {"vertlinereggap", 47, 2},
    {"vertregskip", 49, 2},         {"horzlinemanage", 53, 1},
    {"horzminlinelength", 54, 2},   {"horzmaxlinewidth", 56, 2},
    {"horzmaxlinegap", 58, 2},      {"horzcleanwidth", 60, 2},
    {"horzreconstructwidth", 62, 2}, {"horzreport", 64, 2},
    {"vertlinemanage", 74, 1},      {"vertminlinelength", 75, 2},
    {"vertmaxlinewidth", 77, 2},    {"vertmaxlinegap", 79, 2},
    {"vertcleanwidth", 81, 2},      {"vertreconstructwidth", 83, 2},
    {"vertreport", 85, 2},          {"fixwhitetext", 95, 1},
    {"invheight", 96, 2},           {"invwidth", 98, 2},
    {"invedge", 100, 2},            {"invreportlocation", 102, 2},
    {"deshade", 112, 1},            {"deshadeheight", 113, 2},
    {"deshadewidth", 115, 2},       {"maxspecksize", 117, 2},
    {"horzadjust", 119, 2},         {"vertadjust", 121, 2},
    {"protect", 123, 2},            {"deshadereportlocation", 125, 2},
    {"subimage", 135, 1},           {"subimagetopedge", 136, 2},
    {"subimagebottomedge", 138, 2}, {"subimageleftedge", 140, 2},
    {"subimagerightedge", 142, 2},  {"subimagepad", 144, 2},
    {"despeckhorizontal", 154, 2},  {"despeckvertical", 156, 2},
    {"turnbefore", 158, 2},         {"turnafter", 160, 2},
    {"despeckisolated", 166, 2},    {"despeckisolatedwidth", 168, 2},
    {"smooth", 176, 2},             {"autoportrait", 178, 2},
    {"autoupright", 180, 2},        {"autorevert", 182, 2},
    {"cropblack", 184, 2},          {"cropwhite", 186, 2},
    {"dialation", 188, 2},          {"erosion", 190, 2},
    {"magnifywidth", 218, 2},       {"magnifyheight", 220, 2},
    {"changetop", 222, 2},          {"changebottom", 224, 2},
    {"changeleft", 226, 2},         {"changeright", 228, 2},
}};

using Record = std::array<uint8_t, 230>;

inline void put_field(Record& r, const LayoutField& f, int value) {
  r[f.offset] = static_cast<uint8_t>(value & 0xFF);
  if (f.width == 2) r[f.offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

inline int get_field(const Record& r, const LayoutField& f) {
  if (f.width == 1) return static_cast<int8_t>(r[f.offset]);
  return static_cast<int16_t>(static_cast<uint16_t>(r[f.offset] | (r[f.offset + 1] << 8)));
}

inline const LayoutField& layout(const std::string& key) {
  for (const LayoutField& f : kLayout) {
    if (key == f.key) return f;
  }
  throw std::runtime_error("no field " + key);
}

// Tag 210 and zeros.
inline Record tagged_record() {
  Record r{};
  r[0] = 210;
  return r;
}

// The record behind the golden control file: field i (record order) holds
// i + 1 (switch bytes) or (i + 1) x 300 (words), negative for odd i.
inline Record golden_record() {
  Record r = tagged_record();
  for (size_t i = 0; i < kLayout.size(); ++i) {
    const int sign = (i % 2) ? -1 : 1;
    const int magnitude = static_cast<int>(i + 1) * (kLayout[i].width == 1 ? 1 : 300);
    put_field(r, kLayout[i], sign * magnitude);
  }
  return r;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz_settings_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

}  // namespace qz::test::settings_kit
