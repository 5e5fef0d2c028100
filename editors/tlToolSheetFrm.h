// TToolSheetFrame: the editor frame of the tool sheets (kinds 60 to 99: UI-text
// translation 60, docbase administration 61, duplicate finder 63, quick file finder 64,
// comments list 65, packages 99). Each tool unit puts its sheet class into the table
// (ToolSheetClasses); a kind without one is not supported. Keys go to the active tool
// sheet, whose actions answer them.
// Main thread only.
#pragma once

#include "tlEdtrFrm.h"

#include <map>

class TToolSheetFrame : public TEditorFrame {
  Q_OBJECT
 public:
  explicit TToolSheetFrame(QWidget* AOwner);

  /// The tool kinds this frame may serve; their sheet classes, filled by the tool units.
  static bool IsToolKind(int AKind);
  static std::map<int, TESFrameClass>& ToolSheetClasses();

  /// The class of the table for kinds 60, 61, 63, 64, 65 and 99; null otherwise.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override;
  /// The frame's own answer, then the active sheet's; false without an active sheet.
  bool IsShortCut(QKeyEvent* AMessage) override;

  /// Whether one of AWidget's enabled actions in a widget-with-children context has the
  /// key as its shortcut; that action is triggered. For tool sheets answering IsShortCut
  /// from their action lists.
  static bool TriggerActionShortCut(QWidget* AWidget, QKeyEvent* AKey);
};
