// A form run on a filled 300-dpi letter form, beside the clean-up of the
// same page:
//
//  - FormId and FormExtract (preprocessing with the form's settings,
//    anchoring, mark sensing of three check boxes, dropout of four field
//    zones) of the filled page against a repository of that one form,
//    and the same run the old ways, for the before and after in one run
//    (all of them, and each of the later ones alone);
//  - Enhance of the same page with examples/settings/full-cleanup.ini;
//  - Leptonica's dropout by morphology on the same page: the template
//    dilated by a 3 x 3 brick and subtracted from the filled page (no
//    alignment, no zones), the nearest thing it offers.
//
// The form and its filling are drawn from boxes; the repository is built
// once (FormMaster, SetFormId, FormArea, FormMarks) and left to settle, as
// a batch's repository is; every run works on a fresh copy of the filled
// page made outside the timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/settings_record.h"
#include "lib/forms/form_cache.h"
#include "lib/forms/store/store_snapshots.h"
#include "lib/forms/identify/features.h"
#include "lib/forms/zones/extract.h"
#include "lib/forms/zones/mark_sense.h"
#include "lib/forms/zones/zone_cache.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kW = 2550, kH = 3300;  // letter at 300 dpi
constexpr int kDx = 14, kDy = -9;     // the filled page moved against the template

using Box = std::array<int32_t, 4>;
const Box kFieldBoxes[4] = {{160, 400, 2200, 280}, {160, 760, 2200, 280}, {160, 1120, 1080, 280}, {160, 1480, 2200, 520}};
const Box kFieldZones[4] = {{220, 460, 2080, 160}, {220, 820, 2080, 160}, {220, 1180, 960, 160}, {220, 1540, 2080, 400}};
const Box kCheckBoxes[3] = {{1400, 1180, 60, 60}, {1520, 1180, 60, 60}, {1640, 1180, 60, 60}};

void box(int16_t h, int32_t x, int32_t y, int32_t w, int32_t ht) {
  const int32_t r[4] = {x, y, w, ht};
  BlackOut(h, r);
}

void outline(int16_t h, int32_t x, int32_t y, int32_t w, int32_t ht, int32_t t = 4) {
  box(h, x, y, w, t);
  box(h, x, y + ht - t, w, t);
  box(h, x, y, t, ht);
  box(h, x + w - t, y, t, ht);
}

void words(int16_t h, std::mt19937_64& rng, int32_t x, int32_t y, int32_t w, int32_t size) {
  for (int32_t at = x;;) {
    const int32_t len = size * 2 + static_cast<int32_t>(rng() % static_cast<uint64_t>(size * 5));
    if (at + len > x + w) break;
    for (int32_t c = 0; c < len; c += size) box(h, at + c, y, size * 2 / 3, size);
    at += len + size;
  }
}

int16_t draw_form(bool printed, bool filled, int32_t dx, int32_t dy) {
  const int16_t h = BlankImage(kW, kH, 300, 300);
  std::mt19937_64 rng(4242);
  std::mt19937_64 fill(777);
  if (printed) {
    box(h, 160 + dx, 120 + dy, 1400, 12);
    words(h, rng, 200 + dx, 160 + dy, 1320, 36);
    for (const Box& b : kFieldBoxes) {
      outline(h, b[0] + dx, b[1] + dy, b[2], b[3]);
      words(h, rng, b[0] + 16 + dx, b[1] + 12 + dy, 600, 18);
    }
    for (const Box& b : kCheckBoxes) outline(h, b[0] + dx, b[1] + dy, b[2], b[3]);
    box(h, 160 + dx, 3000 + dy, 2200, 6);
    words(h, rng, 200 + dx, 3040 + dy, 1800, 24);
  }
  if (filled) {
    for (const Box& z : kFieldZones) {
      for (int32_t y = z[1] + 30; y + 28 <= z[1] + z[3] - 20; y += 80) words(h, fill, z[0] + 40 + dx, y + dy, z[2] - 120, 28);
    }
    box(h, kCheckBoxes[1][0] + dx, kCheckBoxes[1][1] + dy, 60, 60);
  }
  return h;
}

std::vector<uint8_t> zone_list(const Box* boxes, size_t n, int32_t group) {
  std::vector<uint8_t> list(2 + 14 * n, 0);
  qz::put_le16(list.data(), static_cast<uint16_t>(n));
  for (size_t k = 0; k < n; ++k) {
    uint8_t* r = list.data() + 2 + 14 * k;
    for (int i = 0; i < 4; ++i) qz::put_le16(r + 2 * i, static_cast<uint16_t>(boxes[k][static_cast<size_t>(i)]));
    qz::put_le32(r + 10, static_cast<uint32_t>(group));
  }
  return list;
}

