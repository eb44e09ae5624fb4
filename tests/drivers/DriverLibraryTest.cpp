// Both built driver libraries export the driver's ten functions and nothing
// else, and load with everything they use resolved, as a program loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> kTen = {
    "FT_ListDevices", "FT_OpenEx", "FT_SetFlowControl", "FT_SetDataCharacteristics",
    "FT_SetBaudRate", "FT_Purge",  "FT_SetTimeouts",    "FT_GetQueueStatus",
    "FT_Write",       "FT_Read",
};

struct Library {
  const char* name;
  const char* path;
};

class DriverLibraryTest : public ::testing::TestWithParam<Library> {};

INSTANTIATE_TEST_SUITE_P(Libraries, DriverLibraryTest,
                         ::testing::Values(Library{"Sim", QUORVIN_SIM_LIBRARY},
                                           Library{"Serial", QUORVIN_SERIAL_LIBRARY}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DriverLibraryTest, ExportsExactlyTheTenDriverFunctions) {
  const std::string command =
      std::string(QUORVIN_NM) + " -D --defined-only --format=posix '" + GetParam().path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    exported.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(exported, kTen);

  // Loaded at once, every symbol it uses bound now; never unloaded, as in
  // the program.
  void* library = dlopen(GetParam().path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const std::string& name : kTen) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  // The driver behind them stays inside.
  EXPECT_EQ(dlsym(library, "_ZN4d2xx13ProcessDriverEv"), nullptr);
}

}  // namespace
