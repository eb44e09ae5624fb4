// The settings file editor: one key set in any file's text, as the Alarms
// dialog and the set point's memory set theirs. The input's first three
// lines are the group, the key and the value; the rest is the file.
// Properties, for a plain group and key and a value of printable text,
// tabs and line ends: the key then reads as the value by the program's
// reader of the file as it is now (the one the program reads its kept set
// point with); and setting the same value again changes nothing.
#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "fuzz/Property.h"
#include "options/SettingsFile.h"

namespace {

std::unique_ptr<QTemporaryDir> folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = std::make_unique<QTemporaryDir>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype first = input.indexOf('\n');
  const qsizetype second = first < 0 ? -1 : input.indexOf('\n', first + 1);
  const qsizetype third = second < 0 ? -1 : input.indexOf('\n', second + 1);
  if (third < 0) return 0;
  const QString group = QString::fromUtf8(input.left(first));
  const QString key = QString::fromUtf8(input.mid(first + 1, second - first - 1));
  const QString value = QString::fromUtf8(input.mid(second + 1, third - second - 1))
                            .replace(QStringLiteral("\\t"), QStringLiteral("\t"))
                            .replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  const QByteArray text = input.mid(third + 1);
  static const QRegularExpression kPlain(QStringLiteral("^[A-Za-z][A-Za-z0-9_.-]{0,31}$"));
  if (!kPlain.match(group).hasMatch() || !kPlain.match(key).hasMatch()) return 0;
  if (group.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0) return 0;
  for (const QChar c : value)
    if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n') || c == QChar(0x7f) ||
        c == QChar::ReplacementCharacter)
      return 0;

  const QByteArray edited = options::WithIniValues(text, group, {{key, options::IniValue(value)}});
  const QString path = folder->filePath(QStringLiteral("edited.conf"));
  {
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the file cannot be written");
    file.write(edited);
  }
  const std::string where = "[" + group.toStdString() + "] " + key.toStdString();
  const std::optional<QString> fresh = options::FreshIniValue(path, group, key);
  Check(fresh == value, where + ": read back as \"" +
                            fresh.value_or(QStringLiteral("(none)")).toStdString() + "\", not \"" +
                            value.toStdString() + "\"");
  Check(options::WithIniValues(edited, group, {{key, options::IniValue(value)}}) == edited,
        where + ": setting the same value again changed the file");
  return 0;
}
