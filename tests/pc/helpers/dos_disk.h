// A machine whose drive D: is a fresh temporary host directory, with helpers
// for calling int 21h with names and buffers in the machine's memory.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/handles.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace pc {

class DosDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dosdisk.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    drive_ = "DOORPC_DRIVE_D=" + dir_;
    char* env[] = {drive_.data(), console_.data(), nullptr};
    Boot(1, argv_, env);
    SetIoChecking(false);
  }
  void TearDown() override {
    Shutdown();
    SetIoChecking(true);
    IOResult();
    std::string cmd = "chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string Host(const std::string& rel) const { return dir_ + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return stat(Host(rel).c_str(), &st) == 0;
  }

  // The first bytes of the file a DOS name opens, read through DOS; or
  // "error N" with the DOS error of the open.
  static std::string ContentsOf(const std::string& dos_name);

  // Scratch memory for names and buffers at 9000:0000, in free conventional memory.
  static constexpr uint16_t kSeg = 0x9000;
  static FarPtr Name(const std::string& s, uint16_t ofs = 0) {
    WriteAsciiz(FarPtr(kSeg, ofs), s);
    return FarPtr(kSeg, ofs);
  }
  // int 21h; returns AX, or -(error) when carry is set.
  static int Dos(Registers& r) {
    Intr(0x21, r);
    return r.Carry() ? -int(r.AX) : int(r.AX);
  }
  static int Dos(uint16_t ax, const std::string& name, uint16_t cx = 0) {
    Registers r;
    r.AX = ax;
    r.CX = cx;
    FarPtr p = Name(name);
    r.DS = p.Seg;
    r.DX = p.Ofs;
    return Dos(r);
  }

  std::string dir_;
  std::string drive_;
  std::string console_ = "DOORPC_CONSOLE=none";
  char name_[8] = "DOOR";
  char* argv_[2] = {name_, nullptr};
};

inline std::string DosDiskTest::ContentsOf(const std::string& dos_name) {
  uint16_t h = 0;
  if (uint16_t e = DosOpen(dos_name, 0x40, h)) return "error " + std::to_string(e);
  char buf[64];
  uint16_t done = 0;
  DosRead(h, buf, sizeof buf, done);
  DosClose(h);
  return std::string(buf, done);
}

}  // namespace pc
