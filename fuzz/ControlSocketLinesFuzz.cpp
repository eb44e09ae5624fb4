// One line from a client of the control socket, as the server reads it,
// and one answer line, as quorvinctl reads it: any bytes. Properties: a
// request read is written again by FormatRequest as one line that reads
// back the same; a line refused says why; a line longer than the longest
// request is refused. An answer read is written again by FormatAnswer as
// one line that reads back the same.
#include <QByteArray>
#include <QString>
#include <string>

#include "controlsocket/Protocol.h"
#include "fuzz/Property.h"

namespace {

// One line as written: ends in its one "\n", has no other.
QByteArray OneLine(const QByteArray& written, const char* what) {
  Check(written.endsWith('\n') && written.count('\n') == 1, std::string(what) + ": not one line");
  return written.left(written.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  QString why;
  const std::optional<controlsocket::Request> request = controlsocket::ParseRequest(line, &why);
  if (!request) {
    Check(!why.isEmpty(), "a request refused without a reason");
  } else {
    Check(line.size() <= controlsocket::kMaxRequestBytes, "a request longer than the longest read");
    const QByteArray again = OneLine(controlsocket::FormatRequest(*request), "a request");
    QString whyAgain;
    const std::optional<controlsocket::Request> back =
        controlsocket::ParseRequest(again, &whyAgain);
    Check(back.has_value(), "a request written again is refused: " + whyAgain.toStdString());
    Check(*back == *request, "a request written again reads otherwise");
  }

  if (const std::optional<controlsocket::Answer> answer = controlsocket::ParseAnswer(line)) {
    const QByteArray again = OneLine(controlsocket::FormatAnswer(*answer), "an answer");
    const std::optional<controlsocket::Answer> back = controlsocket::ParseAnswer(again);
    Check(back.has_value(), "an answer written again is not read");
    Check(*back == *answer, "an answer written again reads otherwise");
  }
  return 0;
}
