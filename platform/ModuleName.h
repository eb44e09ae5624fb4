// The syntax of a module's name, one rule for every program that takes one
// (quorvin, quorvin-history, quorvinctl): ASCII letters, digits, '-' and
// '_', at least one and at most kModuleNameMax of them, so that a name is
// safe in a file name, a settings group, a label and an address. Header
// only, Qt Core only; nothing here keeps state.
#ifndef QUORVIN_PLATFORM_MODULENAME_H
#define QUORVIN_PLATFORM_MODULENAME_H

#include <QStringView>

namespace platform {

inline constexpr int kModuleNameMax = 32;

// Whether `name` has a module name's syntax ("default" included: whether a
// program reserves it is the program's to say).
inline bool IsModuleNameSyntax(QStringView name) {
  if (name.isEmpty() || name.size() > kModuleNameMax) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
          u == u'-' || u == u'_'))
      return false;
  }
  return true;
}

}  // namespace platform

#endif
