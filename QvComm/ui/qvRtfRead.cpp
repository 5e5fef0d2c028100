// The RTF reader: a tokenizer over the bytes, a stack of group states, and a model of
// paragraphs and table rows that is built into the document once the bytes are read.
// The model is built first because RTF gives a table row's cell widths and merges only
// after its cells' text.
#include <QHash>
#include <QImage>
#include <QMap>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/qvSysUtils.h"
#include "ui/qvRichView.h"
#include "ui/qvRtf.h"
#include "ui/qvRtfModel.h"

namespace qvRtf {

namespace {

using namespace model;

// Reads RTF bytes in one pass into a model and hands that to the builder. Parse cuts the bytes
// into braces, control words, escapes and text; a stack of states holds the formatting and
// destination of the open groups, and the destination decides where words and text go. Shown text
// gathers in FBytes and FText, becomes runs in FlushRun, and the runs become paragraphs, cells,
// rows and tables through the End and Close methods. Pending text must be flushed before a format
// change, a picture or a paragraph end, since a run has a single format.
struct TCharProps {
  int Font = 0;
  int HalfPoints = 24;
  bool Bold = false;
  bool Italic = false;
  bool Strike = false;
  bool Hidden = false;
  int Underline = QTextCharFormat::NoUnderline;
  int Color = 0;
  int Back = 0;
  int VAlign = QTextCharFormat::AlignNormal;
  int Caps = 0;     // 1 all capitals, 2 small capitals
  int Spacing = 0;  // twips
};

// What the text and words of a group are for. TextBytes, AddChar and ControlWord branch on it
// while the group is open, and CloseGroup files what was collected. A nested group inherits the
// value until a destination word of its own changes it.
enum class TDest : std::uint8_t {
  Text,
  Ignore,  // a group whose text is not shown, though its sub-groups may be
  FontTable,
  ColorTable,
  Info,
  Title,
  Pict,
  Field,
  FieldInst,
  Bookmark,
  ListTable,
  List,
  ListLevel,
  LevelText,
  OverrideTable,
  Override,
  Pn,
};

// One per open group. OpenGroup copies the state of the group around and CloseGroup drops it,
// which is how formatting set inside braces ends with them.
struct TState {
  TDest Dest = TDest::Text;
  TCharProps Char;
  TParaProps Para;
  int Uc = 1;
  // The link target. ParseFieldInst stores it in the field group's state, and the result group
  // inherits it by the copy made when it opens.
  QString Href;
};

struct TFont {
  QString Name;
  int CodePage = 0;
};

// Maps the charset number of a font table entry to a code page number that Decode understands,
// 10000 being the Macintosh one. 0 means that the font names none, and the document's code page
// then applies.
int CodePageOfCharset(int ACharset) {
  switch (ACharset) {
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 77:
      return 10000;
    default:
      return 0;  // the document's
  }
}

// Turns bytes of one code page into text. A code page whose decoder Qt does not have falls back to
// Windows-1252, so text still comes out, if with other characters.
QString Decode(const QByteArray& ABytes, int ACodePage) {
  if (ABytes.isEmpty()) return {};
  if (ACodePage == 65001) return QString::fromUtf8(ABytes);
  if (ACodePage == 0 || ACodePage == 1252) return qvSysUtils::FromWindows1252(ABytes);
  QByteArray name;
  switch (ACodePage) {
    case 932:
      name = "Shift_JIS";
      break;
    case 936:
      name = "GBK";
      break;
    case 949:
      name = "windows-949";
      break;
    case 950:
      name = "Big5";
      break;
    case 10000:
      name = "macintosh";
      break;
    case 437:
      name = "IBM437";
      break;
    case 850:
      name = "IBM850";
      break;
    default:
      name = "windows-" + QByteArray::number(ACodePage);
      break;
  }
  // A stateless decoder carries nothing over to the next call, so the two bytes of a double-byte
  // character must arrive in one call. This is why shown text is gathered in FBytes first.
  QStringDecoder dec(name.constData(), QStringConverter::Flag::Stateless);
  if (!dec.isValid()) return qvSysUtils::FromWindows1252(ABytes);
  return dec.decode(ABytes);
}

int ClampInt(long long AValue, int AMin, int AMax) { return int(std::clamp<long long>(AValue, AMin, AMax)); }

// Text as the document may hold it: lone halves of surrogate pairs (from \u of broken
// input) would break the HTML that stores the document, and line and paragraph ends or
// object marks from \u would be taken for structure.
void CleanText(QString& AText) {
  QString out;
  out.reserve(AText.size());
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText.at(i);
    if (c.isHighSurrogate() && i + 1 < AText.size() && AText.at(i + 1).isLowSurrogate()) {
      out += c;
      out += AText.at(++i);
    } else if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator) {
      // A line separator breaks the line within the paragraph; a paragraph separator would make
      // insertText start a new block that the model knows nothing of.
      out += QChar::LineSeparator;
    } else if (c.isSurrogate() || c == QChar::ObjectReplacementCharacter || c == QChar::Null) {
      out += QChar::ReplacementCharacter;
    } else if (c.unicode() < 0x20 && c != u'\t') {
      continue;
    } else {
      out += c;
    }
  }
  AText = out;
}

// One reader serves one call of ReadRtf. Its fields fall into the tokenizer's position and group
// stack, the run and paragraph being collected, the table being assembled, and scratch values for
// the destination being read.
class TRtfReader {
 public:
  TRtfReader(const QByteArray& ABytes, QTextDocument& ADoc)
      : FData(ABytes.constData()), FEnd(ABytes.constData() + ABytes.size()), FDoc(ADoc) {}
  void Run();

 private:
  // ---- tokenizer and groups
  void Parse();
  void OpenGroup();
  void CloseGroup();
  void SkipGroup();
  void ControlWord(const QByteArray& AWord, bool AHasParam, int AParam);
  void ControlSymbol(char ASymbol);
  void TextBytes(const char* ABytes, qsizetype ACount);
  void HexByte(unsigned char AByte);
  void UnicodeChar(int AValue);
  void AddChar(QChar AChar);
  bool Destination(const QByteArray& AWord);
  bool CharWord(const QByteArray& AWord, bool AHasParam, int AParam);
  bool ParaWord(const QByteArray& AWord, bool AHasParam, int AParam);
  bool TableWord(const QByteArray& AWord, bool AHasParam, int AParam);
  TState& Top() { return FStack.back(); }

  // ---- text and paragraphs
  int CodePage() const;
  void FlushBytes();
  void FlushRun();
  QTextCharFormat FormatOf(const TState& AState);
  void EndParagraph();
  void EndCell();
  void EndRow();
  void CloseTable();
  void ResetChar(TCharProps& AChar) const;
  void AddPicture();
  void ParseFieldInst();

  // ---- building
  QColor ColorAt(int AIndex) const;
  TBorderSpec* BorderTarget();

  const char* FData;
  const char* FEnd;
  QTextDocument& FDoc;
  std::vector<TState> FStack;
  // True from an opening brace until the group's first word or text has been handled. A word is
  // taken as a destination just in that time, so the same word later in the group is an ordinary
  // one.
  bool FGroupStart = false;
  // Set by \*: if the destination that follows is unknown, its group is skipped whole instead of
  // having its text shown.
  bool FStar = false;
  bool FStop = false;
  int FSkip = 0;  // fallback characters of \u still to skip
  int FDocCodePage = 1252;
  int FDefFont = 0;

