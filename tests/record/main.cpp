// The record's tests run in Berlin's time zone, whatever the machine's,
// with the summaries' cache in a folder of their own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <QTemporaryDir>

#include "RecordFixture.h"

int main(int argc, char** argv) {
  setenv("TZ", recordtest::kBerlin, 1);
  tzset();
  QTemporaryDir cache;
  setenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()).constData(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
