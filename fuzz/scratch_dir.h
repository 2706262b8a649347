// A scratch directory for a fuzz target's files, removed at exit: in memory
// when the host has /dev/shm, so a run measures the code, not the disk.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline const std::filesystem::path& ScratchDir(const std::string& prefix) {
  static const std::filesystem::path dir = [&] {
    namespace fs = std::filesystem;
    std::error_code no_shm;
    fs::path base =
        fs::is_directory("/dev/shm", no_shm) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / (prefix + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(ScratchDir(""), ignored);
    });
    return d;
  }();
  return dir;
}

}  // namespace fuzz
