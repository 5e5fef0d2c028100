// Cancels through the global progress dialog as a user who clicked Cancel and then
// confirmed: the work that polls it stops. Close it with TqvProgressDialog::CloseDialog().
#pragma once

#include <sqlite3.h>

#include "db/qvSQLite3.h"
#include "ui/qvProgDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTimer>

/// Confirms the cancel on the progress dialog that is open, as two clicks would.
inline void ConfirmProgressCancel() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!qobject_cast<TqvProgressDialog*>(w)) continue;
    w->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    w->findChild<QPushButton*>(QStringLiteral("btnConfCancel"))->click();
  }
}

/// Makes ATimer confirm the cancel as soon as a step shows the progress dialog (a user
/// who cancels when it appears), then stop; start it before the work.
inline void CancelWhenShown(QTimer& ATimer) {
  ATimer.setInterval(0);
  QObject::connect(&ATimer, &QTimer::timeout, [&ATimer] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!qobject_cast<TqvProgressDialog*>(w) || !w->isVisible()) continue;
      ConfirmProgressCancel();
      ATimer.stop();
      return;
    }
  });
}

/// Shows the dialog with its cancel already confirmed.
inline void ShowCancelledProgress() {
  TqvProgressDialog::ShowDialog(QStringLiteral("Outer"), QString(), 0);
  ConfirmProgressCancel();
}

/// Confirms the cancel of the open progress dialog as soon as a node titled ATitle is
/// inserted into ADb, as a user who cancels part-way through a copy. Remove the
/// temporary trigger with DropCancelOnInsert.
inline void CancelOnInsert(TSqlDatabase& ADb, QString ATitle) {
  sqlite3_create_function(
      ADb.Handle(), "test_cancel", 0, SQLITE_UTF8, nullptr,
      [](sqlite3_context*, int, sqlite3_value**) { ConfirmProgressCancel(); }, nullptr, nullptr);
  ADb.Execute2(QStringLiteral("create temp trigger tr_test_cancel after insert on TB_KENNODE when new.FC_TITLE='") +
               ATitle.replace(u'\'', QStringLiteral("''")) + QStringLiteral("' begin select test_cancel(); end"));
}

inline void DropCancelOnInsert(TSqlDatabase& ADb) {
  ADb.Execute2(QStringLiteral("drop trigger tr_test_cancel"));
}
