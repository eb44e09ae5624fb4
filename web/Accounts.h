// The web program's accounts and API tokens: who may see the modules
// (viewer) and who may also change them (operator), kept in one file of the
// web program's own (docs/web.md, "The users file"). Passwords are kept as
// Argon2id hashes (libsodium's crypto_pwhash_str), tokens as BLAKE2b
// digests of their random secret: the file never holds a secret that logs
// anybody in.
//
// One line an entry, fields apart by one space:
//   user NAME ROLE MODULES HASH
//   token ID ROLE MODULES DIGEST
// ROLE is viewer or operator; MODULES is "*" (every module) or the modules,
// comma-separated, on which the operator role holds (a viewer elsewhere).
// Lines starting with "#" and empty lines are kept as they are.
//
// Not thread-safe; the hashes take about a tenth of a second and 64 MiB each.
#ifndef QUORVIN_WEB_ACCOUNTS_H
#define QUORVIN_WEB_ACCOUNTS_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace web {

enum class Role { Viewer, Operator };

// "viewer", "operator".
QString RoleWord(Role role);
std::optional<Role> RoleFromWord(const QString& word);

// What a logged-in account or a token may do.
struct Grant {
  QString name;  // the account's name, or the token's id
  Role role = Role::Viewer;
  QStringList modules;  // empty: the role holds on every module
  // Whether it may change `module` (set, ack, dismiss, note, program).
  bool MayOperate(const QString& module) const;
};

class Accounts {
 public:
  // Whether `name` can name an account or a token: 1 to 32 ASCII letters,
  // digits, ".", "-" and "_" (it goes into the record's source cell as
  // "web:NAME").
  static bool IsName(const QString& name);

  // Reads `path`. A missing file is an empty set of accounts; a file that
  // cannot be read, or a line that is no entry, is nothing with `why`.
  static std::optional<Accounts> Load(const QString& path, QString* why);
  // Writes the accounts to `path` whole (a new file renamed over the old
  // one, never seen half-written), with the old file's mode, owner and
  // group; a new file gets 0640 and the group `group` when that group
  // exists, else 0600. "" when written, else why not.
  QString Save(const QString& path, const QString& group) const;

  // The grant of the account `name` when `password` is its password;
  // nothing otherwise (also for a name that has no account, after the same
  // work, so that a wrong name takes as long as a wrong password).
  std::optional<Grant> LogIn(const QString& name, const QByteArray& password) const;
  // The grant of the token whose secret is `secret`, if one is listed.
  std::optional<Grant> TokenGrant(const QByteArray& secret) const;

  // "" when done, else one sentence saying why not.
  QString AddUser(const QString& name, Role role, const QStringList& modules,
                  const QByteArray& password);
  QString SetPassword(const QString& name, const QByteArray& password);
  QString RemoveUser(const QString& name);
  // A new token: its secret (shown once, never kept), or nothing with why.
  std::optional<QByteArray> AddToken(const QString& id, Role role, const QStringList& modules,
                                     QString* why);
  QString RemoveToken(const QString& id);

  // "NAME ROLE MODULES" a line, users first, then "token ID ROLE MODULES".
  QStringList List() const;

 private:
  struct Entry {
    bool token = false;
    QString name;
    Role role = Role::Viewer;
    QStringList modules;
    QByteArray secretHash;  // the Argon2id string, or the token's digest in hex
    QByteArray line;        // a comment or an empty line, kept as it was
    bool comment = false;
  };
  Entry* Find(bool token, const QString& name);
  const Entry* Find(bool token, const QString& name) const;

  std::vector<Entry> entries_;
};

// libsodium's Argon2id string for `password`; empty when it could not be
// made (out of memory).
QByteArray HashPassword(const QByteArray& password);
bool VerifyPassword(const QByteArray& hash, const QByteArray& password);

}  // namespace web

#endif
