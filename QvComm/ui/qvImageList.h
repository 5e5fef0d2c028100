// An image list: pictures of one size kept in order and addressed by index, as chips,
// menus and trees show them. Widgets that show pictures of a list hold it through a
// QPointer and repaint on Changed; a list that goes away leaves them without pictures.
// Main thread only, like every widget.
#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>

class QPainter;

class TqvImageList : public QObject {
  Q_OBJECT
 public:
  /// A list of AWidth x AHeight pictures.
  TqvImageList(int AWidth, int AHeight, QObject* AParent = nullptr);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Count() const { return static_cast<int>(FImages.size()); }
  const QList<QPixmap>& Images() const { return FImages; }
  /// Appends a picture, scaled to the list's size when it differs; its index.
  int Add(const QPixmap& APicture);
  void Clear();
  /// Puts APicture (scaled to the list's size when it differs) in place of picture
  /// AIndex; an index outside the list changes nothing.
  void Replace(int AIndex, const QPixmap& APicture);
  /// Whether AIndex addresses a picture of the list.
  bool Valid(int AIndex) const { return AIndex >= 0 && AIndex < Count(); }
  /// Draws picture AIndex at (X, Y); greyed (the style's disabled look) unless
  /// AEnabled. An index outside the list draws nothing.
  void Draw(QPainter& APainter, int X, int Y, int AIndex, bool AEnabled) const;

 signals:
  void Changed();

 private:
  int FWidth;
  int FHeight;
  QList<QPixmap> FImages;
};
