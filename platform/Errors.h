// Errors as the program raises them: an exception carries the text that the
// error box shows.
#ifndef QUORVIN_PLATFORM_ERRORS_H
#define QUORVIN_PLATFORM_ERRORS_H

#include <QString>
#include <stdexcept>

namespace platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

// A text that is not a number of the form asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A floating-point result beyond the range of a double.
class EOverflow : public Exception {
 public:
  EOverflow() : Exception(QStringLiteral("Floating point overflow")) {}
};

}  // namespace platform

#endif
