#include "programs/ProgramFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <cmath>

#include "platform/AtomicFile.h"
#include "platform/Durations.h"
#include "platform/ModuleName.h"
#include "platform/SetPointText.h"
#include "platform/Texts.h"

namespace programs {

namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kMinuteMs = 60 * kSecondMs;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;
// Longer than any lab's step; beyond it a duration is a slip.
constexpr int64_t kLongestMs = kLongestStepMs;
// Far beyond any module's range: a temperature outside is a slip too.
constexpr double kColdestC = -273.15;
constexpr double kHottestC = 2000.0;

// A temperature as the file writes it: a set point's text ("." as the
// decimal point), read as every asker's set point is.
std::optional<double> ParseCelsius(const QString& text) {
  return platform::ReadSetPoint(text).celsius;
}

// A rate: "1.0/min", "0.5/s", "10/h", in °C a millisecond.
std::optional<double> ParseRate(const QString& text) {
  const qsizetype slash = text.indexOf(QLatin1Char('/'));
  if (slash < 0) return std::nullopt;
  const std::optional<double> perUnit = ParseCelsius(text.left(slash));
  const QString unit = text.mid(slash + 1);
  int64_t unitMs = 0;
  if (unit == QLatin1String("s"))
    unitMs = kSecondMs;
  else if (unit == QLatin1String("min"))
    unitMs = kMinuteMs;
  else if (unit == QLatin1String("h"))
    unitMs = kHourMs;
  if (!perUnit || unitMs == 0 || *perUnit <= 0.0) return std::nullopt;
  return *perUnit / static_cast<double>(unitMs);
}

struct Statement {
  int line;
  QStringList words;
  Parsed* out;
  bool Fail(const QString& what) {
    out->fault = Fault{line, what};
    return false;
  }
};

// Rates and ramp times a step can keep: a rate slower than 0.1 °C in a
// year would never end (and its length would not fit a count of ms).
bool CheckRampRange(Statement& s, const Step& step) {
  if (step.ratePerMs && *step.ratePerMs < kSlowestRatePerMs)
    return s.Fail(QStringLiteral("\"%1\" is slower than 0.1 °C in 365 days").arg(s.words[3]));
  if (step.rampMs && *step.rampMs < kShortestRampMs)
    return s.Fail(QStringLiteral("a ramp takes at least 2s, not \"%1\"").arg(s.words[3]));
  return true;
}

bool ParseTarget(Statement& s, const QString& text, double* celsius) {
  const platform::SetPointReading reading = platform::ReadSetPoint(text);
  if (!reading.celsius) return s.Fail(reading.why);
  const std::optional<double> value = reading.celsius;
  if (*value < kColdestC || *value > kHottestC)
    return s.Fail(
        QStringLiteral("%1 is no temperature a module can reach").arg(CelsiusText(*value)));
  *celsius = *value;
  return true;
}

bool NotADuration(Statement& s, const QString& text) {
  return s.Fail(
      QStringLiteral("\"%1\" is not a duration (such as 90s, 15min, 2h, 1h30min, 2d)").arg(text));
}

bool ParseDurationWord(Statement& s, const QString& text, int64_t* ms) {
  const std::optional<int64_t> value = ParseDuration(text);
  if (!value) return NotADuration(s, text);
  *ms = *value;
  return true;
}

// A duration written with a blank in it ("2 h") is said as that duration,
// quoted, rather than as a statement of the wrong length. `from` is the
// duration's first word, `to` the word after it.
bool SpacedDuration(Statement& s, qsizetype from, qsizetype to) {
  if (to - from <= 1) return false;
  NotADuration(s, s.words.mid(from, to - from).join(QLatin1Char(' ')));
  return true;
}

bool ParseAction(Statement& s, Action* action) {
  const QString& what = s.words[0];
  if (s.words.size() == 2 && s.words[1] == QLatin1String("hold")) {
    *action = Action{Action::Hold, 0.0, s.line};
    return true;
  }
  if (s.words.size() == 2 && s.words[1] == QLatin1String("stop")) {
    *action = Action{Action::Stop, 0.0, s.line};
    return true;
  }
  if (s.words.size() == 3 && s.words[1] == QLatin1String("set")) {
    double celsius = 0.0;
    if (!ParseTarget(s, s.words[2], &celsius)) return false;
    *action = Action{Action::Set, celsius, s.line};
    return true;
  }
  return s.Fail(QStringLiteral("\"%1\" takes hold, stop or set and a temperature").arg(what));
}

bool ParseStep(Statement& s, Step* step) {
  const QStringList& w = s.words;
  step->line = s.line;
  if (w[0] == QLatin1String("ramp")) {
    step->kind = Step::Ramp;
    if (w.size() > 4 && w[2] == QLatin1String("in") && SpacedDuration(s, 3, w.size())) return false;
    if (w.size() != 4 || (w[2] != QLatin1String("at") && w[2] != QLatin1String("in")))
      return s.Fail(
          QStringLiteral("a ramp reads \"ramp 37.0 at 1.0/min\" or \"ramp 4.0 in 30min\""));
    if (!ParseTarget(s, w[1], &step->targetC)) return false;
    if (w[2] == QLatin1String("at")) {
      step->ratePerMs = ParseRate(w[3]);
      if (!step->ratePerMs)
        return s.Fail(
            QStringLiteral("\"%1\" is not a rate above zero (such as 1.0/min, 0.5/s, 10/h)")
                .arg(w[3]));
      return CheckRampRange(s, *step);
    }
    int64_t ms = 0;
    if (!ParseDurationWord(s, w[3], &ms)) return false;
    step->rampMs = ms;
    return CheckRampRange(s, *step);
  }
  step->kind = Step::Hold;
  if (w.size() > 4 && w[2] == QLatin1String("for")) {
    const qsizetype within = w.indexOf(QLatin1String("within"), 3);
    if (SpacedDuration(s, 3, within < 0 ? w.size() : within)) return false;
    if (within >= 0 && SpacedDuration(s, within + 1, w.size())) return false;
  }
  if (!(w.size() == 4 || w.size() == 6) || w[2] != QLatin1String("for") ||
      (w.size() == 6 && w[4] != QLatin1String("within")))
    return s.Fail(
        QStringLiteral("a hold reads \"hold 37.0 for 2h\" or \"hold 37.0 for 2h within 1h\""));
  if (!ParseTarget(s, w[1], &step->targetC)) return false;
  if (!ParseDurationWord(s, w[3], &step->holdMs)) return false;
  if (w.size() == 6) {
    int64_t ms = 0;
    if (!ParseDurationWord(s, w[5], &ms)) return false;
    step->withinMs = ms;
  }
  return true;
}

bool ParsePositive(Statement& s, double* value, double highest) {
  if (s.words.size() != 2)
    return s.Fail(QStringLiteral("\"%1\" takes one temperature difference in °C").arg(s.words[0]));
  const std::optional<double> v = ParseCelsius(s.words[1]);
  if (!v || *v <= 0.0 || *v > highest)
    return s.Fail(QStringLiteral("\"%1\" takes a temperature difference above 0 and at most %2 °C, "
                                 "not \"%3\"")
                      .arg(s.words[0], platform::NumberText(highest), s.words[1]));
  *value = *v;
  return true;
}

}  // namespace

