/*
 * Keeps the users file as an ordered list of entries, one for each line, comment and blank lines
 * included, so that Load followed by Save writes the other lines back as they were. Load is all or
 * nothing: one malformed line refuses the whole file. AddUser, SetPassword, RemoveUser, AddToken
 * and RemoveToken change the list in memory only, and Save must follow to make a change last.
 * Passwords are stored as libsodium Argon2id strings and tokens as hex BLAKE2b digests of their
 * secrets. LogIn and TokenGrant compare against these stored forms, never against a stored secret.
 */
#include "web/Accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace web {

namespace {

// sodium_init() may be called any number of times; after the first it
// only says that the library is ready.
bool SodiumReady() {
  // sodium_init returns 0 when it has just set the library up, 1 when it was already set up, and
  // -1 on failure, so only a negative result means the library cannot be used.
  return sodium_init() >= 0;
}

// The hash a name without an account is checked against: an Argon2id hash
// of a random text nobody kept, so that it never matches.
constexpr char kDecoyHash[] =
    "$argon2id$v=19$m=65536,t=2,p=1$d318KZn7VxEKeu/"
    "jVU3WRg$JyAJMXIWQvmlO+L8GOKTZGFAIax796BQN0m9G1btXcU";

// An unkeyed 32-byte BLAKE2b digest, in hex: 64 characters, which is the form kept in the file and
// compared in TokenGrant.
QByteArray TokenDigest(const QByteArray& secret) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()),
                     static_cast<unsigned long long>(secret.size()), nullptr, 0);
  return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
}

QString ModulesField(const QStringList& modules) {
  // Load reads "*" back as an empty list, so an entry for every module round-trips through the
  // file.
  return modules.isEmpty() ? QStringLiteral("*") : modules.join(u',');
}

}  // namespace

QString RoleWord(Role role) {
  // Any role other than Operator is written as "viewer".
  return role == Role::Operator ? QStringLiteral("operator") : QStringLiteral("viewer");
}

std::optional<Role> RoleFromWord(const QString& word) {
  if (word == u"viewer") return Role::Viewer;
  if (word == u"operator") return Role::Operator;
  return std::nullopt;
}

bool Grant::MayOperate(const QString& module) const {
  // A viewer never operates; an operator with an empty module list operates on every module.
  return role == Role::Operator && (modules.isEmpty() || modules.contains(module));
}

bool Accounts::IsName(const QString& name) {
  return !name.isEmpty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](QChar c) {
    // The check on unicode() below 128 comes before isLetterOrNumber, so letters outside ASCII are
    // refused; the space is not allowed, and that keeps the name to a single field of the file.
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_');
  });
}

