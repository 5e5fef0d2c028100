// TNavFrame: the base of the four navigator panes of the main window (knowledge tree,
// label tree, search, tool tree). Each pane knows which navigator it is (NavType), may
// drop what it holds of the notebase when it is closed (CloseNoteBase), and asks for the
// node editor to follow its focused node later (NeedSyncSuby). A pane whose navigator is
// not built yet is a plain TNavFrame: an empty pane of that type.
// Main thread only.
#pragma once

#include "tlMetaRS.h"
#include "ui/qvBaseFrm.h"

#include <cstdint>

class QAbstractItemView;

/// The number of navigators (TNavType of tlMetaRS, the order of the main window's
/// navigator tabs and pages).
constexpr int kNavTypeCount = 4;

class TNavFrame : public TBaseFrame {
  Q_OBJECT
 public:
  TNavFrame(QWidget* AOwner, TNavType ANavType);

  TNavType NavType() const { return FNavType; }
  /// Called on every existing navigator when the notebase closes; the result is not
  /// consulted. True here.
  virtual bool CloseNoteBase() { return true; }
  /// The pane's tree control: its first direct child that is an item view; raises
  /// "No Tree Control Found!" when it has none.
  QAbstractItemView* GetNavTree() const;
  /// The same, null when there is none.
  QAbstractItemView* FindNavTree() const;
  /// Gives the pane the focus: its tree when it has one, else the pane itself.
  virtual void FocusNavigator();
  /// Stamps a synchronisation of the node editor and wakes the message loop (message 0
  /// to "Application" after 200 ms); the pane's idle handling acts on the stamp.
  void NeedSyncSuby();
  /// The tick stamp of the pending synchronisation; 0 when none is pending.
  std::int64_t SyncSubyFlag() const { return FSyncSubyFlag; }
  void ClearSyncSubyFlag() { FSyncSubyFlag = 0; }

 protected:
  TNavType FNavType;
  std::int64_t FSyncSubyFlag = 0;
};
