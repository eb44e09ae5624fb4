// The record's tests run in Berlin's time zone, whatever the machine's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "RecordFixture.h"

int main(int argc, char** argv) {
  setenv("TZ", recordtest::kBerlin, 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
