// qzfilterpeer: stands where a TWAIN filter data source stands. It makes
// the filter's shared memory and a window endpoint of its own, starts QZ32
// with HWND= (its window) and FILE= (the hand-over file), then plays a
// script of actions and requests and prints what comes back.
//
//   qzfilterpeer [--program QZ32] [--memory NAME] [--window HEX]
//                [--deadline MS] FILE SCRIPT [ARGUMENT...]
//
// ARGUMENTs are added to QZ32's command line after HWND= and FILE=. The
// program gets the memory's name in QZ_FILTER_MEMORY. Script lines (blank
// lines and lines from "#" on are skipped):
//
//   block SIZE             (re)makes the shared memory, SIZE zero bytes
//   put8|put16|put32 OFFSET VALUE...   little-endian values from OFFSET on
//   text OFFSET WORD       the word's bytes and a zero at OFFSET
//   start                  starts QZ32 and waits for its hello
//   send NAME WPARAM [LPARAM]   sends a data or action request (NAME is
//                          GET, GETCURRENT, GETDEFAULT, RESET, SET or ACTION)
//                          and prints "result 0x..." (or "no answer")
//   post ACTION [LPARAM]   posts an action request
//   close                  posts WM_CLOSE, as a user closing the window
//   expect ACTION [MS]     waits for that action from the program
//   quiet MS               waits MS and prints what arrives
//   dump OFFSET COUNT      prints COUNT bytes of the block in hexadecimal
//   exit [MS]              waits for QZ32 to end and prints "exit N"
//   raw HEX...             sends the bytes as one datagram to the program
//
// Every action the program posts is printed as "got ACTION LPARAM" when it
// arrives. The whole run ends within the deadline (10 s by default): then
// QZ32 is killed and the peer exits with 3. Exit 0 when every "expect" and
// "exit" was met, 1 when one was not, 2 for a bad command line or script.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ipc/ipc.h"

extern char** environ;

namespace {

using namespace qz;
using Clock = std::chrono::steady_clock;

constexpr const char* kAction = "Ostrahaven TWAIN filter action request";
constexpr std::uint64_t kHello = 32769;

struct Peer {
  std::string program;
  std::string memory = ipc::kFilterMemoryName;
  std::uint32_t window = 0x7F1E0001;
  std::string handover;
  std::vector<std::string> extra;
  Clock::time_point deadline;
  ipc::Endpoint endpoint;
  std::uint32_t frame = 0;  // the program's window, from its hello
  pid_t child = -1;
  size_t block = 0;
  bool made_block = false;
  bool failed = false;

  int left_ms() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  }
  int bounded(int ms) const { return ms < left_ms() ? ms : left_ms(); }

  static void Print(const ipc::Message& m) {
    if (m.name == kAction)
      std::printf("got %llu %llu\n", static_cast<unsigned long long>(m.wparam),
                  static_cast<unsigned long long>(m.lparam));
    else
      std::printf("got message \"%s\" %llu %llu\n", m.name.c_str(), static_cast<unsigned long long>(m.wparam),
                  static_cast<unsigned long long>(m.lparam));
    std::fflush(stdout);
  }

