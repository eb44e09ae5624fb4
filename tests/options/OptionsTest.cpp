// The command line before any QCoreApplication exists, and the settings
// files with the command line laid over them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "OptionsFixture.h"
#include "options/Options.h"
#include "record/RecordWriter.h"

namespace {

// Only `simulated` is set; every other field keeps its default, so the real and simulated profiles
// differ in that one mark.
options::ModuleProfile SimulatedProfile() {
  options::ModuleProfile module;
  module.simulated = true;
  return module;
}

// Expected paths are built from this root. The cases show HOME at the root itself, since
// "~/lab/record" becomes Root() + "/lab/record", and the data folder at Root() + "/data".
QString Root() {
  return QString::fromStdString(optionstest::gRoot);
}

// ParseCommandLine takes the whole argument list with the program path first, as argv would hold
// it. The version given here is what "--version" echoes as "quorvin 2.1.0". No profile is passed,
// so the real module's names are used.
options::ParsedCommandLine Parse(QStringList arguments) {
  arguments.prepend(QStringLiteral("/usr/bin/quorvin"));
  return options::ParseCommandLine(arguments, QStringLiteral("2.1.0"));
}

TEST(CommandLine, HelpAndVersionAnswerWithoutAnApplicationObject) {
  // Help and version must be answerable before any QCoreApplication exists, so the test fails
  // outright if one is already present in the process.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  for (const char* option : {"--help", "-h", "-help", "--version", "-v"}) {
    SCOPED_TRACE(option);
    // Whatever else the line holds, Qt's options among it.
    const auto parsed = Parse({QStringLiteral("-platform"), QStringLiteral("xcb"),
                               QString::fromLatin1(option), QStringLiteral("--no-record")});
    ASSERT_EQ(parsed.exitStatus, 0);
    // Of the five options, only "--version" and "-v" contain a 'v'. The other three are the help
    // spellings, checked below for the usage text.
    if (QByteArray(option).contains('v')) {
      EXPECT_EQ(parsed.text, "quorvin 2.1.0\n");
      continue;
    }
    EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("Usage: quorvin [options]\n")))
        << parsed.text.toStdString();
    // Each of our own options and the manual page reference must appear in the help, wherever
    // "-platform xcb" and "--no-record" sit around the help option.
    for (const char* shown : {"--no-record", "--record-folder <folder>", "--status-folder <folder>",
                              "--version", "quorvin(1)"})
      EXPECT_TRUE(parsed.text.contains(QLatin1String(shown))) << shown;
    // Qt's options are Qt's to describe; nothing of the parser's defaults.
    for (const char* hidden : {"--platform", "--stylesheet", "executable_name", "--help-all"})
      EXPECT_FALSE(parsed.text.contains(QLatin1String(hidden))) << hidden;
  }
}

TEST(CommandLine, OptionsOfOursAndQtsAreRead) {
  // A relative folder on the command line is made absolute against the current directory, so the
  // "--record-folder=rec" case expects here + "/rec".
  const QString here = QDir::currentPath();
  struct Case {
    QStringList arguments;
    bool noRecord;
    QString recordFolder;
    QString statusFolder;
    QString platform;
  } cases[] = {
      {{}, false, "", "", ""},
      {{"--no-record"}, true, "", "", ""},
      {{"--record-folder", "/srv/lab//record/"}, false, "/srv/lab/record", "", ""},
      {{"--record-folder=rec"}, false, here + "/rec", "", ""},
      {{"--status-folder", "/var/lib/quorvin", "-platform", "offscreen", "-style", "Fusion"},
       false,
       "",
       "/var/lib/quorvin",
       "offscreen"},
      {{"--platform", "wayland;xcb", "-style=Fusion", "-reverse", "--no-record"},
       true,
       "",
       "",
       "wayland;xcb"},
  };
  // The cases show that doubled and trailing slashes are dropped ("/srv/lab//record/" gives
  // "/srv/lab/record"). Qt's "-platform" and "--platform" both fill `platform`. Qt options such as
  // "-style", "-style=Fusion" and "-reverse" are let through without a usage error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    const auto parsed = Parse(c.arguments);
    ASSERT_FALSE(parsed.exitStatus.has_value()) << parsed.text.toStdString();
    EXPECT_EQ(parsed.options.noRecord, c.noRecord);
    EXPECT_EQ(parsed.options.recordFolder, c.recordFolder);
    EXPECT_EQ(parsed.options.statusFolder, c.statusFolder);
    EXPECT_EQ(parsed.options.platform, c.platform);
  }
  // Qt's "-display" is kept too; DisplayCheck uses it in place of $DISPLAY.
  EXPECT_EQ(Parse({"-display", ":3"}).options.display, ":3");
}

