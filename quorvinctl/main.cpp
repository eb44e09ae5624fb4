// quorvinctl: one request to a running Quorvin's control socket.
#include <QStringList>
#include <clocale>

#include "quorvinctl/Ctl.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  return quorvinctl::Run(args, stdout, stderr);
}
