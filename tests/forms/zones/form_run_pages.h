// A 150-dpi letter form for the form run tests, drawn from boxes: a title
// bar, four labelled field boxes whose zones lie well inside them, and a
// row of three check boxes. The filling writes words inside the zones and
// can fill check boxes solid; everything can be moved by (dx, dy).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "forms/identify/form_pages.h"
#include "kit/naive_page.h"
#include "lib/base/bytes.h"
#include "qz40m32.h"

namespace qz::test {

using RunBox = std::array<int32_t, 4>;  // left, top, width, height

// The field zones (template coordinates), inside the field boxes and 30
// pixels from their outlines: more than the 20 a smart zone looks beyond.
inline const std::array<RunBox, 4> kFieldZones = {{
    {110, 230, 1040, 80},
    {110, 410, 1040, 80},
    {110, 590, 480, 80},
    {110, 770, 1040, 200},
}};
// The field boxes around them, 2 pixels thick.
inline const std::array<RunBox, 4> kFieldBoxes = {{
    {80, 200, 1100, 140},
    {80, 380, 1100, 140},
    {80, 560, 540, 140},
    {80, 740, 1100, 260},
}};
// The check boxes (whole boxes, 30 x 30).
inline const std::array<RunBox, 3> kCheckBoxes = {{{700, 590, 30, 30}, {760, 590, 30, 30}, {820, 590, 30, 30}}};

struct RunForm {
  bool printed = true;        // the template's own printing
  bool filled = false;        // words in the field zones
  std::array<bool, 3> checked = {false, false, false};
  int32_t dx = 0;
  int32_t dy = 0;
};

inline int16_t draw_run_form(const RunForm& f) {
  const int16_t h = BlankImage(kFormWidth, kFormHeight, 150, 150);
  std::mt19937_64 rng(4242);
  std::mt19937_64 fill(777);
  const int32_t dx = f.dx, dy = f.dy;
  if (f.printed) {
    form_box(h, 80 + dx, 60 + dy, 700, 6);
    form_words(h, rng, 100 + dx, 80 + dy, 660, 18);
    for (const RunBox& b : kFieldBoxes) {
      form_outline(h, b[0] + dx, b[1] + dy, b[2], b[3]);
      form_words(h, rng, b[0] + 8 + dx, b[1] + 6 + dy, 300, 9);  // the label
    }
    for (const RunBox& b : kCheckBoxes) form_outline(h, b[0] + dx, b[1] + dy, b[2], b[3]);
    // A footer line and some text below the fields.
    form_box(h, 80 + dx, 1500 + dy, 1100, 3);
    form_words(h, rng, 100 + dx, 1520 + dy, 900, 12);
  }
  if (f.filled) {
    for (const RunBox& z : kFieldZones) {
      for (int32_t y = z[1] + 15; y + 14 <= z[1] + z[3] - 10; y += 40) form_words(h, fill, z[0] + 20 + dx, y + dy, z[2] - 60, 14);
    }
  }
  for (size_t k = 0; k < kCheckBoxes.size(); ++k) {
    if (f.checked[k]) form_box(h, kCheckBoxes[k][0] + dx, kCheckBoxes[k][1] + dy, 30, 30);
  }
  return h;
}

// A zone list of the boxes (group index per box, -1 when not given).
inline std::vector<uint8_t> run_zone_list(const std::vector<RunBox>& boxes, const std::vector<int32_t>& groups = {}) {
  std::vector<uint8_t> list(2 + 14 * boxes.size(), 0);
  put_le16(list.data(), static_cast<uint16_t>(boxes.size()));
  for (size_t k = 0; k < boxes.size(); ++k) {
    uint8_t* r = list.data() + 2 + 14 * k;
    for (int i = 0; i < 4; ++i) put_le16(r + 2 * i, static_cast<uint16_t>(boxes[k][static_cast<size_t>(i)]));
    put_le32(r + 10, static_cast<uint32_t>(k < groups.size() ? groups[k] : -1));
  }
  return list;
}

inline RunBox record_box(const std::vector<uint8_t>& list, size_t k) {
  const uint8_t* r = list.data() + 2 + 14 * k;
  return {static_cast<int16_t>(get_le16(r)), static_cast<int16_t>(get_le16(r + 2)),
          static_cast<int16_t>(get_le16(r + 4)), static_cast<int16_t>(get_le16(r + 6))};
}

inline bool run_inside(const RunBox& b, uint32_t x, uint32_t y) {
  return static_cast<int32_t>(x) >= b[0] && static_cast<int32_t>(x) < b[0] + b[2] && static_cast<int32_t>(y) >= b[1] &&
         static_cast<int32_t>(y) < b[1] + b[3];
}

inline int64_t run_black_in(const NaivePage& p, const RunBox& b) {
  int64_t n = 0;
  for (int32_t y = std::max(b[1], 0); y < b[1] + b[3] && y < static_cast<int32_t>(p.height()); ++y) {
    for (int32_t x = std::max(b[0], 0); x < b[0] + b[2] && x < static_cast<int32_t>(p.width()); ++x) {
      n += p.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }
  }
  return n;
}

inline int64_t run_differing_in(const NaivePage& a, const NaivePage& b, const RunBox& box) {
  int64_t n = 0;
  for (int32_t y = std::max(box[1], 0); y < box[1] + box[3] && y < static_cast<int32_t>(a.height()); ++y) {
    for (int32_t x = std::max(box[0], 0); x < box[0] + box[2] && x < static_cast<int32_t>(a.width()); ++x) {
      n += a.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) != b.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }
  }
  return n;
}

inline int64_t run_black_outside(const NaivePage& p, const std::vector<RunBox>& zones) {
  int64_t n = 0;
  for (uint32_t y = 0; y < p.height(); ++y) {
    for (uint32_t x = 0; x < p.width(); ++x) {
      if (!p.get(x, y)) continue;
      bool in = false;
      for (const RunBox& z : zones) in = in || run_inside(z, x, y);
      n += !in;
    }
  }
  return n;
}

inline RunBox moved(const RunBox& b, int32_t dx, int32_t dy) { return {b[0] + dx, b[1] + dy, b[2], b[3]}; }

}  // namespace qz::test
