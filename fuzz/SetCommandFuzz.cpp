// The set-point box's text through the whole Set command, down to the
// frames. The input is text lines (see InputLines for the escapes):
//
//   1  the module, in the simulated module's own words: low=N and high=N
//      (its limits in tenths), heatcool, dual; and "comma" for a locale
//      whose decimal separator is a comma. Other words are ignored.
//   2  the text put in the box before the first Set command
//   3  and before a second one (only when the line is there)
//
// After the start-up on that module, for each text: the limits as the
// module gave them; a text that is not one number within a double's range
// is refused with one box, nothing sent and the box showing the set point
// last sent; otherwise no box, and the box shows the clamped value, within the limits when they are
// in order; the frames are the set-point frames for the clamped value, in
// their order and 11 bytes of the protocol's alphabet each, each value (its
// model's offset undone) within the limits, then the reading; never a stop
// frame; the button and the refresh on again and the link idle.
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "app/MainWindow.h"
#include "controller/Controller.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Texts.h"

namespace {

// The run state of the window in the current input's run.
const controller::Controller::RunState* runState = nullptr;
const controller::Controller::RunState& State() {
  return *runState;
}

struct Setting {
  sim::Behaviour module;
  bool comma = false;
};

Setting ParseSetting(const std::string& line) {
  Setting s;
  std::istringstream words(line);
  std::string word;
  std::string kept;
  // Only the limits and the model: the rest of the module's words change
  // the start-up, not the Set command.
  while (std::getline(words, word, ',')) {
    if (word == "comma") s.comma = true;
    if (word.rfind("low=", 0) == 0 || word.rfind("high=", 0) == 0 || word == "heatcool" ||
        word == "dual")
      kept += word + ',';
  }
  const sim::Behaviour parsed = sim::ParseBehaviour(kept);
  s.module.lowTenths = parsed.lowTenths;
  s.module.highTenths = parsed.highTenths;
  s.module.heatCool = parsed.heatCool;
  s.module.dual = parsed.dual;
  s.module.noise = 0;
  return s;
}

// The limit in tenths as the module's reply carries it: the magnitude in
// four hexadecimal digits, "A" marking a negative lower limit.
int32_t RepliedTenths(int tenths, bool signedLimit) {
  const int64_t magnitude = std::min<int64_t>(std::llabs(static_cast<int64_t>(tenths)), 0xFFFF);
  return static_cast<int32_t>(signedLimit && tenths < 0 ? -magnitude : magnitude);
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// What a register's value may be for set point x: the set point's tenths,
// truncated toward zero after the model's offset, or the whole tenths it
// stands within a hair of; or a fixed value. `offsetTenths` is what the
// model adds; `fixed` a value sent whatever x is.
struct RegisterRule {
  long double offsetTenths = 0;
  std::optional<int32_t> fixed;
};

RegisterRule Rule(double x, int registerNumber, bool heatCool) {
  if (registerNumber == 1) {
    const double threshold = heatCool ? 5.0 : 27.0;
    return {x > threshold ? 0.0L : -50.0L, std::nullopt};
  }
  if (heatCool) {
    if (x <= 5.0) return {0.0L, std::nullopt};
    if (x <= 25.0) return {-20.0L, std::nullopt};
    return {0.0L, 100};
  }
  return {x <= 27.0 ? 0.0L : 50.0L, std::nullopt};
}

// The values the frame may carry, in tenths, before the four digits' cap.
std::vector<long double> AllowedTenths(double x, const RegisterRule& rule) {
  if (rule.fixed) return {static_cast<long double>(*rule.fixed)};
  const long double tenths = static_cast<long double>(x) * 10.0L;
  std::vector<long double> allowed{std::trunc(tenths + rule.offsetTenths)};
  const long double whole = std::nearbyint(tenths);
  if (std::fabs(tenths - whole) < 1e-6L) allowed.push_back(whole + rule.offsetTenths);
  return allowed;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks one set-point frame of register `registerNumber` to channel
// `channel` for set point x, and the bounds of the value it carries.
void CheckFrame(const std::string& frame, int channel, int registerNumber, double x,
                int32_t lowTenths, int32_t highTenths) {
  const std::string where = "frame \"" + Shown(frame) + "\" for " + Number(x);
  FuzzCheck(frame.size() == 11, where + ": not 11 bytes");
  FuzzCheck(frame[0] == (channel == 1 ? '*' : '#') && frame[1] == 'P' && frame[2] == '0' &&
                frame[3] == static_cast<char>('0' + registerNumber),
            where + ": wrong address or register");
  const std::string mark = frame.substr(4, 2);
  FuzzCheck(mark == "20" || mark == "A0", where + ": sign pair neither 20 nor A0");
  int32_t magnitude = 0;
  for (int i = 6; i < 10; ++i) {
    const int digit = HexValue(frame[static_cast<size_t>(i)]);
    FuzzCheck(digit >= 0, where + ": not four upper-case hexadecimal digits");
    magnitude = magnitude * 16 + digit;
  }
  FuzzCheck(frame[10] == '\r', where + ": no carriage return at the end");

  const RegisterRule rule = Rule(x, registerNumber, State().heatCoolModel);
  bool matched = false;
  for (const long double value : AllowedTenths(x, rule)) {
    const bool negative = x < 0 || value < 0;
    const long double expected = std::fmin(std::fabs(value), 65535.0L);
    if ((mark == "A0") != negative || magnitude != static_cast<int32_t>(expected)) continue;
    matched = true;
    // The set point the value stands for, in tenths: within the limits,
    // unless the four digits could not carry the value.
    if (rule.fixed || std::fabs(value) > 65535.0L) continue;
    const long double carried = value - rule.offsetTenths;
    FuzzCheck(carried <= highTenths, where + ": carries a set point above the upper limit");
    if (lowTenths <= highTenths)
      FuzzCheck(carried >= lowTenths, where + ": carries a set point below the lower limit");
  }
  FuzzCheck(matched, where + ": not the value of that set point");
}

// One Set command with `text` in the box, and its checks.
// The tenths the frames carry for x: truncated toward zero, a value written
// with one decimal keeping its own.
double CarriedTenths(double x) {
  long double tenths = static_cast<long double>(x) * 10.0L;
  const long double nearest = std::nearbyint(tenths);
  if (std::fabs(tenths - nearest) < 1e-7L) tenths = nearest;
  return static_cast<double>(std::trunc(tenths) / 10.0L);
}

// One Set command with `text` in the box, and its checks. `lastSent` is the
// set point last sent whole, which the box shows again after a refusal.
void SetCommand(app::MainWindow& form, ProgramRun& run, const QString& text, int32_t lowTenths,
                int32_t highTenths, double& lastSent) {
  form.setPointBox->setText(text);
  // The box may keep less than it was given; the command reads what it kept.
  const QString typed = form.setPointBox->text();
  const QChar separator = platform::LocaleDecimalSeparator();
  // One number (blanks of any kind around it, a sign, ASCII digits with
  // one mark, "." or the locale's, an exponent) within the range of a
  // double; anything else is no set point at all: refused, never sent.
  const QString trimmed = typed.trimmed();
  const QString mark = separator == u'.' ? QStringLiteral("[.]") : QStringLiteral("[.,]");
  const QRegularExpression oneNumber(
      QStringLiteral("^[+-]?([0-9]+(%1[0-9]*)?|%1[0-9]+)([eE][+-]?[0-9]+)?$").arg(mark));
  std::string number = trimmed.toStdString();
  for (char& c : number)
    if (c == ',') c = '.';
  const bool formed = oneNumber.match(trimmed).hasMatch();
  const double entryValue = formed ? std::strtod(number.c_str(), nullptr) : 0.0;
  const bool isSetPoint = formed && std::isfinite(entryValue);
  const std::string where = "Set \"" + Shown(typed) + "\"";

  const size_t callsBefore = run.Calls().size();
  const int errorsBefore = static_cast<int>(run.ErrorBoxes().size());
  form.setButton->click();

  std::vector<std::string> writes;
  for (size_t i = callsBefore; i < run.Calls().size(); ++i)
    if (run.Calls()[i].name == "FT_Write") writes.push_back(run.Calls()[i].bytes);
  FuzzCheck(!form.Panel().Controller().ExchangeRunning(), where + ": the link is left busy");
  FuzzCheck(form.setButton->isEnabled() && form.Panel().RefreshTimer().Enabled(),
            where + ": the button or the refresh stays off");
  for (const std::string& w : writes)
    FuzzCheck(w.size() < 2 || w[1] != 'Z', where + ": sent a stop frame");

  const QStringList errors = run.ErrorBoxes().mid(errorsBefore);
  if (!isSetPoint) {
    FuzzCheck(errors.size() == 1 && errors[0].contains(QStringLiteral("is not a set point")),
              where + ": no refusal shown");
    FuzzCheck(writes.empty(), where + ": frames sent for text that is no set point");
    FuzzCheck(ShowsFixed1(form.setPointBox->text(), lastSent, separator),
              where + ": the box shows \"" + Shown(form.setPointBox->text()) +
                  "\", not the set point last sent " + Number(lastSent));
    return;
  }
  FuzzCheck(errors.isEmpty(), where + ": an error shown: " + Shown(errors.join(u'|')));

  // Raised to the lower limit, then lowered to the upper: when a module
  // reports them crossed, the upper is sent and shown.
  double v = entryValue;
  if (v < State().lowLimit) v = State().lowLimit;
  if (v > State().highLimit) v = State().highLimit;
  // The box shows the tenths that went out.
  lastSent = CarriedTenths(v);
  FuzzCheck(ShowsFixed1(form.setPointBox->text(), lastSent, separator),
            where + ": the box shows \"" + Shown(form.setPointBox->text()) + "\" for " + Number(v) +
                " sent as " + Number(lastSent));
  if (State().lowLimit <= State().highLimit) {
    QString back = form.setPointBox->text();
    back.replace(separator, u'.');
    const double boxValue = ReferenceDecToFloat(back).value;
    FuzzCheck(boxValue >= State().lowLimit && boxValue <= State().highLimit,
              where + ": the box shows a value outside the limits");
  }

  // The frames for the value sent: the clamped entry, and at most the upper
  // limit even when the lower one is above it.
  const double x = v > State().highLimit ? State().highLimit : v;
  std::vector<std::pair<int, int>> expected;  // channel, register
  expected.push_back({1, 1});
  if (State().dualSensor) expected.push_back({2, 1});
  if (State().lowLimitValid) {
    expected.push_back({1, 2});
    if (State().dualSensor) expected.push_back({2, 2});
  }
  const size_t readings = State().dualSensor ? 2 : 1;
  FuzzCheck(writes.size() == expected.size() + readings,
            where + ": " + std::to_string(writes.size()) + " frames");
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto [channel, registerNumber] = expected[i];
    CheckFrame(writes[i], channel, registerNumber, x, lowTenths, highTenths);
    if (channel == 2)
      FuzzCheck(writes[i].substr(1) == writes[i - 1].substr(1),
                where + ": the channel-2 frame differs from the channel-1 frame");
  }
  FuzzCheck(writes[expected.size()] == "*X01\r" &&
                (readings == 1 || writes[expected.size() + 1] == "#X01\r"),
            where + ": no reading after the set point");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeProgramHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = InputLines(data, size, 3);
  const Setting setting = ParseSetting(lines[0]);
  QLocale::setDefault(setting.comma ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());

  ProgramRun run(setting.module);
  app::MainWindow* form = &run.Window();
  runState = &form->Panel().Controller().State();
  form->Create();
  FuzzCheck(!form->Panel().Controller().State().demoMode &&
                form->Panel().RefreshTimer().Enabled() && form->setButton->isEnabled(),
            "the start-up did not finish");

  // The limits as the module's replies give them.
  const int32_t low = RepliedTenths(setting.module.lowTenths, true);
  const int32_t high = RepliedTenths(setting.module.highTenths, false);
  const bool lowValid = low >= -1998;
  FuzzCheck(State().lowLimitValid == lowValid,
            "State().lowLimitValid wrong for lower limit " + std::to_string(low));
  FuzzCheck(
      State().lowLimit == (lowValid ? low / 10.0 : 0.0),
      "State().lowLimit " + Number(State().lowLimit) + " for lower limit " + std::to_string(low));
  FuzzCheck(State().highLimit == high / 10.0, "State().highLimit " + Number(State().highLimit) +
                                                  " for upper limit " + std::to_string(high));
  FuzzCheck(State().dualSensor == setting.module.dual, "State().dualSensor wrong");
  FuzzCheck(State().heatCoolModel == setting.module.heatCool, "State().heatCoolModel wrong");

  const int32_t lowBound = lowValid ? low : 0;
  // The start-up sent the box's "20.0", clamped at the upper limit.
  double lastSent = CarriedTenths(std::min(20.0, State().highLimit));
  const size_t lastText = size > 0 && std::count(data, data + size, '\n') >= 2 ? 2 : 1;
  for (size_t i = 1; i <= lastText; ++i) {
    const std::string& bytes = lines[i];
    SetCommand(*form, run, QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())),
               lowBound, high, lastSent);
  }

  QLocale::setDefault(QLocale::c());
  return 0;
}
