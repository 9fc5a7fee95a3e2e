// The full crash and concurrency sweeps of the files the library writes
// (the tests run small versions). Each case runs once and reports counts,
// not times:
//
//  - append_crash: a page appended to a TIFF file of 10 pages, the child
//    process killed at every write it makes and, within each write, after
//    0, 1, 2, 3, 5, 8, ... bytes of it; after each kill the pages are read
//    back: "old" (the 10 pages), "new" (the 11), "broken" (anything else:
//    a page wrong, a chain no reader follows) and "next_failed" (the next
//    append did not put its page last). With and without TIFF_PAGENUMS.
//    The link that makes the page part of the file is one 4-byte write: a
//    killed process never splits it, but the sweep cuts it too, after 1, 2
//    and 3 bytes, and prints each cut that leaves a link to no directory
//    (only a write torn inside the word does: the figure to expect is one
//    "broken" per case, at the link's first byte).
//  - control_crash: SaveControl the same way: "old", "new", "broken" (the
//    file read back is neither).
//  - two_writers: two processes appending 300 pages each to one TIFF file,
//    three runs: "saved" (appends that returned 0), "failed" (returned -1,
//    each with code 4004), "missing" (saved but not in the file), "extra"
//    (in the file but not saved), "unreadable" (a page that does not
//    load).
//  - two_writers_libtiff: the peer, two processes appending with libtiff
//    (TIFFOpen "a", which takes no lock), same counts.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/file_guard.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using Bytes = std::vector<char>;
using Size = std::pair<int, int>;

std::string work_dir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "qz_save_crash_bench.XXXXXX").string();
    return std::string(::mkdtemp(t.data()) ? t : "");
  }();
  return dir;
}

Bytes read_bytes(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const std::string& f, const Bytes& b) {
  std::ofstream(f, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
}

int16_t page(int width, int height) {
  const int16_t h = BlankImage(static_cast<int16_t>(width), static_cast<int16_t>(height), 200, 200);
  const int32_t box[4] = {1, 1, width / 2, height / 2};
  BlackOut(h, box);
  return h;
}

std::string messages;
int16_t keep_message(int16_t, const char* text) {
  messages += text ? text : "";
  return 0;
}

// The sizes of the pages the library reads, up to the first that does not
// load; *clean is false when that one failed for another reason than a
// page that is not there.
std::vector<Size> sizes_of(const std::string& file, bool* clean) {
  std::vector<Size> out;
  *clean = true;
  for (int n = 1;; ++n) {
    const std::string options = "QZPAGE=" + std::to_string(n);
    messages.clear();
    const int16_t h = TbLoadImage(file.c_str(), options.c_str());
    if (h < 0) {
      // Past the last page the load fails with "PAGE n NOT FOUND".
      *clean = messages.find("PAGE " + std::to_string(n) + " NOT FOUND") != std::string::npos;
      return out;
    }
    QzImageStat s{};
    ImageStat(h, &s, 0);
    out.emplace_back(s.width, s.height);
    FreeImage(h);
  }
}

// 0 when the child ran the save to its end, 1 when it was killed at write n.
int run_killed(long n, long part, const std::function<int()>& save) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    qz::crash_at_write(n, part);
    ::_exit(save() == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == qz::kCrashExit ? 1 : 0;
}

void report(benchmark::State& state, std::initializer_list<std::pair<const char*, long>> counts) {
  for (const auto& [name, value] : counts) state.counters[name] = static_cast<double>(value);
}

const std::vector<long> kParts = {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 4181};

void append_crash(benchmark::State& state, const char* options) {
  const std::string file = work_dir() + "/append.tif";
  std::vector<Size> old_sizes;
  std::filesystem::remove(file);
  for (int i = 0; i < 10; ++i) {
    const int16_t h = page(300 + i, 200 + i);
    SaveImage(h, file.c_str(), i == 0 ? "-t4" : options);
    FreeImage(h);
    old_sizes.emplace_back(300 + i, 200 + i);
  }
  const Bytes old_bytes = read_bytes(file);
  std::vector<Size> new_sizes = old_sizes;
  new_sizes.emplace_back(777, 555);
  const int16_t added = page(777, 555);
  long kills = 0, old_count = 0, new_count = 0, broken = 0, next_failed = 0, writes = 0;
  for (auto _ : state) {
    for (long n = 0;; ++n) {
      bool any = false;
      for (long part : kParts) {
        write_bytes(file, old_bytes);
        if (!run_killed(n, part, [&] { return SaveImage(added, file.c_str(), options); })) break;
        any = true;
        ++kills;
        bool clean = false;
        const std::vector<Size> now = sizes_of(file, &clean);
        if (clean && now == old_sizes) {
          ++old_count;
        } else if (clean && now == new_sizes) {
          ++new_count;
        } else {
          ++broken;
          std::printf("append %s: broken when killed at write %ld after %ld bytes\n", options, n, part);
        }
        std::vector<Size> expect = now;
        expect.emplace_back(777, 555);
        if (SaveImage(added, file.c_str(), options) != 0 || sizes_of(file, &clean) != expect) ++next_failed;
      }
      if (!any) {
        writes = n;
        break;
      }
    }
  }
  FreeImage(added);
  report(state, {{"writes", writes}, {"kills", kills}, {"old", old_count}, {"new", new_count}, {"broken", broken},
                 {"next_failed", next_failed}});
}

void control_crash(benchmark::State& state) {
  const std::string file = work_dir() + "/settings.ini";
  uint8_t old_record[230] = {210, 0}, new_record[230] = {210, 0};
  for (int i = 2; i < 230; i += 3) new_record[i] = static_cast<uint8_t>(i);
  const std::string old_options = "OLD=1", new_options = "NEW=1 " + std::string(2000, 'x');
  SaveControl(new_record, new_options.c_str(), file.c_str());
  const Bytes new_bytes = read_bytes(file);
  std::filesystem::remove(file);
  write_bytes(file, Bytes{'[', 'K', ']', '\n', 'a', '=', 'b', '\n'});
  SaveControl(old_record, old_options.c_str(), file.c_str());
  const Bytes old_bytes = read_bytes(file);
  SaveControl(new_record, new_options.c_str(), file.c_str());
  const Bytes new_bytes_kept = read_bytes(file);
  long kills = 0, old_count = 0, new_count = 0, broken = 0, writes = 0;
  for (auto _ : state) {
    for (long n = 0;; ++n) {
      bool any = false;
      for (long part : kParts) {
        write_bytes(file, old_bytes);
        if (!run_killed(n, part, [&] { return SaveControl(new_record, new_options.c_str(), file.c_str()); })) break;
        any = true;
        ++kills;
        const Bytes now = read_bytes(file);
        if (now == old_bytes) {
          ++old_count;
        } else if (now == new_bytes_kept) {
          ++new_count;
        } else {
          ++broken;
        }
      }
      if (!any) {
        writes = n;
        break;
      }
    }
  }
  (void)new_bytes;
  report(state, {{"writes", writes}, {"kills", kills}, {"old", old_count}, {"new", new_count}, {"broken", broken}});
}

constexpr int kPagesEach = 300;

// Runs two writers; each logs "writer page result code" lines.
template <class Append>
void two_writers(benchmark::State& state, Append append, const char* name) {
  long saved = 0, failed = 0, bad_code = 0, missing = 0, extra = 0, unreadable = 0;
  for (auto _ : state) {
    for (int run = 0; run < 3; ++run) {
      const std::string file = work_dir() + "/" + name + std::to_string(run) + ".tif";
      std::filesystem::remove(file);
      std::fflush(nullptr);
      std::vector<pid_t> children;
      for (int w = 0; w < 2; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
          std::ofstream log(file + ".log" + std::to_string(w));
          for (int i = 0; i < kPagesEach; ++i) {
            int code = 0;
            const int r = append(file, 20 + i, 10 + w, &code);
            log << w << " " << i << " " << r << " " << code << "\n";
          }
          log.close();
          ::_exit(0);
        }
        children.push_back(pid);
      }
      for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
      std::multiset<Size> logged;
      for (int w = 0; w < 2; ++w) {
        std::ifstream log(file + ".log" + std::to_string(w));
        int lw, i, r, code;
        while (log >> lw >> i >> r >> code) {
          if (r == 0) {
            ++saved;
            logged.insert({20 + i, 10 + lw});
          } else {
            ++failed;
            if (code != 4004) ++bad_code;
          }
        }
      }
      bool clean = false;
      const std::vector<Size> found_list = sizes_of(file, &clean);
      if (!clean) ++unreadable;
      const std::multiset<Size> found(found_list.begin(), found_list.end());
      for (const Size& s : logged) {
        if (found.count(s) < logged.count(s)) ++missing;
      }
      for (const Size& s : found) {
        if (logged.count(s) < found.count(s)) ++extra;
      }
    }
  }
  report(state, {{"saved", saved}, {"failed", failed}, {"failed_without_4004", bad_code}, {"missing", missing},
                 {"extra", extra}, {"unreadable", unreadable}});
}