TEST(CommandLine, ALineQuorvinDoesNotTakeEndsWithStatus2AndSaysWhy) {
  struct Case {
    QStringList arguments;
    const char* said;
  } cases[] = {
      {{"--no-recrod"}, "Unknown option 'no-recrod'"},
      {{"--record-folder"}, "Missing value after '--record-folder'"},
      {{"--record-folder="}, "--record-folder needs a folder"},
      {{"--status-folder", ""}, "--status-folder needs a folder"},
      {{"reading.csv"}, "takes no file or other argument: 'reading.csv'"},
  };
  // Every refusal has the same shape: exit status kExitUsage, text starting "quorvin: ", the
  // reason, and a closing hint. An empty value, whether after '=' or as a separate empty argument,
  // says the option needs a folder. A missing value gets the parser's own message instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const auto parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.exitStatus, options::kExitUsage);
    EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("quorvin: "))) << parsed.text.toStdString();
    EXPECT_TRUE(parsed.text.contains(QLatin1String(c.said))) << parsed.text.toStdString();
    EXPECT_TRUE(parsed.text.endsWith(QStringLiteral("Try 'quorvin --help'.\n")));
  }
}

// quorvin-sim runs the same program: its answers name it, and its help says
// what the simulated module reads from the environment and where its files
// go.
TEST(CommandLine, TheSimulatedModulesAnswersNameQuorvinSim) {
  // argv[0] is still /usr/bin/quorvin, so the name "quorvin-sim" in every answer below comes from
  // the profile, not from the program path.
  const options::ModuleProfile simulated = SimulatedProfile();
  const auto parse = [&](const char* argument) {
    return options::ParseCommandLine(
        {QStringLiteral("/usr/bin/quorvin"), QString::fromLatin1(argument)},
        QStringLiteral("2.1.0"), simulated);
  };
  const auto help = parse("--help");
  ASSERT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.text.startsWith(QStringLiteral("Usage: quorvin-sim [options]\n")))
      << help.text.toStdString();
  // Only the simulated module's help names its environment variables, its "-sim" file names and
  // its "sim/" folder.
  for (const char* shown :
       {"QUORVIN_SIM=", "QUORVIN_SIM_TRANSCRIPT=", "Webpict-sim.jpg", "status-sim.json",
        "quorvin-sim.prom", "quorvin/sim/", "quorvin-sim(1)", "--no-record"})
    EXPECT_TRUE(help.text.contains(QLatin1String(shown))) << shown;
  EXPECT_EQ(parse("--version").text, "quorvin-sim 2.1.0\n");
  EXPECT_EQ(parse("--bogus").text,
            "quorvin-sim: Unknown option 'bogus'.\nTry 'quorvin-sim --help'.\n");
  // The real module's help says nothing of the simulated one.
  EXPECT_FALSE(Parse({"--help"}).text.contains(QLatin1String("QUORVIN_SIM")));
}

