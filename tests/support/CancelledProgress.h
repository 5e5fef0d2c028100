// Cancels through the global progress dialog as a user who clicked Cancel and then
// confirmed: the work that polls it stops. Close it with TqvProgressDialog::CloseDialog().
#pragma once

#include "ui/qvProgDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QString>

/// Confirms the cancel on the progress dialog that is open, as two clicks would.
inline void ConfirmProgressCancel() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!qobject_cast<TqvProgressDialog*>(w)) continue;
    w->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    w->findChild<QPushButton*>(QStringLiteral("btnConfCancel"))->click();
  }
}

/// Shows the dialog with its cancel already confirmed.
inline void ShowCancelledProgress() {
  TqvProgressDialog::ShowDialog(QStringLiteral("Outer"), QString(), 0);
  ConfirmProgressCancel();
}