std::optional<Fault> CheckRampLengths(const Plan& plan, std::optional<double> fromC) {
  for (const Step& step : plan.steps) {
    if (step.kind == Step::Ramp && step.ratePerMs && fromC) {
      // In doubles: the length of a slow ramp may not fit a count of ms.
      const double ms = std::fabs(step.targetC - *fromC) / *step.ratePerMs;
      if (ms > static_cast<double>(kLongestStepMs))
        return Fault{step.line, QStringLiteral("the ramp from %1 to %2 takes longer than 365 days")
                                    .arg(CelsiusText(*fromC), CelsiusText(step.targetC))};
    }
    fromC = step.targetC;
  }
  return std::nullopt;
}

QString Fault::Text() const {
  if (line <= 0) return what;
  return QStringLiteral("line %1: %2").arg(line).arg(what);
}

QString FaultForOthers(const QString& text) {
  const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
  QString shown;
  qsizetype at = 0;
  for (auto it = quoted.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    shown += text.mid(at, m.capturedStart() - at);
    const QString word = m.captured(1);
    shown += u'"' +
             (word.size() > kOthersQuoteMax ? word.left(kOthersQuoteMax) + QStringLiteral("...")
                                            : word) +
             u'"';
    at = m.capturedEnd();
  }
  return shown + text.mid(at);
}

