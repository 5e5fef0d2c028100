/*
 * Keeps pictures at one shared size and draws them by index; every actual change emits Changed so
 * that widgets showing them can repaint.
 */
#include "ui/qvImageList.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

TqvImageList::TqvImageList(int AWidth, int AHeight, QObject* AParent)
    : QObject(AParent), FWidth(AWidth), FHeight(AHeight) {}

int TqvImageList::Add(const QPixmap& APicture) {
  // A null picture is stored unscaled but still takes an index, so the indexes of later pictures
  // hold.
  if (APicture.size() == QSize(FWidth, FHeight) || APicture.isNull())
    FImages.append(APicture);
  else
    FImages.append(APicture.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  emit Changed();
  return Count() - 1;
}

void TqvImageList::Replace(int AIndex, const QPixmap& APicture) {
  if (!Valid(AIndex)) return;
  FImages[AIndex] = APicture.size() == QSize(FWidth, FHeight) || APicture.isNull()
                        ? APicture
                        : APicture.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  emit Changed();
}

void TqvImageList::Clear() {
  if (FImages.isEmpty()) return;
  FImages.clear();
  emit Changed();
}

void TqvImageList::Draw(QPainter& APainter, int X, int Y, int AIndex, bool AEnabled) const {
  if (!Valid(AIndex)) return;
  const QPixmap& picture = FImages.at(AIndex);
  if (AEnabled) {
    APainter.drawPixmap(X, Y, picture);
    return;
  }
  // The style makes the greyed copy from this option, so the application palette must be in it
  // before the call.
  QStyleOption option;
  option.palette = QApplication::palette();
  APainter.drawPixmap(X, Y, QApplication::style()->generatedIconPixmap(QIcon::Disabled, picture, &option));
}