  QByteArray FBytes;  // text bytes not decoded yet
  QString FText;      // text of the current run
  TState FRunState;   // the state the current run's text came in
  std::vector<TRun> FRuns;
  // Names of bookmarks met since the last run was formatted; FormatOf puts them on the next text
  // run.
  QStringList FPendingAnchors;
  // Set by \page: the document has no break inside a paragraph, so the break becomes a property of
  // the next paragraph that ends.
  bool FPageBreakNext = false;

  // A table is put together from the inside out: FCellParas fill a cell in EndCell, FRowCells a
  // row in EndRow, and FRows a table item in CloseTable. Each step empties the level it used up.
  std::vector<TRow> FRows;  // the table being read
  std::vector<TCell> FRowCells;
  std::vector<TPara> FCellParas;
  // Kept after the row has ended, until the next \trowd: a row that brings no definitions of its
  // own uses the last ones.
  std::vector<TCellDef> FRowDefs;
  TCellDef FCellDef;
  int FRowGap = 108;
  int FRowLeft = 0;

  // Border properties go to the side named last (a paragraph's or a cell's).
  enum class TBorderOwner : std::uint8_t { None, Para, Box, Cell };
  TBorderOwner FBorderOwner = TBorderOwner::None;
  int FBorderSide = 0;

  QHash<int, TFont> FFonts;
  int FFontNum = 0;
  QByteArray FFontName;
  int FFontCodePage = 0;
  int FRed = 0, FGreen = 0, FBlue = 0;
  // Tells an empty colour entry, which stands for the automatic colour, from an explicit black
  // whose parts are all 0.
  bool FColorSet = false;

  QString FDestText;  // text of a bookmark, a field instruction or a level text

  QByteArray FPict;
  QByteArray FPictFormat;
  // Whether the next hex digit is the first of a byte. It is a field because line ends split the
  // digits over several TextBytes calls, and a byte may straddle two of them.
  bool FPictHexHigh = true;
  int FPictHigh = 0;
  bool FPictTooLarge = false;
  int FPictGoalW = 0, FPictGoalH = 0, FPictScaleX = 100, FPictScaleY = 100;
  int FPictures = 0;

  // Lists: \listid -> levels; \ls -> \listid.
  TModel FModel;
  std::vector<TListLevel> FListLevels;
  TListLevel FLevel;
  int FListId = 0;
  int FOverrideList = 0;
  int FOverrideLs = 0;
};

void TRtfReader::Run() {
  FStack.reserve(64);
  Parse();
  // Cut-off input: what was read still counts.
  FlushRun();
  // Runs still open at the end of cut-off input become a paragraph, which may lie in a table; the
  // row check therefore comes after it. The model is complete only after CloseTable.
  if (!FRuns.empty()) EndParagraph();
  if (!FCellParas.empty() || !FRowCells.empty()) EndRow();
  CloseTable();
  model::Build(FModel, FDoc);
}

// The loop works on its own pointer p, but the handlers may move FData (SkipGroup jumps over a
// whole group). So FData is set before a handler is called and p is read back after it.
void TRtfReader::Parse() {
  const char* p = FData;
  // The opening brace of the document.
  while (p < FEnd && *p != '{') ++p;
  while (p < FEnd && !FStop) {
    const char c = *p;
    if (c == '{') {
      ++p;
      if (int(FStack.size()) >= MaxGroupDepth) {
        // Deeper than any document goes: the reading ends here.
        FStop = true;
        break;
      }
      FData = p;
      OpenGroup();
      p = FData;
      continue;
    }
    if (c == '}') {
      ++p;
      FData = p;
      CloseGroup();
      p = FData;
      // The brace that closes the outermost group ends the document; bytes after it are not read.
      if (FStack.empty()) break;
      continue;
    }
    if (FStack.empty()) {
      ++p;
      continue;
    }
    if (c == '\\') {
      ++p;
      if (p >= FEnd) break;
      const char s = *p;
      if ((s >= 'a' && s <= 'z') || (s >= 'A' && s <= 'Z')) {
        const char* w = p;
        while (p < FEnd && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) ++p;
        // The whole word is passed over, but 32 letters of it are kept at most, so a run of
        // letters without end costs no memory.
        const QByteArray word(w, std::min<qsizetype>(p - w, 32));
        bool neg = false;
        bool hasParam = false;
        long long value = 0;
        if (p < FEnd && *p == '-') {
          neg = true;
          ++p;
        }
        while (p < FEnd && *p >= '0' && *p <= '9') {
          hasParam = true;
          // The value stops growing once it has reached 100000000000, so more digits cannot
          // overflow it. ClampInt then brings it into the range of int: a parameter of twenty
          // nines becomes INT_MAX.
          if (value < 100000000000LL) value = value * 10 + (*p - '0');
          ++p;
        }
        // One blank after a word belongs to the word; a second one is text.
        if (p < FEnd && *p == ' ') ++p;
        const int param = ClampInt(neg ? -value : value, INT_MIN + 1, INT_MAX);
        // Taken care of here and not in ControlWord, since the bytes that follow are raw and a
        // brace or backslash among them must not reach the tokenizer.
        if (word == "bin") {
          // Raw bytes: never more than there are.
          const qsizetype n = std::min<qsizetype>(std::max(param, 0), FEnd - p);
          if (Top().Dest == TDest::Pict && !FPictTooLarge) {
            // The size is tested before the bytes are added, so the buffer does not pass the
            // limit. Once it would, what was collected is released and the rest of the picture is
            // ignored.
            if (FPict.size() + n > MaxPictureBytes) {
              FPictTooLarge = true;
              FPict.clear();
            } else {
              FPict.append(p, n);
            }
          }
          p += n;
          FSkip = 0;
          continue;
        }
        FData = p;
        ControlWord(word, hasParam, param);
        p = FData;
        continue;
      }
      if (s == '\'') {
        ++p;
        // Two hex digits of either case make one byte: \'e9 gives 14 * 16 + 9 = 233.
        int v = 0, digits = 0;
        while (digits < 2 && p < FEnd) {
          const char h = *p;
          const int d = (h >= '0' && h <= '9')   ? h - '0'
                        : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                 : -1;
          if (d < 0) break;
          v = v * 16 + d;
          ++digits;
          ++p;
        }
        // A bad escape is dropped; what follows it is read as text.
        if (digits == 2) {
          FData = p;
          HexByte(static_cast<unsigned char>(v));
          p = FData;
        }
        continue;
      }
      ++p;
      FData = p;
      ControlSymbol(s);
      p = FData;
      continue;
    }
    // Line ends in the bytes are layout of the RTF source, not text; a break in the document has
    // its own control words.
    if (c == '\r' || c == '\n') {
      ++p;
      continue;
    }
    const char* t = p;
    while (p < FEnd && *p != '{' && *p != '}' && *p != '\\' && *p != '\r' && *p != '\n') ++p;
    FData = p;
    TextBytes(t, p - t);
    p = FData;
  }
}

void TRtfReader::OpenGroup() {
  FlushRun();
  if (FStack.empty()) {
    TState s;
    ResetChar(s.Char);
    FStack.push_back(s);
  } else {
    FStack.push_back(FStack.back());
  }
  FGroupStart = true;
  FStar = false;
  FSkip = 0;
}

