// Shows the global progress dialog with its cancel confirmed, as a user who clicked
// Cancel and then confirmed: the work that polls it stops. Close it with
// TqvProgressDialog::CloseDialog().
#pragma once

#include "ui/qvProgDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QString>

inline void ShowCancelledProgress() {
  TqvProgressDialog::ShowDialog(QStringLiteral("Outer"), QString(), 0);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!qobject_cast<TqvProgressDialog*>(w)) continue;
    w->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    w->findChild<QPushButton*>(QStringLiteral("btnConfCancel"))->click();
  }
}