  // Waits up to `ms` for the action `want` (any action when 0), printing
  // everything that arrives meanwhile.
  bool Wait(std::uint64_t want, int ms, ipc::Message* out = nullptr) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(bounded(ms));
    for (;;) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (rest <= 0) return false;
      ipc::Message m;
      if (!endpoint.Receive(&m, static_cast<int>(rest))) continue;
      Print(m);
      if (m.name == kAction && (want == 0 || m.wparam == want)) {
        if (out) *out = m;
        return true;
      }
    }
  }

  bool MakeBlock(size_t size) {
    // Only a block this peer made is replaced; another's name is refused
    // (O_EXCL), never removed.
    if (made_block) shm_unlink(memory.c_str());
    int fd = shm_open(memory.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      made_block = false;
      return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    made_block = true;
    block = ok ? size : 0;
    return ok;
  }

  // The block mapped for one read or write of `count` bytes at `offset`.
  bool Access(size_t offset, size_t count, const std::function<void(std::uint8_t*)>& use) {
    if (offset + count > block || offset + count < offset) return false;
    ipc::SharedMemory shm;
    if (!shm.Map(memory, offset + count)) return false;
    use(shm.data() + offset);
    return true;
  }

  bool Start() {
    char hwnd[32], file[4096];
    std::snprintf(hwnd, sizeof hwnd, "HWND=%X", window);
    std::snprintf(file, sizeof file, "FILE=%s", handover.c_str());
    std::vector<std::string> args = {program, hwnd, file};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("QZ_FILTER_MEMORY", memory.c_str(), 1);
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      child = -1;
      std::printf("cannot start %s\n", program.c_str());
      return false;
    }
    ipc::Message hello;
    if (!Wait(kHello, 8000, &hello)) {
      std::printf("no hello\n");
      return false;
    }
    frame = static_cast<std::uint32_t>(hello.lparam);
    // The hello names the window that answers: its endpoint must exist.
    std::printf("hello from window %s\n",
                access(ipc::endpoint_path(frame).c_str(), F_OK) == 0 ? "with an endpoint" : "WITHOUT an endpoint");
    return true;
  }

  // Bytes as one datagram to the program's endpoint, well-formed or not.
  bool SendRaw(const std::vector<std::uint8_t>& bytes) {
    const std::string path = ipc::endpoint_path(frame);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return sendto(endpoint.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
           static_cast<ssize_t>(bytes.size());
  }

  bool Exited(int ms) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(bounded(ms));
    while (child > 0) {
      int status = 0;
      pid_t r = waitpid(child, &status, WNOHANG);
      if (r == child) {
        child = -1;
        std::printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return true;
      }
      ipc::Message m;
      if (endpoint.Receive(&m, 20)) Print(m);
      if (Clock::now() >= until) return false;
    }
    return false;
  }

  ~Peer() {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (made_block) shm_unlink(memory.c_str());
  }
};

bool number(const std::string& s, unsigned long long* v, int base = 0) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *v = std::strtoull(s.c_str(), &end, base);
  return *end == 0 && errno == 0;
}

bool request_name(const std::string& word, std::string* name) {
  static const char* const kinds[] = {"GET", "GETCURRENT", "GETDEFAULT", "RESET", "SET"};
  for (const char* k : kinds)
    if (word == k) {
      *name = std::string("Ostrahaven TWAIN filter data ") + k;
      return true;
    }
  if (word != "ACTION") return false;
  *name = kAction;
  return true;
}