// A private folder for the run's files (mkdtemp), made on first use.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/qz_form_run_bench_XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("form_run_bench: no private folder");
      std::exit(2);
    }
    return pattern;
  }();
  return dir;
}

std::string scratch(const char* name) { return scratch_dir() + "/form_run" + name; }

struct Fixture {
  std::string repository = scratch(".tbl");
  int16_t model = -1;
  int16_t filled = -1;
  bool ok = false;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    MsgSkip(-1);
    std::remove(f.repository.c_str());
    f.model = draw_form(true, false, 0, 0);
    f.filled = draw_form(true, true, kDx, kDy);
    const int16_t id[2] = {0, 0};
    const std::vector<uint8_t> zones = zone_list(kFieldZones, 4, -1);
    const std::vector<uint8_t> marks = zone_list(kCheckBoxes, 3, 0);
    f.ok = FormMaster(f.model, f.repository.c_str(), nullptr, nullptr) == 0 &&
           SetFormId(-1, f.repository.c_str(), 0, id) == 0 &&
           FormArea(-1, f.repository.c_str(), 0, nullptr, zones.data(), 0) == 0 &&
           FormMarks(-1, f.repository.c_str(), 0, 0, marks.data(), 0, 0, 0) == 0;
    // The first identification writes the forms' connections into the
    // repository, as a batch's first page does: done here, so that it is
    // not the runs' writing that the store waits on to settle.
    if (f.ok) {
      const int16_t copy = ImageDuplicate(f.filled);
      f.ok = copy >= 0 && FormId(copy, f.repository.c_str(), 0) >= 0;
      if (copy >= 0) FreeImage(copy);
    }
    // A batch reads a repository written long before: the store serves a
    // file from memory only once its last change has settled, so the runs
    // start after that rather than timing the first second's reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(qz::kStoreSnapshotSettleMs + 100));
    return f;
  }();
  return f;
}

// The run as it was before its faster ways (the library's test hooks):
// every span laid into its row as it comes, every page object's mask found
// again, the x features smeared by ImageGrow and ImageErode, the features'
// object search run again for every size tried, the template loaded again
// for mark sensing and grown and aligned whole (its banded template made
// as tall as the form), the extraction's template aligned whole, mark
// sensing's zone parameters and rectangles read in a session per zone,
// the scratch images of the banded and shortened alignments copied by
// AlignImage, the anchoring template read and decoded on every run, the
// extraction's destination rows all exported and imported, the page objects
// found with every mask recorded, the x smear made on a copy of the page.
// Way 1 is all of them; way 2 only mark sensing's whole template; way 3
// only the object search for every size; way 4 only the banded template
// as tall as the form; way 5 only the extraction's whole alignment; way 6
// ways 3, 4 and 5 together; way 7 only mark sensing's session per zone;
// way 8 only the scratch images' copies; way 9 only the template decoded
// on every run; way 10 only the rows all exported and imported; way 11
// ways 7 to 10 together (the run before them); way 12 only the kept
// template copied rather than lent; way 13 only the extraction's page
// objects found with every mask recorded and drawn from their masks; way
// 14 only the x smear made on a copy of the page.
struct OldWays {
  explicit OldWays(int64_t way) {
    const bool on = way == 1;
    qz::extract_paint_span_by_span_for_tests(on);
    qz::features_smear_by_exports_for_tests(on);
    const bool later = way == 6;
    qz::features_search_each_size_for_tests(on || way == 3 || later);
    qz::marks_align_whole_template_for_tests(on || way == 2);
    qz::marks_band_whole_height_for_tests(on || way == 4 || later);
    qz::extract_align_whole_template_for_tests(on || way == 5 || later);
    const bool sessions_and_copies = way == 11;
    qz::marks_session_per_zone_for_tests(on || way == 7 || sessions_and_copies);
    qz::forms_align_scratch_copies_for_tests(on || way == 8 || sessions_and_copies);
    qz::form_template_loaded_each_time_for_tests(on || way == 9 || sessions_and_copies);
    qz::extract_rows_exported_for_tests(on || way == 10 || sessions_and_copies);
    qz::form_template_copied_for_tests(on || way == 12);
    qz::extract_records_page_masks_for_tests(on || way == 13);
    qz::features_smear_on_copy_for_tests(on || way == 14);
  }
  ~OldWays() {
    qz::extract_paint_span_by_span_for_tests(false);
    qz::features_smear_by_exports_for_tests(false);
    qz::features_search_each_size_for_tests(false);
    qz::marks_align_whole_template_for_tests(false);
    qz::marks_band_whole_height_for_tests(false);
    qz::extract_align_whole_template_for_tests(false);
    qz::marks_session_per_zone_for_tests(false);
    qz::forms_align_scratch_copies_for_tests(false);
    qz::form_template_loaded_each_time_for_tests(false);
    qz::extract_rows_exported_for_tests(false);
    qz::form_template_copied_for_tests(false);
    qz::extract_records_page_masks_for_tests(false);
    qz::features_smear_on_copy_for_tests(false);
  }
};

