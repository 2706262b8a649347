// Fuzzes the sysop's key decoder: arbitrary bytes from the terminal, with
// arbitrary gaps between them. No crash, every key a real key word with only
// modifier bits, a held sequence always has its deadline, and after a flush
// the decoder reads a plain key as a plain key again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/max_len.h"
#include "pc/console/key_decoder.h"
#include "pc/core/pump.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckKeys(const std::vector<pc::KeyStroke>& keys) {
  for (const pc::KeyStroke& k : keys) {
    Check(k.Word != 0);
    Check((k.Shift & ~pc::shift_flag::kModifiers) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Sixty-four keystrokes with their gaps: a sequence is a few bytes long.
  fuzz::DefaultMaxLen(argc, argv, 128);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pc::KeyDecoder decoder;
  std::vector<pc::KeyStroke> keys;
  int64_t now = 0;
  // Even bytes are typed; odd ones say how long the terminal waits before the next.
  for (size_t i = 0; i + 1 < size; i += 2) {
    now += int64_t(data[i + 1]) * 1'000'000;
    if (decoder.Holding() && now >= decoder.Deadline()) decoder.Flush(keys);
    size_t before = keys.size();
    decoder.Feed(data[i], now, keys);
    Check(keys.size() - before <= 4);  // at most a broken UTF-8 start and the byte
    Check(decoder.Holding() == (decoder.Deadline() != pc::kNever));
    if (decoder.Holding()) Check(decoder.Deadline() == now + pc::KeyDecoder::kSequenceWaitNs);
  }
  decoder.Flush(keys);
  Check(!decoder.Holding());
  CheckKeys(keys);
  keys.clear();
  decoder.Feed('a', now, keys);
  Check(keys.size() == 1 && keys[0].Word == 0x1E61 && keys[0].Shift == 0);
  return 0;
}
