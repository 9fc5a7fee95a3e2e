/*
 * Gathers the words beginning with "-" from two option strings into one fixed argument list, each
 * as its own allocated copy. The persistent options go in first and the call's words follow them.
 * A build that runs out of slots gives back what it had copied, so a failed list holds no blocks.
 */
#include "lib/frame/dash_args.h"

#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"

namespace qz {
namespace {

// The cast keeps bytes of 128 and above inside words; as negative chars they would pass for
// control characters.
bool word_end(char c) { return c == ' ' || static_cast<unsigned char>(c) < 32; }

// Copies the dash words of text into the list; false when it is full.
bool add_dash_words(DashArgs* args, const char* text) {
  if (!text) return true;
  const char* p = text;
  while (*p) {
    while (*p && word_end(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !word_end(*p)) ++p;
    if (*start != '-') continue;
    if (args->argc >= kDashSlots) return false;
    size_t n = static_cast<size_t>(p - start);
    char* copy = static_cast<char*>(QZ_ALLOC(n + 1));
    std::memcpy(copy, start, n);
    copy[n] = '\0';
    args->argv[args->argc++] = copy;
  }
  return true;
}

}  // namespace

int build_dash_args(DashArgs* args, const char* input, const char* output, const char* options) {
  *args = DashArgs{};
  // Both names are borrowed, not copied, which is why freeing starts at slot 3.
  args->argv[1] = const_cast<char*>(input);
  args->argv[2] = const_cast<char*>(output);
  if (!add_dash_words(args, persistent_options()) || !add_dash_words(args, options)) {
    free_dash_args(args);
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    msg_level5("\nTOO MANY OPTION WORDS BEGINNING WITH \"-\": AT MOST %d ARE TAKEN", kDashWords);
    return -1;
  }
  return 0;
}

void free_dash_args(DashArgs* args) {
  for (int i = 3; i < args->argc; ++i) mem_free(args->argv[i]);
  args->argc = 3;
}

}  // namespace qz
