/*
 * Serves the tool sheets: the class for a kind is looked up in a table shared by all frames, and a
 * key press goes to the base frame first and then to the active sheet, which can answer it from
 * its widget's own actions.
 */
#include "tlToolSheetFrm.h"

#include <QAction>
#include <QKeyEvent>

namespace {
constexpr int kToolKinds[] = {60, 61, 63, 64, 65, 99};
}

TToolSheetFrame::TToolSheetFrame(QWidget* AOwner) : TEditorFrame(AOwner) {
  setObjectName(QStringLiteral("ToolSheetFrame"));
}

bool TToolSheetFrame::IsToolKind(int AKind) {
  for (int k : kToolKinds) {
    if (k == AKind) return true;
  }
  return false;
}

std::map<int, TESFrameClass>& TToolSheetFrame::ToolSheetClasses() {
  // Built on the first call, so a unit may register its class during static initialisation,
  // whatever the order.
  static std::map<int, TESFrameClass> classes;
  return classes;
}

TESFrameClass TToolSheetFrame::GetESFrameClass(TKenNodeType AKind) {
  // The kind is checked first, so an entry under, say, 62 is never handed out.
  if (!IsToolKind(AKind)) return nullptr;
  const auto it = ToolSheetClasses().find(AKind);
  return it == ToolSheetClasses().end() ? nullptr : it->second;
}

bool TToolSheetFrame::IsShortCut(QKeyEvent* AMessage) {
  if (TEditorFrame::IsShortCut(AMessage)) return true;
  TESFrame* sheet = GetActiveESFrame();
  return sheet && sheet->IsShortCut(AMessage);
}

bool TToolSheetFrame::TriggerActionShortCut(QWidget* AWidget, QKeyEvent* AKey) {
  if (!AWidget || !AKey) return false;
  const QKeySequence pressed(AKey->keyCombination());
  for (QAction* action : AWidget->actions()) {
    if (!action->isEnabled() || action->shortcutContext() != Qt::WidgetWithChildrenShortcut) continue;
    for (const QKeySequence& seq : action->shortcuts()) {
      if (seq.matches(pressed) == QKeySequence::ExactMatch) {
        action->trigger();
        return true;
      }
    }
  }
  return false;
}
