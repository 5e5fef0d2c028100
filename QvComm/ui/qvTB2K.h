// Run-time items of menus, popup menus and toolbars. Many menus are built or changed
// while the program runs (command menus, recent files, search scopes, choice menus);
// their items are TDynPropsActions tagged with bag variables, so that a later pass
// finds them again (to remove or refresh them) and a group of checkable items reports
// the value of the checked one. Self, the parent, is a QMenu (a popup menu or the menu
// of a submenu item) or a QToolBar; its items are its actions, in order.
//
// A new item is a child of Self and goes with it; a submenu item's menu goes with the
// item. Picture indexes refer to the pictures set on Self with SetImages (a submenu
// made here takes its parent's pictures).
// Main thread only, like every widget.
#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <functional>
#include <optional>

#include "base/qvVariant.h"
#include "ui/qvDynProps.h"

class QAction;
class QObject;
class QWidget;

/// A click handler; the argument is the item clicked.
using TNotifyEvent = std::function<void(QObject* ASender)>;

namespace qvTB2K {

/// The pictures that items of ASelf show by index.
void SetImages(QWidget* ASelf, const QList<QPixmap>& AImages);
QList<QPixmap> Images(const QWidget* ASelf);

/// A new item of ASelf, with a menu of its own when ASubmenu; appended when ANewIndex
/// is -1, else inserted at ANewIndex (0 to the item count). With AAction the item
/// follows the action (caption, hint, picture, enabled, visible, checked) and clicking
/// it triggers the action.
TDynPropsAction* AddNewItem(QWidget* ASelf, QAction* AAction, bool ASubmenu, int ANewIndex);
/// A new item with a caption, hint, picture (-1: none) and click handler (may be empty).
TDynPropsAction* AddNewItem(QWidget* ASelf, const QString& ACaption, const QString& AHint, int AImageIndex,
                            const TNotifyEvent& AOnClick, bool ASubmenu, int ANewIndex);

/// Appends a separator; a caption, shown without its accelerator marker, trailing colon
/// and ellipsis (TSH::SimpleText), makes it a captioned section.
TDynPropsAction* AddSepItem(QWidget* ASelf, const QString& ACaption = {});

/// The first direct item of ASelf whose bag holds AVarName and, when AValue is given,
/// whose value of it equals AValue. Items without a bag are skipped (none is created).
/// AItem (when given) receives the item only when one is found.
bool FindChildByDynVar(QWidget* ASelf, const QString& AVarName,
                       const std::optional<TVariant>& AValue = std::nullopt,
                       TDynPropsAction** AItem = nullptr);
/// The first checked direct item of ASelf, which with a non-empty ADynVarName must also
/// carry that variable. AItem (when given) receives the item only when one is found.
bool FindCheckedChild(QWidget* ASelf, const QString& ADynVarName = {}, QAction** AItem = nullptr);
/// The value of AVarName of the checked item (FindCheckedChild); unassigned when none
/// is checked. AItem (when given) receives the item or null.
TVariant GetCheckedDVV(QWidget* ASelf, const QString& AVarName, QAction** AItem = nullptr);
/// Makes AItem, an item of AParent with a menu of its own, clickable as well, as a
/// drop-down combo: a click on the item in its menu runs it (hovering still opens the
/// submenu); on a toolbar, the button's main part runs it and its arrow opens the menu.
void MakeClickableSubmenu(QAction* AItem, QWidget* AParent);

}  // namespace qvTB2K
