// Who is logged in, and who may try: the web program's sessions and its
// limits on logging in. Times are milliseconds on a clock the caller gives
// (the message loop's, a test's), so that nothing here reads the time.
#ifndef QUORVIN_WEB_GUARD_H
#define QUORVIN_WEB_GUARD_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "web/Accounts.h"

namespace web {

// Failed logins: a name that fails kFailuresToLock times in a row is locked
// for kLockMs from the last failure (whatever the password then); an
// address may try kAddressTries times in any kAddressWindowMs, names and
// outcomes alike, so that one address cannot lock every name in turn.
class LoginGuard {
 public:
  static constexpr int kFailuresToLock = 5;
  static constexpr int64_t kLockMs = 5 * 60 * 1000;
  static constexpr int kAddressTries = 30;
  static constexpr int64_t kAddressWindowMs = 60 * 1000;

  enum class Verdict { Go, NameLocked, AddressLimited };
  // Whether a login for `name` from `address` may be tried now; a try that
  // goes on counts against the address.
  Verdict Try(const QString& name, const QString& address, int64_t nowMs);
  // A wrong password (or no such name): true when this failure locked it.
  bool Failed(const QString& name, int64_t nowMs);
  void Succeeded(const QString& name);

 private:
  struct Failures {
    int count = 0;
    int64_t lastMs = 0;
  };
  QHash<QString, Failures> names_;
  QHash<QString, std::deque<int64_t>> addresses_;
};

// One logged-in browser: its cookie's secret, its CSRF token, its grant.
struct Session {
  QByteArray id;    // the cookie's value
  QByteArray csrf;  // sent back in X-CSRF-Token with every change
  Grant grant;
  int64_t createdMs = 0;
  int64_t lastUsedMs = 0;
};

// The sessions. One ends kIdleMs after it was last used, or kLifetimeMs
// after it began, whichever comes first; at most kMaxSessions are kept
// (the oldest goes).
class Sessions {
 public:
  static constexpr int64_t kIdleMs = 8LL * 3600 * 1000;
  static constexpr int64_t kLifetimeMs = 24LL * 3600 * 1000;
  static constexpr int kMaxSessions = 1000;

  const Session& Create(const Grant& grant, int64_t nowMs);
  // The live session whose cookie is `id`, touched; null when none.
  const Session* Find(const QByteArray& id, int64_t nowMs);
  void Remove(const QByteArray& id);
  // Ends every session of the account `name` (removed, or its password
  // changed: the web program reads its users file again).
  void RemoveAccount(const QString& name);
  // Ends every session whose grant `keep` refuses.
  void RemoveUnless(const std::function<bool(const Grant&)>& keep);

 private:
  QHash<QByteArray, Session> sessions_;
};

// `bytes` random bytes from the system's generator, as base64url.
QByteArray RandomSecret(int bytes = 32);
// Compares two secrets in a time that does not depend on where they differ.
bool SameSecret(const QByteArray& a, const QByteArray& b);

}  // namespace web

#endif