TEST(ModuleProfile, TheSimulatedModulesNamesAreItsOwnAndTheRealOnesUnchanged) {
  const options::ModuleProfile real, simulated = SimulatedProfile();
  const struct {
    const char* name;
    const char* simulated;
  } names[] = {{"Webpict.jpg", "Webpict-sim.jpg"},
               {"quorvin.prom", "quorvin-sim.prom"},
               {"status.json", "status-sim.json"},
               {"set-point", "set-point-sim"}};
  // The real profile leaves names as given. The simulated one inserts "-sim" before the extension
  // ("status.json" becomes "status-sim.json"), or appends it when there is none ("set-point"
  // becomes "set-point-sim").
  for (const auto& n : names) {
    EXPECT_EQ(real.FileName(QString::fromLatin1(n.name)), QLatin1String(n.name));
    EXPECT_EQ(simulated.FileName(QString::fromLatin1(n.name)), QLatin1String(n.simulated));
  }
  // Folder adds a "sim" level only for the simulated profile.
  EXPECT_EQ(real.Folder("/d/quorvin"), "/d/quorvin");
  EXPECT_EQ(simulated.Folder("/d/quorvin"), "/d/quorvin/sim");
  EXPECT_EQ(real.TitleSuffix(), "");
  EXPECT_EQ(simulated.TitleSuffix(), " (simulated)");

  // Only quorvin-sim's own word makes the module the simulated one.
  for (const auto& [value, isSimulated] :
       {std::pair{"1", true}, std::pair{"0", false}, std::pair{"", false}}) {
    // This changes the process environment for every later test, which is why the variable is
    // unset after the loop. Of the values tried, only "1" makes the module simulated; "0" and ""
    // do not.
    qputenv(options::kSimulatedVariable, value);
    EXPECT_EQ(options::ModuleFromEnvironment().simulated, isSimulated) << value;
  }
  qunsetenv(options::kSimulatedVariable);
  EXPECT_FALSE(options::ModuleFromEnvironment().simulated);
}

// Settings from a file of the test's own, with the command line over them.
class SettingsTest : public ::testing::Test {
 protected:
  // Each call writes a new numbered file, quorvin-1.conf and so on, so no case reads a file an
  // earlier case wrote. The complaints are cleared first, so after a call they hold only that
  // call's lines.
  options::Settings Resolve(const QByteArray& file, const options::CommandLine& options = {}) {
    const QString path = dir.filePath(QStringLiteral("quorvin-%1.conf").arg(++files));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    QSettings store(path, QSettings::IniFormat);
    complaints.clear();
    return options::ResolveSettings(store, options,
                                    [this](const QString& line) { complaints.append(line); });
  }
  QTemporaryDir dir;
  int files = 0;
  QStringList complaints;
};

// An empty file gives recording on, the library's default days kept, record and status folders
// under the data folder, and the lock file inside the status folder, with no complaint.
TEST_F(SettingsTest, NoSettingsMeanTheRecordInTheDataFolder) {
  const options::Settings settings = Resolve("");
  EXPECT_TRUE(settings.record);
  EXPECT_EQ(settings.daysKept, record::kDefaultDaysKept);
  EXPECT_EQ(settings.recordFolder, Root() + "/data/quorvin/record");
  EXPECT_EQ(settings.statusFolder, Root() + "/data/quorvin");
  EXPECT_EQ(settings.lockPath, Root() + "/data/quorvin/.lock");
  EXPECT_TRUE(complaints.isEmpty());
}

