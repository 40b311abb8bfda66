/*
 * Implements the report window's editor. It converts between the Qt document and the plain
 * TRtfDocument model, and it reads a file whole: as RTF through ReadRtf, or else as lines in UTF-8
 * or Latin-1. It saves the shown text followed by the paragraphs and lines a TTextNotShown holds
 * back. AddLines, SetLastLine, ClearText, SetAllTabStops and FromRtfDocument all go through
 * EditDetached, so when they complete they leave no undo steps and keep the modified flag.
 * Lines(), TextSize() and LastLine() share one rule: a final empty paragraph is no line.
 */
#include "report/SRichEdit.h"

#include <QHash>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>

#include "Errors.h"
#include "Files.h"
#include "report/RtfReader.h"
#include "Streams.h"
#include "TextUtils.h"

namespace qv {

namespace {

// Text in UTF-8: as it is when it is UTF-8 (less a byte-order mark), else read as Latin-1.
std::string Utf8Text(std::string Bytes) {
  // rfind from position 0 only tests for the mark at the very start. Bytes that are not valid
  // UTF-8 are taken one by one as Latin-1 and re-encoded, so a file holding the single byte 0xE9
  // comes back as the two bytes 0xC3 0xA9.
  if (QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())).isValidUtf8())
    return Bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? Bytes.substr(3) : std::move(Bytes);
  return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size())).toStdString();
}

std::string ReadWholeFile(const std::string& FileName) {
  TFileStream Stream(FileName, TFileStream::TMode::OpenRead);
  // The buffer is sized from the stream's length up front; an empty file skips ReadBuffer and
  // gives an empty string.
  std::string Bytes(static_cast<size_t>(Stream.Size()), '\0');
  if (!Bytes.empty()) Stream.ReadBuffer(Bytes.data(), Bytes.size());
  return Bytes;
}

// Every stop becomes a left tab at Points × Dpi / 72 pixels, kept in the given order; for example,
// 36 points at 96 dpi sit at 48 pixels. The format holds nothing but tab positions, so merging it
// leaves alignment and other block properties alone.
QTextBlockFormat TabFormat(const std::vector<int>& Points, double Dpi) {
  QList<QTextOption::Tab> Tabs;
  for (const int P : Points) Tabs.append(QTextOption::Tab(P * Dpi / 72.0, QTextOption::LeftTab));
  QTextBlockFormat F;
  F.setTabPositions(Tabs);
  return F;
}

}  // namespace

TSRichEdit::TSRichEdit(QWidget* Parent) : QTextEdit(Parent) {
  // The editor's first document would be freed when another is shown for a moment.
  setDocument(new QTextDocument(this));
  // Half an inch between default tab stops, as rich-text editors have it.
  setTabStopDistance(PointsToPixels(36));
  // The Tab key types a tab into the text rather than moving focus to the next widget.
  setTabChangesFocus(false);
}

int TSRichEdit::GetRow() const {
  // Uses the selection start, so with a selection the row is that of its first character, not of
  // the end the caret is on.
  return document()->findBlock(textCursor().selectionStart()).blockNumber();
}

int TSRichEdit::GetColumn() const {
  const QTextCursor C = textCursor();
  // The column is the distance in document positions from the start of the paragraph holding the
  // selection start; it is zero for the first character.
  return C.selectionStart() - document()->findBlock(C.selectionStart()).position();
}

std::vector<std::string> TSRichEdit::Lines() const {
  std::vector<std::string> Result;
  const QTextDocument* Doc = document();
  // A QTextDocument always holds at least one block, so an empty text is caught here to give no
  // lines rather than one empty line.
  if (Doc->isEmpty()) return Result;
  Result.reserve(static_cast<size_t>(Doc->blockCount()));
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next()) Result.push_back(B.text().toStdString());
  // A text of "a" followed by a break has blocks "a" and "", and gives the lines {"a"}; the
  // trailing empty block is dropped, but never when it is the only one.
  if (Result.size() > 1 && Result.back().empty()) Result.pop_back();
  return Result;
}

