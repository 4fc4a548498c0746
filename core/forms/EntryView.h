// What the main window reads from the entry window (receipt printing).
#pragma once

#include <QString>

namespace vd {

class EntryView {
 public:
  virtual ~EntryView() = default;
  virtual bool HasCurrentApplicant() const = 0;
  virtual QString ApplicantName() const = 0;
  // The qualification type's name: the text after "-" of its entry.
  virtual QString QualificationTypeName() const = 0;
};

}  // namespace vd
