/*
 * Maps module names to the folders of their records and lists the modules a record folder holds,
 * using the platform's name syntax and the record's day-file name parser.
 */
#include "history/Modules.h"

#include <QDir>
#include <algorithm>

#include "platform/ModuleName.h"
#include "record/RecordFormat.h"

namespace history {

bool IsModuleName(const QString& name) {
  return platform::IsModuleNameSyntax(name);
}

QString ModuleFolder(const QString& folder, const QString& module) {
  return module == QLatin1StringView(kDefaultModule) ? folder : QDir(folder).filePath(module);
}

QStringList ModulesIn(const QString& folder) {
  QStringList modules{QString::fromLatin1(kDefaultModule)};
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    // Skips names that are not module names, and a subfolder named like the default module, which
    // is already first in the list.
    if (!IsModuleName(name) || name == modules.front()) continue;
    const QStringList files = QDir(dir.filePath(name)).entryList(QDir::Files);
    // A subfolder counts only if at least one of its files parses as a day file's name.
    if (std::any_of(files.begin(), files.end(),
                    [](const QString& file) { return record::ParseDayFileName(file).has_value(); }))
      modules << name;
  }
  return modules;
}

}  // namespace history