void TSRichEdit::EditDetached(const std::function<void(QTextDocument&)>& Edit, bool KeepCaret) {
  QTextDocument* Doc = document();
  const QTextCursor Caret = textCursor();
  // The caret, the undo setting and the modified flag are taken before the document is swapped
  // out, so they can be put back afterwards.
  const int Anchor = Caret.anchor(), Position = Caret.position();
  const bool Undo = Doc->isUndoRedoEnabled(), Modified = Doc->isModified();
  // A document that no editor shows and nothing lays out changes ten times faster; the editor
  // makes a new layout when it shows the document again, and lays it out lazily.
  QTextDocument Placeholder;
  // Placeholder lives in this stack frame, so every path out, including the throwing one, must
  // give the editor its own document back before Placeholder is destroyed.
  setDocument(&Placeholder);
  Doc->setDocumentLayout(nullptr);
  // With undo off while Edit runs, the changes leave no undo steps; the old setting is restored on
  // both paths.
  Doc->setUndoRedoEnabled(false);
  try {
    Edit(*Doc);
  } catch (...) {
    Doc->setUndoRedoEnabled(Undo);
    setDocument(Doc);
    throw;
  }
  Doc->setUndoRedoEnabled(Undo);
  // The flag is reset to its value from before Edit, so adding a report or clearing the text does
  // not by itself count as a change.
  Doc->setModified(Modified);
  setDocument(Doc);
  QTextCursor Back(Doc);
  if (KeepCaret) {
    // characterCount includes the final paragraph separator, so End is the last position a cursor
    // may take. An old caret at 50 in a text now 10 characters long goes to 10.
    const int End = Doc->characterCount() - 1;
    Back.setPosition(std::min(Anchor, End));
    Back.setPosition(std::min(Position, End), QTextCursor::KeepAnchor);
  }
  // Without KeepCaret, Back is never moved, so the caret goes to position 0.
  setTextCursor(Back);
}

void TSRichEdit::AddLines(const std::vector<std::string>& NewLines) {
  if (NewLines.empty()) return;
  QString Text;
  // Reserves the lines' length plus one break per line, an upper bound on what is built.
  size_t Size = NewLines.size();
  for (const auto& L : NewLines) Size += L.size();
  Text.reserve(static_cast<qsizetype>(Size));
  // A non-empty last paragraph gets a break before the first line, so the new lines start a
  // paragraph of their own; an empty last paragraph is filled by the first line instead. Adding
  // {"a", "b"} after "x" builds "\na\nb".
  bool NeedBreak = !document()->lastBlock().text().isEmpty();
  for (const auto& L : NewLines) {
    if (NeedBreak) Text += QChar('\n');
    Text += QString::fromStdString(L);
    NeedBreak = true;
  }
  EditDetached([&](QTextDocument& Doc) {
    QTextCursor C(&Doc);
    C.movePosition(QTextCursor::End);
    // Inserted at the end, each break opens a new paragraph in the block format found there, which
    // is how added lines keep the last paragraph's tab stops and alignment. The text never ends in
    // a break, so afterwards the last paragraph is the last line added.
    C.insertText(Text);
  }, true);
}

std::string ParagraphText(const TRtfParagraph& Paragraph) {
  std::string Text;
  // The runs are joined without separators, and their formatting is dropped.
  for (const TRtfRun& R : Paragraph.Runs) Text += R.Text;
  return Text;
}

TRtfParagraph ParagraphLike(const TRtfParagraph& Format, std::string Text) {
  // A paragraph with no runs lends a default run. Copying TabStops shares the same stored vector
  // rather than making a new one.
  TRtfRun Run = Format.Runs.empty() ? TRtfRun{} : Format.Runs.front();
  Run.Text = std::move(Text);
  return TRtfParagraph{Format.Alignment, Format.TabStops, {std::move(Run)}};
}

TTextSize TSRichEdit::TextSize() const {
  TTextSize Size;
  Size.Bytes = 0;
  const QTextDocument* Doc = document();
  if (Doc->isEmpty()) return Size;
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next()) {
    // A final empty paragraph is no line, as in Lines().
    if (B == Doc->lastBlock() && B.length() == 1 && B != Doc->begin()) break;
    // length() counts the paragraph separator, hence the minus one. Each paragraph adds its
    // characters and its number of tab characters.
    Size.Add(B.length() - 1, B.text().count(QChar('\t')));
  }
  return Size;
}

