// The command-line tools' main: memory that runs out where a tool's body
// does not expect it (a string, a list, a buffer of the tool's own) ends
// the run with a message and status 1, its files' temporaries removed as
// the body unwinds, instead of an abort that leaves them and says nothing
// a user can act on. A write past the file size limit (ulimit -f) fails
// as a write (EFBIG) that the tool reports and cleans up after, rather
// than ending the process by its signal.
#pragma once

#include <csignal>
#include <cstdio>
#include <new>

namespace qz_tools {

template <class Body>
int run_main(const char* tool, int argc, char** argv, Body body) {
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "\n%s: out of memory\n", tool);
    return 1;
  }
}

}  // namespace qz_tools
