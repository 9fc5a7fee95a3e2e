// Settings files: writing and reading back a 75-key settings file (the
// program's own layout: section "Clarvex", 74 integer keys and "options"),
// 1,000 times, beside Python's configparser doing the same in one process.
//
//   per_key   the program's way: 75 WritePrivateProfileString calls (each
//             rewrites the file through a temporary and a rename), then 75
//             GetPrivateProfileInt/String calls (each reads the file)
//   whole     one read, 75 sets in memory, one replacement, one read and
//             75 lookups: what configparser does
//   configparser  read, 75 sets, write, read, 75 gets, in python3
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/profile.h"

namespace {

constexpr int kCycles = 1000;

struct Dir {
  Dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-ini-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

std::vector<std::string> keys() {
  std::vector<std::string> k;
  for (int i = 0; i < 74; ++i) k.push_back("setting" + std::to_string(i));
  k.push_back("options");
  return k;
}

void BM_PerKeyCalls(benchmark::State& state) {
  Dir dir;
  std::string file = dir.path + "/settings.ini";
  const std::vector<std::string> names = keys();
  long sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string v = i + 1 == names.size() ? "QZ_MAG=2 QZ_DIALATE=1" : std::to_string(i * 3);
      qz::ui::WritePrivateProfileString("Clarvex", names[i].c_str(), v.c_str(), file.c_str());
    }
    char buf[256];
    for (size_t i = 0; i + 1 < names.size(); ++i)
      sum += qz::ui::GetPrivateProfileInt("Clarvex", names[i].c_str(), 0, file.c_str());
    qz::ui::GetPrivateProfileString("Clarvex", "options", "", buf, sizeof buf, file.c_str());
  }
  benchmark::DoNotOptimize(sum);
}

void BM_WholeFile(benchmark::State& state) {
  Dir dir;
  std::string file = dir.path + "/settings.ini";
  const std::vector<std::string> names = keys();
  long sum = 0;
  for (auto _ : state) {
    qz::ui::update_profile_file(file, [&](const std::string& bytes) -> std::optional<std::string> {
      qz::ui::IniDocument doc = qz::ui::IniDocument::parse(bytes);
      for (size_t i = 0; i < names.size(); ++i)
        doc.set("Clarvex", names[i], i + 1 == names.size() ? "QZ_MAG=2 QZ_DIALATE=1" : std::to_string(i * 3));
      return doc.text();
    });
    std::string bytes;
    qz::ui::read_profile_file(file, &bytes);
    qz::ui::IniDocument doc = qz::ui::IniDocument::parse(bytes);
    for (size_t i = 0; i + 1 < names.size(); ++i)
      sum += qz::ui::profile_integer(doc.get("Clarvex", names[i]).value_or(""));
    benchmark::DoNotOptimize(doc.get("Clarvex", "options"));
  }
  benchmark::DoNotOptimize(sum);
}

// The time of each benchmark is per cycle (one write and read-back of the
// 75 keys).

// One python3 process runs the 1,000 cycles and reports its own time, so
// that the interpreter's start is not counted.
void BM_Configparser(benchmark::State& state) {
  Dir dir;
  std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  if (std::system((python + " -c 'import configparser' >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError("PEER MISSING: python3 with configparser is not installed; no peer figures");
    for (auto _ : state) {
    }
    return;
  }
  std::string script =
      "import configparser, os, sys, time\n"
      "f = sys.argv[1]\n"
      "names = ['setting%d' % i for i in range(74)] + ['options']\n"
      "t = time.perf_counter()\n"
      "for _ in range(" + std::to_string(kCycles) + "):\n"
      "    p = configparser.ConfigParser(interpolation=None)\n"
      "    p.read(f)\n"
      "    if not p.has_section('Clarvex'): p.add_section('Clarvex')\n"
      "    for i, n in enumerate(names):\n"
      "        p.set('Clarvex', n, 'QZ_MAG=2 QZ_DIALATE=1' if n == 'options' else str(i * 3))\n"
      "    tmp = f + '.tmp'\n"
      "    with open(tmp, 'w') as out: p.write(out)\n"
      "    os.replace(tmp, f)\n"
      "    q = configparser.ConfigParser(interpolation=None)\n"
      "    q.read(f)\n"
      "    s = sum(q.getint('Clarvex', n) for n in names[:-1])\n"
      "    o = q.get('Clarvex', 'options')\n"
      "print(time.perf_counter() - t)\n";
  std::string script_path = dir.path + "/peer.py";
  if (FILE* s = std::fopen(script_path.c_str(), "w")) {
    std::fputs(script.c_str(), s);
    std::fclose(s);
  }
  double seconds = 0;
  for (auto _ : state) {
    std::string cmd = python + " '" + script_path + "' '" + dir.path + "/settings.ini'";
    FILE* p = ::popen(cmd.c_str(), "r");
    double s = 0;
    if (!p || std::fscanf(p, "%lf", &s) != 1) state.SkipWithError("the configparser run failed");
    if (p) ::pclose(p);
    seconds += s;
    state.SetIterationTime(s / kCycles);
  }
  benchmark::DoNotOptimize(seconds);
}

}  // namespace

BENCHMARK(BM_PerKeyCalls)->Iterations(kCycles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFile)->Iterations(kCycles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Configparser)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
