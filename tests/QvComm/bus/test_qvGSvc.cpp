/*
 * Checks that the service locator's main form is the window of the shell alive at that moment, and
 * null or an exception without one.
 */
#include "RecordingShell.h"
#include "base/qvExc.h"
#include "bus/qvGSvc.h"

#include <gtest/gtest.h>

TEST(qvGSvc, TheMainFormIsTheShellsMainWindow) {
  EXPECT_EQ(gsvc.MainForm(false), nullptr);
  try {
    gsvc.MainForm();
    ADD_FAILURE();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("MainForm is not initialized"));
  }
  {
    RecordingShell shell;
    EXPECT_EQ(gsvc.MainForm(), &shell.window);
  }
  EXPECT_EQ(gsvc.MainForm(false), nullptr);
}
