// The ".uitext" translation file and the checks a translated text must pass.
//
// A ".uitext" file is a UTF-8 ini file: [General] holds DataName "TessalUIText", the
// destination language id FN_LCID and the translator's FC_AUTHOR, FC_AUTHMAIL,
// FC_AUTHWEB (as they are) and FC_REMARK (escaped); [UIText] holds one key per text, its
// resource name, with its escaped destination wording. Texts whose wording is blank are
// left out.
// Escaping turns "\" into "\\", a carriage return into "\r" and a line feed into "\n".
//
// Translated texts are message patterns: SameConversions tells whether a translation
// keeps the format conversions of its English text, so that building the message never
// fails. IsSimilarText is the rule for proposing already translated texts.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct TUITextFile {
  int Lcid = 0;
  QString Author, AuthMail, AuthWeb, Remark;
  /// Resource name and destination wording, in file order.
  QList<QPair<QString, QString>> Texts;

  /// Files larger than this are refused by Parse.
  static constexpr qsizetype MaxFileSize = 32 * 1024 * 1024;
  static inline const QString DataName = QStringLiteral("TessalUIText");

  static QString Escape(const QString& AText);
  static QString UnEscape(const QString& AText);

  /// The file's bytes; texts whose wording is blank after trimming are left out.
  QByteArray Build() const;
  /// Reads a file's bytes: an oversize file or one whose DataName is not
  /// "TessalUIText" raises EqvException. A missing FN_LCID reads as 0; keys other than
  /// the ones above are skipped.
  static TUITextFile Parse(const QByteArray& ABytes);
};

/// The format conversions of a message pattern ("%s", "%d", "%0:s", "%-8.2f", ...) in
/// order, each as its index prefix and lower-cased type letter; "%%" is no conversion.
QList<QString> FormatConversions(const QString& APattern);
/// Whether ATarget has the same conversions in the same order as AEnglish.
bool SameConversions(const QString& AEnglish, const QString& ATarget);
/// Whether a text with source wording ACandidate is proposed for one with wording
/// ASource: their case-folded similarity ratio is strictly above 0.5.
bool IsSimilarText(const QString& ASource, const QString& ACandidate, double* ARatio = nullptr);
