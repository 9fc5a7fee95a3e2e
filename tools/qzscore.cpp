// qzscore: scores a cleaned page against its truth, and cleans a page the
// way the peer figures were made with Leptonica. Used by tools/corpus_scores.
//
//   qzscore score OUTPUT TRUTH [aligned] [upright]
//       prints one line of four tab-separated fields:
//         score    differing pixels at the best shift of OUTPUT against
//                  TRUTH within 64 pixels each way, in percent of the
//                  truth's black pixels (the rule of the page regression
//                  tests, tests/kit/page_regression.h, whose code it uses)
//         aligned  with "aligned": the same after the output's black
//                  bounding box is moved onto the truth's (a clean-up
//                  that whitens a border and moves the page is scored on
//                  its content); "-" otherwise
//         skew     residual skew by Leptonica's pixFindSkew, degrees
//         upright  with "upright": "yes" when the output as it stands
//                  scores better than turned by a half or a quarter turn
//                  either way; "-" otherwise
//   qzscore skew PAGE
//       prints the residual skew of PAGE (degrees) alone.
//   qzscore page PAGE [REFERENCE]
//       prints PAGE's black pixels, its skew by pixFindSkew (degrees) and
//       Leptonica's confidence in it, then the same by Leptonica's search on
//       the page at full size, tab-separated; with REFERENCE also the
//       quarter turn (0, 90, 180, 270 clockwise) that brings REFERENCE's
//       content closest to PAGE's (tools/page_report: did a page turn?);
//       a turn must fit clearly (by a fifth) better than none.
//   qzscore leptonica INPUT OUTPUT
//       Leptonica's clean-up of the peer figures: pixDeskew, then removal of
//       the 8-connected specks no wider and no higher than 2 pixels
//       (pixSelectBySize); OUTPUT is written as TIFF G4.
//
// Pages are read with Leptonica (TIFF, PBM and the rest it reads), so the
// library's own reader is not what is checked. Exit status 0, 1 when a
// page cannot be read or written, 2 usage.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "examples/file_beside.h"
#include "examples/tool_main.h"

namespace {

using qz::test::NaivePage;

int usage() {
  std::fprintf(stderr,
               "usage: qzscore score OUTPUT TRUTH [aligned] [upright]\n"
               "       qzscore skew PAGE\n"
               "       qzscore page PAGE [REFERENCE]\n"
               "       qzscore leptonica INPUT OUTPUT\n");
  return 2;
}

// A page read by Leptonica as one bit per pixel (1 black); null when it
// cannot be read.
PIX* read_bitonal(const char* file) {
  PIX* pix = pixRead(file);
  if (!pix) {
    std::fprintf(stderr, "qzscore: cannot read %s\n", file);
    return nullptr;
  }
  if (pixGetDepth(pix) != 1) {
    PIX* one = pixConvertTo1(pix, 128);
    pixDestroy(&pix);
    pix = one;
  }
  return pix;
}

NaivePage naive_of(PIX* pix) {
  const uint32_t w = static_cast<uint32_t>(pixGetWidth(pix));
  const uint32_t h = static_cast<uint32_t>(pixGetHeight(pix));
  NaivePage page(w, h);
  const l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * static_cast<size_t>(wpl);
    std::vector<uint8_t>& row = page.row(y);
    for (uint32_t x = 0; x < w; ++x) row[x] = GET_DATA_BIT(line, x) ? 1 : 0;
  }
  return page;
}

// Black bounding box: left, top, right, bottom (exclusive); false when the
// page is white.
bool black_box(const NaivePage& page, int& left, int& top, int& right, int& bottom) {
  left = static_cast<int>(page.width());
  top = static_cast<int>(page.height());
  right = bottom = 0;
  for (uint32_t y = 0; y < page.height(); ++y) {
    const std::vector<uint8_t>& row = page.row(y);
    const auto first = std::find(row.begin(), row.end(), 1);
    if (first == row.end()) continue;
    const auto last = std::find(row.rbegin(), row.rend(), 1);
    left = std::min(left, static_cast<int>(first - row.begin()));
    right = std::max(right, static_cast<int>(row.rend() - last));
    top = std::min(top, static_cast<int>(y));
    bottom = static_cast<int>(y) + 1;
  }
  return bottom > 0;
}