TEST_F(SettingsTest, SettingsAreReadAndOptionsOverrideThem) {
  const QByteArray file =
      "[record]\nenabled=false\ndays_kept=7\nfolder=~/lab/record\n"
      "[status]\nfolder=/var/lib/quorvin/\n";
  // "~/" is expanded against HOME, and the trailing slash of the status folder is dropped.
  options::Settings settings = Resolve(file);
  EXPECT_FALSE(settings.record);
  EXPECT_EQ(settings.daysKept, 7);
  EXPECT_EQ(settings.recordFolder, Root() + "/lab/record");
  EXPECT_EQ(settings.statusFolder, "/var/lib/quorvin");
  EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();

  options::CommandLine options;
  options.recordFolder = "/mnt/share/record";
  options.statusFolder = "/run/quorvin";
  // Command-line folders replace the file's, but no option turns recording back on once the file
  // turns it off.
  settings = Resolve(file, options);
  EXPECT_EQ(settings.recordFolder, "/mnt/share/record");
  EXPECT_EQ(settings.statusFolder, "/run/quorvin");
  EXPECT_FALSE(settings.record);  // no option turns it on
  // "--no-record" wins over "enabled=true" in the file.
  options.noRecord = true;
  EXPECT_FALSE(Resolve("[record]\nenabled=true\n", options).record);
  // The booleans accepted here are case-insensitive words and digits; "YES" and "False" count like
  // "yes" and "false".
  for (const char* yes : {"true", "YES", "on", "1"})
    EXPECT_TRUE(Resolve(QByteArray("[record]\nenabled=") + yes + "\n").record) << yes;
  for (const char* no : {"False", "no", "off", "0"})
    EXPECT_FALSE(Resolve(QByteArray("[record]\nenabled=") + no + "\n").record) << no;
  // Zero days is a value that is taken as given, unlike -1, which is refused below.
  EXPECT_EQ(Resolve("[record]\ndays_kept=0\n").daysKept, 0);
}

// The folders set are the real module's: the simulated module keeps to its
// own, lock included, so that it can run beside the real one; only its own
// command line moves them.
TEST_F(SettingsTest, TheSimulatedModuleKeepsToFoldersOfItsOwn) {
  const QByteArray file =
      "[record]\ndays_kept=7\nfolder=~/lab/record\n[status]\nfolder=/var/lib/quorvin\n";
  options::CommandLine options;
  options.module.simulated = true;
  // For the simulated module the file's folders are ignored and the sim data folder is used, yet
  // days_kept from the same file is still taken.
  options::Settings settings = Resolve(file, options);
  EXPECT_EQ(settings.recordFolder, Root() + "/data/quorvin/sim/record");
  EXPECT_EQ(settings.statusFolder, Root() + "/data/quorvin/sim");
  EXPECT_EQ(settings.lockPath, Root() + "/data/quorvin/sim/.lock");
  EXPECT_EQ(settings.daysKept, 7);
  // Command-line folders do move the simulated module's record and status folders, but its lock
  // stays under data/quorvin/sim whatever --status-folder says.
  options.recordFolder = "/tmp/training/record";
  options.statusFolder = "/tmp/training";
  settings = Resolve(file, options);
  EXPECT_EQ(settings.recordFolder, "/tmp/training/record");
  EXPECT_EQ(settings.statusFolder, "/tmp/training");
  EXPECT_EQ(settings.lockPath, Root() + "/data/quorvin/sim/.lock");
}

