// The built driver library as a program meets it: loaded by file name, with
// the module made from the environment on first use. Each case runs in a
// child process of its own, since the module is made once per process.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "link/D2XX4XE.h"

namespace {

// Reads the whole file into one string; a file that cannot be opened gives an empty string, so an
// absent file and an empty one compare the same in the checks below.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `body` in a child with its standard error going to `stderrPath`; the
// child's verdict is its exit code (0: all well; a failure says why on
// standard output).
int RunInChild(const std::function<int()>& body, const std::string& stderrPath) {
  // Flushes every C stream before the fork, so output still buffered in the parent is not copied
  // into the child and written a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // In the child only: standard error is sent to the file, truncated first so each case reads
    // just its own lines; exit code 90 means this redirection failed.
    const int fd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(90);
    // 91 remains the verdict when `body` throws, because the catch below swallows the exception.
    int rc = 91;
    try {
      rc = body();
    } catch (...) {
    }
    // `_exit` skips the stdio flush that `exit` would do, so without this flush a CHILD_CHECK
    // message on standard output, or a line on the redirected standard error, could be lost.
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  // -1 when the fork or the wait fails. A child killed by a signal gives 128 plus the signal
  // number, so a crash can never read as 0.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Casts whatever `dlsym` finds to the function-pointer type; a name the library lacks gives a null
// pointer.
template <typename Fn>
Fn Symbol(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

// Prints the failing condition with its place on standard output and returns 1 from the enclosing
// body, which becomes the child's exit code; it is only usable inside a function returning int.
#define CHILD_CHECK(cond)                                            \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::printf("%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                      \
    }                                                                \
  } while (0)

// Each cause of a failed open as the words play it, told by the status and
// by one line on standard error; an unknown word is named once, first.
TEST(SimLibrary, AFailedOpenSaysWhyOnStandardErrorAndUnknownWordsAreNamedOnce) {
  // Each case gives the setting's words, the device count and open status the library must report,
  // and the exact standard error it must leave.
  const struct {
    const char* setting;
    uint32_t count;
    FT_STATUS status;
    const char* err;
  } cases[] = {
      {"absent,bogus", 0, FT_DEVICE_NOT_FOUND,
       "quorvin-sim: ignoring unknown setting 'bogus'\n"
       "libd2xx: cannot open bridge S9040401: no bridge with that serial number is plugged in\n"},
      {"denied", 1, FT_DEVICE_ACCESS_DENIED,
       "libd2xx: cannot open bridge S9040401 at /dev/ttyUSB0: permission denied (the port is for "
       "group dialout: add yourself to dialout and log in again)\n"},
      {"busy", 1, FT_DEVICE_IN_USE,
       "libd2xx: cannot open bridge S9040401 at /dev/ttyUSB0: in use by another program\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string errPath = ::testing::TempDir() + "sim_library_open.err";
    const int rc = RunInChild(
        [&] {
          // The environment is set in the child before `dlopen` because the module is built from
          // it on first use. Unsetting the transcript variable keeps an inherited value from
          // making the library write a file.
          setenv("QUORVIN_SIM", c.setting, 1);
          unsetenv("QUORVIN_SIM_TRANSCRIPT");
          void* library = dlopen(QUORVIN_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
          CHILD_CHECK(library != nullptr);
          auto list = Symbol<decltype(&FT_ListDevices)>(library, "FT_ListDevices");
          auto openEx = Symbol<decltype(&FT_OpenEx)>(library, "FT_OpenEx");
          auto queue = Symbol<decltype(&FT_GetQueueStatus)>(library, "FT_GetQueueStatus");
          // 99 is a sentinel, so the next check proves that the list call wrote the count.
          uint32_t count = 99;
          CHILD_CHECK(list(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK);
          CHILD_CHECK(count == c.count);
          char serial[] = "S9040401";
          FT_HANDLE h = nullptr;
          CHILD_CHECK(openEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h) == c.status);
          // A failed open must leave the handle untouched at null.
          CHILD_CHECK(h == nullptr);
          uint32_t n = 0;
          // A null handle is refused as invalid, whether or not an open has failed before it.
          CHILD_CHECK(queue(nullptr, &n) == FT_INVALID_HANDLE);
          return 0;
        },
        errPath);
    EXPECT_EQ(rc, 0);
    // Compared whole, so the unknown-word line must come before the open's line and must appear
    // only once.
    EXPECT_EQ(Slurp(errPath), c.err);
    std::remove(errPath.c_str());
  }
}

TEST(SimLibrary, AnswersInRealTimeAndWritesTheTranscript) {
  const std::string errPath = ::testing::TempDir() + "sim_library_transcript.err";
  const std::string transcript = ::testing::TempDir() + "sim_library_transcript.txt";
  // Removed first, so a file left over from an earlier run cannot make the check pass.
  std::remove(transcript.c_str());
  const int rc = RunInChild(
      [&] {
        setenv("QUORVIN_SIM", "noise=0,heatcool", 1);
        setenv("QUORVIN_SIM_TRANSCRIPT", transcript.c_str(), 1);
        void* library = dlopen(QUORVIN_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        CHILD_CHECK(library != nullptr);
        auto list = Symbol<decltype(&FT_ListDevices)>(library, "FT_ListDevices");
        auto openEx = Symbol<decltype(&FT_OpenEx)>(library, "FT_OpenEx");
        auto timeouts = Symbol<decltype(&FT_SetTimeouts)>(library, "FT_SetTimeouts");
        auto write = Symbol<decltype(&FT_Write)>(library, "FT_Write");
        auto read = Symbol<decltype(&FT_Read)>(library, "FT_Read");
        char description[FT_DESCRIPTION_MAX] = {};
        // A null first argument together with FT_LIST_BY_INDEX asks for index 0; with "heatcool"
        // in the words the description names the heat/cool model.
        CHILD_CHECK(list(nullptr, description, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG) ==
                    FT_OK);
        CHILD_CHECK(std::string(description) == "TC-4 Heat/Cool Temperature Controller");
        char serial[] = "S9040401";
        FT_HANDLE h = nullptr;
        CHILD_CHECK(openEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h) == FT_OK);
        CHILD_CHECK(timeouts(h, 200, 200) == FT_OK);
        char frame[] = "*X01\r";
        uint32_t n = 0;
        CHILD_CHECK(write(h, frame, 5, &n) == FT_OK && n == 5);
        char reply[16] = {};
        // Asks for exactly the 9 bytes of the reply, so the read can return as soon as they arrive
        // rather than waiting out the 200 ms time-out.
        CHILD_CHECK(read(h, reply, 9, &n) == FT_OK);
        CHILD_CHECK(std::string(reply, n) == "X01 21.0\r");
        return 0;
      },
      errPath);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Slurp(errPath), "");
  // "<ms since the open> *X01\r", the carriage return as two characters.
  const std::string line = Slurp(transcript);
  // The transcript line must be a non-empty run of digits, then a blank, then the escaped frame.
  const size_t blank = line.find(' ');
  ASSERT_NE(blank, std::string::npos) << line;
  EXPECT_GT(blank, 0u);
  // The first character that is not a digit is the blank, which proves everything before it is
  // digits.
  EXPECT_EQ(line.find_first_not_of("0123456789"), blank) << line;
  EXPECT_EQ(line.substr(blank), " *X01\\r\n");
  std::remove(errPath.c_str());
  std::remove(transcript.c_str());
}

// Two bridges of one serial number in two ports, each with its own words and
// transcript: a frame sent by port reaches that bridge's module alone.
TEST(SimLibrary, SeveralBridgesEachAnswerWithTheirOwnWordsAndTranscript) {
  const std::string errPath = ::testing::TempDir() + "sim_library_bridges.err";
  const std::string transcript = ::testing::TempDir() + "sim_library_bridges.txt";
  for (const char* port : {".1-1.2", ".1-1.3"}) std::remove((transcript + port).c_str());
  const int rc = RunInChild(
      [&] {
        // Sections are split by ';' and each becomes a bridge with its own words. The trailing ';'
        // adds no bridge, and the second bridge's temp=30 is what lets the reply show which bridge
        // answered.
        setenv("QUORVIN_SIM", "noise=0,port=1-1.2; noise=0,temp=30,heatcool,port=1-1.3;", 1);
        setenv("QUORVIN_SIM_TRANSCRIPT", transcript.c_str(), 1);
        void* library = dlopen(QUORVIN_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        CHILD_CHECK(library != nullptr);
        auto list = Symbol<decltype(&FT_ListDevices)>(library, "FT_ListDevices");
        auto openEx = Symbol<decltype(&FT_OpenEx)>(library, "FT_OpenEx");
        auto timeouts = Symbol<decltype(&FT_SetTimeouts)>(library, "FT_SetTimeouts");
        auto write = Symbol<decltype(&FT_Write)>(library, "FT_Write");
        auto read = Symbol<decltype(&FT_Read)>(library, "FT_Read");
        uint32_t count = 0;
        CHILD_CHECK(list(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK && count == 2);
        char text[FT_DESCRIPTION_MAX] = {};
        // Index 1 is the second section, so its port is 1-1.3. Both sections share one serial
        // number, which makes the port the only way to tell them apart.
        CHILD_CHECK(list(reinterpret_cast<void*>(uintptr_t{1}), text,
                         FT_LIST_BY_INDEX | FT_OPEN_BY_PORT_PATH) == FT_OK);
        CHILD_CHECK(std::string(text) == "1-1.3");
        CHILD_CHECK(list(reinterpret_cast<void*>(uintptr_t{1}), text,
                         FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) == FT_OK);
        CHILD_CHECK(std::string(text) == "S9040401");
        char nobody[] = "1-1.9";
        FT_HANDLE h = nullptr;
        // No bridge is in 1-1.9, so this open fails and writes the single standard-error line
        // checked after the child ends.
        CHILD_CHECK(openEx(nobody, FT_OPEN_BY_PORT_PATH, &h) == FT_DEVICE_NOT_FOUND);
        char port[] = "1-1.3";
        CHILD_CHECK(openEx(port, FT_OPEN_BY_PORT_PATH, &h) == FT_OK);
        CHILD_CHECK(timeouts(h, 200, 200) == FT_OK);
        char frame[] = "*X01\r";
        uint32_t n = 0;
        CHILD_CHECK(write(h, frame, 5, &n) == FT_OK && n == 5);
        char reply[16] = {};
        CHILD_CHECK(read(h, reply, 9, &n) == FT_OK);
        // 30.0 is the second bridge's temperature, which proves the frame sent through the port
        // 1-1.3 handle reached that bridge and no other.
        CHILD_CHECK(std::string(reply, n) == "X01 30.0\r");
        return 0;
      },
      errPath);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Slurp(errPath),
            "libd2xx: cannot open bridge in USB port 1-1.9: no bridge is plugged into that port\n");
  // The transcript path gets '.' plus the port appended. The first bridge received no frame, so
  // its file is empty or absent.
  EXPECT_EQ(Slurp(transcript + ".1-1.2"), "");
  const std::string line = Slurp(transcript + ".1-1.3");
  EXPECT_NE(line.find(" *X01\\r\n"), std::string::npos) << line;
  std::remove(errPath.c_str());
  for (const char* p : {".1-1.2", ".1-1.3"}) std::remove((transcript + p).c_str());
}

}  // namespace
