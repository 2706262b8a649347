// Boots a fresh machine for each test.
#pragma once
#include <gtest/gtest.h>

#include "pc/machine.h"

namespace pc {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char* no_env[] = {nullptr};
    Boot(1, argv_, no_env);
  }
  void TearDown() override { Shutdown(); }
  char name_[8] = "DOOR";
  char* argv_[2] = {name_, nullptr};
};

}  // namespace pc
