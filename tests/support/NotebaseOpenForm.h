// Opening a notebase through the real notebase module as the open dialog does, for tests
// that need the module's own answer without the dialog.
#pragma once

#include <gtest/gtest.h>

#include "OpenNotebaseForm.h"

struct TOpenForm {
  using TAnswer = TOpenNotebaseForm::TAnswer;

  /// What the open dialog does: posts the request to gNotebaseBM with the password as
  /// typed and waits for the answer, which must be exactly one.
  static TAnswer Open(const QString& AFile, const QString& APassword) {
    const std::vector<TAnswer> answers = TOpenNotebaseForm::Ask(AFile, APassword);
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? TAnswer{-1, {}} : answers.front();
  }
};
