/*
 * Keeps the login limits and the session table in hash maps keyed by address, by name and by
 * cookie secret, all driven by times the caller passes in. A login calls Try first, then Failed or
 * Succeeded by its outcome. Try charges the address before it checks whether the name is locked.
 * Sessions get two fresh random secrets when made and are touched on each Find. They are dropped
 * for idleness or age when looked up, by eviction when the table is full, or by account.
 */
#include "web/Guard.h"

#include <sodium.h>

#include <algorithm>

namespace web {

LoginGuard::Verdict LoginGuard::Try(const QString& name, const QString& address, int64_t nowMs) {
  std::deque<int64_t>& tries = addresses_[address];
  while (!tries.empty() && nowMs - tries.front() >= kAddressWindowMs) tries.pop_front();
  // A refused try is not recorded, so a limited address does not lengthen its own wait.
  if (static_cast<int>(tries.size()) >= kAddressTries) return Verdict::AddressLimited;
  tries.push_back(nowMs);
  // Old entries go as they are met, so the tables stay the size of an
  // attack's last minutes.
  if (addresses_.size() > 10000)
    for (auto it = addresses_.begin(); it != addresses_.end();)
      it = it->empty() || nowMs - it->back() >= kAddressWindowMs ? addresses_.erase(it) : ++it;
  const auto it = names_.constFind(name);
  // The lock holds only while fewer than kLockMs have passed since the last failure; the count
  // itself stays high until Failed resets it.
  if (it != names_.constEnd() && it->count >= kFailuresToLock && nowMs - it->lastMs < kLockMs)
    return Verdict::NameLocked;
  return Verdict::Go;
}

bool LoginGuard::Failed(const QString& name, int64_t nowMs) {
  Failures& f = names_[name];
  // An expired lock restarts the count, so the next failure is the first of a new run.
  if (f.count >= kFailuresToLock && nowMs - f.lastMs >= kLockMs) f.count = 0;  // the lock ran out
  ++f.count;
  f.lastMs = nowMs;
  if (names_.size() > 10000)
    for (auto it = names_.begin(); it != names_.end();)
      it = nowMs - it->lastMs >= kLockMs ? names_.erase(it) : ++it;
  // Only the failure that reaches exactly kFailuresToLock reports true; failures during the lock
  // go on counting but report false.
  return f.count == kFailuresToLock;
}

void LoginGuard::Succeeded(const QString& name) {
  names_.remove(name);
}

QByteArray RandomSecret(int bytes) {
  // Returns an empty secret when libsodium cannot start.
  if (sodium_init() < 0) return {};
  QByteArray raw(bytes, Qt::Uninitialized);
  randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
  // With the default 32 bytes this gives 43 characters, since the padding is left off.
  return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool SameSecret(const QByteArray& a, const QByteArray& b) {
  // Empty secrets never match, so an absent cookie cannot equal an absent token.
  return a.size() == b.size() && !a.isEmpty() &&
         sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

const Session& Sessions::Create(const Grant& grant, int64_t nowMs) {
  // At the limit, the session used least recently is evicted, found by a linear scan.
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::min_element(
        sessions_.begin(), sessions_.end(),
        [](const Session& a, const Session& b) { return a.lastUsedMs < b.lastUsedMs; });
    sessions_.erase(oldest);
  }
  Session session{RandomSecret(), RandomSecret(), grant, nowMs, nowMs};
  return *sessions_.insert(session.id, session);
}

const Session* Sessions::Find(const QByteArray& id, int64_t nowMs) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  // Expired sessions leave the table only here, when looked up, or through eviction or removal.
  if (nowMs - it->lastUsedMs >= kIdleMs || nowMs - it->createdMs >= kLifetimeMs) {
    sessions_.erase(it);
    return nullptr;
  }
  it->lastUsedMs = nowMs;
  return &*it;
}

void Sessions::Remove(const QByteArray& id) {
  sessions_.remove(id);
}

void Sessions::RemoveAccount(const QString& name) {
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->grant.name == name ? sessions_.erase(it) : ++it;
}

void Sessions::RemoveUnless(const std::function<bool(const Grant&)>& keep) {
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = keep(it->grant) ? ++it : sessions_.erase(it);
}

}  // namespace web
