// A desktop-services fake for tests: records every request as one line of text and
// answers from prepared values (success unless told otherwise). Installs itself while
// alive.
#pragma once

#include "system/qvDesktopSvc.h"

#include <QStringList>

#include <functional>

class RecordingDesktop final : public IDesktopServices {
 public:
  RecordingDesktop() : FPrevious(qvDesktopSvc::SetDesktop(this)) {}
  ~RecordingDesktop() override { qvDesktopSvc::SetDesktop(FPrevious); }

  bool OpenFile(const QString& APath) override { return Answer(QStringLiteral("open ") + APath); }
  bool OpenUrl(const QUrl& AUrl) override {
    return Answer(QStringLiteral("url ") + QString::fromUtf8(AUrl.toEncoded()));
  }
  bool StartProgram(const QString& AProgram, const QStringList& AArgs) override {
    programs.push_back(QStringList{AProgram} + AArgs);
    return Answer(QStringLiteral("start ") + AProgram + QStringLiteral(" [") + AArgs.join(QStringLiteral("][")) +
                  u']');
  }
  TOpenWithResult OpenWith(const QString& APath) override {
    if (!Answer(QStringLiteral("openwith ") + APath)) return TOpenWithResult::Failed;
    return cancelOpenWith ? TOpenWithResult::Cancelled : TOpenWithResult::Started;
  }
  bool ShowInFileManager(const QString& APath) override { return Answer(QStringLiteral("show ") + APath); }
  void ShowProperties(const QString& APath) override { calls << QStringLiteral("properties ") + APath; }
  bool SelectFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                  const QString& AInitialName, const QString& ATitle) override {
    AFileName = chosen;
    if (onSelect) onSelect();
    // The title only when one is given, so that the lines of untitled pickers stay as they were.
    return Answer(QStringLiteral("selectfile ") + AFilter + u'|' + AInitialFolder + u'|' + AInitialName +
                  (ATitle.isEmpty() ? QString() : u'|' + ATitle)) &&
           !chosen.isEmpty();
  }
  bool SelectFiles(QStringList& AFileNames, const QString& AFilter, const QString& AInitialFolder,
                   const QString& ATitle) override {
    AFileNames = chosenFiles;
    if (onSelect) onSelect();
    return Answer(QStringLiteral("selectfiles ") + AFilter + u'|' + AInitialFolder + u'|' + ATitle) &&
           !chosenFiles.isEmpty();
  }
  bool SelectSaveFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                      const QString& AInitialName, const QString& ATitle, const QString& ADefaultExt,
                      bool AConfirmReplace, QString* AChosenFilter) override {
    AFileName = chosen;
    if (AChosenFilter) *AChosenFilter = chosenFilter.isEmpty() ? AFilter.section(QStringLiteral(";;"), 0, 0) : chosenFilter;
    if (onSelect) onSelect();
    // "noask" only when the picker must not ask before replacing, so that the other lines stay as they were.
    return Answer(QStringLiteral("selectsave ") + AFilter + u'|' + AInitialFolder + u'|' + AInitialName + u'|' +
                  ATitle + u'|' + ADefaultExt + (AConfirmReplace ? QString() : QStringLiteral("|noask"))) &&
           !chosen.isEmpty();
  }
  bool SelectFolder(QString& AFolder, const QString& AStartFolder, const QString& ATitle, bool AIncludeFiles,
                    const QString& AOkText) override {
    AFolder = chosen;
    if (onSelect) onSelect();
    return Answer(QStringLiteral("selectfolder ") + AStartFolder + u'|' + ATitle + u'|' +
                  (AIncludeFiles ? QStringLiteral("files") : QStringLiteral("nofiles")) + u'|' + AOkText) &&
           !chosen.isEmpty();
  }
  bool MoveToTrash(const QString& APath) override { return Answer(QStringLiteral("trash ") + APath); }
  TDesktopError LastError() const override { return failure; }

  QStringList calls;                 // one line per request
  std::vector<QStringList> programs; // program and arguments of each start
  bool succeed = true;               // the answer of every request
  TDesktopError failure{IDesktopServices::errNoAssociation, QStringLiteral("no program")};
  QString chosen;                    // what the pickers choose
  QStringList chosenFiles;           // what the several-files picker chooses
  QString chosenFilter;              // the filter the save picker reports (empty: the first of its filter)
  std::function<void()> onSelect;    // run while a file picker is open (what a posted event could do)
  bool cancelOpenWith = false;       // "open with": the user closes the chooser without a program

 private:
  bool Answer(const QString& ACall) {
    calls << ACall;
    return succeed;
  }
  IDesktopServices* FPrevious;
};