QByteArray HashPassword(const QByteArray& password) {
  if (!SodiumReady()) return {};
  char out[crypto_pwhash_STRBYTES];
  // crypto_pwhash_str_alg writes a NUL-terminated string into `out`, which the QByteArray below
  // copies up to that NUL.
  if (crypto_pwhash_str_alg(out, password.constData(),
                            static_cast<unsigned long long>(password.size()),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return QByteArray(out);
}

bool VerifyPassword(const QByteArray& hash, const QByteArray& password) {
  // An empty hash is refused before libsodium is asked.
  if (!SodiumReady() || hash.isEmpty()) return false;
  return crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                  static_cast<unsigned long long>(password.size())) == 0;
}

std::optional<Accounts> Accounts::Load(const QString& path, QString* why) {
  Accounts accounts;
  QFile file(path);
  // A missing file is not an error: it gives no accounts, and the first Save creates the file.
  if (!file.exists()) return accounts;
  if (!file.open(QIODevice::ReadOnly)) {
    if (why) *why = QStringLiteral("Cannot read %1: %2.").arg(path, file.errorString());
    return std::nullopt;
  }
  int number = 0;
  // The file is small: a line a person; a bound keeps a wrong path cheap.
  QList<QByteArray> lines = file.read(4 << 20).split('\n');
  // Splitting "a\nb\n" gives "a", "b" and "", and dropping that last "" keeps Save from adding an
  // empty line on each round.
  if (lines.last().isEmpty()) lines.removeLast();  // after the last line end
  for (const QByteArray& raw : lines) {
    ++number;
    Entry entry;
    // Lines ending in CRLF lose the CR here, so a comment is kept without it.
    const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
    // Lines of spaces only also count as comments and are kept as they were.
    if (line.trimmed().isEmpty() || line.startsWith('#')) {
      entry.comment = true;
      entry.line = line;
      accounts.entries_.push_back(std::move(entry));
      continue;
    }
    // Fields are split on single spaces, so two spaces in a row make an empty field and a sixth
    // field, and the line is refused.
    const QList<QByteArray> fields = line.split(' ');
    const auto role =
        fields.size() == 5 ? RoleFromWord(QString::fromUtf8(fields[2])) : std::nullopt;
    const QString name = fields.size() == 5 ? QString::fromUtf8(fields[1]) : QString();
    // `role` is nothing unless there are exactly five fields, so the !role test comes first and
    // keeps fields[0] and fields[4] from being read out of range.
    if (!role || (fields[0] != "user" && fields[0] != "token") || !IsName(name) ||
        fields[4].isEmpty()) {
      if (why)
        *why = QStringLiteral("%1, line %2: not an account or a token.").arg(path).arg(number);
      return std::nullopt;
    }
    entry.token = fields[0] == "token";
    entry.name = name;
    entry.role = *role;
    // "*" leaves the module list empty, meaning every module.
    if (fields[3] != "*") entry.modules = QString::fromUtf8(fields[3]).split(u',');
    entry.secretHash = fields[4];
    accounts.entries_.push_back(std::move(entry));
  }
  return accounts;
}

QString Accounts::Save(const QString& path, const QString& group) const {
  QByteArray text;
  for (const Entry& e : entries_) {
    if (e.comment) {
      text += e.line + '\n';
      continue;
    }
    text += (e.token ? "token " : "user ") + e.name.toUtf8() + ' ' + RoleWord(e.role).toUtf8() +
            ' ' + ModulesField(e.modules).toUtf8() + ' ' + e.secretHash + '\n';
  }
  const QByteArray target = QFile::encodeName(path);
  struct stat old {};
  // When the file already exists its mode (setuid bits included), owner and group carry over to
  // the new one.
  const bool existed = ::stat(target.constData(), &old) == 0;
  mode_t mode = 0600;
  // An id of -1 tells fchown to leave that id as it is.
  gid_t gid = static_cast<gid_t>(-1);
  uid_t uid = static_cast<uid_t>(-1);
  if (existed) {
    mode = old.st_mode & 07777;
    gid = old.st_gid;
    uid = old.st_uid;
  } else if (const struct group* g = ::getgrnam(group.toLocal8Bit().constData())) {
    mode = 0640;
    gid = g->gr_gid;
  }
  const QByteArray temporary = target + ".new";
  ::unlink(temporary.constData());
  // The file is created 0600, so until the fchmod below no other user can read it.
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return QStringLiteral("Cannot write %1: %2.")
        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  // A short write counts as a failure just as an error does.
  bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
  // The owner and group first, then the mode: the file is never readable
  // by a group it is not meant for.
  if (ok && (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)))
    ok = ::fchown(fd, uid, gid) == 0 || (!existed && errno == EPERM && (mode = 0600, true));
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // errno is saved before close can overwrite it.
  const int error = errno;
  ::close(fd);
  // The temporary file is in the same directory as the target, so the rename replaces the old file
  // in a single step.
  if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
    // When every earlier step worked, the failure was the rename's, and errno holds it.
    const int failure = ok ? errno : error;
    ::unlink(temporary.constData());
    return QStringLiteral("Cannot write %1: %2.")
        .arg(path, QString::fromLocal8Bit(std::strerror(failure)));
  }
  return QString();
}

// A linear search that returns the first match; the token flag keeps users and tokens apart, so a
// user and a token may share a name.
Accounts::Entry* Accounts::Find(bool token, const QString& name) {
  for (Entry& e : entries_)
    if (!e.comment && e.token == token && e.name == name) return &e;
  return nullptr;
}

const Accounts::Entry* Accounts::Find(bool token, const QString& name) const {
  // The non-const overload changes nothing, so the const_cast only avoids writing the search
  // twice.
  return const_cast<Accounts*>(this)->Find(token, name);
}