void BM_FormExtract(benchmark::State& state) {
  const Fixture& f = fixture();
  const OldWays old_ways(state.range(0));
  if (!f.ok) {
    state.SkipWithError("repository not built");
    return;
  }
  std::vector<uint8_t> extents(2 + 14 * 4);
  std::vector<uint8_t> marks(2 + 14 * 3);
  for (auto _ : state) {
    state.PauseTiming();
    const int16_t copy = ImageDuplicate(f.filled);
    qz::put_le16(extents.data(), 4);
    qz::put_le16(marks.data(), 3);
    state.ResumeTiming();
    const int16_t form = FormId(copy, f.repository.c_str(), 0);
    const int16_t result = form < 0 ? -1 : FormExtract(copy, form, f.repository.c_str(), extents.data(), marks.data(), nullptr, 0);
    state.PauseTiming();
    FreeImage(copy);
    if (result != 0) {
      state.SkipWithError("FormId or FormExtract failed");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtract/letter300")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractOldWays/letter300")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractWholeMarkTemplate/letter300")->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractSearchEachSize/letter300")->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractFullHeightBands/letter300")->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractWholeExtractAlignment/letter300")->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractSearchAndTemplatesWhole/letter300")->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractSessionPerMarkZone/letter300")->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractScratchCopies/letter300")->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractTemplateDecodedEachRun/letter300")->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractRowsExported/letter300")->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractSessionsCopiesAndRows/letter300")->Arg(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractTemplateCopied/letter300")->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractPageMasksRecorded/letter300")->Arg(13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormExtract)->Name("FormRun/FormIdAndFormExtractSmearOnCopy/letter300")->Arg(14)->Unit(benchmark::kMillisecond);

void BM_EnhanceFullCleanup(benchmark::State& state) {
  const Fixture& f = fixture();
  std::array<uint8_t, qz::kSettingsRecordSize> record{};
  char options[1024] = {};
  const std::string ini = std::string(QZ_SOURCE_DIR) + "/examples/settings/full-cleanup.ini";
  if (f.filled < 0 || LoadControl(record.data(), options, sizeof options, ini.c_str()) != 0) {
    state.SkipWithError("page or settings not readable");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int16_t copy = ImageDuplicate(f.filled);
    state.ResumeTiming();
    const int16_t result = Enhance(copy, record.data(), options);
    state.PauseTiming();
    FreeImage(copy);
    if (result != 0) {
      state.SkipWithError("Enhance failed");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnhanceFullCleanup)->Name("FormRun/EnhanceFullCleanup/letter300")->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_LEPTONICA
void BM_LeptonicaDropout(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string model_file = scratch("_model.tif");
  const std::string filled_file = scratch("_filled.tif");
  if (SaveImage(f.model, model_file.c_str(), "-t4") != 0 || SaveImage(f.filled, filled_file.c_str(), "-t4") != 0) {
    state.SkipWithError("pages not written");
    return;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  PIX* model = pixRead(model_file.c_str());
  PIX* filled = pixRead(filled_file.c_str());
  if (!model || !filled) {
    state.SkipWithError("pages not readable");
    return;
  }
  for (auto _ : state) {
    PIX* grown = pixDilateBrick(nullptr, model, 3, 3);
    PIX* dropped = pixSubtract(nullptr, filled, grown);
    benchmark::DoNotOptimize(dropped);
    pixDestroy(&dropped);
    pixDestroy(&grown);
  }
  pixDestroy(&model);
  pixDestroy(&filled);
  std::remove(model_file.c_str());
  std::remove(filled_file.c_str());
}
BENCHMARK(BM_LeptonicaDropout)->Name("FormRun/LeptonicaDilateSubtract/letter300")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(fixture().repository.c_str());
  ::rmdir(scratch_dir().c_str());
  return 0;
}