// Flushes while the group's state is still on the stack, then pops it, and then files what its
// destination collected. AddPicture, ParseFieldInst and the \pn case rely on the pop: for them the
// top state is that of the group around.
void TRtfReader::CloseGroup() {
  FlushRun();
  FSkip = 0;
  if (FStack.empty()) return;
  // The document's last paragraph needs no \par: it ends with the document, in the
  // document's state.
  if (FStack.size() == 1 && !FRuns.empty()) EndParagraph();
  const TState closing = FStack.back();
  FStack.pop_back();
  switch (closing.Dest) {
    // Entries are often groups of their own that inherit this destination, so this case runs as
    // they close, not just at the end of the table.
    case TDest::FontTable:
      if (!FFontName.isEmpty()) {
        // An entry without its closing ";".
        if (FFonts.size() < MaxFonts)
          FFonts.insert(FFontNum, {Decode(FFontName, FFontCodePage).trimmed(), FFontCodePage});
        FFontName.clear();
      }
      break;
    case TDest::Title:
      FModel.Title += FDestText;
      FDestText.clear();
      break;
    case TDest::Pict:
      AddPicture();
      break;
    case TDest::FieldInst:
      ParseFieldInst();
      break;
    case TDest::Bookmark:
      // A bookmark with a blank name is dropped, and at most 64 names wait for the next run.
      if (!FDestText.trimmed().isEmpty() && FPendingAnchors.size() < 64)
        FPendingAnchors << FDestText.trimmed();
      FDestText.clear();
      break;
    case TDest::LevelText:
      // The first character after the length gives the bullet's look.
      if (FDestText.size() >= 2) {
        const QChar b = FDestText.at(1);
        if (b == u'o' || b == QChar(0x25E6) || b == QChar(0x25CB))
          FLevel.Style = QTextListFormat::ListCircle;
        else if (b == QChar(0x25AA) || b == QChar(0x25A0) || b == u'\xA7' || b == QChar(0xF0A7))
          FLevel.Style = QTextListFormat::ListSquare;
      }
      FDestText.clear();
      break;
    case TDest::ListLevel:
      // Levels are kept by position, at most nine, which matches the range 0 to 8 that \ilvl is
      // clamped to.
      if (FListLevels.size() < 9) FListLevels.push_back(FLevel);
      FLevel = TListLevel();
      break;
    case TDest::List:
      if (FModel.ListDefs.size() < MaxLists) FModel.ListDefs.insert(FListId, FListLevels);
      FListLevels.clear();
      FListId = 0;
      break;
    case TDest::Override:
      if (FModel.Overrides.size() < MaxLists) FModel.Overrides.insert(FOverrideLs, FOverrideList);
      FOverrideLs = FOverrideList = 0;
      break;
    case TDest::Pn:
      // The older kind of list: the paragraph's, in the group around.
      if (!FStack.empty()) {
        FStack.back().Para.PnStyle = closing.Para.PnStyle;
        FStack.back().Para.PnLevel = closing.Para.PnLevel;
      }
      break;
    default:
      break;
  }
  FGroupStart = false;
}

void TRtfReader::SkipGroup() {
  // Inside the group's opening brace: on to its closing one, over escapes and raw bytes.
  const char* p = FData;
  int depth = 1;
  while (p < FEnd) {
    const char c = *p++;
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) break;
    } else if (c == '\\' && p < FEnd) {
      if (*p == 'b' && FEnd - p > 3 && p[1] == 'i' && p[2] == 'n' &&
          (p[3] == '-' || (p[3] >= '0' && p[3] <= '9'))) {
        // Raw bytes may hold braces, so the count is read and that many bytes are passed over, no
        // further than the end. A count above what is left ends the skip at the end of the data.
        p += 3;
        bool neg = false;
        if (*p == '-') {
          neg = true;
          ++p;
        }
        long long n = 0;
        while (p < FEnd && *p >= '0' && *p <= '9') {
          if (n < 100000000000LL) n = n * 10 + (*p - '0');
          ++p;
        }
        if (p < FEnd && *p == ' ') ++p;
        if (!neg) p += std::min<long long>(n, FEnd - p);
      } else {
        ++p;  // an escaped brace or backslash is no group mark
      }
    }
  }
  FData = p;
  // The closing brace was passed here, so Parse will not see it and the state has to be dropped
  // now. CloseGroup does not run, and nothing of the group is filed.
  if (!FStack.empty()) FStack.pop_back();
  FGroupStart = false;
  FStar = false;
}

// Handles the first word of a group and returns true when it was a destination. The state is still
// a copy of the parent's, so s.Dest names the group around: \title counts inside \info, \list
// inside \listtable. \shppict changes nothing but returns true, which keeps a group marked \* from
// being skipped.
bool TRtfReader::Destination(const QByteArray& AWord) {
  TState& s = Top();
  // Groups that the document has no place for, or that repeat what is read elsewhere: \listtext
  // and \pntext hold the marker that the document's list draws itself, \nonshppict a second form
  // of the picture in \shppict.
  static const std::set<QByteArray> skipped = {"stylesheet",
                                               "footnote",
                                               "header",
                                               "headerl",
                                               "headerr",
                                               "headerf",
                                               "footer",
                                               "footerl",
                                               "footerr",
                                               "footerf",
                                               "annotation",
                                               "shp",
                                               "shpgrp",
                                               "shptxt",
                                               "shpinst",
                                               "object",
                                               "nonshppict",
                                               "themedata",
                                               "colorschememapping",
                                               "datastore",
                                               "latentstyles",
                                               "xmlnstbl",
                                               "rsidtbl",
                                               "mmathPr",
                                               "generator",
                                               "userprops",
                                               "docvar",
                                               "txe",
                                               "xe",
                                               "tc",
                                               "template",
                                               "filetbl",
                                               "revtbl",
                                               "protusertbl",
                                               "pgdsctbl",
                                               "do",
                                               "nesttableprops",
                                               "listtext",
                                               "pntext",
                                               "bkmkend",
                                               "atnid",
                                               "atnauthor",
                                               "atrfstart",
                                               "atrfend",
                                               "fldtype",
                                               "pntxtb",
                                               "pntxta",
                                               "levelnumbers",
                                               "listname",
                                               "listpicture",
                                               "author",
                                               "operator",
                                               "keywords",
                                               "subject",
                                               "comment",
                                               "doccomm",
                                               "company",
                                               "manager",
                                               "category",
                                               "hlinkbase",
                                               "creatim",
                                               "revtim",
                                               "printim",
                                               "buptim",
                                               "picprop",
                                               "blipuid",
                                               "formfield",
                                               "datafield",
                                               "ud"};
  if (skipped.count(AWord)) {
    SkipGroup();
    return true;
  }
  if (AWord == "fonttbl") {
    s.Dest = TDest::FontTable;
  } else if (AWord == "colortbl") {
    s.Dest = TDest::ColorTable;
  } else if (AWord == "info") {
    s.Dest = TDest::Info;
  } else if (AWord == "title" && s.Dest == TDest::Info) {
    s.Dest = TDest::Title;
    FDestText.clear();
  } else if (AWord == "pict") {
    // Picture values are shared by the pictures of the document, so they are reset here; otherwise
    // a picture would inherit the size or format of the one before.
    s.Dest = TDest::Pict;
    FPict.clear();
    FPictFormat.clear();
    FPictHexHigh = true;
    FPictTooLarge = false;
    FPictGoalW = FPictGoalH = 0;
    FPictScaleX = FPictScaleY = 100;
  } else if (AWord == "shppict") {
    // The picture inside counts; the group itself only holds it.
  } else if (AWord == "field") {
    // Text placed directly in the field group is not shown; \fldrslt switches its own group back
    // to Text. The link is cleared so that a field inside another link's text does not take over
    // that target.
    s.Dest = TDest::Ignore;
    s.Href.clear();
  } else if (AWord == "fldinst") {
    s.Dest = TDest::FieldInst;
    FDestText.clear();
  } else if (AWord == "fldrslt") {
    // The instruction group comes first and has closed by now, so this group's copy of the field
    // state already carries the link.
    s.Dest = TDest::Text;
  } else if (AWord == "bkmkstart") {
    s.Dest = TDest::Bookmark;
    FDestText.clear();
  } else if (AWord == "listtable") {
    s.Dest = TDest::ListTable;
  } else if (AWord == "list" && s.Dest == TDest::ListTable) {
    s.Dest = TDest::List;
    FListLevels.clear();
    FListId = 0;
  } else if (AWord == "listlevel" && s.Dest == TDest::List) {
    s.Dest = TDest::ListLevel;
    FLevel = TListLevel();
  } else if (AWord == "leveltext" && s.Dest == TDest::ListLevel) {
    s.Dest = TDest::LevelText;
    FDestText.clear();
  } else if (AWord == "listoverridetable") {
    s.Dest = TDest::OverrideTable;
  } else if (AWord == "listoverride" && s.Dest == TDest::OverrideTable) {
    s.Dest = TDest::Override;
    FOverrideLs = FOverrideList = 0;
  } else if (AWord == "pn") {
    s.Dest = TDest::Pn;
    // Numbering is assumed until a word such as \pnlvlblt or \pnucrm in the group says otherwise.
    s.Para.PnStyle = QTextListFormat::ListDecimal;
    s.Para.PnLevel = 0;
  } else {
    return false;
  }
  return true;
}