// Only the last paragraph is checked, because it is the one AddLines continues and whose format
// new lines take.
bool TSRichEdit::HasTabStops() const { return !document()->lastBlock().blockFormat().tabPositions().isEmpty(); }

void TSRichEdit::SetLastLine(const std::string& Line) {
  EditDetached([&](QTextDocument& Doc) {
    // The cursor starts at the last block's start and selects to its end, so the insertion
    // replaces that paragraph's text and keeps its block format.
    QTextCursor C(Doc.lastBlock());
    C.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    C.insertText(QString::fromStdString(Line));
  }, true);
}

std::string TSRichEdit::LastLine() const {
  const QTextDocument* Doc = document();
  QTextBlock Last = Doc->lastBlock();
  // A final empty paragraph is no line, as in Lines().
  if (Last.length() == 1 && Last != Doc->begin()) Last = Last.previous();
  return Doc->isEmpty() ? std::string() : Last.text().toStdString();
}

void TSRichEdit::ClearText() {
  EditDetached([](QTextDocument& Doc) { Doc.clear(); }, false);
  // The editor's current character format is reset too, so text typed or added after clearing
  // takes no bold, size or font left over from before.
  setCurrentCharFormat(QTextCharFormat());
}

// Both conversions round to whole units. At 96 dpi, 36 points make 48 pixels and convert back
// exactly; at 120 dpi, one point makes 2 pixels, which read back as 1 point.
int TSRichEdit::PointsToPixels(int Points) const { return qRound(Points * logicalDpiX() / 72.0); }
int TSRichEdit::PixelsToPoints(int Pixels) const { return qRound(Pixels * 72.0 / logicalDpiX()); }

std::vector<int> TSRichEdit::TabStops() const {
  std::vector<int> Result;
  // These are the stops of the paragraph at the caret, in stored order and not sorted.
  for (const auto& Tab : textCursor().blockFormat().tabPositions())
    Result.push_back(qRound(Tab.position * 72.0 / logicalDpiX()));
  return Result;
}

void TSRichEdit::SetTabStops(const std::vector<int>& Points) {
  // This goes through the editor's own cursor, so unlike the detached edits it goes on the undo
  // stack. It reaches every paragraph the selection touches, or just the caret's paragraph when
  // nothing is selected.
  textCursor().mergeBlockFormat(TabFormat(Points, logicalDpiX()));
}

void TSRichEdit::SetAllTabStops(const std::vector<int>& Points) {
  // Applied to the whole document, the format also becomes the last paragraph's, and AddLines
  // passes that format on to paragraphs added later.
  const QTextBlockFormat Format = TabFormat(Points, logicalDpiX());
  EditDetached([&](QTextDocument& Doc) {
    QTextCursor C(&Doc);
    C.select(QTextCursor::Document);
    C.mergeBlockFormat(Format);
  }, true);
}

TRtfDocument TSRichEdit::ToRtfDocument() const {
  TRtfDocument Result;
  const QFont Default = document()->defaultFont();
  const double Dpi = logicalDpiX();
  // Blocks mostly share their tab stops and runs their fonts: each is held once.
  TRtfTabStops Stops;
  QHash<QString, TRtfFontName> Fonts;
  for (QTextBlock B = document()->begin(); B.isValid(); B = B.next()) {
    TRtfParagraph P;
    const QTextBlockFormat BF = B.blockFormat();
    // Only the horizontal bits count. Centre is tested before right, and anything else, including
    // justified text, is written as left.
    const Qt::Alignment A = BF.alignment() & Qt::AlignHorizontal_Mask;
    P.Alignment = (A & Qt::AlignHCenter) ? TRtfAlignment::Center
                  : (A & Qt::AlignRight) ? TRtfAlignment::Right
                                         : TRtfAlignment::Left;
    std::vector<int> Points;
    // Pixels go back to whole points at the same dpi used when the stops were set.
    for (const auto& Tab : BF.tabPositions()) Points.push_back(qRound(Tab.position * 72.0 / Dpi));
    if (!(Stops == Points)) Stops = TRtfTabStops(std::move(Points));
    P.TabStops = Stops;
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      const QTextFragment Fr = It.fragment();
      if (!Fr.isValid()) continue;
      // Properties the fragment leaves unset are taken from the document's default font, so each
      // run carries explicit values.
      const QFont F = Fr.charFormat().font().resolve(Default);
      TRtfRun R;
      // Qt's line separator inside a paragraph (U+2028) becomes '\n' in the run text.
      R.Text = Fr.text().replace(QChar::LineSeparator, QChar('\n')).toStdString();
      R.Bold = F.bold();
      R.Italic = F.italic();
      R.Underline = F.underline();
      R.StrikeOut = F.strikeOut();
      const QString Family = F.family();
      auto Font = Fonts.find(Family);
      if (Font == Fonts.end()) Font = Fonts.insert(Family, TRtfFontName(Family.toStdString()));
      R.FontName = *Font;
      // A font sized in pixels reports a point size of -1 and is stored as 0, meaning the default
      // size; 10.5 points become 21 half points.
      R.HalfPoints = F.pointSizeF() > 0 ? qRound(F.pointSizeF() * 2) : 0;
      P.Runs.push_back(std::move(R));
    }
    Result.Paragraphs.push_back(std::move(P));
  }
  return Result;
}