// One script line; false for a line that cannot be used.
bool run_line(Peer& p, const std::vector<std::string>& w) {
  const std::string& cmd = w[0];
  std::vector<unsigned long long> n;
  for (size_t i = 1; i < w.size(); ++i) {
    unsigned long long v = 0;
    n.push_back(number(w[i], &v) ? v : ~0ull);
  }
  auto has = [&](size_t count) { return w.size() == count + 1; };
  if (cmd == "block" && has(1) && n[0] != ~0ull && n[0] <= (1u << 24)) {
    if (!p.MakeBlock(n[0])) std::printf("cannot make the block\n");
    return true;
  }
  if ((cmd == "put8" || cmd == "put16" || cmd == "put32") && w.size() >= 3) {
    const size_t width = cmd == "put8" ? 1 : cmd == "put16" ? 2 : 4;
    for (unsigned long long v : n)
      if (v == ~0ull) return false;
    const size_t offset = n[0];
    if (!p.Access(offset, width * (n.size() - 1), [&](std::uint8_t* b) {
          for (size_t i = 1; i < n.size(); ++i)
            for (size_t k = 0; k < width; ++k) *b++ = static_cast<std::uint8_t>(n[i] >> (8 * k));
        }))
      std::printf("outside the block\n");
    return true;
  }
  if (cmd == "text" && has(2) && n[0] != ~0ull) {
    if (!p.Access(n[0], w[2].size() + 1, [&](std::uint8_t* b) { std::memcpy(b, w[2].c_str(), w[2].size() + 1); }))
      std::printf("outside the block\n");
    return true;
  }
  if (cmd == "dump" && has(2) && n[0] != ~0ull && n[1] != ~0ull) {
    if (!p.Access(n[0], n[1], [&](std::uint8_t* b) {
          std::printf("block %llu:", n[0]);
          for (size_t i = 0; i < n[1]; ++i) std::printf(" %02x", b[i]);
          std::printf("\n");
        }))
      std::printf("outside the block\n");
    return true;
  }
  if (cmd == "start" && has(0)) {
    if (!p.Start()) p.failed = true;
    return true;
  }
  std::string name;
  if (cmd == "send" && (has(2) || has(3)) && request_name(w[1], &name) && n[1] != ~0ull) {
    ipc::Message m;
    m.target = p.frame;
    m.name = name;
    m.wparam = n[1];
    m.lparam = has(3) ? n[2] : 0;
    std::uint64_t result = 0;
    if (p.endpoint.Send(m, p.bounded(5000), &result, &Peer::Print))
      std::printf("result 0x%llx\n", static_cast<unsigned long long>(result));
    else
      std::printf("no answer\n");
    return true;
  }
  if (cmd == "post" && (has(1) || has(2)) && n[0] != ~0ull) {
    ipc::Message m;
    m.target = p.frame;
    m.name = kAction;
    m.wparam = n[0];
    m.lparam = has(2) ? n[1] : 0;
    if (!p.endpoint.Post(m)) std::printf("cannot post\n");
    return true;
  }
  if (cmd == "close" && has(0)) {
    ipc::Message m;
    m.target = p.frame;
    m.message = 0x0010;  // WM_CLOSE
    if (!p.endpoint.Post(m)) std::printf("cannot post\n");
    return true;
  }
  if (cmd == "expect" && (has(1) || has(2)) && n[0] != ~0ull) {
    if (!p.Wait(n[0], has(2) ? static_cast<int>(n[1]) : 8000)) {
      std::printf("missed %llu\n", n[0]);
      p.failed = true;
    }
    return true;
  }
  if (cmd == "quiet" && has(1) && n[0] != ~0ull) {
    p.Wait(~0ull, static_cast<int>(n[0]));
    return true;
  }
  if (cmd == "exit" && (has(0) || has(1))) {
    if (!p.Exited(has(1) && n[0] != ~0ull ? static_cast<int>(n[0]) : 8000)) {
      std::printf("still running\n");
      p.failed = true;
    }
    return true;
  }
  if (cmd == "raw" && w.size() >= 2) {
    std::vector<std::uint8_t> bytes;
    for (size_t i = 1; i < w.size(); ++i) {
      unsigned long long v = 0;
      if (!number(w[i], &v, 16) || v > 0xFF) return false;
      bytes.push_back(static_cast<std::uint8_t>(v));
    }
    if (!p.SendRaw(bytes)) std::printf("cannot send\n");
    return true;
  }
  return false;
}

int usage() {
  std::fprintf(stderr,
               "usage: qzfilterpeer [--program QZ32] [--memory NAME] [--window HEX] [--deadline MS] "
               "FILE SCRIPT [ARGUMENT...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Peer p;
  int deadline_ms = 10000;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    unsigned long long v = 0;
    if (opt == "--program") p.program = value;
    else if (opt == "--memory") p.memory = value;
    else if (opt == "--window" && number(value, &v, 16) && v && v <= 0xFFFFFFFFull) p.window = static_cast<std::uint32_t>(v);
    else if (opt == "--deadline" && number(value, &v) && v <= 600000) deadline_ms = static_cast<int>(v);
    else return usage();
  }
  if (argc - i < 2) return usage();
  p.handover = argv[i];
  std::ifstream script(argv[i + 1]);
  if (!script) {
    std::fprintf(stderr, "qzfilterpeer: cannot read %s\n", argv[i + 1]);
    return 2;
  }
  for (int k = i + 2; k < argc; ++k) p.extra.push_back(argv[k]);
  if (p.program.empty()) {
    // QZ32 beside this program.
    std::string self = argv[0];
    size_t slash = self.rfind('/');
    p.program = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/QZ32";
  }
  p.deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
  if (!p.endpoint.Open(p.window)) {
    std::fprintf(stderr, "qzfilterpeer: cannot open the endpoint of window %X\n", p.window);
    return 2;
  }
  std::string line;
  int number_of_line = 0;
  while (std::getline(script, line)) {
    ++number_of_line;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    if (p.left_ms() == 0) {
      std::printf("deadline passed\n");
      return 3;
    }
    std::printf("> %s\n", line.c_str());
    std::fflush(stdout);
    if (!run_line(p, w)) {
      std::fprintf(stderr, "qzfilterpeer: line %d cannot be used: %s\n", number_of_line, line.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return p.failed ? 1 : 0;
}
