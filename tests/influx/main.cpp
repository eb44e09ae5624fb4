#include <gtest/gtest.h>

#include <QCoreApplication>

// The writer's thread and the stand-in server need Qt's application.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
