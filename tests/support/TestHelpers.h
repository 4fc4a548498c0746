// Small helpers the window and data tests share.
#pragma once

#include "Database.h"
#include "Errors.h"
#include "Helpers.h"

#include <QComboBox>

#include <functional>

#include <gtest/gtest.h>

namespace vd::test {

// The first column of the first row as a number (a count(*) and the like).
inline int Count(Database& db, const QString& sql, const Params& params = {}) { return db.scalar(sql, params).toInt(); }

// The message of the VdError the call throws; empty when it throws none.
inline QString FailureText(const std::function<void()>& run) {
  try {
    run();
  } catch (const VdError& e) {
    return e.message();
  }
  return {};
}

// Chooses the pick-list entry of that code, as the operator would.
inline void Choose(QComboBox* list, const QString& code) {
  for (int i = 0; i < list->count(); ++i)
    if (TextBefore(QStringLiteral("-"), list->itemText(i)) == code) {
      list->setCurrentIndex(i);
      return;
    }
  ADD_FAILURE() << "no entry " << code.toStdString() << " in " << list->objectName().toStdString();
}

}  // namespace vd::test
