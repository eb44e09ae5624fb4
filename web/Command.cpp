/*
 * Runs the user and token subcommands of quorvin-web. It reads the options and words, checks that
 * they form one known command, loads the users file, makes one change, saves it with the users
 * group, and only then prints a new token's secret. Exit status is 2 for wrong usage, 1 for any
 * refusal or failure, and 0 when done. Passwords come from standard input, read without echo when
 * that input is a terminal.
 */
#include "web/Command.h"

#include <termios.h>
#include <unistd.h>

#include <string>

#include "web/Accounts.h"
#include "web/Settings.h"

namespace web {

namespace {

void Say(FILE* stream, const QString& line) {
  // Flushing after each line keeps messages in order with the prompts written to the same stream.
  std::fputs((line + u'\n').toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

// One line of `in` without its line end; on a terminal without echo.
std::optional<QByteArray> ReadPassword(FILE* in, FILE* err, const char* prompt) {
  const int fd = ::fileno(in);
  const bool terminal = ::isatty(fd);
  termios old{};
  if (terminal) {
    std::fputs(prompt, err);
    std::fflush(err);
    ::tcgetattr(fd, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  int ch;
  bool any = false;
  // Input is read up to the newline or EOF; only the first 4096 bytes are kept, and the rest of
  // the line is read and dropped.
  while ((ch = std::fgetc(in)) != EOF) {
    any = true;
    if (ch == '\n') break;
    if (line.size() < 4096) line.push_back(static_cast<char>(ch));
  }
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &old);
    // The Enter key was not echoed, so this newline moves the terminal to the next line.
    std::fputs("\n", err);
  }
  // Nothing is returned only when EOF came before any byte; an empty line gives an empty password,
  // which AddUser and SetPassword refuse.
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QByteArray::fromStdString(line);
}

// The password: the first line of standard input, or asked twice on a
// terminal.
std::optional<QByteArray> NewPassword(FILE* in, FILE* err) {
  const auto first = ReadPassword(in, err, "Password: ");
  // From a pipe or a file the first line is taken as it is; only on a terminal is the password
  // asked for a second time.
  if (!first || !::isatty(::fileno(in))) return first;
  const auto again = ReadPassword(in, err, "Again: ");
  if (!again || *again != *first) {
    Say(err, QStringLiteral("quorvin-web: the two passwords differ; nothing changed"));
    return std::nullopt;
  }
  return first;
}

}  // namespace

int RunUserCommand(const QStringList& arguments, FILE* in, FILE* out, FILE* err) {
  // quorvin-web user add NAME --role R [--modules A,B] [--users FILE]
  //             user remove|passwd NAME, user list, token add ID --role R, token remove ID, token
  //             list
  QStringList words;
  QString users = QString::fromLatin1(kDefaultUsersFile);
  QString roleWord;
  QStringList modules;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // An option takes a value only when one follows it; "--role" as the last argument falls
    // through to the unknown-option branch and exits with 2.
    if ((a == u"--users" || a == u"--role" || a == u"--modules") && i + 1 < arguments.size()) {
      const QString& v = arguments[++i];
      if (a == u"--users")
        users = v;
      else if (a == u"--role")
        roleWord = v;
      else
        modules = v.split(u',', Qt::SkipEmptyParts);
    } else if (a.startsWith(u"--")) {
      Say(err, QStringLiteral("quorvin-web: unknown option %1").arg(a));
      return 2;
    } else {
      words << a;
    }
  }
  // value() returns an empty string for a missing word, so a short command fails the checks below
  // instead of reading out of range.
  const QString what = words.value(0), verb = words.value(1), name = words.value(2);
  const bool token = what == u"token";
  const bool named = verb == u"add" || verb == u"remove" || verb == u"passwd";
  // add, remove and passwd need a name (three words) and list needs none (two words); passwd
  // exists only for users.
  if ((what != u"user" && !token) || (named ? words.size() != 3 : words.size() != 2) ||
      !(named || verb == u"list") || (token && verb == u"passwd")) {
    Say(err, QStringLiteral("usage: quorvin-web user add NAME --role viewer|operator [--modules "
                            "A,B] [--users FILE]\n"
                            "       quorvin-web user remove NAME | user passwd NAME | user list\n"
                            "       quorvin-web token add NAME --role viewer|operator [--modules "
                            "A,B] | token remove NAME | token list"));
    return 2;
  }
  const auto role = RoleFromWord(roleWord);
  // Only add needs a role, so the *role dereferences below are reached only after this check.
  if (verb == u"add" && !role) {
    Say(err, QStringLiteral("quorvin-web: --role viewer or --role operator"));
    return 2;
  }
  QString why;
  auto accounts = Accounts::Load(users, &why);
  if (!accounts) {
    Say(err, QStringLiteral("quorvin-web: ") + why);
    return 1;
  }
  if (verb == u"list") {
    for (const QString& line : accounts->List())
      if (line.startsWith(u"token ") == token) Say(out, token ? line.mid(6) : line);
    return 0;
  }
  QByteArray secret;
  if (token) {
    if (verb == u"add") {
      const auto made = accounts->AddToken(name, *role, modules, &why);
      if (made) secret = *made;
    } else {
      why = accounts->RemoveToken(name);
    }
  } else if (verb == u"remove") {
    why = accounts->RemoveUser(name);
  } else {
    const auto password = NewPassword(in, err);
    if (!password) {
      if (why.isEmpty())
        Say(err, QStringLiteral("quorvin-web: no password given; nothing changed"));
      return 1;
    }
    why = verb == u"add" ? accounts->AddUser(name, *role, modules, *password)
                         : accounts->SetPassword(name, *password);
  }
  // The file is saved only when the change worked; a failed AddToken sets `why`, so nothing is
  // written.
  if (why.isEmpty()) why = accounts->Save(users, QString::fromLatin1(kUsersGroup));
  if (!why.isEmpty()) {
    Say(err, QStringLiteral("quorvin-web: ") + why);
    return 1;
  }
  // The secret is printed only after Save has worked, so a token shown is one already in the file.
  if (!secret.isEmpty()) Say(out, QString::fromLatin1(secret));
  return 0;
}

}  // namespace web
