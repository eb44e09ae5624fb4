// Finding and opening the module: captions, the model test, demo mode and
// the port's set-up.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "controller/Controller.h"
#include "link/DeviceLink.h"
#include "platform/System.h"
#include "tests/support/Harness.h"

namespace {

// First line of the not-found box; the failure tests either compare a box's text by this prefix or
// build the expected text by appending to it, so a change here moves every such expectation.
const QString kNotFound =
    QStringLiteral("Temperature Controller Module not found. Check USB connection and restart");

class ConnectionTest : public QuorvinTest {
 protected:
  // The base set-up runs first, then NewWindow gives each test a window to connect from; the tests
  // that loop over cases call NewWindow again for each case, so caption and state start over.
  void SetUp() override {
    QuorvinTest::SetUp();
    NewWindow();
  }

  // Devices as the test lists them; the open still goes to the module.
  void ListDevices(uint32_t count, std::vector<std::string> descriptions) {
    // The stub handles two kinds of call. With flags 0x80000000u it stores count through a1. With
    // any other flags it treats a1 as an index and copies that device's description into a2, or
    // answers FT_DEVICE_NOT_FOUND past the vector's end. Because count is passed separately from
    // the vector, a test can report more devices than it describes.
    Driver().listDevices = [count, descriptions](void* a1, void* a2, uint32_t flags) -> FT_STATUS {
      if (flags == 0x80000000u) {
        *static_cast<uint32_t*>(a1) = count;
        return FT_OK;
      }
      // Here the index is carried in the pointer value itself, so the pointer is cast rather than
      // dereferenced.
      const auto index = reinterpret_cast<uintptr_t>(a1);
      if (index >= descriptions.size()) return FT_DEVICE_NOT_FOUND;
      std::strcpy(static_cast<char*>(a2), descriptions[index].c_str());
      return FT_OK;
    };
  }
  // Counts the recorded FT_ListDevices calls whose third argument is 0x40000002u. The tests expect
  // one such call per Connect when a device is listed and none when the module is absent.
  int DescriptionReads() {
    int reads = 0;
    for (const DriverCall& c : Driver().calls)
      if (c.name == "FT_ListDevices" && c.args[2] == 0x40000002u) ++reads;
    return reads;
  }
};

// The caption is the bare name, four spaces, then the first description, with a full stop appended
// for the heat/cool model. That model is chosen when the description holds both "heat" and "cool",
// in any case, in either order, even inside longer words. So "preheater with coolant" counts,
// while "Heater TC" does not.
TEST_F(ConnectionTest, CaptionAndModelFollowTheFirstDescription) {
  struct Case {
    const char* name;
    std::vector<std::string> descriptions;
    QString caption;
    bool heatCool;
  } cases[] = {
      {"both words, mixed case", {"TC HeAt/cOOL unit"}, "Quorvin    TC HeAt/cOOL unit.", true},
      {"heat only", {"Heater TC"}, "Quorvin    Heater TC", false},
      {"cool only", {"Cooler TC"}, "Quorvin    Cooler TC", false},
      {"inside longer words",
       {"preheater with coolant"},
       "Quorvin    preheater with coolant.",
       true},
      {"cool before heat", {"cool+heat"}, "Quorvin    cool+heat.", true},
      {"only the first device counts", {"plain", "heat cool"}, "Quorvin    plain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    // Uses the default module setting, so the open succeeds and demo mode stays off, while the
    // stub below decides what the list reports.
    UseModule("");
    // Starts the flag at the opposite of the expected value, so the check proves that Connect set
    // it rather than left it alone.
    State().heatCoolModel = !c.heatCool;
    ListDevices(static_cast<uint32_t>(c.descriptions.size()), c.descriptions);
    form->Panel().Controller().Connect();
    EXPECT_EQ(form->Caption(), c.caption);
    EXPECT_EQ(State().heatCoolModel, c.heatCool);
    EXPECT_FALSE(State().demoMode);
    // Only the first device's description is read, even when two devices are listed.
    EXPECT_EQ(DescriptionReads(), 1);
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(ConnectionTest, NoDeviceMeansDemoModeWithoutReadingADescription) {
  UseModule("absent");
  QString captionWhileBoxOpen;
  // Records the caption while the box is up. It is still the bare name then, so DEMO MODE is set
  // only after the box closes.
  whileBoxOpen = [&](const Box&) { captionWhileBoxOpen = form->Caption(); };
  form->Panel().Controller().Connect();
  EXPECT_EQ(DescriptionReads(), 0);
  EXPECT_EQ(captionWhileBoxOpen, QStringLiteral("Quorvin"));
  EXPECT_EQ(form->Caption(), QStringLiteral("Quorvin    DEMO MODE"));
  EXPECT_TRUE(State().demoMode);
  EXPECT_FALSE(State().heatCoolModel);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::BoxKind::Plain);
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Quorvin"));
  EXPECT_TRUE(boxes[0].text.startsWith(kNotFound));
  // A failed open is the last driver call: none of the port set-up calls follow it.
  EXPECT_EQ(Driver().Names().back(), "FT_OpenEx");  // the port is not set up
}

// The box's first line says what is wrong: the original words for a
// module that is not there, the cause for one that is there but will not
// open; the lines after it, the remedy. A user outside the serial ports'
// group is told so while no module is there, since it would not open once
// plugged in either.
TEST_F(ConnectionTest, AFailedOpenSaysWhyInItsFirstLine) {
  // Prefix for a module that is there but will not open. The cause follows it, then two carriage
  // returns, then the remedy.
  const QString foundBut = QStringLiteral("Temperature Controller Module found, but ");
  // Appended only to the not-found text. In the "denied" case with a missing group the expected
  // text is the denied text alone, so the group advice is given once.
  const QString notInGroup = QStringLiteral(
      "\r\rYou are not in the group dialout, which owns the serial ports, so Quorvin could not "
      "open the module even when plugged in. Add yourself to dialout (sudo adduser $USER "
      "dialout), then log in again after adding yourself.");
  const QString absent =
      kNotFound + "\r\rNo USB bridge with the serial number S9040401 is plugged in.";
  const QString denied =
      foundBut +
      "you may not open it\r\rThe bridge is plugged in as /dev/ttyUSB0, which belongs to the "
      "group dialout. Add yourself to dialout (sudo adduser $USER dialout), then log in again "
      "after adding yourself.";
  struct Case {
    const char* name;
    const char* setting;
    FT_STATUS forced;  // FT_OK: the module's own answer
    bool nodeForm;     // whether the library names the node
    // The group the system reports the user is not in; empty means none is missing.
    QString missingGroup;
    QString text;
  } cases[] = {
      {"absent", "absent", FT_OK, true, {}, absent},
      {"absent, not in the group", "absent", FT_OK, true, "dialout", absent + notInGroup},
      {"denied", "denied", FT_OK, true, {}, denied},
      {"denied, not in the group: said once", "denied", FT_OK, true, "dialout", denied},
      {"denied, the library cannot name the node",
       "denied",
       FT_OK,
       false,
       {},
       foundBut + "you may not open it\r\rThe bridge is plugged in. Add yourself to the group that "
                  "owns its port (usually dialout), then log in again after adding yourself."},
      {"busy", "busy", FT_OK, true, "dialout",
       foundBut + "another program is using it\r\rThe bridge is plugged in. Close the "
                  "program that holds it (another copy of Quorvin?), then restart."},
      {"would not open",
       "",
       FT_DEVICE_NOT_OPENED,
       true,
       {},
       foundBut + "its port would not open\r\rThe bridge is plugged in. Unplug it, "
                  "plug it in again, then restart."},
      {"a cause the library does not name", "", FT_OTHER_ERROR, true, "dialout", kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    missingSerialGroup = c.missingGroup;
    NewWindow();
    UseModule(c.setting);
    // Forcing FT_OpenEx's status lets a case fail the open with a cause that no module setting
    // produces.
    if (c.forced != FT_OK) Driver().forced["FT_OpenEx"] = c.forced;
    if (!c.nodeForm) {
      // Makes the by-serial node query answer FT_INVALID_PARAMETER and passes every other list
      // call on to the module. The message then falls back to the wording that names no device
      // path.
      Driver().listDevices = [](void* a1, void* a2, uint32_t flags) -> FT_STATUS {
        if (flags == FT_LIST_NODE_BY_SERIAL) return FT_INVALID_PARAMETER;
        return TestDriver::Get().Module().ListDevices(a1, a2, flags);
      };
    }
    form->Panel().Controller().Connect();
    // Every failure, whatever its cause, ends in demo mode with exactly one box.
    EXPECT_TRUE(State().demoMode);
    EXPECT_EQ(form->Caption(), QStringLiteral("Quorvin    DEMO MODE"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
  }
}

// With this setting, the description read before the open sets the heat/cool model, and the
// caption ends in a full stop while the box is up. The open then fails, so the caption turns to
// DEMO MODE while the model flag stays set.
TEST_F(ConnectionTest, AnotherDeviceSetsTheModelThenFailsToOpen) {
  UseModule("other,heatcool");
  QString captionWhileBoxOpen;
  whileBoxOpen = [&](const Box&) { captionWhileBoxOpen = form->Caption(); };
  form->Panel().Controller().Connect();
  EXPECT_TRUE(captionWhileBoxOpen.endsWith(u'.'));
  EXPECT_EQ(form->Caption(), QStringLiteral("Quorvin    DEMO MODE"));
  EXPECT_TRUE(State().demoMode);
  EXPECT_TRUE(State().heatCoolModel);
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(ConnectionTest, FailedCountOrDescriptionIsNotReported) {
  // Every list call fails, so the count is taken as zero. Connect still goes on to open the
  // module, and no failure of the list call is reported.
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  form->Panel().Controller().Connect();
  EXPECT_EQ(form->Caption(), QStringLiteral("Quorvin"));  // count 0: nothing read
  EXPECT_FALSE(State().demoMode);

  NewWindow();
  UseModule("heatcool");
  // The count of 1 succeeds, but the description read fails with FT_IO_ERROR. The caption then
  // gets its separator and an empty description, with no full stop, the model stays plain and no
  // box appears.
  Driver().listDevices = [](void* a1, void*, uint32_t flags) -> FT_STATUS {
    if (flags == 0x80000000u) *static_cast<uint32_t*>(a1) = 1;
    return flags == 0x80000000u ? FT_OK : FT_IO_ERROR;
  };
  form->Panel().Controller().Connect();
  EXPECT_EQ(form->Caption(), QStringLiteral("Quorvin    "));
  EXPECT_FALSE(State().heatCoolModel);
  EXPECT_TRUE(boxes.empty());
}

// Even with zero devices counted, Connect opens by serial number S9040401 and sets up the port.
// Every call after FT_OpenEx is compared in order with the expected list, so any extra, missing or
// reordered set-up call fails the test.
TEST_F(ConnectionTest, OpenSetsUpThePortInOrderEvenWithNoDeviceCounted) {
  ListDevices(0, {});
  form->Panel().Controller().Connect();
  EXPECT_EQ(form->Caption(), QStringLiteral("Quorvin"));
  EXPECT_FALSE(State().heatCoolModel);
  EXPECT_FALSE(State().demoMode);
  EXPECT_TRUE(boxes.empty());

  ASSERT_TRUE(form->Panel().Link().Opened());
  // The test cannot know the handle in advance, so it reads it back from the flow-control call;
  // zero means no such call was made.
  uint64_t h = 0;
  for (const DriverCall& c : Driver().calls)
    if (c.name == "FT_SetFlowControl") h = c.args[0];
  ASSERT_NE(h, 0u);
  std::vector<std::pair<std::string, std::vector<uint64_t>>> setUp;
  bool afterOpen = false;
  for (const DriverCall& c : Driver().calls) {
    if (afterOpen) setUp.push_back({c.name, c.args});
    if (c.name == "FT_OpenEx") {
      afterOpen = true;
      EXPECT_EQ(c.bytes, "S9040401");
    }
  }
  const std::vector<std::pair<std::string, std::vector<uint64_t>>> expected = {
      {"FT_SetFlowControl", {h, 0, 0x11, 0x13}},
      {"FT_SetDataCharacteristics", {h, 8, 0, 0}},
      {"FT_SetBaudRate", {h, 9600}},
      {"FT_Purge", {h, 1}},
      {"FT_Purge", {h, 2}},
      {"FT_SetTimeouts", {h, 200, 200}},
  };
  EXPECT_EQ(setUp, expected);
  // The simulated module's own baud rate confirms that FT_SetBaudRate reached it.
  EXPECT_EQ(Module().BaudRate(), 9600u);
}

TEST_F(ConnectionTest, FailingSetUpCallsAreIgnored) {
  // Set-up statuses are not checked. With these two calls failing, Connect stays out of demo mode,
  // shows no box and still makes the timeouts call last.
  Driver().forced["FT_SetBaudRate"] = FT_IO_ERROR;
  Driver().forced["FT_SetTimeouts"] = FT_IO_ERROR;
  form->Panel().Controller().Connect();
  EXPECT_FALSE(State().demoMode);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Driver().Names().back(), "FT_SetTimeouts");
}

// The system's answer to "which serial ports' group is this user not in",
// asked in a child that has given up root for nobody: the group it names is
// one that exists, and a child that is in it is told nothing.
TEST(SerialGroupTest, NamesTheGroupAUserIsNotInAndNothingOnceIn) {
  // setgroups, setgid and setuid need root; without it the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a child as nobody (CI)";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  // The answer of a child with these groups, or "!" when it could not
  // become nobody.
  const auto askAs = [&](std::vector<gid_t> groups) {
    int fds[2];
    // A failed pipe also gives "!", which the ASSERT_NE below catches.
    if (::pipe(fds) != 0) return std::string("!");
    const pid_t child = ::fork();
    // The child sets its supplementary groups, then nobody's group, then nobody's user. The groups
    // must change before setuid, because once the child gives up root it can no longer change
    // them.
    if (child == 0) {
      ::close(fds[0]);
      std::string answer = "!";
      if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(nobody->pw_gid) == 0 &&
          ::setuid(nobody->pw_uid) == 0)
        answer = platform::SystemServices{}.MissingSerialGroup().toStdString();
      // The exit status records whether the whole answer was written. _exit skips the atexit
      // handlers and buffered streams copied from the parent.
      const ssize_t written = ::write(fds[1], answer.data(), answer.size());
      ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    // Reads until end of file, which comes when the child exits. The parent closed its own write
    // end above; otherwise this read would never end.
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
  };
  EXPECT_EQ(platform::SystemServices{}.MissingSerialGroup(), QString());  // root
  // With no supplementary groups, nobody lacks the serial group, and its name comes back. An empty
  // answer means the system has no such group.
  const std::string missing = askAs({});
  ASSERT_NE(missing, "!");
  if (missing.empty()) GTEST_SKIP() << "this system has no serial ports' group";
  const group* serialGroup = ::getgrnam(missing.c_str());
  ASSERT_NE(serialGroup, nullptr) << missing;
  // Once the child holds that group's id, it is told nothing.
  EXPECT_EQ(askAs({serialGroup->gr_gid}), "");
}

}  // namespace