void TRtfReader::ControlSymbol(char ASymbol) {
  if (ASymbol == '*') {
    // Returns without clearing FGroupStart, so that the word after \* still counts as the first of
    // its group.
    FStar = true;
    return;
  }
  FGroupStart = false;
  if (FSkip > 0 && ASymbol != '{' && ASymbol != '}' && ASymbol != '\\') {
    --FSkip;
    return;
  }
  switch (ASymbol) {
    case '\\':
    case '{':
    case '}': {
      const char c = ASymbol;
      TextBytes(&c, 1);
      break;
    }
    case '~':
      AddChar(QChar(0x00A0));
      break;
    case '-':
      AddChar(QChar(0x00AD));
      break;
    case '_':
      AddChar(QChar(0x2011));
      break;
    case '\r':
    case '\n':
      // A backslash before a line end means the same as \par.
      if (Top().Dest == TDest::Text) EndParagraph();
      break;
    default:
      break;
  }
}

void TRtfReader::ControlWord(const QByteArray& AWord, bool AHasParam, int AParam) {
  if (FGroupStart) {
    FGroupStart = false;
    if (Destination(AWord)) {
      FStar = false;
      return;
    }
    if (FStar) {
      // An optional destination this reader does not know: skipped whole.
      SkipGroup();
      return;
    }
  }
  FStar = false;
  TState& s = Top();
  if (AWord == "u") {
    UnicodeChar(AParam);
    return;
  }
  // A whole control word counts as one fallback character.
  if (FSkip > 0) {
    --FSkip;
    return;
  }
  if (AWord == "uc") {
    s.Uc = std::clamp(AParam, 0, 10);
    return;
  }
  switch (s.Dest) {
    case TDest::FontTable:
      if (AWord == "f") {
        FFontNum = AParam;
        FFontName.clear();
        FFontCodePage = 0;
      } else if (AWord == "fcharset") {
        FFontCodePage = CodePageOfCharset(AParam);
      } else if (AWord == "cpg") {
        // \cpg and \fcharset write the same field, so whichever comes last in the entry wins.
        FFontCodePage = AParam;
      }
      return;
    case TDest::ColorTable:
      if (AWord == "red") FRed = std::clamp(AParam, 0, 255), FColorSet = true;
      if (AWord == "green") FGreen = std::clamp(AParam, 0, 255), FColorSet = true;
      if (AWord == "blue") FBlue = std::clamp(AParam, 0, 255), FColorSet = true;
      return;
    case TDest::Pict:
      if (AWord == "pngblip")
        FPictFormat = "PNG";
      else if (AWord == "jpegblip")
        FPictFormat = "JPG";
      else if (AWord == "picwgoal")
        FPictGoalW = std::max(AParam, 0);
      else if (AWord == "pichgoal")
        FPictGoalH = std::max(AParam, 0);
      else if (AWord == "picscalex")
        FPictScaleX = std::clamp(AParam, 1, 1000);
      else if (AWord == "picscaley")
        FPictScaleY = std::clamp(AParam, 1, 1000);
      return;
    case TDest::ListLevel:
      // Both spellings may stand in one level and the later one wins. Number formats without a
      // list style in Qt are shown as decimal numbers.
      if (AWord == "levelnfc" || AWord == "levelnfcn") {
        switch (AParam) {
          case 0:
            FLevel.Style = QTextListFormat::ListDecimal;
            break;
          case 1:
            FLevel.Style = QTextListFormat::ListUpperRoman;
            break;
          case 2:
            FLevel.Style = QTextListFormat::ListLowerRoman;
            break;
          case 3:
            FLevel.Style = QTextListFormat::ListUpperAlpha;
            break;
          case 4:
            FLevel.Style = QTextListFormat::ListLowerAlpha;
            break;
          case 23:
            FLevel.Style = QTextListFormat::ListDisc;
            break;
          default:
            FLevel.Style = QTextListFormat::ListDecimal;
            break;
        }
      }
      return;
    case TDest::List:
      if (AWord == "listid") FListId = AParam;
      return;
    case TDest::Override:
      if (AWord == "listid")
        FOverrideList = AParam;
      else if (AWord == "ls")
        FOverrideLs = AParam;
      return;
    case TDest::Pn:
      // \pnlvl counts levels from 1 and the model from 0: \pnlvl3 gives level 2.
      if (AWord == "pnlvlblt")
        s.Para.PnStyle = QTextListFormat::ListDisc;
      else if (AWord == "pnlvlbody")
        s.Para.PnLevel = 0;
      else if (AWord == "pnlvl")
        s.Para.PnLevel = std::clamp(AParam - 1, 0, 8);
      else if (AWord == "pndec")
        s.Para.PnStyle = QTextListFormat::ListDecimal;
      else if (AWord == "pnucltr")
        s.Para.PnStyle = QTextListFormat::ListUpperAlpha;
      else if (AWord == "pnlcltr")
        s.Para.PnStyle = QTextListFormat::ListLowerAlpha;
      else if (AWord == "pnucrm")
        s.Para.PnStyle = QTextListFormat::ListUpperRoman;
      else if (AWord == "pnlcrm")
        s.Para.PnStyle = QTextListFormat::ListLowerRoman;
      return;
    case TDest::Text:
    case TDest::Ignore:
    case TDest::Info:
      break;
    // In the remaining destinations, such as a bookmark or a field instruction, formatting words
    // mean nothing and are dropped.
    default:
      return;
  }
  // Document-wide words.
  if (AWord == "ansicpg") {
    FDocCodePage = AParam;
    return;
  }
  if (AWord == "mac") FDocCodePage = 10000;
  if (AWord == "pc") FDocCodePage = 437;
  if (AWord == "pca") FDocCodePage = 850;
  if (AWord == "deff") {
    // The outermost group was opened before \deff was read, so its current font has to be changed
    // along with the default.
    FDefFont = AParam;
    s.Char.Font = AParam;
    return;
  }
  if (CharWord(AWord, AHasParam, AParam)) return;
  if (ParaWord(AWord, AHasParam, AParam)) return;
  if (TableWord(AWord, AHasParam, AParam)) return;
  // Formatting words have been applied by now, also in groups whose text is not shown, since
  // groups inside inherit it. Characters and breaks below are for shown text alone.
  if (s.Dest != TDest::Text) return;
  // Special characters and breaks.
  if (AWord == "par" || AWord == "sect") {
    EndParagraph();
  } else if (AWord == "line") {
    AddChar(QChar::LineSeparator);
  } else if (AWord == "tab") {
    AddChar(u'\t');
  } else if (AWord == "page") {
    FlushRun();
    // Text before the break ends its paragraph there; without any, no empty paragraph is made and
    // just the next one is marked.
    if (!FRuns.empty()) EndParagraph();
    FPageBreakNext = true;
  } else if (AWord == "emdash") {
    AddChar(QChar(0x2014));
  } else if (AWord == "endash") {
    AddChar(QChar(0x2013));
  } else if (AWord == "bullet") {
    AddChar(QChar(0x2022));
  } else if (AWord == "lquote") {
    AddChar(QChar(0x2018));
  } else if (AWord == "rquote") {
    AddChar(QChar(0x2019));
  } else if (AWord == "ldblquote") {
    AddChar(QChar(0x201C));
  } else if (AWord == "rdblquote") {
    AddChar(QChar(0x201D));
  } else if (AWord == "emspace") {
    AddChar(QChar(0x2003));
  } else if (AWord == "enspace") {
    AddChar(QChar(0x2002));
  } else if (AWord == "qmspace") {
    AddChar(QChar(0x2005));
  } else if (AWord == "zwj") {
    AddChar(QChar(0x200D));
  } else if (AWord == "zwnj") {
    AddChar(QChar(0x200C));
  } else if (AWord == "cell") {
    EndCell();
  } else if (AWord == "nestcell") {
    // A table inside a cell: its cells become paragraphs of the outer cell.
    EndParagraph();
  } else if (AWord == "row") {
    EndRow();
  }
}

