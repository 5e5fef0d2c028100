/*
 * Builds and searches the actions of menus and toolbars at run time. The two AddNewItem functions
 * create items owned by the parent widget, either mirroring an existing action or carrying their
 * own caption and click handler. Pictures travel as a list stored in a dynamic property of the
 * widget, which a new item reads by index and a new submenu copies, so they have to be set before
 * items are added. The search functions walk the widget's direct actions in order and recognise
 * items by the variables in their bags; they do not descend into submenus.
 */
#include "ui/qvTB2K.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

#include "base/qvExc.h"
#include "values/qvUniStr.h"

namespace {

constexpr char kImagesProp[] = "qvTB2KImages";

// The item mirrors the action it stands for, as a toolbar or menu item linked to an
// action does: the action stays the one place that decides.
void FollowAction(TDynPropsAction* AItem, QAction* AAction) {
  // Checkable is set before checked, because only a checkable action can be checked. The copy
  // raises toggled at most, not triggered, so it does not run the action again.
  const auto sync = [AItem, AAction] {
    AItem->setText(AAction->text());
    AItem->setToolTip(AAction->toolTip());
    AItem->setStatusTip(AAction->statusTip());
    AItem->setIcon(AAction->icon());
    AItem->setEnabled(AAction->isEnabled());
    AItem->setVisible(AAction->isVisible());
    AItem->setCheckable(AAction->isCheckable());
    AItem->setChecked(AAction->isChecked());
  };
  sync();
  // The item is the context object, so the connection ends with the item and sync does not run on
  // a deleted one.
  QObject::connect(AAction, &QAction::changed, AItem, sync);
  // A click on a checkable item first toggles the item itself; triggering the action then toggles
  // the action, whose changed signal brings both to the same state.
  QObject::connect(AItem, &QAction::triggered, AAction, [AAction] { AAction->trigger(); });
}

// The click half of a clickable submenu item (MakeClickableSubmenu); lives as long as
// the item.
class TClickableSubmenu final : public QObject {
 public:
  // The item must already be on the toolbar, since widgetForAction finds no button before that. A
  // menu has no such popup mode, so there the clicks are caught with an event filter.
  TClickableSubmenu(QAction* AItem, QWidget* AParent) : QObject(AItem), FItem(AItem) {
    if (auto* bar = qobject_cast<QToolBar*>(AParent)) {
      if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(AItem)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    } else {
      AParent->installEventFilter(this);
    }
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() != QEvent::MouseButtonRelease) return false;
    auto* menu = qobject_cast<QMenu*>(AWatched);
    const auto* me = static_cast<QMouseEvent*>(AEvent);
    // The position is in the menu's own coordinates, as actionAt expects. A release elsewhere, or
    // on a disabled item, goes on to the menu unchanged.
    if (!menu || !FItem || !FItem->isEnabled() || menu->actionAt(me->position().toPoint()) != FItem)
      return false;
    // Close the whole chain of popups, as a click on a plain item does.
    for (QMenu* m = menu; m; m = qobject_cast<QMenu*>(m->parentWidget())) m->hide();
    FItem->trigger();
    // Consumes the release, so the menu does not handle the same click as well.
    return true;
  }

 private:
  QPointer<QAction> FItem;
};

}  // namespace

