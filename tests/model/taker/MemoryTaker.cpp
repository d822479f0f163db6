// A stand-in for a tool that needs memory, for the tests of the memory
// ceiling: memory-taker MIB STATUS [HOLD-MS]
// Takes MIB mebibytes (0: as many as it gets) in 1 MiB pieces it writes to,
// holds them for HOLD-MS milliseconds (none: it ends at once), then ends with
// STATUS. Refused a piece, it ends with status 1 after the hold, without a
// word: a tool that does not say why it failed.
#include <cstdlib>
#include <cstring>
#include <ctime>

// The pieces, each holding the one before it, so that none is optimised away.
void* volatile taken = nullptr;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const long wanted = std::atol(argv[1]);
  const int status = std::atoi(argv[2]);
  const long holdMs = argc > 3 ? std::atol(argv[3]) : 0;
  constexpr std::size_t piece = std::size_t(1) << 20;
  bool refused = false;
  for (long count = 0; wanted == 0 || count < wanted; ++count) {
    void* p = std::malloc(piece);
    if (!p) {
      refused = true;
      break;
    }
    std::memset(p, 0x5a, piece);
    *static_cast<void**>(p) = taken;
    taken = p;
  }
  if (holdMs > 0) {
    timespec hold{holdMs / 1000, (holdMs % 1000) * 1000000};
    while (nanosleep(&hold, &hold) != 0) {
    }
  }
  return refused ? 1 : status;
}
