// The built libd2xx.so.1, loaded as the program loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "link/D2XX4XE.h"

namespace {

// The FTDI ports the kernel has on this machine, so that the test holds with
// a bridge plugged in too.
uint32_t KernelFtdiPorts() {
  std::error_code ec;
  uint32_t n = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/sys/bus/usb-serial/drivers/ftdi_sio", ec)) {
    if (entry.path().filename().string().rfind("ttyUSB", 0) == 0) ++n;
  }
  return n;
}

class SerialLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // libserialport would trace every call to stderr with this set.
    setenv("LIBSERIALPORT_DEBUG", "1", 1);
    library = dlopen(D2XX_SERIAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  }
  // Never unloaded, as in the program: the library keeps its driver for the
  // whole process.
  static void TearDownTestSuite() { unsetenv("LIBSERIALPORT_DEBUG"); }
  template <typename F>
  static F* Get(const char* name) {
    return reinterpret_cast<F*>(dlsym(library, name));
  }

  static void* library;
};

void* SerialLibraryTest::library = nullptr;

// Silent but for the one line that says why the open failed.
TEST_F(SerialLibraryTest, ListsAndOpensOnThisMachineSilently) {
  ASSERT_NE(library, nullptr) << dlerror();
  auto* list = Get<decltype(FT_ListDevices)>("FT_ListDevices");
  auto* open = Get<decltype(FT_OpenEx)>("FT_OpenEx");
  auto* read = Get<decltype(FT_Read)>("FT_Read");
  ASSERT_TRUE(list && open && read);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  uint32_t count = 12345;
  const FT_STATUS listed = list(&count, nullptr, FT_LIST_NUMBER_ONLY);
  char description[FT_DESCRIPTION_MAX] = "untouched";
  const FT_STATUS described = list(reinterpret_cast<void*>(uintptr_t{count}), description,
                                   FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
  FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x1234);
  char serial[] = "S9040401";
  const FT_STATUS opened =
      count == 0 ? open(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) : FT_STATUS{FT_OK};
  char buf[9];
  uint32_t got = 0;
  const FT_STATUS readNull = read(nullptr, buf, 9, &got);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(listed, FT_OK);
  EXPECT_EQ(count, KernelFtdiPorts());
  EXPECT_EQ(described, FT_DEVICE_NOT_FOUND);
  EXPECT_STREQ(description, "untouched");
  EXPECT_EQ(readNull, FT_INVALID_HANDLE);
  EXPECT_EQ(out, "");
  // The open, made only when no bridge is there, is the one call that says
  // anything.
  EXPECT_EQ(err, count != 0 ? ""
                            : "libd2xx: cannot open bridge S9040401: no bridge with that serial "
                              "number is plugged in\n");
  if (count != 0) GTEST_SKIP() << "a bridge is plugged in: the module may be there";
  EXPECT_EQ(opened, FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(handle, reinterpret_cast<FT_HANDLE>(0x1234));
}

}  // namespace
