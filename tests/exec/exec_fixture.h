// A machine for the executor's tests: drive D: a fresh host directory and the
// current drive, the environment as a test gives it, the executor reset.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exec/environment.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace kit::test {

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/exectest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char real[4096];
    if (realpath(dir_.c_str(), real)) dir_ = real;
    BootWith({});
  }
  void TearDown() override {
    pc::Shutdown();
    std::string cmd = "chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // Boots again with these DOS environment variables (and machine settings).
  void BootWith(std::vector<std::string> env) {
    env_ = std::move(env);
    env_.push_back("DOORPC_DRIVE_D=" + dir_);
    env_.push_back("DOORPC_CONSOLE=none");
    envp_.clear();
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    pc::Boot(1, argv_, envp_.data());
    pc::Registers r;
    r.AX = 0x0E00;
    r.DX = 3;  // D:
    pc::Intr(0x21, r);
    ResetExecutor();
  }

  std::string Host(const std::string& rel) const { return dir_ + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes = "") const {
    std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
  // A host script that the machine runs as a DOS program.
  void Script(const std::string& rel, const std::string& body) const {
    Put(rel, "#!/bin/sh\n" + body + "\n");
    chmod(Host(rel).c_str(), 0755);
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }
  static void ChangeDir(const std::string& dos) {
    pc::Registers r;
    r.AX = 0x3B00;
    pc::WriteAsciiz(pc::FarPtr(0x9000, 0), dos);
    r.DS = 0x9000;
    r.DX = 0;
    pc::Intr(0x21, r);
    ASSERT_FALSE(r.Carry()) << dos;
  }

  std::string dir_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  char name_[8] = "DOOR";
  char* argv_[2] = {name_, nullptr};
};

}  // namespace kit::test
