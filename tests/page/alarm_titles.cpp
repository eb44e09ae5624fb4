// Prints the program's title of every kind of alarm, one line each:
// "<kind word>\t<sensor or null>\t<title>", sensor kinds for sensors 1 and
// 2, for the web page's test to hold the page's titles against. The kinds
// are walked in their order until one has no word, so that a kind added to
// the program shows up in the test at once.
#include <cstdio>

#include "alarms/AlarmTypes.h"

int main() {
  for (int i = 0;; ++i) {
    const auto kind = static_cast<alarms::Kind>(i);
    const QString word = alarms::KindWord(kind);
    if (word.isEmpty()) break;
    const QByteArray w = word.toUtf8();
    if (alarms::IsSensorKind(kind)) {
      for (int sensor : {1, 2}) {
        std::printf("%s\t%d\t%s\n", w.constData(), sensor,
                    alarms::AlarmTitle(kind, sensor).toUtf8().constData());
      }
    } else {
      std::printf("%s\tnull\t%s\n", w.constData(),
                  alarms::AlarmTitle(kind, alarms::kNoSensor).toUtf8().constData());
    }
  }
  return 0;
}