TEST_F(SettingsTest, ABadValueIsSaidOnceByItsKeyAndTheDefaultUsed) {
  struct Case {
    QByteArray file;
    const char* key;
  } cases[] = {
      {"[record]\nenabled=maybe\n", "record/enabled"},
      {"[record]\ndays_kept=a week\n", "record/days_kept"},
      {"[record]\ndays_kept=-1\n", "record/days_kept"},
      {"[record]\ndays_kept=36501\n", "record/days_kept"},
      {"[record]\ndays_kept=7.5\n", "record/days_kept"},
      {"[record]\nfolder=record\n", "record/folder"},
      {"[status]\nfolder=~user/status\n", "status/folder"},
      {"[record]\nenable=false\n", "record/enable"},  // a key spelt wrong
  };
  // The defaults are taken from an empty file, so each bad case must match it on all four values.
  const options::Settings defaults = Resolve("");
  // Each file holds one bad key and must produce exactly one complaint naming that key. The cases
  // cover an unknown boolean word, text, -1, 36501, a fraction, a relative folder (refused here
  // though the command line makes one absolute), "~user", which is not expanded, and a misspelt
  // key in our group.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const options::Settings settings = Resolve(c.file);
    ASSERT_EQ(complaints.size(), 1) << complaints.join(u'\n').toStdString();
    EXPECT_TRUE(complaints[0].contains(QLatin1String(c.key))) << complaints[0].toStdString();
    EXPECT_EQ(settings.record, defaults.record);
    EXPECT_EQ(settings.daysKept, defaults.daysKept);
    EXPECT_EQ(settings.recordFolder, defaults.recordFolder);
    EXPECT_EQ(settings.statusFolder, defaults.statusFolder);
  }
  // A folder with a comma is one folder (quoted, as QSettings takes a comma
  // outside quotes for a list).
  EXPECT_EQ(Resolve("[record]\nfolder=\"/srv/lab, room 2\"\n").recordFolder, "/srv/lab, room 2");
  // An unquoted "/srv/lab,2" also ends as one folder. The check that follows sees only this last
  // call's complaints, because Resolve clears them.
  EXPECT_EQ(Resolve("[record]\nfolder=/srv/lab,2\n").recordFolder, "/srv/lab,2");
  EXPECT_TRUE(complaints.isEmpty());
  // Keys of other groups are not ours to judge.
  Resolve("[window]\nx=1\n");
  EXPECT_TRUE(complaints.isEmpty());
}

// The program's own files: ~/.config/quorvin/quorvin.conf over the system's
// /etc/xdg/quorvin/quorvin.conf ($XDG_CONFIG_HOME and $XDG_CONFIG_DIRS here).
TEST(SettingsFiles, TheUsersFileOverridesTheSystemWideOne) {
  // SetIdentity sets the names that default QSettings uses. The path checked on the next line
  // shows that the user's config folder here is Root() + "/config", and the system file is set up
  // under Root() + "/etc-xdg".
  options::SetIdentity(QStringLiteral("2.1.0"));
  EXPECT_EQ(QSettings().fileName(), Root() + "/config/quorvin/quorvin.conf");
  const QString system = Root() + "/etc-xdg/quorvin/quorvin.conf";
  const QString user = Root() + "/config/quorvin/quorvin.conf";
  ASSERT_TRUE(QDir().mkpath(Root() + "/etc-xdg/quorvin"));
  ASSERT_TRUE(QDir().mkpath(Root() + "/config/quorvin"));
  // ASSERT_TRUE inside this void lambda leaves only the lambda, so a failed open is recorded and
  // the test goes on.
  auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write(system, "[record]\nenabled=false\ndays_kept=30\n");
  QStringList complaints;
  const auto complain = [&complaints](const QString& line) { complaints.append(line); };
  // With only the system file present, its values are used.
  options::Settings settings = options::LoadSettings({}, complain);
  EXPECT_FALSE(settings.record);
  EXPECT_EQ(settings.daysKept, 30);

  write(user, "[record]\nenabled=true\n");
  // The user file overrides key by key: `enabled` comes from it, while days_kept, which it does
  // not set, still comes from the system file.
  settings = options::LoadSettings({}, complain);
  EXPECT_TRUE(settings.record);      // the user's
  EXPECT_EQ(settings.daysKept, 30);  // the system's, which the user left alone
  EXPECT_TRUE(complaints.isEmpty());

  write(user, "[record]\ndays_kept=many\n");
  // A bad user value gives the default and one complaint; the system file's 30 is not expected
  // here.
  settings = options::LoadSettings({}, complain);
  EXPECT_EQ(settings.daysKept, record::kDefaultDaysKept);
  EXPECT_EQ(complaints.size(), 1);
  // Reading writes nothing back.
  EXPECT_EQ(QFile(system).size(), QByteArray("[record]\nenabled=false\ndays_kept=30\n").size());
  // Both files are removed so that later tests in this process do not load them.
  QFile::remove(user);
  QFile::remove(system);
}

}  // namespace

