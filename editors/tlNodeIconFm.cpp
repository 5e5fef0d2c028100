/*
 * Shows a list of icons in a modal dialog and hands the chosen position back through an int owned
 * by the caller. The constructor fills the list, preselects the icon that int names and only then
 * connects the signals. Each selection change re-evaluates the OK button, and OK and a double
 * click share one handler, which writes the int before closing. The static entry point wraps this
 * in a local copy of the caller's value.
 */
#include "tlNodeIconFm.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "tlNotebaseBM.h"

namespace {

constexpr int kCellSize = 32;

}  // namespace

// FIconIndex aliases the caller's int, so that int must outlive the dialog. A null P2 is accepted:
// nothing is preselected and OK writes nothing back.
TNodeIconForm::TNodeIconForm(QWidget* AOwner, void* P2, void* P3)
    : TQuorvForm(AOwner, P2, P3), FIconIndex(static_cast<int*>(P2)) {
  setObjectName(QStringLiteral("NodeIconForm"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setProperty("HelpContext", 11032);
  resize(420, 320);

  lvIcons = new QListWidget(this);
  lvIcons->setObjectName(QStringLiteral("lvIcons"));
  lvIcons->setViewMode(QListView::IconMode);
  lvIcons->setIconSize(QSize(kCellSize, kCellSize));
  lvIcons->setGridSize(QSize(kCellSize + 8, kCellSize + 8));
  lvIcons->setResizeMode(QListView::Adjust);
  lvIcons->setMovement(QListView::Static);
  lvIcons->setSelectionMode(QAbstractItemView::SingleSelection);
  lvIcons->setUniformItemSizes(true);
  const QList<QPixmap>& icons = CommonIcons();
  for (int i = 0; i < icons.size(); ++i) {
    // No caption: the icon alone, its index as the hint.
    auto* item = new QListWidgetItem(QIcon(icons.at(i)), QString(), lvIcons);
    item->setToolTip(QString::number(i));
    // SelectedIndex() reads this value back, so it must stay the position in CommonIcons().
    item->setData(Qt::UserRole, i);
  }

  btnOK = new QPushButton(this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(lvIcons, 1);
  lay->addLayout(buttons);
  _Localize();

  // An index outside the list selects nothing.
  const int start = FIconIndex ? *FIconIndex : -1;
  // With 10 icons, 0 to 9 select a row, while -1 or 10 falls to the branch that clears the
  // selection.
  if (start >= 0 && start < lvIcons->count()) {
    lvIcons->setCurrentRow(start);
    lvIcons->scrollToItem(lvIcons->item(start));
  } else {
    lvIcons->setCurrentRow(-1);
    lvIcons->clearSelection();
  }
  // The selection signal is not connected yet, so the initial state of OK has to be set by hand.
  _SelectionChanged();

  connect(lvIcons, &QListWidget::itemSelectionChanged, this, [this] { _SelectionChanged(); });
  connect(lvIcons, &QListWidget::itemDoubleClicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnOKClick(); }); });
  connect(btnOK, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TNodeIconForm::_Localize() {
  setWindowTitle(qvMls::UIText(STR_NIF_Caption));
  btnOK->setText(qvMls::UIText(STR_NIF_OK));
  btnCancel->setText(qvMls::UIText(STR_NIF_Cancel));
}

const QList<QPixmap>& TNodeIconForm::CommonIcons() {
  if (gNotebaseBM) return gNotebaseBM->NodeIcons();
  // Loaded once, on the first call made while gNotebaseBM is null, then reused by later such
  // calls.
  static const QList<QPixmap> icons = [] {
    QList<QPixmap> list;
    TNotebaseBM::RestoreNodeIconList(list, QStringLiteral("ImgLstNode"));
    return list;
  }();
  return icons;
}

int TNodeIconForm::SelectedIndex() const {
  const QList<QListWidgetItem*> sel = lvIcons->selectedItems();
  return sel.isEmpty() ? -1 : sel.constFirst()->data(Qt::UserRole).toInt();
}

void TNodeIconForm::_SelectionChanged() { btnOK->setEnabled(SelectedIndex() >= 0); }

void TNodeIconForm::btnOKClick() {
  const int index = SelectedIndex();
  // Without a selection the dialog stays open and the caller's int is untouched.
  if (index < 0) return;
  if (FIconIndex) *FIconIndex = index;
  done(mrOk);
}

bool TNodeIconForm::PickIcon(QWidget* AOwner, int& AIconIndex) {
  int index = AIconIndex;
  if (!FormDoModalOK<TNodeIconForm>(AOwner, &index)) return false;
  AIconIndex = index;
  return true;
}
