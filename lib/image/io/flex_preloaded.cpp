// Reads from the chain of blocks the caller preloaded (PREFLEX): the
// blocks stay the caller's; the nodes that list them are dropped when a
// preloaded read closes.
#include <algorithm>
#include <cstring>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/image/io/flex_internal.h"
#include "lib/image/io/flex_io.h"
#include "qz40m32.h"

namespace qz {
namespace {

struct ChainNode {
  long count;
  const uint8_t* bytes;
  ChainNode* next;
};
ChainNode* chain = nullptr;

long chain_size() {
  long total = 0;
  for (ChainNode* n = chain; n; n = n->next) total += n->count;
  return total;
}
}  // namespace

namespace flex_detail {

int chain_read(void* buffer, int count) {
  if (!chain) {
    set_last_error(QZ_ERR_NO_PRELOADED_DATA);
    error_exit("\nPREFLEX READ FAILED!");
  }
  auto* dst = static_cast<uint8_t*>(buffer);
  int done = 0;
  long start = 0;  // chain offset of the node's first byte
  for (ChainNode* n = chain; n && done < count; n = n->next) {
    long end = start + n->count;
    long at = routes.position + done;
    if (at < end && at >= start) {
      long take = std::min<long>(end - at, count - done);
      std::memcpy(dst + done, n->bytes + (at - start), static_cast<size_t>(take));
      done += static_cast<int>(take);
    }
    start = end;
  }
  routes.position += done;
  return done;
}

long chain_seek(long offset, int origin) {
  if (!chain) {
    set_last_error(QZ_ERR_NO_PRELOADED_DATA);
    error_exit("\nPREFLEX READ FAILED!");
  }
  long target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = routes.position + offset; break;
    case 2: target = chain_size() + offset; break;
    default: return -1;
  }
  if (target < 0) return -1;
  routes.position = target;
  return target;
}
}  // namespace flex_detail

// ---- Preloaded chain ----------------------------------------------------

void preflex_append(const void* bytes, long count) {
  // The nodes outlive the call: they are dropped when a preloaded read
  // closes.
  int32_t id = mem_set_id(kKeepId);
  auto* node = static_cast<ChainNode*>(QZ_ALLOC(sizeof(ChainNode)));
  mem_set_id(id);
  node->count = count < 0 ? 0 : count;
  node->bytes = static_cast<const uint8_t*>(bytes);
  node->next = nullptr;
  ChainNode** tail = &chain;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

bool preflex_has_chain() { return chain != nullptr; }

void preflex_drop() {
  while (chain) {
    ChainNode* next = chain->next;
    mem_free(chain);
    chain = next;
  }
}
}  // namespace qz