namespace {

// --module, --serial and --port: what each line gives, or the start of why
// it is refused.
struct ModuleLine {
  // The arguments after the program path; the expected name, serial and port when taken; and the
  // start of the reason when refused.
  QStringList arguments;
  const char* name;
  const char* serial;
  const char* port;
  const char* refused;  // empty: taken
};

class ModuleLines : public ::testing::TestWithParam<ModuleLine> {};

TEST_P(ModuleLines, AreTakenOrRefusedWithWhy) {
  const ModuleLine& c = GetParam();
  const options::ParsedCommandLine parsed = Parse(c.arguments);
  // An empty `refused` string marks a line that must be taken.
  if (*c.refused == 0) {
    ASSERT_FALSE(parsed.exitStatus) << parsed.text.toStdString();
    EXPECT_EQ(parsed.options.module.name, c.name);
    EXPECT_EQ(parsed.options.module.serial, c.serial);
    EXPECT_EQ(parsed.options.module.port, c.port);
  } else {
    ASSERT_EQ(parsed.exitStatus, options::kExitUsage);
    EXPECT_TRUE(parsed.text.contains(QLatin1String(c.refused))) << parsed.text.toStdString();
  }
}

// The cases show what a name may be. Letters, digits, '_' and '-' are taken, up to 32 characters.
// A space, 'ä' and "../etc" are refused. "default" is refused, and so are "sim" and "SIM-bath",
// while "simmer" is taken. --port and --serial need --module. A port must look like "3-1.4.2", so
// "1-1.x", "usb1" and a device path are refused.
INSTANTIATE_TEST_SUITE_P(
    Options, ModuleLines,
    ::testing::Values(
        ModuleLine{{}, "", "", "", ""}, ModuleLine{{"--module", "bath"}, "bath", "", "", ""},
        ModuleLine{{"--module", "Bath_2-a", "--port", "3-1.4.2", "--serial", "S1"},
                   "Bath_2-a",
                   "S1",
                   "3-1.4.2",
                   ""},
        ModuleLine{{"--module", "default"}, "", "", "", "is the name of the module"},
        // The simulated module's names: its files, MQTT client id and
        // topics would be this module's.
        ModuleLine{{"--module", "sim"}, "", "", "", "are the simulated module's"},
        ModuleLine{{"--module", "SIM-bath"}, "", "", "", "are the simulated module's"},
        ModuleLine{{"--module", "simmer"}, "simmer", "", "", ""},
        ModuleLine{{"--module", "a b"}, "", "", "", "letters, digits"},
        ModuleLine{{"--module", "b\u00e4th"}, "", "", "", "letters, digits"},
        ModuleLine{{"--module", QString(33, u'x')}, "", "", "", "at most 32"},
        ModuleLine{{"--module", "../etc"}, "", "", "", "letters, digits"},
        ModuleLine{{"--port", "1-1.4"}, "", "", "", "give --module too"},
        ModuleLine{{"--serial", "S9040401"}, "", "", "", "give --module too"},
        ModuleLine{{"--module", "bath", "--port", "1-1.x"}, "", "", "", "not a USB port path"},
        ModuleLine{{"--module", "bath", "--port", "usb1"}, "", "", "", "not a USB port path"},
        ModuleLine{
            {"--module", "bath", "--port", "/dev/ttyUSB0"}, "", "", "", "not a USB port path"}));

}  // namespace