// The page moved by (dx, dy) onto a page of width x height.
NaivePage moved(const NaivePage& page, int dx, int dy, uint32_t width, uint32_t height) {
  NaivePage out(width, height);
  for (uint32_t y = 0; y < page.height(); ++y) {
    const int ty = static_cast<int>(y) + dy;
    if (ty < 0 || ty >= static_cast<int>(height)) continue;
    for (uint32_t x = 0; x < page.width(); ++x) {
      const int tx = static_cast<int>(x) + dx;
      if (tx >= 0 && tx < static_cast<int>(width) && page.get(x, y))
        out.set(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), true);
    }
  }
  return out;
}

double content_aligned_score(const NaivePage& result, const NaivePage& truth) {
  int rl, rt, rr, rb, tl, tt, tr, tb;
  if (!black_box(result, rl, rt, rr, rb) || !black_box(truth, tl, tt, tr, tb))
    return qz::test::page_score(result, truth).percent;
  return qz::test::page_score(moved(result, tl - rl, tt - rt, truth.width(), truth.height()), truth)
      .percent;
}

double skew_of(PIX* pix) {
  l_float32 angle = 0, confidence = 0;
  if (pixFindSkew(pix, &angle, &confidence) != 0) return 0;
  return angle;
}

int score(int argc, char** argv) {
  if (argc < 4) return usage();
  bool aligned = false, upright = false;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "aligned") == 0) {
      aligned = true;
    } else if (std::strcmp(argv[i], "upright") == 0) {
      upright = true;
    } else {
      return usage();
    }
  }
  PIX* out = read_bitonal(argv[2]);
  PIX* truth_pix = read_bitonal(argv[3]);
  if (!out || !truth_pix) return 1;
  const NaivePage result = naive_of(out);
  const NaivePage truth = naive_of(truth_pix);
  const double percent = qz::test::page_score(result, truth).percent;
  std::printf("%.1f\t", percent);
  if (aligned) {
    std::printf("%.1f\t", content_aligned_score(result, truth));
  } else {
    std::printf("-\t");
  }
  std::printf("%.2f\t", skew_of(out));
  if (upright) {
    bool best = true;
    PIX* half = pixRotate180(nullptr, out);
    PIX* right = pixRotate90(out, 1);
    PIX* left = pixRotate90(out, -1);
    for (PIX* turned : {half, right, left}) {
      if (turned && qz::test::page_score(naive_of(turned), truth).percent < percent) best = false;
    }
    pixDestroy(&half);
    pixDestroy(&right);
    pixDestroy(&left);
    std::printf("%s\n", best ? "yes" : "no");
  } else {
    std::printf("-\n");
  }
  pixDestroy(&out);
  pixDestroy(&truth_pix);
  return 0;
}

int skew(int argc, char** argv) {
  if (argc != 3) return usage();
  PIX* pix = read_bitonal(argv[2]);
  if (!pix) return 1;
  std::printf("%.2f\n", skew_of(pix));
  pixDestroy(&pix);
  return 0;
}

// PIX reduced by 4; null when it cannot be.
PIX* content_of(PIX* pix) { return pixReduceRankBinaryCascade(pix, 1, 1, 0, 0); }

// How far apart two reduced pages are, laid over each other about their
// centres: the black of one not within 2 pixels of the other's, over both
// blacks; 1 when their sizes differ by a sixth.
double content_distance(PIX* a, PIX* b) {
  const int aw = pixGetWidth(a), ah = pixGetHeight(a), bw = pixGetWidth(b), bh = pixGetHeight(b);
  if (std::abs(aw - bw) * 6 > std::max(aw, bw) || std::abs(ah - bh) * 6 > std::max(ah, bh)) return 1;
  const int w = std::min(aw, bw), h = std::min(ah, bh);
  BOX* abox = boxCreate((aw - w) / 2, (ah - h) / 2, w, h);
  BOX* bbox = boxCreate((bw - w) / 2, (bh - h) / 2, w, h);
  PIX* ca = pixClipRectangle(a, abox, nullptr);
  PIX* cb = pixClipRectangle(b, bbox, nullptr);
  boxDestroy(&abox);
  boxDestroy(&bbox);
  PIX* ga = ca ? pixDilateBrick(nullptr, ca, 5, 5) : nullptr;
  PIX* gb = cb ? pixDilateBrick(nullptr, cb, 5, 5) : nullptr;
  PIX* a_off = ca && gb ? pixSubtract(nullptr, ca, gb) : nullptr;
  PIX* b_off = cb && ga ? pixSubtract(nullptr, cb, ga) : nullptr;
  l_int32 na = 0, nb = 0, oa = 0, ob = 0;
  if (ca) pixCountPixels(ca, &na, nullptr);
  if (cb) pixCountPixels(cb, &nb, nullptr);
  if (a_off) pixCountPixels(a_off, &oa, nullptr);
  if (b_off) pixCountPixels(b_off, &ob, nullptr);
  for (PIX* p : {ca, cb, ga, gb, a_off, b_off}) pixDestroy(&p);
  return na + nb ? static_cast<double>(oa + ob) / (na + nb) : 0;
}

