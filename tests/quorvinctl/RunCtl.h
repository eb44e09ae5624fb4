// The built quorvinctl run as a script runs it, while the test's server on
// the same thread handles its messages.
#ifndef QUORVIN_TESTS_QUORVINCTL_RUNCTL_H
#define QUORVIN_TESTS_QUORVINCTL_RUNCTL_H

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

#include "tests/support/VirtualClock.h"

struct Ran {
  int status = -1;  // the exit status; -1 when it did not end by itself
  QString out;
  QString err;
};

// Runs `program` (quorvinctl, or a wrapper that runs it) with `args` in
// `env`, handling `clock`'s messages meanwhile; `during` runs at every turn
// (to move the clock, to answer).
inline Ran RunQuorvinctl(const QString& program, const QStringList& args,
                         const QProcessEnvironment& env, VirtualClock& clock,
                         const std::function<void()>& during = {}) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, args);
  EXPECT_TRUE(process.waitForStarted());
  for (int i = 0; i < 4000 && !process.waitForFinished(5); ++i) {
    clock.ProcessMessages();
    if (during) during();
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

#endif
