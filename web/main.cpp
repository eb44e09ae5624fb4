// quorvin-web: the lab's web page for every module running on this PC
// (docs/web.md), and the command that keeps its accounts.
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "web/Command.h"
#include "web/Modules.h"
#include "web/Settings.h"
#include "web/WebServer.h"

namespace {

void Log(const QString& line) {
  std::fputs(("quorvin-web: " + line + u'\n').toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Account commands are matched before --help and settings parsing, so they take their own flags
  // and never start the server or an event loop.
  if (!arguments.isEmpty() && (arguments[0] == u"user" || arguments[0] == u"token"))
    return web::RunUserCommand(arguments, stdin, stdout, stderr);
  if (arguments.contains(QStringLiteral("--help"))) {
    std::puts(
        "usage: quorvin-web [--listen ADDRESS:PORT] [--users FILE] [--tls-cert FILE --tls-key "
        "FILE]\n"
        "                   [--behind-proxy] [--hosts NAME,...] [--max-connections N] [--config "
        "FILE]\n"
        "       quorvin-web user add NAME --role viewer|operator [--modules A,B] [--users FILE]\n"
        "       quorvin-web user remove NAME | user passwd NAME | user list\n"
        "       quorvin-web token add NAME --role viewer|operator | token remove NAME | token "
        "list\n"
        "Settings also come from /etc/quorvin/web.conf; see docs/web.md.");
    return 0;
  }
  // Receives the failure reason first from ReadSettings, then from Listen; bad settings exit with
  // 2, a failed listen with 1.
  QString why;
  const auto settings = web::ReadSettings(arguments, &why);
  if (!settings) {
    Log(why);
    return 2;
  }
  // A viewer that goes away mid-write is a closed socket, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication application(argc, argv);
  // An empty socketFolders list in the settings means the default folders from
  // web::SocketFolders() are used.
  web::Modules modules(settings->socketFolders.isEmpty() ? web::SocketFolders()
                                                         : settings->socketFolders);
  web::WebServer server(*settings, modules, Log);
  why = server.Listen();
  if (!why.isEmpty()) {
    Log(QStringLiteral("not started: ") + why);
    return 1;
  }
  // %3 stays empty unless TLS is configured, giving for example "listening on ADDRESS port 8443
  // (TLS)".
  Log(QStringLiteral("listening on %1 port %2%3")
          .arg(settings->address.toString())
          .arg(server.Port())
          .arg(settings->Tls() ? QStringLiteral(" (TLS)") : QString()));
  // These are installed only after listening succeeds; they stop the event loop so exec() returns
  // and main exits with its result.
  std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
  std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
  return application.exec();
}
