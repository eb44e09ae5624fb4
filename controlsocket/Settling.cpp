/*
 * Decides when sensor 1 has settled at a set point. Reading takes each reading with the loop's
 * tick and returns true once whole readings have stayed within the rule's band for its hold. Lost
 * marks the module gone and restarts the hold. WhyNotSettled gives the reason to report when the
 * wait ends unsettled.
 */
#include "controlsocket/Settling.h"

#include <cmath>

#include "platform/Texts.h"

namespace controlsocket {

namespace {

// Readings come in tenths: 29.8 against 30.0 with a band of 0.2 is inside,
// whatever the binary fractions make of the difference.
constexpr double kSlackC = 1e-6;

QString Celsius(double value) {
  return platform::NumberText(value) + QStringLiteral(" °C");
}

}  // namespace

Settling::Settling(double setPointC, const SettleRule& rule, uint32_t startTick)
    : setPointC_(setPointC), rule_(rule), startTick_(startTick) {}

bool Settling::Reading(std::optional<double> wholeC, uint32_t tick) {
  // Once settled, the result sticks: later readings or losses change nothing.
  if (settled_) return true;
  anyReading_ = true;
  lost_ = false;
  lastWhole_ = wholeC.has_value();
  if (!wholeC) {
    inBandSince_.reset();
    return false;
  }
  lastC_ = wholeC;
  // Set point 30.0, band 0.2: a reading of 29.8 is inside.
  if (std::fabs(*wholeC - setPointC_) > rule_.withinC + kSlackC) {
    inBandSince_.reset();
    return false;
  }
  if (!inBandSince_) inBandSince_ = tick;
  // Unsigned subtraction survives tick wraparound: since 0xFFFFFF00, now 0x100 gives 512 ms.
  if (static_cast<uint32_t>(tick - *inBandSince_) < rule_.forMs) return false;
  settled_ = true;
  settledAfterMs_ = tick - startTick_;
  return true;
}

void Settling::Lost() {
  if (settled_) return;
  lost_ = true;
  inBandSince_.reset();
}

QString Settling::WhyNotSettled(uint32_t tick) const {
  const QString band =
      QStringLiteral("%1 ± %2").arg(platform::NumberText(setPointC_), Celsius(rule_.withinC));
  // A loss outranks every other reason.
  if (lost_) return QStringLiteral("the module is lost");
  if (!anyReading_) return QStringLiteral("no reading of sensor 1 came");
  if (!lastWhole_) return QStringLiteral("sensor 1's last reading was not whole");
  if (!inBandSince_)
    return QStringLiteral("sensor 1's last reading, %1, is outside %2").arg(Celsius(*lastC_), band);
  return QStringLiteral("sensor 1 has read inside %1 for %2 s only")
      .arg(band)
      .arg(static_cast<uint32_t>(tick - *inBandSince_) / 1000);
}

}  // namespace controlsocket