// Changes the character format of the current group. FRunState was taken when the run began, so
// each branch flushes before its change; without that, the text after the word would join the old
// run and take on its format. Returns false for words that are not character formats.
bool TRtfReader::CharWord(const QByteArray& AWord, bool AHasParam, int AParam) {
  TCharProps& c = Top().Char;
  // A toggle is on without a number or with one other than 0: \b and \b1 switch bold on, \b0
  // switches it off.
  const bool on = !AHasParam || AParam != 0;
  auto flush = [this] { FlushRun(); };
  if (AWord == "plain") {
    flush();
    ResetChar(c);
  } else if (AWord == "f") {
    flush();
    c.Font = AParam;
  } else if (AWord == "fs") {
    flush();
    // Sizes are in half points: \fs with no number means 24, that is 12 points.
    c.HalfPoints = std::clamp(AHasParam ? AParam : 24, 2, 3276);
  } else if (AWord == "b") {
    flush();
    c.Bold = on;
  } else if (AWord == "i") {
    flush();
    c.Italic = on;
  } else if (AWord == "strike" || AWord == "striked") {
    flush();
    c.Strike = on;
  } else if (AWord == "v") {
    flush();
    c.Hidden = on;
  } else if (AWord == "ul" || AWord == "ulw" || AWord == "ulth" || AWord == "uldb") {
    flush();
    c.Underline = on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline;
  } else if (AWord == "ulnone") {
    flush();
    c.Underline = QTextCharFormat::NoUnderline;
  } else if (AWord == "uld" || AWord == "ulthd") {
    flush();
    c.Underline = QTextCharFormat::DotLine;
  } else if (AWord == "uldash" || AWord == "ulthdash" || AWord == "ulldash") {
    flush();
    c.Underline = QTextCharFormat::DashUnderline;
  } else if (AWord == "uldashd" || AWord == "ulthdashd") {
    flush();
    c.Underline = QTextCharFormat::DashDotLine;
  } else if (AWord == "uldashdd" || AWord == "ulthdashdd") {
    flush();
    c.Underline = QTextCharFormat::DashDotDotLine;
  } else if (AWord == "ulwave" || AWord == "ulhwave" || AWord == "uldbwave") {
    flush();
    c.Underline = QTextCharFormat::WaveUnderline;
  } else if (AWord == "cf") {
    flush();
    c.Color = AParam;
  } else if (AWord == "cb" || AWord == "chcbpat" || AWord == "highlight") {
    flush();
    c.Back = AParam;
  } else if (AWord == "super") {
    flush();
    c.VAlign = on ? QTextCharFormat::AlignSuperScript : QTextCharFormat::AlignNormal;
  } else if (AWord == "sub") {
    flush();
    c.VAlign = on ? QTextCharFormat::AlignSubScript : QTextCharFormat::AlignNormal;
  } else if (AWord == "nosupersub") {
    flush();
    c.VAlign = QTextCharFormat::AlignNormal;
  } else if (AWord == "caps") {
    flush();
    c.Caps = on ? 1 : 0;
  } else if (AWord == "scaps") {
    flush();
    c.Caps = on ? 2 : 0;
  } else if (AWord == "expndtw") {
    flush();
    c.Spacing = std::clamp(AParam, -1500, 1500);
  } else if (AWord == "expnd") {
    flush();
    // Five twips to a quarter point: \expnd4 gives 20 twips, one point. The clamp of 300 comes to
    // the same 1500 twips as for \expndtw.
    c.Spacing = std::clamp(AParam, -300, 300) * 5;  // quarter points
  } else {
    return false;
  }
  return true;
}

// The border that look words apply to, or null when no side is open. A box has four targets, so
// ParaWord deals with it itself and gets null here. The pointer leads into the top state and is
// good only until the stack changes.
TBorderSpec* TRtfReader::BorderTarget() {
  switch (FBorderOwner) {
    case TBorderOwner::Para:
      return &Top().Para.Borders[FBorderSide];
    case TBorderOwner::Cell:
      return &FCellDef.Borders[FBorderSide];
    default:
      return nullptr;
  }
}

