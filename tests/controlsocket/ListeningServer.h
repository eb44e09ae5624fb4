// The fixture of the server's tests: a server listening on a socket in a
// folder of the test's own, on a fake panel and a clock the test drives,
// with what it logs kept.
#ifndef QUORVIN_TESTS_CONTROL_LISTENINGSERVER_H
#define QUORVIN_TESTS_CONTROL_LISTENINGSERVER_H

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include "controlsocket/Server.h"
#include "tests/controlsocket/FakePanel.h"
#include "tests/support/VirtualClock.h"

class ListeningServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + "/quorvin/default.sock";
    server.SetLog([this](const QString& line) { log.append(line); });
    ASSERT_EQ(server.Listen(path, controlsocket::Server::Access::Owner), QString());
  }

  QTemporaryDir dir;
  VirtualClock clock;
  FakePanel panel;
  QStringList log;
  controlsocket::Server server{clock, panel};
  QString path;
};

#endif
