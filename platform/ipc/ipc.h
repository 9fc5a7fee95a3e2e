// Window messages between processes, and named shared memory.
//
// A window that another process may reach owns an endpoint: an AF_UNIX
// datagram socket named after its handle, "$XDG_RUNTIME_DIR/qz-win-%08x"
// (without XDG_RUNTIME_DIR, a folder "qz-<uid>" of mode 0700 in the
// temporary directory). A message is 96 little-endian bytes:
//
//   0  u32 magic 0x31575146      4  u32 target window
//   8  u32 sender window (0 when posted)
//  12  u32 message (0 for a registered one, named below)
//  16  char[64] registered name, NUL-padded
//  80  u64 wParam               88  u64 lParam
//
// The receiver maps the name to its own registered id; a sent message is
// answered with a datagram to the sender holding the result in lParam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qz::ipc {

constexpr std::uint32_t kMagic = 0x31575146;
constexpr size_t kMessageSize = 96;
constexpr size_t kNameSize = 64;

struct Message {
  std::uint32_t target = 0;
  std::uint32_t sender = 0;
  std::uint32_t message = 0;
  std::string name;  // for a registered message (message 0)
  std::uint64_t wparam = 0;
  std::uint64_t lparam = 0;
};

// False when the name does not fit (63 characters at most).
bool encode(const Message& m, std::uint8_t out[kMessageSize]);
// False for a datagram of another size, another magic or an unterminated name.
bool decode(const std::uint8_t* in, size_t size, Message* m);

// The environment, injected: a variable's value or null.
using Getenv = std::function<const char*(const char*)>;
Getenv process_env();

// The endpoint's path of a window (the folder made when missing).
std::string endpoint_path(std::uint32_t window, const Getenv& env = process_env());

// A window's endpoint: bound on Open, removed on Close.
class Endpoint {
 public:
  Endpoint() = default;
  ~Endpoint() { Close(); }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  bool Open(std::uint32_t window, const Getenv& env = process_env());
  void Close();
  bool is_open() const { return fd_ >= 0; }
  std::uint32_t window() const { return window_; }
  int fd() const { return fd_; }

  // The next well-formed message, waiting up to `timeout_ms` (0: none
  // pending means false at once). Malformed datagrams are dropped.
  bool Receive(Message* m, int timeout_ms);
  // Posts to another window's endpoint (sender 0).
  bool Post(Message m);
  // Sends and waits up to `timeout_ms` for the answer to this window;
  // messages that arrive meanwhile go to `other`. False on timeout.
  bool Send(Message m, int timeout_ms, std::uint64_t* result, const std::function<void(const Message&)>& other);
  // Answers a sent message with the handler's result.
  bool Reply(const Message& sent, std::uint64_t result);

 private:
  bool Deliver(const Message& m);
  int fd_ = -1;
  std::uint32_t window_ = 0;
  std::string path_;
  Getenv env_;
};

// Named shared memory, mapped for one exchange: `bytes` must not exceed the
// object's size (else nothing is mapped). The mapping ends with the object.
class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory() { Unmap(); }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  bool Map(const std::string& name, size_t bytes);
  void Unmap();
  std::uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The name of the filter's shared memory object.
constexpr const char* kFilterMemoryName = "/Clarvex TWAIN Filter";

}  // namespace qz::ipc