std::optional<Grant> Accounts::LogIn(const QString& name, const QByteArray& password) const {
  const Entry* entry = Find(false, name);
  if (!entry) {
    // The same work as for a wrong password: the answer's time tells no
    // one which names have accounts.
    VerifyPassword(QByteArray(kDecoyHash), password);
    return std::nullopt;
  }
  if (!VerifyPassword(entry->secretHash, password)) return std::nullopt;
  return Grant{entry->name, entry->role, entry->modules};
}

std::optional<Grant> Accounts::TokenGrant(const QByteArray& secret) const {
  // A secret shorter than 32 bytes is refused before any hashing; AddToken's secrets are 43
  // characters.
  if (secret.size() < 32) return std::nullopt;
  const QByteArray digest = TokenDigest(secret);
  for (const Entry& e : entries_)
    if (!e.comment && e.token && e.secretHash.size() == digest.size() &&
        sodium_memcmp(e.secretHash.constData(), digest.constData(),
                      static_cast<size_t>(digest.size())) == 0)
      return Grant{e.name, e.role, e.modules};
  return std::nullopt;
}

QString Accounts::AddUser(const QString& name, Role role, const QStringList& modules,
                          const QByteArray& password) {
  if (!IsName(name))
    return QStringLiteral(
               "\"%1\" is no account name: 1 to 32 letters, digits, \".\", \"-\" and \"_\".")
        .arg(name);
  // Only user entries count here, so a token with the same name does not stop the account.
  if (Find(false, name)) return QStringLiteral("The account %1 is there already.").arg(name);
  if (password.isEmpty()) return QStringLiteral("The password is empty.");
  Entry entry;
  entry.name = name;
  entry.role = role;
  entry.modules = modules;
  entry.secretHash = HashPassword(password);
  // The entry is added only after hashing has worked, so a failure leaves the list unchanged.
  if (entry.secretHash.isEmpty()) return QStringLiteral("The password could not be hashed.");
  entries_.push_back(std::move(entry));
  return QString();
}

QString Accounts::SetPassword(const QString& name, const QByteArray& password) {
  Entry* entry = Find(false, name);
  if (!entry) return QStringLiteral("There is no account %1.").arg(name);
  if (password.isEmpty()) return QStringLiteral("The password is empty.");
  QByteArray hash = HashPassword(password);
  if (hash.isEmpty()) return QStringLiteral("The password could not be hashed.");
  // The new hash is assigned only after it was made, so a failed hash keeps the old password.
  entry->secretHash = std::move(hash);
  return QString();
}

QString Accounts::RemoveUser(const QString& name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (!it->comment && !it->token && it->name == name) {
      // Erasing invalidates the iterator, so the loop returns straight away; only the first
      // matching entry goes.
      entries_.erase(it);
      return QString();
    }
  return QStringLiteral("There is no account %1.").arg(name);
}

std::optional<QByteArray> Accounts::AddToken(const QString& id, Role role,
                                             const QStringList& modules, QString* why) {
  if (!IsName(id) || Find(true, id) || !SodiumReady()) {
    if (why)
      *why = Find(true, id) ? QStringLiteral("The token %1 is there already.").arg(id)
                            : QStringLiteral("\"%1\" is no token name.").arg(id);
    return std::nullopt;
  }
  unsigned char random[32];
  // 32 random bytes give 43 URL-safe base64 characters with no "=". Only their digest is stored,
  // so the secret returned here cannot be recovered later.
  randombytes_buf(random, sizeof random);
  const QByteArray secret =
      QByteArray(reinterpret_cast<const char*>(random), sizeof random)
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  Entry entry;
  entry.token = true;
  entry.name = id;
  entry.role = role;
  entry.modules = modules;
  entry.secretHash = TokenDigest(secret);
  entries_.push_back(std::move(entry));
  return secret;
}

QString Accounts::RemoveToken(const QString& id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (!it->comment && it->token && it->name == id) {
      entries_.erase(it);
      return QString();
    }
  return QStringLiteral("There is no token %1.").arg(id);
}

// Users and tokens each keep their order from the file, with users first; token lines get the
// "token " prefix.
QStringList Accounts::List() const {
  QStringList users, tokens;
  for (const Entry& e : entries_) {
    if (e.comment) continue;
    const QString line = e.name + u' ' + RoleWord(e.role) + u' ' + ModulesField(e.modules);
    (e.token ? tokens : users).append(e.token ? QStringLiteral("token ") + line : line);
  }
  return users + tokens;
}

}  // namespace web