// Sets paragraph properties in the current state. No flush is needed, as EndParagraph and EndCell
// read them when the paragraph ends: a word in the middle of a paragraph applies to the whole of
// it.
bool TRtfReader::ParaWord(const QByteArray& AWord, bool AHasParam, int AParam) {
  TParaProps& p = Top().Para;
  const int twips = std::clamp(AParam, -31680, 31680);  // 22 inches either way
  if (AWord == "pard") {
    // Also clears InTable and the list membership, so a paragraph after \pard lies outside the
    // table unless \intbl follows.
    p = TParaProps();
    FBorderOwner = TBorderOwner::None;
  } else if (AWord == "ql") {
    p.Align = 0;
  } else if (AWord == "qc") {
    p.Align = 1;
  } else if (AWord == "qr") {
    p.Align = 2;
  } else if (AWord == "qj" || AWord == "qd") {
    p.Align = 3;
  } else if (AWord == "li") {
    p.Left = twips;
  } else if (AWord == "ri") {
    p.Right = twips;
  } else if (AWord == "fi") {
    p.First = twips;
  } else if (AWord == "sb") {
    p.Before = std::max(twips, 0);
  } else if (AWord == "sa") {
    p.After = std::max(twips, 0);
  } else if (AWord == "sl") {
    p.Line = twips;
  } else if (AWord == "slmult") {
    p.LineMult = AHasParam && AParam != 0;
  } else if (AWord == "pagebb") {
    p.PageBreak = !AHasParam || AParam != 0;
  } else if (AWord == "keep") {
    p.Keep = !AHasParam || AParam != 0;
  } else if (AWord == "outlinelevel") {
    // Levels 0 to 5 become headings 1 to 6 in the builder; deeper ones are treated as body text.
    p.Outline = AParam >= 0 && AParam < 6 ? AParam : -1;
  } else if (AWord == "cbpat") {
    p.Back = AParam;
  } else if (AWord == "intbl") {
    p.InTable = true;
  } else if (AWord == "ls") {
    p.ListOverride = AParam;
  } else if (AWord == "ilvl") {
    p.Level = std::clamp(AParam, 0, 8);
  } else if (AWord == "brdrt" || AWord == "brdrb" || AWord == "brdrl" || AWord == "brdrr") {
    FBorderOwner = TBorderOwner::Para;
    FBorderSide = AWord == "brdrt"   ? sdTop
                  : AWord == "brdrb" ? sdBottom
                  : AWord == "brdrl" ? sdLeft
                                     : sdRight;
    p.Borders[FBorderSide] = TBorderSpec();
    p.Borders[FBorderSide].Set = true;
  } else if (AWord == "box") {
    FBorderOwner = TBorderOwner::Box;
    for (TBorderSpec& b : p.Borders) {
      b = TBorderSpec();
      b.Set = true;
    }
  } else if (AWord.startsWith("brdr") || AWord == "brsp") {
    // A border's look, for the side named last (every side of a box).
    std::vector<TBorderSpec*> targets;
    // The words that name a side were matched before this branch, so \brdrb is a side and \brdrdb
    // a look. With no side open the list stays empty and the word has no effect, though it counts
    // as handled.
    if (FBorderOwner == TBorderOwner::Box) {
      for (TBorderSpec& b : p.Borders) targets.push_back(&b);
    } else if (TBorderSpec* t = BorderTarget()) {
      targets.push_back(t);
    }
    for (TBorderSpec* t : targets) {
      if (AWord == "brdrw")
        t->Width = std::clamp(AParam, 0, 750);
      else if (AWord == "brdrcf")
        t->Color = AParam;
      else if (AWord == "brsp")
        t->Space = std::clamp(AParam, 0, 750);
      else if (AWord == "brdrnone" || AWord == "brdrnil" || AWord == "brdrtbl")
        t->Style = QTextFrameFormat::BorderStyle_None;
      else if (AWord == "brdrdot")
        t->Style = QTextFrameFormat::BorderStyle_Dotted;
      else if (AWord == "brdrdash" || AWord == "brdrdashsm")
        t->Style = QTextFrameFormat::BorderStyle_Dashed;
      else if (AWord == "brdrdashd")
        t->Style = QTextFrameFormat::BorderStyle_DotDash;
      else if (AWord == "brdrdashdd")
        t->Style = QTextFrameFormat::BorderStyle_DotDotDash;
      else if (AWord == "brdrdb")
        t->Style = QTextFrameFormat::BorderStyle_Double;
      else if (AWord == "brdrengrave")
        t->Style = QTextFrameFormat::BorderStyle_Groove;
      else if (AWord == "brdremboss")
        t->Style = QTextFrameFormat::BorderStyle_Ridge;
      else if (AWord == "brdrinset")
        t->Style = QTextFrameFormat::BorderStyle_Inset;
      else if (AWord == "brdroutset")
        t->Style = QTextFrameFormat::BorderStyle_Outset;
      else if (AWord == "brdrs" || AWord == "brdrth" || AWord == "brdrhair" || AWord == "brdrsh")
        t->Style = QTextFrameFormat::BorderStyle_Solid;
    }
  } else {
    return false;
  }
  return true;
}

// Collects a row's definition. The words before a \cellx describe one cell in FCellDef, and \cellx
// files it and starts the next, so the order of cells is that of their \cellx words. The text of
// the cells is gathered apart from this and joined to the definitions in EndRow.
bool TRtfReader::TableWord(const QByteArray& AWord, bool, int AParam) {
  if (AWord == "trowd") {
    FRowDefs.clear();
    FCellDef = TCellDef();
    FRowGap = 108;
    FRowLeft = 0;
    FBorderOwner = TBorderOwner::None;
  } else if (AWord == "trgaph") {
    FRowGap = std::clamp(AParam, 0, 750);
  } else if (AWord == "trleft") {
    FRowLeft = std::clamp(AParam, -31680, 31680);
  } else if (AWord == "clbrdrt" || AWord == "clbrdrb" || AWord == "clbrdrl" || AWord == "clbrdrr") {
    FBorderOwner = TBorderOwner::Cell;
    FBorderSide = AWord == "clbrdrt"   ? sdTop
                  : AWord == "clbrdrb" ? sdBottom
                  : AWord == "clbrdrl" ? sdLeft
                                       : sdRight;
    FCellDef.Borders[FBorderSide] = TBorderSpec();
    FCellDef.Borders[FBorderSide].Set = true;
  } else if (AWord.startsWith("trbrdr")) {
    FBorderOwner = TBorderOwner::None;  // the row's own borders: the cells carry theirs
  } else if (AWord == "clcbpat") {
    FCellDef.Back = AParam;
  } else if (AWord == "clvertalt") {
    FCellDef.VAlign = 0;
  } else if (AWord == "clvertalc") {
    FCellDef.VAlign = 1;
  } else if (AWord == "clvertalb") {
    FCellDef.VAlign = 2;
  } else if (AWord == "clmgf") {
    FCellDef.HMergeFirst = true;
  } else if (AWord == "clmrg") {
    FCellDef.HMerge = true;
  } else if (AWord == "clvmgf") {
    FCellDef.VMergeFirst = true;
  } else if (AWord == "clvmrg") {
    FCellDef.VMerge = true;
  } else if (AWord == "cellx") {
    FCellDef.Right = std::clamp(AParam, -31680, 31680 * 4);
    // Definitions and cells have the same limit per row, so a definition that is left out belongs
    // to a cell that EndCell folds into the last one.
    if (int(FRowDefs.size()) < MaxCellsPerRow) FRowDefs.push_back(FCellDef);
    FCellDef = TCellDef();
    FBorderOwner = TBorderOwner::None;
  } else {
    return false;
  }
  return true;
}

void TRtfReader::ResetChar(TCharProps& AChar) const {
  AChar = TCharProps();
  // \plain goes back to the document's default font, which need not be number 0.
  AChar.Font = FDefFont;
}

// The code page for text that is kept aside, such as titles and bookmark names. Shown text is
// decoded in FlushBytes with the font its run began in, as the current font may have changed by
// then.
int TRtfReader::CodePage() const {
  if (FStack.empty()) return FDocCodePage;
  const TState& s = FStack.back();
  if (s.Dest == TDest::FontTable) return FFontCodePage ? FFontCodePage : FDocCodePage;
  const auto it = FFonts.constFind(s.Char.Font);
  return it != FFonts.cend() && it->CodePage ? it->CodePage : FDocCodePage;
}

