// A board directory for the board-file tests: a host temp directory that the
// machine sees as drive D:, with PCEXPRESS pointing at it.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kit/core/door_state.h"
#include "pc/core/clock.h"
#include "pc/machine.h"

namespace kit::test {

namespace fs = std::filesystem;

class BoardDir {
 public:
  explicit BoardDir(const std::string& tag) {
    host_ = fs::temp_directory_path() /
            ("board_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++count_));
    fs::remove_all(host_);
    fs::create_directories(host_ / "BOARD");
  }
  ~BoardDir() { fs::remove_all(host_); }
  BoardDir(const BoardDir&) = delete;
  BoardDir& operator=(const BoardDir&) = delete;

  const fs::path& Host() const { return host_; }

  // Boots the machine as a door started with `args` (argv[0] included) and
  // PCEXPRESS as given (the board directory D:\ by default; "" leaves it unset).
  void Boot(std::vector<std::string> args = {"DOOR"}, std::string pcexpress = "D:\\BOARD") {
    args_ = std::move(args);
    env_ = {"DOORPC_DRIVE_D=" + host_.string(), "DOORPC_CONSOLE=none"};
    if (!pcexpress.empty()) env_.push_back("PCEXPRESS=" + pcexpress);
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    envp_.clear();
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    pc::Boot(int(args_.size()), argv_.data(), envp_.data());
    ResetDoorState();
    pc::LocalTime at;
    at.Year = 1996;
    at.Month = 3;
    at.Day = 5;
    at.Hour = 23;
    at.Minute = 50;
    pc::MachineClock().SetManual(at);
  }

  fs::path File(const std::string& name) const { return host_ / "BOARD" / name; }
  // The DOS name of a file in the board directory.
  static std::string DosName(const std::string& name) { return "D:\\BOARD\\" + name; }

  void Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::vector<uint8_t> Get(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static inline int count_ = 0;
  fs::path host_;
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// An image whose every byte is set, so that a byte lost or moved shows.
inline std::vector<uint8_t> NoiseImage(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> image(size);
  for (uint8_t& b : image) b = uint8_t(gen());
  return image;
}

}  // namespace kit::test