std::optional<int64_t> ParseDuration(const QString& text) {
  return platform::ParseDuration(text);
}

QString Checksum(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

Parsed ParseProgram(const QString& name, const QByteArray& bytes) {
  Parsed out;
  Plan plan;
  plan.name = name;
  plan.checksum = Checksum(bytes);
  // Stateless: a sequence cut at the end is an error, not held back.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decode(bytes);
  if (decode.hasError()) {
    out.fault = Fault{0, QStringLiteral("the file is not UTF-8 text")};
    return out;
  }
  bool bandSeen = false, guardSeen = false, endSeen = false, abortSeen = false, resumeSeen = false;
  const QStringList lines = text.split(QLatin1Char('\n'));
  const QRegularExpression spaces(QStringLiteral("\\s+"));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    if (hash >= 0) line.truncate(hash);
    line = line.trimmed();
    if (line.isEmpty()) continue;
    Statement s{static_cast<int>(i + 1), line.split(spaces), &out};
    const QString& word = s.words[0];
    auto once = [&s](bool& seen) {
      if (seen) return s.Fail(QStringLiteral("\"%1\" is given twice").arg(s.words[0]));
      seen = true;
      return true;
    };
    bool ok = true;
    if (word == QLatin1String("band")) {
      double band = 0.0;
      ok = once(bandSeen) && ParsePositive(s, &band, 100.0);
      if (ok) plan.bandC = band;
    } else if (word == QLatin1String("guard")) {
      ok = once(guardSeen) && ParsePositive(s, &plan.guardC, 1000.0);
    } else if (word == QLatin1String("ramp") || word == QLatin1String("hold")) {
      Step step;
      ok = ParseStep(s, &step);
      if (ok) plan.steps.push_back(step);
    } else if (word == QLatin1String("end")) {
      ok = once(endSeen) && ParseAction(s, &plan.end);
    } else if (word == QLatin1String("abort")) {
      ok = once(abortSeen) && ParseAction(s, &plan.abort);
    } else if (word == QLatin1String("resume")) {
      ok = once(resumeSeen);
      if (ok && s.words.size() == 2 && s.words[1] == QLatin1String("operator")) {
        plan.resume = ResumeMode::Operator;
      } else if (ok && s.words.size() == 2 && s.words[1] == QLatin1String("auto")) {
        plan.resume = ResumeMode::Auto;
      } else if (ok) {
        ok = s.Fail(QStringLiteral("\"resume\" takes operator or auto"));
      }
    } else {
      ok = s.Fail(QStringLiteral("\"%1\" is none of band, guard, ramp, hold, end, abort, resume")
                      .arg(word));
    }
    if (!ok) return out;
  }
  if (plan.steps.empty()) {
    out.fault = Fault{0, QStringLiteral("the program has no step (ramp or hold)")};
    return out;
  }
  out.plan = std::move(plan);
  return out;
}

std::optional<Fault> CheckLimits(const Plan& plan,
                                 const std::optional<controller::ModuleLimits>& module,
                                 const alarms::AlarmSettings& alarms) {
  auto check = [&](double celsius, int line) -> std::optional<Fault> {
    if (module && module->low && celsius < *module->low)
      return Fault{line, QStringLiteral("%1 is below the module's lower limit %2")
                             .arg(CelsiusText(celsius), CelsiusText(*module->low))};
    if (module && celsius > module->high)
      return Fault{line, QStringLiteral("%1 is above the module's upper limit %2")
                             .arg(CelsiusText(celsius), CelsiusText(module->high))};
    if (alarms.limitLowC && celsius < *alarms.limitLowC)
      return Fault{line, QStringLiteral("%1 is below the alarms' limit_low_c %2")
                             .arg(CelsiusText(celsius), CelsiusText(*alarms.limitLowC))};
    if (alarms.limitHighC && celsius > *alarms.limitHighC)
      return Fault{line, QStringLiteral("%1 is above the alarms' limit_high_c %2")
                             .arg(CelsiusText(celsius), CelsiusText(*alarms.limitHighC))};
    return std::nullopt;
  };
  for (const Step& step : plan.steps)
    if (auto fault = check(step.targetC, step.line)) return fault;
  for (const Action* action : {&plan.end, &plan.abort})
    if (action->kind == Action::Set)
      if (auto fault = check(action->celsius, action->line)) return fault;
  return std::nullopt;
}