// Leptonica's skew search on the page at full size: pixFindSkew sweeps a
// page reduced four times and searches it reduced twice, where a page 390
// pixels wide is 98 across and a drift of one pixel over it is 0.6 degree;
// its figure on small or 150-dpi pages can be a tenth of a degree or more
// off. The same sweep and search (7 degrees either way, steps of 1, down to
// 0.01) without the reductions.
void full_size_skew(PIX* pix, l_float32& angle, l_float32& confidence) {
  if (pixFindSkewSweepAndSearch(pix, &angle, &confidence, 1, 1, 7.0f, 1.0f, 0.01f) != 0) angle = confidence = 0;
}

int page(int argc, char** argv) {
  if (argc != 3 && argc != 4) return usage();
  PIX* pix = read_bitonal(argv[2]);
  if (!pix) return 1;
  l_int32 black = 0;
  pixCountPixels(pix, &black, nullptr);
  l_float32 angle = 0, confidence = 0;
  if (pixFindSkew(pix, &angle, &confidence) != 0) angle = confidence = 0;
  l_float32 full_angle = 0, full_confidence = 0;
  full_size_skew(pix, full_angle, full_confidence);
  std::printf("%d\t%.2f\t%.1f\t%.2f\t%.1f", black, angle, confidence, full_angle, full_confidence);
  if (argc == 4) {
    PIX* ref = read_bitonal(argv[3]);
    if (!ref) {
      pixDestroy(&pix);
      return 1;
    }
    PIX* mine = content_of(pix);
    int best = -1;
    double best_distance = 2;
    for (int quads = 0; quads < 4 && mine; ++quads) {
      PIX* turned = pixRotateOrth(ref, quads);
      PIX* theirs = turned ? content_of(turned) : nullptr;
      const double d = theirs ? content_distance(mine, theirs) : 1;
      // Another turn must fit clearly better than none: music and tables
      // look much alike turned half round.
      if (quads == 0 ? d < best_distance : d < 0.8 * best_distance) {
        best_distance = d;
        best = quads * 90;
      }
      pixDestroy(&theirs);
      pixDestroy(&turned);
    }
    pixDestroy(&mine);
    pixDestroy(&ref);
    std::printf("\t%d", best);
  }
  std::printf("\n");
  pixDestroy(&pix);
  return 0;
}

// Writes the page as G4 TIFF, as the tools write their outputs
// (qz_tools::OutputFile): a regular file (or a new one) is written beside
// the target, synced and renamed over it, so a failed or killed run leaves
// a page already there whole; a pipe or device is written as it stands,
// never replaced. The file is coded in memory and its bytes written by the
// tool, so that every failed write is seen (Leptonica's TIFF writer does
// not report them all). 0 on success, as pixWrite.
int write_whole(const char* path, PIX* page) {
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMem(&data, &size, page, IFF_TIFF_G4) != 0 || !data) return 1;
  qz_tools::OutputFile out(path);
  const bool written = out.file() && std::fwrite(data, 1, size, out.file()) == size && out.commit();
  lept_free(data);
  return written ? 0 : 1;
}

int leptonica(int argc, char** argv) {
  if (argc != 4) return usage();
  PIX* pix = read_bitonal(argv[2]);
  if (!pix) return 1;
  PIX* straight = pixDeskew(pix, 0);
  PIX* kept = straight ? pixSelectBySize(straight, 2, 2, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT,
                                         nullptr)
                       : nullptr;
  const int written = kept ? write_whole(argv[3], kept) : 1;
  pixDestroy(&kept);
  pixDestroy(&straight);
  pixDestroy(&pix);
  if (written != 0) {
    std::fprintf(stderr, "qzscore: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_NONE);
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "score") return score(argc, argv);
  if (command == "skew") return skew(argc, argv);
  if (command == "leptonica") return leptonica(argc, argv);
  if (command == "page") return page(argc, argv);
  return usage();
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qzscore", argc, argv, run); }