TEST_F(SettingsTest, ANamedModuleTakesItsGroupsAddressAndFilesOfItsOwn) {
  // Only bath and oven are groups with a good name and port. Pump has a serial and no port, "bad
  // name" is not a module name, and kiln's "usb3" is not a port path.
  const QByteArray file =
      "[module.bath]\nport=1-1.2\nserial=S9040401\n"
      "[module.oven]\nport=1-1.3\n"
      "[module.pump]\nserial=S1\n"
      "[module.bad name]\nport=1-1.9\n"
      "[module.kiln]\nport=usb3\n";
  options::CommandLine line;
  line.module.name = "bath";
  // Bath takes its group's serial and port. portsOfOthers then holds only oven's port, because
  // pump names no port and the two bad groups are left out.
  options::Settings settings = Resolve(file, line);
  EXPECT_TRUE(settings.refusal.isEmpty()) << settings.refusal.toStdString();
  EXPECT_EQ(settings.module.serial, "S9040401");
  EXPECT_EQ(settings.module.port, "1-1.2");
  EXPECT_EQ(settings.module.portsOfOthers, QStringList{"1-1.3"});
  // A named module gets a record subfolder and a lock of its own, but shares the status folder,
  // where its files are told apart by "-bath" in their names.
  EXPECT_EQ(settings.recordFolder, Root() + "/data/quorvin/record/bath");
  EXPECT_EQ(settings.statusFolder, Root() + "/data/quorvin");
  EXPECT_EQ(settings.lockPath, Root() + "/data/quorvin/module/bath/.lock");
  EXPECT_TRUE(settings.moduleLockPath.endsWith("/quorvin-module-bath.lock"));
  EXPECT_EQ(settings.module.FileName("quorvin.prom"), "quorvin-bath.prom");
  EXPECT_EQ(settings.module.FileName("Webpict.jpg"), "Webpict-bath.jpg");
  EXPECT_EQ(settings.module.TitleSuffix(), " (bath)");
  // The groups that name no module, or a port that is not one, are said.
  EXPECT_EQ(complaints.size(), 2) << complaints.join(u'\n').toStdString();

  // The command line's address wins over the group's.
  line.module.port = "1-1.7";
  // A port given on the command line replaces the one in the group.
  EXPECT_EQ(Resolve(file, line).module.port, "1-1.7");

  // The default module keeps off every port a group names, and its files
  // are what they always were.
  const options::Settings plain = Resolve(file);
  EXPECT_EQ(plain.module.portsOfOthers, (QStringList{"1-1.2", "1-1.3"}));
  EXPECT_EQ(plain.recordFolder, Root() + "/data/quorvin/record");
  EXPECT_EQ(plain.module.FileName("quorvin.prom"), "quorvin.prom");
  EXPECT_TRUE(plain.moduleLockPath.endsWith("/quorvin-module-default.lock"));

  // Simulated and named: both marks, in its own folder.
  options::CommandLine simulated;
  simulated.module = SimulatedProfile();
  simulated.module.name = "oven";
  // The simulated mark comes before the name in file names ("status-sim-oven.json") and in the
  // title. The record subfolder for the module sits under the sim folder.
  const options::Settings sim = Resolve(file, simulated);
  EXPECT_EQ(sim.module.FileName("status.json"), "status-sim-oven.json");
  EXPECT_EQ(sim.recordFolder, Root() + "/data/quorvin/sim/record/oven");
  EXPECT_EQ(sim.module.TitleSuffix(), " (oven, simulated)");
}

TEST_F(SettingsTest, AModuleNothingDescribesIsRefusedWithWhy) {
  options::CommandLine line;
  line.module.name = "pump";
  // With no module named, an empty file is not refused.
  EXPECT_TRUE(Resolve("").refusal.isEmpty());
  EXPECT_TRUE(Resolve("", line).refusal.contains("no settings group [module.pump]"));
  // A group with neither serial= nor port= cannot say which device is meant, so it is refused even
  // though it exists.
  EXPECT_TRUE(
      Resolve("[module.pump]\nband_c=2\n", line).refusal.contains("neither serial= nor port="));
  // A port of "9" is refused with its full key, module.pump/port, in the reason.
  EXPECT_TRUE(Resolve("[module.pump]\nport=9\n", line).refusal.contains("module.pump/port"));
  // A serial given on the command line is enough address by itself, so no group is needed.
  line.module.serial = "S1";
  EXPECT_TRUE(Resolve("", line).refusal.isEmpty());
}
