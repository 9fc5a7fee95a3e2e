// Hand-made 150-dpi letter forms for the identification tests: a title
// bar, ruled boxes with labels, check boxes, all placed from the seed. A
// filled copy adds words in the boxes and specks, moved by (dx, dy).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "qz40m32.h"

namespace qz::test {

constexpr int kFormWidth = 1275, kFormHeight = 1650;

inline void form_box(int16_t h, int32_t x, int32_t y, int32_t w, int32_t ht) {
  const int32_t r[4] = {x, y, w, ht};
  BlackOut(h, r);
}
inline void form_outline(int16_t h, int32_t x, int32_t y, int32_t w, int32_t ht, int32_t t = 2) {
  form_box(h, x, y, w, t);
  form_box(h, x, y + ht - t, w, t);
  form_box(h, x, y, t, ht);
  form_box(h, x + w - t, y, t, ht);
}
inline void form_words(int16_t h, std::mt19937_64& rng, int32_t x, int32_t y, int32_t w, int32_t size) {
  int32_t at = x;
  while (at < x + w) {
    const int32_t len = size * 2 + static_cast<int32_t>(rng() % static_cast<uint64_t>(size * 5));
    if (at + len > x + w) break;
    for (int32_t c = 0; c < len; c += size) form_box(h, at + c, y, std::max(size * 2 / 3, 1), size);
    at += len + size;
  }
}

inline int16_t draw_form(uint64_t seed, int32_t dx = 0, int32_t dy = 0, bool filled = false) {
  const int16_t h = BlankImage(kFormWidth, kFormHeight, 150, 150);
  EXPECT_GE(h, 0);
  std::mt19937_64 rng(seed * 7919);
  std::mt19937_64 fill(seed * 104729 + 1);
  // Title bar and its text.
  const int32_t title_w = 300 + static_cast<int32_t>(rng() % 500);
  form_box(h, 80 + dx, 60 + dy, title_w, 6);
  form_words(h, rng, 100 + dx, 80 + dy, title_w - 40, 18);
  // Rows of boxes.
  int32_t y = 160 + static_cast<int32_t>(rng() % 80);
  while (y < kFormHeight - 200) {
    const int32_t rows_h = 60 + static_cast<int32_t>(rng() % 120);
    int32_t x = 80;
    const int32_t cols = 1 + static_cast<int32_t>(rng() % 3);
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t w = (kFormWidth - 160) / cols - 10;
      form_outline(h, x + dx, y + dy, w, rows_h);
      form_words(h, rng, x + 8 + dx, y + 6 + dy, w / 3, 9);  // the label
      if (rng() % 3 == 0) form_outline(h, x + w - 40 + dx, y + rows_h - 36 + dy, 24, 24);  // a check box
      if (filled) form_words(h, fill, x + 20 + dx, y + rows_h / 2 + dy, w / 2, 14);
      x += w + 10;
    }
    y += rows_h + 20 + static_cast<int32_t>(rng() % 40);
  }
  if (filled) {
    for (int i = 0; i < 40; ++i) {
      form_box(h, static_cast<int32_t>(fill() % kFormWidth), static_cast<int32_t>(fill() % kFormHeight), 2, 2);
    }
  }
  return h;
}

// A new repository file with count empty forms (no fingerprints yet) and
// the global identification options.
inline void make_empty_forms(const char* file, size_t count, int32_t options) {
  RepositoryStore store(file, 1);
  for (size_t i = 0; i < count; ++i) {
    GrowString name(10);
    new_form_name(store, name);
    create_form_directory(store, name.c_str());
  }
  store.Write("/FormID/GlobalDefaultParameters/Options", options);
  store.CloseStore();
}

}  // namespace qz::test
