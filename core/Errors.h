// Errors that end an operation with a message for the operator.
#pragma once

#include <QString>

#include <stdexcept>

namespace vd {

class VdError : public std::runtime_error {
 public:
  explicit VdError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

}  // namespace vd
