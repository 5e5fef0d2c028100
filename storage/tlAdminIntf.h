// What the storage layer calls of import, export and administration: the application
// options dialog; and the drag format of the administration grid's kenbase rows, which
// the knowledge tree reads. The administration library implements it and registers it while it
// lives; storage never includes one of its headers. Main thread only.
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>

/// The pages of the application options dialog.
enum TAppOptPage : int { aopGeneral = 0, aopExitCmds = 1, aopFileViewer = 2, aopOpenCmds = 3 };

class IAppOptions {
 public:
  virtual ~IAppOptions() = default;
  /// Shows the options dialog modally with page APageIndex (a TAppOptPage) active.
  virtual void ShowAppOptForm(int APageIndex) = 0;
};

namespace tlAdminIntf {

namespace detail {
inline IAppOptions*& OptSlot() {
  static IAppOptions* p = nullptr;
  return p;
}
}  // namespace detail

/// The registered options dialog; null while none is registered.
inline IAppOptions* AppOptions() { return detail::OptSlot(); }
/// Registration by the implementing class (null when it goes away).
inline void SetAppOptions(IAppOptions* AOptions) { detail::OptSlot() = AOptions; }

/// A kenbase row dragged from the docbase administration grid onto the knowledge tree:
/// its FG_DBGUID (braced GUID text) and FC_NAME, as two UTF-8 lines, under this private
/// MIME type.
inline QString KenbaseDragFormat() { return QStringLiteral("application/x-tessaloon-kenbase-row"); }
inline void WriteKenbaseDrag(QMimeData& AData, const QString& ADbGuid, const QString& AName) {
  QString name = AName;
  name.replace(u'\n', u' ').replace(u'\r', u' ');
  AData.setData(KenbaseDragFormat(), (ADbGuid + u'\n' + name).toUtf8());
}
/// False when the data holds no such row. Any program can offer one: the reader anchors
/// only a kenbase registered in its notebase, under the registered name.
inline bool ReadKenbaseDrag(const QMimeData* AData, QString& ADbGuid, QString& AName) {
  if (!AData || !AData->hasFormat(KenbaseDragFormat())) return false;
  const QString text = QString::fromUtf8(AData->data(KenbaseDragFormat()));
  const qsizetype nl = text.indexOf(u'\n');
  ADbGuid = nl < 0 ? text : text.left(nl);
  AName = nl < 0 ? QString() : text.mid(nl + 1);
  return true;
}

}  // namespace tlAdminIntf