void TSRichEdit::FromRtfDocument(const TRtfDocument& Document) {
  const double Dpi = logicalDpiX();
  EditDetached([&](QTextDocument& Doc) {
    Doc.clear();
    QTextCursor C(&Doc);
    // Inside one edit block the cursor does not lay its paragraph out again after every run,
    // which would cost a paragraph of many runs their square.
    C.beginEditBlock();
    // The first paragraph reuses the block that a cleared document already holds, and each later
    // one opens a new block, so no empty paragraph is left at either end.
    bool First = true;
    // Paragraphs that share their tab stops share one format of them.
    TRtfTabStops Stops;
    // Stops starts empty and StopsFormat matches it, so leading paragraphs without stops need no
    // format built.
    QTextBlockFormat StopsFormat = TabFormat({}, Dpi);
    for (const TRtfParagraph& P : Document.Paragraphs) {
      // The comparison is by storage, not by value. Paragraphs that share one stored vector reuse
      // the format; an equal but separate vector builds the format again, which costs only time.
      if (!P.TabStops.SharedWith(Stops)) {
        Stops = P.TabStops;
        StopsFormat = TabFormat(*Stops, Dpi);
      }
      QTextBlockFormat BF = StopsFormat;
      BF.setAlignment(P.Alignment == TRtfAlignment::Center  ? Qt::AlignHCenter
                      : P.Alignment == TRtfAlignment::Right ? Qt::AlignRight
                                                            : Qt::AlignLeft);
      if (First) C.setBlockFormat(BF);
      else C.insertBlock(BF);
      First = false;
      for (const TRtfRun& R : P.Runs) {
        QTextCharFormat CF;
        // Weight and the three flags are always set. Family and size are set only when the run
        // gives them, otherwise the document default applies; for example, 21 half points give
        // 10.5 points.
        CF.setFontWeight(R.Bold ? QFont::Bold : QFont::Normal);
        CF.setFontItalic(R.Italic);
        CF.setFontUnderline(R.Underline);
        CF.setFontStrikeOut(R.StrikeOut);
        if (!R.FontName.empty()) CF.setFontFamilies({QString::fromStdString(R.FontName)});
        if (R.HalfPoints > 0) CF.setFontPointSize(R.HalfPoints / 2.0);
        C.insertText(QString::fromStdString(R.Text), CF);
      }
    }
    C.endEditBlock();
  }, false);
}

TFileText TSRichEdit::ReadTextFile(const std::string& FileName, bool Rtf) {
  std::string Bytes = ReadWholeFile(FileName);
  TFileText Result;
  // ReadRtf is tried only in RTF mode and only on bytes that LooksLikeRtf accepts. A read that
  // fails with an empty Refusal falls through, and the file is shown as its lines of text.
  if (Rtf && LooksLikeRtf(Bytes)) {
    std::string Refusal;
    if ((Result.Document = ReadRtf(Bytes, Refusal))) return Result;
    // Past a cap the file is refused as a whole; shown as text it would cost as much.
    if (!Refusal.empty()) throw EReadError(ReadRefusal("RTF file", FileName, Refusal + "."));
  }
  Result.Lines = SplitLines(Utf8Text(std::move(Bytes)));
  return Result;
}

