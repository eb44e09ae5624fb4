// The C locale for a conversion of text to a number that must read "." as
// the decimal point whatever the user's locale (Qt sets the user's for the
// whole process). Asked for at each use rather than kept: glibc hands it
// out without allocating. Header only, so that any layer may use it.
#ifndef QUORVIN_PLATFORM_CLOCALE_H
#define QUORVIN_PLATFORM_CLOCALE_H

#include <locale.h>

namespace platform {

class CLocale {
 public:
  CLocale() : locale_(newlocale(LC_ALL_MASK, "C", nullptr)) {}
  ~CLocale() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;
  // For the *_l functions (strtod_l, strtold_l).
  locale_t Get() const { return locale_; }

 private:
  locale_t locale_;
};

}  // namespace platform

#endif
