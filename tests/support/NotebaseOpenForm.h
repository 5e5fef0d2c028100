// Opening a notebase through the real notebase module as the open dialog does, for tests
// that need the module's own answer without the dialog.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "OpenNotebaseForm.h"
#include "tlNotebaseBM.h"

struct TOpenForm {
  using TAnswer = TOpenNotebaseForm::TAnswer;

  /// What the open dialog does: posts the request to gNotebaseBM with the password as
  /// typed and waits for the answer, which must be exactly one.
  static TAnswer Open(const QString& AFile, const QString& APassword) {
    TOpenNotebaseForm form;
    TGenMessage m;
    m.Init(AM_ReqOpenNoteBase, {QStringLiteral("DataFile"), QStringLiteral("Cipwd"), QStringLiteral("OpenForm")},
           {AFile, APassword, TVarRec(TVariant::Object(&form))}, GENMSG_FLAG_DONATE);
    m.DeliverGenMsg(gNotebaseBM, true /*post*/);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(form.answers.size(), 1u);
    return form.answers.empty() ? TAnswer{-1, {}} : form.answers.front();
  }
};
