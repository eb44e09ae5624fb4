// The options' tests run with settings and data folders of their own, set
// before Qt first looks them up (it keeps them for the process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <string>

#include "OptionsFixture.h"

namespace optionstest {
std::string gRoot;
}

int main(int argc, char** argv) {
  char root[] = "/tmp/quorvin-options-XXXXXX";
  if (!mkdtemp(root)) return 1;
  optionstest::gRoot = root;
  setenv("HOME", root, 1);
  setenv("XDG_CONFIG_HOME", (optionstest::gRoot + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (optionstest::gRoot + "/etc-xdg").c_str(), 1);
  setenv("XDG_DATA_HOME", (optionstest::gRoot + "/data").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  QDir(QString::fromStdString(optionstest::gRoot)).removeRecursively();
  return status;
}