int library_append(const std::string& file, int width, int height, int* code) {
  const int16_t h = page(width, height);
  const int r = SaveImage(h, file.c_str(), "-t4 APPEND=1");
  *code = r == 0 ? 0 : TbError();
  FreeImage(h);
  return r;
}

void BM_AppendCrash(benchmark::State& state) { append_crash(state, "-t4 APPEND=1"); }
void BM_AppendCrashPageNumbers(benchmark::State& state) { append_crash(state, "-t4 APPEND=1 TIFF_PAGENUMS=1"); }
void BM_ControlCrash(benchmark::State& state) { control_crash(state); }
void BM_TwoWriters(benchmark::State& state) { two_writers(state, library_append, "library"); }

#ifdef QZ_HAVE_LIBTIFF
// The peer: a bilevel page of the same size appended with libtiff.
int libtiff_append(const std::string& file, int width, int height, int* code) {
  *code = 0;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(file.c_str(), "a");
  if (!t) return -1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8), 0);
  int r = 0;
  for (int y = 0; y < height && r == 0; ++y) {
    if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) r = -1;
  }
  TIFFClose(t);
  return r;
}
void BM_TwoWritersLibtiff(benchmark::State& state) { two_writers(state, libtiff_append, "libtiff"); }
#else
void BM_TwoWritersLibtiff(benchmark::State& state) {
  state.SkipWithError("LIBTIFF IS MISSING: NO PEER FOR TWO WRITERS (tools/setup installs libtiff-dev)");
}
#endif

BENCHMARK(BM_AppendCrash)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendCrashPageNumbers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlCrash)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoWriters)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoWritersLibtiff)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TbInitialize(nullptr);
  MsgFctn(-1, keep_message);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TbDone();
  std::filesystem::remove_all(work_dir());
  return 0;
}
