// The main of every test program: each run works in a fresh directory of its
// own, removed afterwards, so no test finds files another left in its current
// directory (a DEMO screen, a board file) and none leaves any behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  std::string name = fs::path(argv[0]).filename().string();
  std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
    std::perror("test directory");
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::current_path(fs::temp_directory_path(), ignored);
  fs::remove_all(pattern, ignored);
  return rc;
}
