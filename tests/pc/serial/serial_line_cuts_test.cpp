// However the caller's bytes are cut into reads, a telnet line with UTF-8
// gives the machine the same characters (and breaks), and the caller the
// same answers: a property over random cuts of streams with every kind of
// sequence split somewhere.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::SerialMachine;

struct Decoded {
  std::vector<std::pair<uint8_t, uint8_t>> input;  // data and line errors
  std::string answers;                             // what the caller was sent
  bool operator==(const Decoded&) const = default;
};

// The line without a chip (uart=none) keeps what arrives for the test.
Decoded Feed(const std::string& options, const std::string& bytes,
             const std::vector<size_t>& cuts) {
  SerialMachine m({"DOORPC_COM1=pair," + options + ",uart=none"});
  PairPeer& peer = *ComPeer(1);
  SerialLine& line = *ComLine(1);
  Decoded d;
  size_t at = 0;
  for (size_t cut : cuts) {
    peer.Send(bytes.substr(at, cut - at));
    at = cut;
  }
  peer.Send(bytes.substr(at));
  for (int i = 0; i < 3; ++i) SerialMachine::Pass(1'000'000);
  while (line.InputReady()) {
    RxChar c = line.TakeInput();
    d.input.emplace_back(c.data, c.errors);
  }
  d.answers = peer.Take();
  return d;
}

// Random cut points (sorted, inside the stream), sometimes at every byte.
std::vector<size_t> RandomCuts(std::mt19937& rng, size_t size) {
  std::vector<size_t> cuts;
  if (size < 2) return cuts;
  if (rng() % 8 == 0) {
    for (size_t i = 1; i < size; ++i) cuts.push_back(i);
    return cuts;
  }
  size_t n = rng() % size;
  for (size_t i = 0; i < n; ++i) cuts.push_back(1 + rng() % (size - 1));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

const char kIac = '\xFF';

// A caller's stream with each kind of sequence the line decodes: escaped
// IAC, option requests, a subnegotiation, a break, Enter as CR LF and CR
// NUL, UTF-8 of two and three bytes, and UTF-8 cut short.
std::string CraftedStream() {
  std::string s = "Hi ";
  s += {kIac, kIac};                                        // a 255 as data
  s += {kIac, '\xFD', '\x18'};                              // DO TERMINAL-TYPE
  s += {kIac, '\xFB', '\x1F'};                              // WILL NAWS
  s += {kIac, '\xFA', '\x1F', 0, 80, 0, 24, kIac, '\xF0'};  // SB NAWS 80x24 SE
  s += "line\r\nnext\r";
  s += '\0';
  s += "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x80 ";  // é and two box lines
  s += {kIac, '\xF3'};                           // BREAK
  s += "\xC3x\xE2\x94";                          // cut short twice
  s += {kIac, '\xF1', kIac, '\xFE', '\x01'};     // NOP, DONT ECHO
  s += "\x1B[A end\r\n";
  return s;
}

TEST(SerialLineCuts, ATelnetLineDecodesTheSameWhereverItsInputIsCut) {
  std::mt19937 rng(20260314);
  std::vector<std::string> streams = {CraftedStream()};
  // Random streams over an alphabet rich in the bytes that start sequences.
  const std::string alphabet = {kIac, kIac,   '\xFD', '\xFB', '\xFA', '\xF0', '\xF3', '\r',   '\n',
                                '\0', '\xC3', '\xE2', '\x94', '\x80', 'a',    'Z',    '\x1B', '['};
  for (int i = 0; i < 6; ++i) {
    std::string s;
    size_t n = 20 + rng() % 60;
    for (size_t k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    streams.push_back(s);
  }
  for (const char* options : {"telnet,utf8", "telnet", "utf8"}) {
    for (const std::string& stream : streams) {
      Decoded whole = Feed(options, stream, {});
      ASSERT_FALSE(whole.input.empty());
      for (int trial = 0; trial < 25; ++trial) {
        std::vector<size_t> cuts = RandomCuts(rng, stream.size());
        EXPECT_EQ(Feed(options, stream, cuts), whole)
            << options << ", stream " << ::testing::PrintToString(stream) << ", cut at "
            << ::testing::PrintToString(cuts);
      }
    }
  }
}

}  // namespace
}  // namespace pc