void TRtfReader::TextBytes(const char* ABytes, qsizetype ACount) {
  FGroupStart = false;
  FStar = false;
  // The fallback characters of the last \u.
  while (FSkip > 0 && ACount > 0) {
    --FSkip;
    ++ABytes;
    --ACount;
  }
  if (ACount <= 0 || FStack.empty()) return;
  TState& s = Top();
  switch (s.Dest) {
    case TDest::Text:
      if (s.Char.Hidden) return;
      // The state is noted with the first byte of a run and holds for the whole run.
      if (FText.isEmpty() && FBytes.isEmpty()) FRunState = s;
      // Left undecoded, because a double-byte character may come as two \' escapes, that is in two
      // calls.
      FBytes.append(ABytes, ACount);
      return;
    case TDest::FontTable:
      for (qsizetype i = 0; i < ACount; ++i) {
        // The semicolon ends an entry. A name is cut at 256 bytes, so a table without semicolons
        // cannot fill the memory.
        if (ABytes[i] == ';') {
          if (FFonts.size() < MaxFonts)
            FFonts.insert(FFontNum, {Decode(FFontName, FFontCodePage).trimmed(), FFontCodePage});
          FFontName.clear();
        } else if (FFontName.size() < 256) {
          FFontName.append(ABytes[i]);
        }
      }
      return;
    case TDest::ColorTable:
      for (qsizetype i = 0; i < ACount; ++i) {
        // Colours are set by control words, and the semicolon files them. The table
        // ;\red255\green0\blue0; gives an invalid colour at index 0 and red at index 1.
        if (ABytes[i] != ';') continue;
        if (FModel.Colors.size() < MaxColors)
          FModel.Colors << (FColorSet ? QColor(FRed, FGreen, FBlue) : QColor());
        FRed = FGreen = FBlue = 0;
        FColorSet = false;
      }
      return;
    case TDest::Pict:
      for (qsizetype i = 0; i < ACount; ++i) {
        const char h = ABytes[i];
        const int d = (h >= '0' && h <= '9')   ? h - '0'
                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                               : -1;
        if (d < 0 || FPictTooLarge) continue;  // blanks between the digits, or garbage
        // The first digit waits in FPictHigh until the second makes the byte: 8 and 9 give 8 * 16
        // + 9 = 137.
        if (FPictHexHigh) {
          FPictHigh = d;
        } else if (FPict.size() >= MaxPictureBytes) {
          FPictTooLarge = true;
          FPict.clear();
        } else {
          FPict.append(char(FPictHigh * 16 + d));
        }
        FPictHexHigh = !FPictHexHigh;
      }
      return;
    case TDest::Title:
    case TDest::Bookmark:
    case TDest::FieldInst:
    case TDest::LevelText:
      if (FDestText.size() < 65536) FDestText += Decode(QByteArray(ABytes, ACount), CodePage());
      return;
    default:
      return;
  }
}

// A level text needs its own way here: CloseGroup looks at index 1, so an escaped byte has to
// leave exactly one character. Bytes below 10, a length or a placeholder for a number, all become
// U+0001, which matches no bullet.
void TRtfReader::HexByte(unsigned char AByte) {
  FGroupStart = false;
  FStar = false;
  if (FSkip > 0) {
    --FSkip;
    return;
  }
  const char c = char(AByte);
  if (!FStack.empty() && (Top().Dest == TDest::LevelText)) {
    // The length byte and the level placeholders are no text.
    if (AByte < 10) {
      FDestText += QChar(u'\x01');
    } else {
      FDestText += qvSysUtils::FromWindows1252(QByteArray(1, c));
    }
    return;
  }
  TextBytes(&c, 1);
}

void TRtfReader::UnicodeChar(int AValue) {
  FGroupStart = false;
  if (FStack.empty()) return;
  int v = AValue;
  // RTF writes the value as a signed 16-bit number, so codes above 32767 come negative: -3929
  // means 61607, U+F0A7. What still lies outside the 16 bits becomes U+FFFD.
  if (v < 0) v += 65536;
  if (v < 0 || v > 0xFFFF) v = 0xFFFD;
  AddChar(QChar(char16_t(v)));
  FSkip = Top().Uc;
}

void TRtfReader::AddChar(QChar AChar) {
  if (FStack.empty()) return;
  TState& s = Top();
  if (s.Dest == TDest::Text) {
    if (s.Char.Hidden) return;
    // Bytes read before this character are decoded first, or it would land in front of them. FText
    // is then filled if there were any, and the run keeps the state it began with.
    FlushBytes();
    if (FText.isEmpty()) FRunState = s;
    FText += AChar;
  } else if (s.Dest == TDest::Title || s.Dest == TDest::Bookmark || s.Dest == TDest::FieldInst ||
             s.Dest == TDest::LevelText) {
    if (FDestText.size() < 65536) FDestText += AChar;
  }
}

void TRtfReader::FlushBytes() {
  if (FBytes.isEmpty()) return;
  // The run's bytes are all in one font: FRunState has it.
  const auto it = FFonts.constFind(FRunState.Char.Font);
  const int cp = it != FFonts.cend() && it->CodePage ? it->CodePage : FDocCodePage;
  FText += Decode(FBytes, cp);
  FBytes.clear();
}

QColor TRtfReader::ColorAt(int AIndex) const {
  if (AIndex <= 0 || AIndex >= FModel.Colors.size()) return {};
  return FModel.Colors.at(AIndex);
}

// Not const, because it uses up the waiting bookmark names; it should be called once for a run
// that is really added.
QTextCharFormat TRtfReader::FormatOf(const TState& AState) {
  const TCharProps& c = AState.Char;
  QTextCharFormat f;
  const auto it = FFonts.constFind(c.Font);
  const auto def = FFonts.constFind(FDefFont);
  // A font number missing from the table falls back to the default font, and without that the
  // family is left unset.
  const QString family = it != FFonts.cend() ? it->Name : def != FFonts.cend() ? def->Name : QString();
  if (!family.isEmpty()) f.setFontFamilies(QStringList{family});
  f.setFontPointSize(c.HalfPoints / 2.0);
  f.setFontWeight(c.Bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(c.Italic);
  f.setFontStrikeOut(c.Strike);
  f.setUnderlineStyle(QTextCharFormat::UnderlineStyle(c.Underline));
  if (const QColor fg = ColorAt(c.Color); fg.isValid()) f.setForeground(fg);
  if (const QColor bg = ColorAt(c.Back); bg.isValid()) f.setBackground(bg);
  if (c.VAlign != QTextCharFormat::AlignNormal)
    f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(c.VAlign));
  if (c.Caps == 1) f.setFontCapitalization(QFont::AllUppercase);
  if (c.Caps == 2) f.setFontCapitalization(QFont::SmallCaps);
  if (c.Spacing != 0) {
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(c.Spacing / TwipsPerPx);
  }
  if (!AState.Href.isEmpty()) {
    f.setAnchor(true);
    f.setAnchorHref(AState.Href);
  }
  // The names go on one run and are cleared. They also make its format differ from the run before,
  // so FlushRun does not merge the two and the bookmark stays at its place.
  if (!FPendingAnchors.isEmpty()) {
    f.setAnchor(true);
    f.setAnchorNames(FPendingAnchors);
    FPendingAnchors.clear();
  }
  return f;
}

void TRtfReader::FlushRun() {
  FlushBytes();
  // Returning before FormatOf matters: with no text, bookmark names must go on waiting for the
  // next run.
  if (FText.isEmpty()) return;
  CleanText(FText);
  TRun run;
  run.Format = FormatOf(FRunState);
  run.Text = std::move(FText);
  FText.clear();
  // Groups and repeated words split text that looks the same; runs of equal format are joined
  // again. A picture's run is left alone, as the builder inserts its image and not its text.
  if (!FRuns.empty() && FRuns.back().Image.isEmpty() && FRuns.back().Format == run.Format)
    FRuns.back().Text += run.Text;
  else
    FRuns.push_back(std::move(run));
}