std::vector<std::string> TSRichEdit::LinesWith(std::vector<std::string> Shown, const TTextNotShown& Rest,
                                               bool DropLastLine) {
  // DropLastLine applies to Shown only. Rest's paragraphs are flattened to their text and come
  // before its lines, in the order TTextNotShown keeps them.
  if (DropLastLine && !Shown.empty()) Shown.pop_back();
  Shown.reserve(Shown.size() + static_cast<size_t>(Rest.Count()));
  for (const TRtfParagraph& P : Rest.Paragraphs) Shown.push_back(ParagraphText(P));
  Shown.insert(Shown.end(), Rest.Lines.begin(), Rest.Lines.end());
  return Shown;
}

void TSRichEdit::SaveToFile(const std::string& FileName, const TTextNotShown& Rest, bool DropLastLine,
                            const TRunner& Run) const {
  std::vector<std::string> Shown;
  TRtfDocument Doc;
  // The shown text is taken here on the caller's thread, because Write may run through Run
  // elsewhere and must touch no widget.
  if (FPlainText) Shown = Lines();
  else Doc = ToRtfDocument();
  const auto Write = [&] {
    std::string Bytes;
    if (FPlainText) {
      // Every line, the last one included, ends in CR LF.
      for (const auto& L : LinesWith(std::move(Shown), Rest, DropLastLine)) (Bytes += L) += "\r\n";
    } else {
      // The lines take the last paragraph's format, as AddLines gives it.
      const TRtfParagraph Last = Doc.Paragraphs.empty() ? TRtfParagraph{} : Doc.Paragraphs.back();
      if (DropLastLine && !Doc.Paragraphs.empty()) Doc.Paragraphs.pop_back();
      Doc.Paragraphs.insert(Doc.Paragraphs.end(), Rest.Paragraphs.begin(), Rest.Paragraphs.end());
      for (const auto& L : Rest.Lines) Doc.Paragraphs.push_back(ParagraphLike(Last, L));
      // WriteRtf throws ERangeError past a cap before WriteFileSafely is reached.
      Bytes = WriteRtf(Doc);
    }
    WriteFileSafely(FileName, [&](TStream& S) {
      if (!Bytes.empty()) S.Write(Bytes.data(), Bytes.size());
    });
  };
  // Without a runner, Write runs right here.
  if (Run) Run(Write);
  else Write();
}

void TSRichEdit::insertFromMimeData(const QMimeData* Source) {
  if (Source && Source->hasText()) {
    // What the paste adds, less the selection it replaces (counted generously as nothing).
    const TTextSize Pasted = SizeOfText(Source->text().toStdString());
    TTextSize After = TextSize();
    After.Add(Pasted);
    // The first pasted line continues the caret's line rather than adding one, so at most one line
    // is taken back from the count.
    After.Lines -= std::min<int64_t>(Pasted.Lines, 1);
    const bool TabStops = HasTabStops();
    // A refused paste emits InsertRefused with the sizes and inserts nothing; data without text
    // skips the check entirely.
    if (!FitsReportWindow(After, TabStops)) {
      emit InsertRefused(QString::fromStdString("The text to paste has " + DescribeTextSize(Pasted, TabStops) +
                                                "; with it the report would be larger than a report window holds (at "
                                                "most " + ReportWindowLimit(After, TabStops) + ")."));
      return;
    }
  }
  QTextEdit::insertFromMimeData(Source);
}

void TSRichEdit::scrollContentsBy(int Dx, int Dy) {
  QTextEdit::scrollContentsBy(Dx, Dy);
  // Each signal is emitted only for the axis that moved.
  if (Dx != 0) emit OnHScroll();
  if (Dy != 0) emit OnVScroll();
}

bool TSRichEdit::event(QEvent* Event) {
  if (Event->type() == QEvent::ShortcutOverride) {
    const auto* Key = static_cast<QKeyEvent*>(Event);
    // A sequence the menu owns is left unhandled here, so the key reaches the window's shortcut
    // instead of the editor taking it.
    if (FReserved.contains(QKeySequence(Key->keyCombination()))) {
      Event->ignore();
      return false;
    }
  }
  return QTextEdit::event(Event);
}

}  // namespace qv
