// TAboutForm: the modal About dialog of the main window. Three pages: the product (name
// and executable, long version, the maker's contact points, the open notebase and its
// extended-storage folder), the user's author details (the local author profile: the
// author fields of the notebase's own summary row, which the user edits and saves
// here), and a scrolling list of thanks to the libraries the program is built on.
//
// The maker's name, web site, e-mail address, support account and contact page are
// settings of the application ini ([General] MakerName, HomePage, MakerEmail,
// MakerSupport, ContactPage) with built-in defaults (MakerInfo). Every desktop action
// goes through the desktop services. Main thread only.
#pragma once

#include "ui/qvForms.h"

#include <QString>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTabWidget;
class QTimer;
class TqvButton;

/// The maker's contact points, as the application ini sets them or by default.
struct TMakerInfo {
  QString Name;
  QString WebSite;
  QString Email;
  QString Support;
  QString ContactPage;
};

class TAboutForm : public TQuorvForm {
  Q_OBJECT
 public:
  TAboutForm(QWidget* AOwner, void* P2, void* P3);
  ~TAboutForm() override;

  /// The maker's contact points ([General] of the application ini, else the defaults).
  static TMakerInfo MakerInfo();

  /// Whether an author field was changed since loading or the last save.
  bool Modified() const { return FModified; }
  /// Checks and saves the author details into the notebase's own summary row; false
  /// (the edits and FModified kept) when a check stopped it or the write failed.
  bool SaveUsrInf();
  /// The thanks page scrolls (its timer runs).
  bool ThanksScrolling() const;

  QTabWidget* pgcMain = nullptr;
  QWidget* shtProdInfo = nullptr;
  QWidget* shtUsrInf = nullptr;
  QWidget* shtThanks = nullptr;
  QLabel* imgProduct = nullptr;
  QLineEdit* edtProdName = nullptr;
  QLineEdit* edtVersion = nullptr;
  QLineEdit* edtVendor = nullptr;
  QLineEdit* edtWebSite = nullptr;
  QLineEdit* edtEmail = nullptr;
  QLineEdit* edtIMAcc = nullptr;
  QLineEdit* edtMainDBFile = nullptr;
  QLineEdit* edtExtStg = nullptr;
  QLineEdit* edtUserName = nullptr;
  QLineEdit* edtUserEmail = nullptr;
  QLineEdit* edtUserTele = nullptr;
  QLineEdit* edtUserIMAcc = nullptr;
  QLineEdit* edtUserWebSite = nullptr;
  QLineEdit* edtUserCom = nullptr;
  QScrollArea* scbThanks = nullptr;
  QTimer* tmrThanks = nullptr;
  TqvButton* btnOK = nullptr;
  TqvButton* btnChgPW = nullptr;
  TqvButton* btnCheckNewVer = nullptr;
  TqvButton* btnSaveUsrInf = nullptr;
  TqvButton* btnMoreCont = nullptr;

  QAction* actOK = nullptr;
  QAction* actSaveUsrInf = nullptr;
  QAction* actChgPW = nullptr;
  QAction* actCheckNewVer = nullptr;
  QAction* actBrowseWebSite = nullptr;
  QAction* actSendEmail = nullptr;
  QAction* actMoreCont = nullptr;
  QAction* actShowFileInfo = nullptr;
  QAction* actBrowseFolder = nullptr;
  QAction* actBrowseExeFile = nullptr;

 protected:
  void FormCreate() override;
  /// Stops the thanks page before the dialog closes.
  void done(int AResult) override;

 private:
  QAction* NewAction(const char* AName, const std::function<void()>& AExecute);
  void _CreateControls();
  void _Localize();
  void _LoadUsrInf();
  void _SetModified(bool AValue);
  /// The thanks page scrolls only while it is the active page.
  void pgcMainChange();
  void tmrThanksTimer();
  void actOKExecute();

  bool FModified = false;
};