// Called after the picture's group was popped, so the top state is that of the text around it. The
// text before the picture is already in FRuns, since opening and closing a group flush it.
void TRtfReader::AddPicture() {
  const QByteArray format = FPictFormat;
  QByteArray bytes;
  // Takes the buffer away from the reader, so a large picture's bytes are released on every way
  // out of here.
  bytes.swap(FPict);
  if (format.isEmpty() || bytes.isEmpty() || FPictTooLarge || FStack.empty()) return;  // metafiles and others
  // A picture follows the rule for text: in a hidden stretch or a group that is not shown it is
  // left out.
  if (Top().Dest != TDest::Text || Top().Char.Hidden) return;
  // QImage keeps to its allocation limit: a picture claiming a huge size fails here.
  const QImage image = QImage::fromData(bytes, format.constData());
  if (image.isNull()) return;
  // The running number keeps the names apart; the image format below refers to the resource by
  // this name.
  const QString name = QStringLiteral("rtfpict-%1.%2").arg(++FPictures).arg(format == "PNG" ? "png" : "jpg");
  FDoc.addResource(QTextDocument::ImageResource, QUrl(name), image);
  TRun run;
  QTextImageFormat f;
  f.setName(name);
  // The wanted size comes in twips, and without one the image's own pixels count. A goal of 1440
  // at a scale of 50 gives 96 * 0.5 = 48 px.
  const double w = FPictGoalW > 0 ? FPictGoalW / TwipsPerPx : image.width();
  const double h = FPictGoalH > 0 ? FPictGoalH / TwipsPerPx : image.height();
  f.setWidth(std::clamp(w * FPictScaleX / 100.0, 1.0, 20000.0));
  f.setHeight(std::clamp(h * FPictScaleY / 100.0, 1.0, 20000.0));
  if (!Top().Href.isEmpty()) {
    f.setAnchor(true);
    f.setAnchorHref(Top().Href);
  }
  run.Format = f;
  run.Image = name;
  run.Text = QString(QChar::ObjectReplacementCharacter);
  FRuns.push_back(std::move(run));
}

// Takes the link out of a field instruction: HYPERLINK "a.htm" \l "part2" gives a.htm#part2, and
// with the \l part alone #part2. Other fields return at once and get no link, so their result is
// plain text. So does an instruction whose inner group has already handed over the text and left
// it empty.
void TRtfReader::ParseFieldInst() {
  const QString inst = FDestText.trimmed();
  FDestText.clear();
  if (!inst.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) return;
  // The arguments: quoted or bare, and switches (\l names a bookmark).
  QStringList args;
  const QString rest = inst.mid(9);
  qsizetype i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest.at(i).isSpace()) ++i;
    if (i >= rest.size()) break;
    QString arg;
    // A quoted argument may hold blanks; one without its closing quote runs to the end of the
    // instruction.
    if (rest.at(i) == u'"') {
      ++i;
      while (i < rest.size() && rest.at(i) != u'"') arg += rest.at(i++);
      ++i;
    } else {
      while (i < rest.size() && !rest.at(i).isSpace()) arg += rest.at(i++);
    }
    args << arg;
  }
  QString url, anchor;
  for (qsizetype k = 0; k < args.size(); ++k) {
    const QString& a = args.at(k);
    if (a.startsWith(u'\\')) {
      // \l takes the next argument as the bookmark. Another switch takes the next argument too,
      // unless that is itself a switch, so that its value is not mistaken for the address.
      if (a.compare(QLatin1String("\\l"), Qt::CaseInsensitive) == 0 && k + 1 < args.size())
        anchor = args.at(++k);
      else if (k + 1 < args.size() && !args.at(k + 1).startsWith(u'\\'))
        ++k;  // its value
      continue;
    }
    if (url.isEmpty()) url = a;
  }
  QString href = url;
  if (!anchor.isEmpty()) href += QLatin1Char('#') + anchor;
  // The field's group holds the result group: its text is the link.
  for (auto it = FStack.rbegin(); it != FStack.rend(); ++it) {
    if (it->Dest == TDest::Ignore) {
      it->Href = href.left(4096);
      break;
    }
  }
}

// Ends the paragraph with the properties in force at this point, not at its start. Inside a table
// it waits in FCellParas for its cell; outside, the open row and table are filed first, because
// items are built in the order they are added.
void TRtfReader::EndParagraph() {
  FlushRun();
  TPara para;
  para.Runs.swap(FRuns);
  para.Props = FStack.empty() ? TParaProps() : Top().Para;
  if (FPageBreakNext) {
    para.Props.PageBreak = true;
    FPageBreakNext = false;
  }
  if (para.Props.InTable) {
    FCellParas.push_back(std::move(para));
    return;
  }
  // A paragraph outside a table ends the table before it.
  if (!FCellParas.empty() || !FRowCells.empty()) EndRow();
  CloseTable();
  TItem item;
  item.Para = std::move(para);
  FModel.Items.push_back(std::move(item));
}

// The last paragraph of a cell ends with \cell and has no \par, so one is added here even without
// runs; a cell thus has at least one paragraph. It counts as table text even if \intbl was not
// given.
void TRtfReader::EndCell() {
  FlushRun();
  TPara para;
  para.Runs.swap(FRuns);
  para.Props = FStack.empty() ? TParaProps() : Top().Para;
  para.Props.InTable = true;
  FCellParas.push_back(std::move(para));
  TCell cell;
  cell.Paras.swap(FCellParas);
  if (FRowCells.size() < std::size_t(MaxCellsPerRow)) {
    FRowCells.push_back(std::move(cell));
  } else {
    // Cells past the limit join the row's last one.
    for (TPara& p : cell.Paras) FRowCells.back().Paras.push_back(std::move(p));
  }
}

// Joins the collected cells with the definitions known at this moment, which may have come before
// or after the text. Text left after the last \cell becomes a cell of its own, and a call with
// nothing collected does nothing.
void TRtfReader::EndRow() {
  FlushRun();
  if (!FRuns.empty() || !FCellParas.empty()) EndCell();
  if (FRowCells.empty()) return;
  TRow row;
  // Copied and not moved, as the next row may rely on the same definitions.
  row.Defs = FRowDefs;
  row.Cells.swap(FRowCells);
  row.Gap = FRowGap;
  row.LeftEdge = FRowLeft;
  FRows.push_back(std::move(row));
}

// Rows gather into one table until a paragraph outside a table or the end of the input comes.
// Without rows nothing happens, so callers need not test first.
void TRtfReader::CloseTable() {
  if (FRows.empty()) return;
  TItem item;
  item.IsTable = true;
  item.Rows.swap(FRows);
  FModel.Items.push_back(std::move(item));
}

}  // namespace

bool LooksLikeRtf(const QByteArray& ABytes) {
  qsizetype i = 0;
  // A UTF-8 byte order mark is passed over before the blanks.
  if (ABytes.startsWith("\xEF\xBB\xBF")) i = 3;
  while (i < ABytes.size() &&
         (ABytes[i] == ' ' || ABytes[i] == '\t' || ABytes[i] == '\r' || ABytes[i] == '\n'))
    ++i;
  // Input shorter than the mark gives a shorter piece, which does not match.
  return ABytes.mid(i, 5) == "{\\rtf";
}

void ReadRtf(const QByteArray& ABytes, QTextDocument& ADoc) {
  // Comes before the test, so the document is empty when the error is raised, and before the
  // reading, since clearing would also drop the pictures the reader adds as resources.
  ADoc.clear();
  if (!LooksLikeRtf(ABytes)) throw ERtfFormatError(QStringLiteral("The data is not in Rich Text Format."));
  const bool undo = ADoc.isUndoRedoEnabled();
  // Filling the document is no step the user could take back. Switching undo off keeps the
  // insertions from being recorded, and the document's own setting returns afterwards.
  ADoc.setUndoRedoEnabled(false);
  TRtfReader reader(ABytes, ADoc);
  reader.Run();
  ADoc.setUndoRedoEnabled(undo);
  ADoc.setModified(false);
}

}  // namespace qvRtf
