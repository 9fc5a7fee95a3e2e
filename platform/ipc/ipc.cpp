/*
 * Carries window messages between processes as fixed-size datagrams, and maps named shared memory
 * that already exists. Post, Send and Reply all go through Deliver, which encodes the message and
 * works out the target's socket path from its window handle. Receive decodes what arrives, and
 * Send loops over Receive until the answer turns up. Send and Receive need an open endpoint; Post
 * and Reply can do with a temporary socket.
 */
#include "platform/ipc/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qz::ipc {
namespace {

// Shifting byte by byte fixes the order whatever the host's own is: kMagic 0x31575146 goes out as
// 46 51 57 31, and get32 rebuilds it from the top byte down.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool make_address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path and its closing NUL must both fit, so a path exactly as long as sun_path is refused
  // too.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool encode(const Message& m, std::uint8_t out[kMessageSize]) {
  // An embedded NUL is refused because decode stops at the first one and would give back a shorter
  // name.
  if (m.name.size() >= kNameSize || m.name.find('\0') != std::string::npos) return false;
  std::memset(out, 0, kMessageSize);
  put32(out, kMagic);
  put32(out + 4, m.target);
  put32(out + 8, m.sender);
  put32(out + 12, m.message);
  std::memcpy(out + 16, m.name.data(), m.name.size());
  put64(out + 80, m.wparam);
  put64(out + 88, m.lparam);
  return true;
}

bool decode(const std::uint8_t* in, size_t size, Message* m) {
  // The size is tested first, so the fixed offsets below stay inside the buffer. *m is written
  // only once the name has passed too.
  if (size != kMessageSize || get32(in) != kMagic) return false;
  const char* name = reinterpret_cast<const char*>(in + 16);
  size_t len = strnlen(name, kNameSize);
  if (len == kNameSize) return false;
  m->target = get32(in + 4);
  m->sender = get32(in + 8);
  m->message = get32(in + 12);
  m->name.assign(name, len);
  m->wparam = get64(in + 80);
  m->lparam = get64(in + 88);
  return true;
}

Getenv process_env() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::string endpoint_path(std::uint32_t window, const Getenv& env) {
  std::string dir;
  if (const char* run = env("XDG_RUNTIME_DIR"); run && *run) {
    dir = run;
  } else {
    const char* tmp = env("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qz-" + std::to_string(getuid());
    // A private folder: made 0700, and used only when it is ours and closed
    // to others.
    mkdir(dir.c_str(), 0700);
    // The result of mkdir is not looked at, since it also fails when the folder exists already;
    // lstat decides, and it does not follow a symbolic link.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
      return "";
  }
  char name[32];
  // Window 0x1a2b gives "/qz-win-00001a2b".
  std::snprintf(name, sizeof name, "/qz-win-%08x", window);
  return dir + name;
}

bool Endpoint::Open(std::uint32_t window, const Getenv& env) {
  Close();
  // Kept so that Deliver looks for other windows' sockets by the same environment as this one's.
  env_ = env;
  std::string path = endpoint_path(window, env);
  sockaddr_un addr;
  if (path.empty() || !make_address(path, &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file left by a process that is gone is replaced; a live one
  // (it accepts a datagram) is not.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting a datagram socket sends nothing to the other side; it is refused when no process
    // holds the socket file's address any more.
    bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    struct stat st;
    if (live || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return false;
    }
  }
  fd_ = fd;
  window_ = window;
  path_ = path;
  return true;
}

void Endpoint::Close() {
  if (fd_ < 0) return;
  close(fd_);
  unlink(path_.c_str());
  fd_ = -1;
  window_ = 0;
  path_.clear();
}

bool Endpoint::Receive(Message* m, int timeout_ms) {
  if (fd_ < 0) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // One byte more than a message, so that a longer datagram reads as 97 bytes and decode drops
    // it, instead of being cut to 96 and accepted.
    std::uint8_t buf[kMessageSize + 1];
    // Reading comes before waiting, so a timeout of 0 still fetches a message already queued.
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n >= 0) {
      if (decode(buf, static_cast<size_t>(n), m)) return true;
      continue;  // not ours: dropped
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // The result of poll is not needed: the loop reads again, and the deadline ends the wait.
    poll(&p, 1, static_cast<int>(left));
  }
}

bool Endpoint::Deliver(const Message& m) {
  std::uint8_t buf[kMessageSize];
  sockaddr_un addr;
  if (!encode(m, buf) || !make_address(endpoint_path(m.target, env_ ? env_ : process_env()), &addr)) return false;
  int fd = fd_ >= 0 ? fd_ : socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A full queue at the receiver makes this fail at once instead of blocking the caller.
  ssize_t n = sendto(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (fd != fd_) close(fd);
  return n == static_cast<ssize_t>(sizeof buf);
}

bool Endpoint::Post(Message m) {
  m.sender = 0;
  return Deliver(m);
}

bool Endpoint::Send(Message m, int timeout_ms, std::uint64_t* result,
                    const std::function<void(const Message&)>& other) {
  if (fd_ < 0) return false;
  m.sender = window_;
  if (!Deliver(m)) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Worked out again each round against one deadline, so other messages, and the time `other`
    // spends on them, use up the timeout rather than extend it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    Message in;
    if (left <= 0 || !Receive(&in, static_cast<int>(left))) return false;
    // The answer comes back from the target, sender set, same message.
    if (in.sender == m.target && in.target == window_ && in.name == m.name && in.message == m.message &&
        in.wparam == m.wparam) {
      // lparam is left out of the match above because the answer carries the result there.
      if (result) *result = in.lparam;
      return true;
    }
    if (other) other(in);
  }
}

bool Endpoint::Reply(const Message& sent, std::uint64_t result) {
  if (sent.sender == 0) return false;
  // Message, name and wparam stay as sent because Send matches on them. Only the ends swap: a
  // message from 9 to 5 is answered with target 9, sender 5.
  Message answer = sent;
  answer.target = sent.sender;
  answer.sender = sent.target;
  answer.lparam = result;
  return Deliver(answer);
}

bool SharedMemory::Map(const std::string& name, size_t bytes) {
  Unmap();
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st;
  // Too small a block answers nothing, as a missing one does.
  if (fstat(fd, &st) != 0 || bytes == 0 || static_cast<std::uint64_t>(st.st_size) < bytes) {
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping outlives the descriptor, so nothing but data_ and size_ has to be kept for Unmap.
  close(fd);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = bytes;
  return true;
}

void SharedMemory::Unmap() {
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace qz::ipc