namespace qvTB2K {

void MakeClickableSubmenu(QAction* AItem, QWidget* AParent) {
  qvExc::Assert(AItem != nullptr && AParent != nullptr, QStringLiteral("AItem or AParent is nil"));
  new TClickableSubmenu(AItem, AParent);
}

// The widget holds its own copy of the list. Submenus and items made earlier keep the pictures
// they took then.
void SetImages(QWidget* ASelf, const QList<QPixmap>& AImages) {
  qvExc::Assert(ASelf != nullptr, QStringLiteral("ASelf is nil"));
  ASelf->setProperty(kImagesProp, QVariant::fromValue(AImages));
}

QList<QPixmap> Images(const QWidget* ASelf) {
  return ASelf ? ASelf->property(kImagesProp).value<QList<QPixmap>>() : QList<QPixmap>();
}

TDynPropsAction* AddNewItem(QWidget* ASelf, QAction* AAction, bool ASubmenu, int ANewIndex) {
  qvExc::Assert(ASelf != nullptr, QStringLiteral("ASelf is nil"));
  const QList<QAction*> items = ASelf->actions();
  // With three items, 0 to 2 insert before the item at that place, while 3 and -1 both append.
  qvExc::Assert(ANewIndex >= -1 && ANewIndex <= items.size(),
                QStringLiteral("Index Out of Range: ") + QString::number(ANewIndex));
  auto* item = new TDynPropsAction(ASelf);
  if (ASubmenu) {
    auto* menu = new QMenu(ASelf);
    SetImages(menu, Images(ASelf));
    item->setMenu(menu);
    // setMenu does not take ownership and the menu is a child of ASelf, so without this link it
    // would outlive a removed item until ASelf itself goes.
    QObject::connect(item, &QObject::destroyed, menu, &QObject::deleteLater);
  }
  if (AAction) FollowAction(item, AAction);
  ASelf->insertAction(ANewIndex == -1 || ANewIndex == items.size() ? nullptr : items[ANewIndex], item);
  return item;
}

TDynPropsAction* AddNewItem(QWidget* ASelf, const QString& ACaption, const QString& AHint, int AImageIndex,
                            const TNotifyEvent& AOnClick, bool ASubmenu, int ANewIndex) {
  TDynPropsAction* item = AddNewItem(ASelf, nullptr, ASubmenu, ANewIndex);
  item->setText(ACaption);
  item->setToolTip(AHint);
  item->setStatusTip(AHint);
  if (AImageIndex >= 0) item->SetImage(Images(ASelf), AImageIndex);
  // An empty handler is not connected, as calling an empty std::function throws. The handler is
  // copied into the connection and lives as long as the item.
  if (AOnClick) QObject::connect(item, &QAction::triggered, item, [item, AOnClick] { AOnClick(item); });
  return item;
}

TDynPropsAction* AddSepItem(QWidget* ASelf, const QString& ACaption) {
  qvExc::Assert(ASelf != nullptr, QStringLiteral("ASelf is nil"));
  auto* sep = new TDynPropsAction(ASelf);
  sep->setSeparator(true);
  // A separator with a text is what QMenu draws as a section heading.
  if (!ACaption.isEmpty()) sep->setText(TSH::SimpleText(ACaption));
  ASelf->addAction(sep);
  return sep;
}

bool FindChildByDynVar(QWidget* ASelf, const QString& AVarName, const std::optional<TVariant>& AValue,
                       TDynPropsAction** AItem) {
  qvExc::Assert(ASelf != nullptr, QStringLiteral("ASelf is nil"));
  for (QAction* a : ASelf->actions()) {
    auto* item = qobject_cast<TDynPropsAction*>(a);
    const TDynVarsEh* bag = item ? item->DynPropsIfAny() : nullptr;
    if (!bag || !bag->HasVar(AVarName)) continue;
    // Without AValue the presence of the variable is enough, whatever its value.
    if (AValue && !(bag->GetValue(AVarName) == *AValue)) continue;
    if (AItem) *AItem = item;
    return true;
  }
  return false;
}

bool FindCheckedChild(QWidget* ASelf, const QString& ADynVarName, QAction** AItem) {
  qvExc::Assert(ASelf != nullptr, QStringLiteral("ASelf is nil"));
  for (QAction* a : ASelf->actions()) {
    if (!a->isChecked()) continue;
    // With no variable name a plain QAction counts too, which is why the result is a QAction and
    // not a TDynPropsAction.
    if (!ADynVarName.isEmpty()) {
      auto* item = qobject_cast<TDynPropsAction*>(a);
      const TDynVarsEh* bag = item ? item->DynPropsIfAny() : nullptr;
      if (!bag || !bag->HasVar(ADynVarName)) continue;
    }
    if (AItem) *AItem = a;
    return true;
  }
  return false;
}

TVariant GetCheckedDVV(QWidget* ASelf, const QString& AVarName, QAction** AItem) {
  QAction* found = nullptr;
  TVariant result;
  if (FindCheckedChild(ASelf, AVarName, &found)) {
    auto* item = qobject_cast<TDynPropsAction*>(found);
    // The bag is tested again because an empty AVarName lets FindCheckedChild return an item
    // without one; the result then stays unassigned.
    if (item && item->DynPropsIfAny()) result = item->DynPropsIfAny()->GetValue(AVarName);
  }
  if (AItem) *AItem = found;
  return result;
}

}  // namespace qvTB2K