QStringList ProgramFolders() {
  QStringList folders;
  // A service's state folder (systemd's StateDirectory=, its first) first.
  const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
  if (!state.isEmpty()) folders << QDir(state).filePath(QStringLiteral("programs"));
  for (const QString& config :
       QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
    folders << QDir(config).filePath(QStringLiteral("quorvin/programs"));
  return folders;
}

std::vector<Found> ListPrograms(const QStringList& folders) {
  std::vector<Found> found;
  for (const QString& folder : folders) {
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*") + QLatin1String(kExtension)},
                                   QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files) {
      const QString name = file.fileName().chopped(qsizetype(sizeof(kExtension) - 1));
      if (!platform::IsModuleNameSyntax(name)) continue;
      const bool hidden = std::any_of(found.begin(), found.end(),
                                      [&name](const Found& f) { return f.name == name; });
      if (!hidden) found.push_back({name, file.filePath()});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  return found;
}

QString FindProgram(const QStringList& folders, const QString& name) {
  if (!platform::IsModuleNameSyntax(name)) return {};
  for (const QString& folder : folders) {
    const QString path = QDir(folder).filePath(name + QLatin1String(kExtension));
    if (QFileInfo(path).isFile()) return path;
  }
  return {};
}

Parsed LoadProgram(const QString& name, const QString& path, QByteArray* bytes) {
  // A program is a page of text; a file far larger is not one. A link in
  // the folder leads only to a file of this user's or root's choosing: its
  // faults are quoted to every client of the socket.
  constexpr qint64 kLargest = 1 << 20;
  QByteArray data;
  QString why;
  if (!platform::ReadFile(path, kLargest, data, &why)) {
    Parsed out;
    out.fault = Fault{0, QStringLiteral("the file %1 cannot be read: %2").arg(path, why)};
    return out;
  }
  if (bytes) *bytes = data;
  return ParseProgram(name, data);
}

QString StepText(const Step& step) {
  const QString target = CelsiusText(step.targetC);
  if (step.kind == Step::Ramp) {
    if (step.ratePerMs)
      return QStringLiteral("ramp to %1 at %2 °C/min")
          .arg(target, platform::NumberText(*step.ratePerMs * static_cast<double>(kMinuteMs)));
    return QStringLiteral("ramp to %1 in %2").arg(target, DurationText(step.rampMs.value_or(0)));
  }
  QString text = QStringLiteral("hold %1 for %2").arg(target, DurationText(step.holdMs));
  if (step.withinMs) text += QStringLiteral(" within ") + DurationText(*step.withinMs);
  return text;
}

QString ActionText(const Action& action) {
  switch (action.kind) {
    case Action::Hold:
      return QStringLiteral("hold");
    case Action::Stop:
      return QStringLiteral("stop");
    case Action::Set:
      return QStringLiteral("set ") + platform::NumberText(action.celsius);
  }
  return {};
}

QString CelsiusText(double celsius) {
  return platform::NumberText(celsius) + QStringLiteral(" °C");
}

QString DurationText(int64_t ms) {
  if (ms <= 0) return QStringLiteral("0s");
  QString text;
  const std::pair<int64_t, const char*> units[] = {
      {kDayMs, "d"}, {kHourMs, "h"}, {kMinuteMs, "min"}, {kSecondMs, "s"}};
  int64_t left = ms;
  for (const auto& [unit, word] : units) {
    if (left >= unit) {
      text += QString::number(left / unit) + QLatin1String(word);
      left %= unit;
    }
  }
  if (text.isEmpty()) text = QStringLiteral("%1ms").arg(ms);
  return text;
}

}  // namespace programs
