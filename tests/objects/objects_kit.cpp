/*
 * Builds small test pages from text and derives their black objects in two ways that can be
 * compared. One path flood-fills the page pixel by pixel; the other copies the live records of the
 * global object tables into the same plain struct. The fill needs no library state, while the copy
 * reflects whatever find ran last, so it must be read before teardown frees the tables.
 */
#include "objects_kit.h"

#include <algorithm>
#include <sstream>

#include "lib/base/options.h"

namespace qz::test {

NaivePage page_of(const std::vector<std::string>& rows) {
  NaivePage page(rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size()),
                 static_cast<uint32_t>(rows.size()));
  for (uint32_t y = 0; y < rows.size(); ++y) {
    for (uint32_t x = 0; x < rows[y].size() && x < page.width(); ++x) {
      page.set(x, y, rows[y][x] == '#');
    }
  }
  return page;
}

std::vector<NaiveObject> naive_objects(const NaivePage& page, bool diagonal,
                                       std::vector<int>* labels_out) {
  const int w = static_cast<int>(page.width()), h = static_cast<int>(page.height());
  std::vector<int> label(static_cast<size_t>(w) * h, -1);
  std::vector<NaiveObject> objects;
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (!page.get(x0, y0) || label[static_cast<size_t>(y0) * w + x0] >= 0) continue;
      const int id = static_cast<int>(objects.size());
      // The row-by-row scan meets a component first at the leftmost pixel of its top row, so top
      // and seed are final here; only left, right and bottom can still grow.
      NaiveObject o{x0, y0, x0 + 1, y0, x0, 0, 0};
      stack.assign(1, {x0, y0});
      label[static_cast<size_t>(y0) * w + x0] = id;
      long pixels = 0;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        ++pixels;
        o.left = std::min(o.left, x);
        o.right = std::max(o.right, x + 1);
        o.bottom = std::max(o.bottom, y);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // With four neighbours, black pixels at (0,0) and (1,1) give two objects, because dx =
            // dy = 1 is skipped; with diagonal they give one.
            if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0)) continue;
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !page.get(nx, ny)) continue;
            int& l = label[static_cast<size_t>(ny) * w + nx];
            if (l >= 0) continue;
            // Labelling on push, not on pop, keeps a pixel from being stacked and counted twice.
            l = id;
            stack.push_back({nx, ny});
          }
        }
      }
      o.pixels = static_cast<int>(std::min<long>(pixels, 65535));
      objects.push_back(o);
    }
  }
  // Longest runs: every horizontal run lies inside one component.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      if (!page.get(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < w && page.get(end, y)) ++end;
      // The fill has labelled every black pixel, so this index is never -1. A run of 300 is
      // recorded as 255.
      NaiveObject& o = objects[label[static_cast<size_t>(y) * w + x]];
      o.longest = std::max(o.longest, std::min(end - x, 255));
      x = end;
    }
  }
  // The run pass above still reads the labels, so they are moved out only now.
  if (labels_out) *labels_out = std::move(label);
  return objects;
}

std::vector<NaiveObject> found_objects() {
  std::vector<NaiveObject> out;
  const ObjectTables& t = object_tables();
  for (int32_t i = 1; i < t.count; ++i) {
    const BlackObject& o = t.list[i];
    if (object_deleted(o)) continue;
    out.push_back({o.left, o.top, o.right, o.bottom, o.seed, o.pixels, o.longest_run});
  }
  return out;
}

std::string describe(const NaiveObject& o) {
  std::ostringstream s;
  s << "(" << o.left << "," << o.top << ")-(" << o.right << "," << o.bottom << ") seed " << o.seed
    << " pix " << o.pixels << " run " << o.longest;
  return s.str();
}

void ObjectsTest::TearDown() {
  objects_free();
  // Connectivity and options outlive a test, so they are reset here to keep them from affecting
  // the next one.
  set_iso_speck_connectivity(0);
  option_remove("OBJ_DIAG");
  option_remove("INVMASK");
  NaivePageTest::TearDown();
}

}  // namespace qz::test
