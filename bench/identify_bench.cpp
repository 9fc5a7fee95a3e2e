// FormId of a 300-dpi letter page against a repository of 20 forms, beside
// Leptonica's pixConnComp (8-connected boxes) on the same page. The
// repository is trained once (SetFormId on the corpus and real pages); the
// identifier stays cached between calls, as it does for a caller that
// identifies one page after another. The same FormId the old way (the
// features' object search run again for every size tried, a test hook of
// the library) gives the before and after in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_pages.h"
#include "lib/forms/identify/features.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

const char* const kCorpus[] = {"black-border", "clean-text",     "dot-shading",    "inverse-band",
                               "messy-scan",   "ruled-lines",    "skew-minus-3.2", "skew-plus-1.7",
                               "specks",       "turned-90",      "upside-down"};
const char* const kReal[] = {"feyn.tif",     "pageseg2.tif", "testfax4.tiff", "lucasta.1.300.tif",
                             "table.15.tif", "tel_3.tif",    "form1.tif",     "form2.tif"};
// The page identified: a real 300-dpi letter page, form 11 of the repository.
constexpr const char* kPage = "feyn.tif";

std::string real_path(const char* name) { return std::string(QZ_CORPUS_DIR) + "/../real/" + name; }

int16_t page_to_identify() {
  static const int16_t h = TbLoadImage(real_path(kPage).c_str(), nullptr);
  return h;
}

std::string repository_path() {
  static const std::string path = "/tmp/qz_identify_bench_" + std::to_string(getpid()) + ".tbl";
  return path;
}

// Builds the 20-form repository once; false when a page cannot be read.
bool build_repository() {
  static int built = 0;
  if (built) return built > 0;
  built = -1;
  const std::string path = repository_path();
  std::remove(path.c_str());
  std::vector<int16_t> pages;
  for (const char* name : kCorpus) pages.push_back(bench_pages::page_handle(name));
  for (const char* name : kReal) {
    pages.push_back(TbLoadImage(real_path(name).c_str(), nullptr));
  }
  // The twentieth form: the page to identify upside down.
  const int16_t turned = ImageDuplicate(page_to_identify());
  ImageFlip(turned, 2);
  pages.push_back(turned);
  {
    qz::RepositoryStore store(path.c_str(), 1);
    for (size_t i = 0; i < pages.size(); ++i) {
      qz::GrowString name(10);
      qz::new_form_name(store, name);
      qz::create_form_directory(store, name.c_str());
    }
    store.CloseStore();
  }
  const int16_t id[2] = {0, 0};
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i] < 0 || SetFormId(pages[i], path.c_str(), static_cast<int16_t>(i), id) != 0) return false;
  }
  built = 1;
  return true;
}

void qz_form_id(benchmark::State& state) {
  MsgSkip(2);
  MsgSkip(3);
  if (!build_repository()) {
    state.SkipWithError("repository not built");
    return;
  }
  const int16_t h = page_to_identify();
  int16_t form = -1;
  // Way 1: the object search run for every size; way 2: the x smear made
  // on a copy of the page.
  qz::features_search_each_size_for_tests(state.range(0) == 1);
  qz::features_smear_on_copy_for_tests(state.range(0) == 2);
  for (auto _ : state) form = FormId(h, repository_path().c_str(), 0);
  qz::features_search_each_size_for_tests(false);
  qz::features_smear_on_copy_for_tests(false);
  state.counters["form"] = form;
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_conncomp(benchmark::State& state) {
  PIX* pix = pixRead(real_path(kPage).c_str());
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  long objects = 0;
  for (auto _ : state) {
    BOXA* boxa = pixConnComp(pix, nullptr, 8);
    objects = boxaGetCount(boxa);
    boxaDestroy(&boxa);
  }
  state.counters["objects"] = static_cast<double>(objects);
  pixDestroy(&pix);
}
#endif

[[maybe_unused]] const bool registered = [] {
  benchmark::RegisterBenchmark("Qz_FormId/20forms/feyn", qz_form_id)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_FormIdSearchEachSize/20forms/feyn", qz_form_id)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_FormIdSmearOnCopy/20forms/feyn", qz_form_id)->Arg(2)->Unit(benchmark::kMillisecond);
#ifdef QZ_HAVE_LEPTONICA
  benchmark::RegisterBenchmark("Leptonica_ConnComp/feyn", leptonica_conncomp)
      ->Unit(benchmark::kMillisecond);
#endif
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
