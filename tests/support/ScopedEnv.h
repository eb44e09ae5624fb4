// An environment variable set for a test's length, and put back after it.
#ifndef QUORVIN_TESTS_SCOPEDENV_H
#define QUORVIN_TESTS_SCOPEDENV_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value.toLocal8Bit());
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

#endif
