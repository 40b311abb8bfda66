#pragma once
// Rich-text edit that reports scrolling and the caret's row and column, reads and writes its
// text as plain text or RTF, and carries paragraph tab stops in points.
#include <QKeySequence>
#include <QList>
#include <QTextEdit>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/ReportCapacity.h"
#include "report/RtfWriter.h"

namespace qv {

// A file's text as read, before any of it is shown: its RTF document, or else its lines.
struct TFileText {
  std::optional<TRtfDocument> Document;
  std::vector<std::string> Lines;
};

// What a report window holds without showing it, in order: paragraphs of an RTF file it opened,
// then lines added to it.
struct TTextNotShown {
  std::vector<TRtfParagraph> Paragraphs;
  std::vector<std::string> Lines;
  int64_t Count() const { return static_cast<int64_t>(Paragraphs.size() + Lines.size()); }
};

// The text of a paragraph's runs, one line.
std::string ParagraphText(const TRtfParagraph& Paragraph);
// A paragraph of Text in the alignment, tab stops and first run's format of Format.
TRtfParagraph ParagraphLike(const TRtfParagraph& Format, std::string Text);

class TSRichEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit TSRichEdit(QWidget* Parent = nullptr);

  // Zero-based line (paragraph) holding the caret, and the caret's column in that line.
  int GetRow() const;
  int GetColumn() const;

  // Plain-text mode decides how files are read and written; formatting on screen stays.
  bool PlainText() const { return FPlainText; }
  void SetPlainText(bool Plain) { FPlainText = Plain; }

  // The lines as the text holds them; an empty text has none, a final empty paragraph is not
  // a line.
  std::vector<std::string> Lines() const;
  // Appends lines at the end, each one paragraph with the last paragraph's format. Not undoable;
  // the caret and the modified flag stay as they were.
  void AddLines(const std::vector<std::string>& NewLines);
  // The text as Lines() would give it (bytes counted as characters).
  TTextSize TextSize() const;
  // The paragraphs carry tab stops of their own, which make their tabs cost more to lay out.
  bool HasTabStops() const;
  // Replaces the last line, as AddLines adds.
  void SetLastLine(const std::string& Line);
  // The last of Lines(); empty when there is none.
  std::string LastLine() const;
  // Empties the text, its formats too. Not undoable; the modified flag stays.
  void ClearText();

  // Tab stops of the paragraph at the caret, in points, in the order the paragraph holds them.
  std::vector<int> TabStops() const;
  // Sets the tab stops of every paragraph touched by the selection.
  void SetTabStops(const std::vector<int>& Points);
  // Sets the tab stops of every paragraph, and of paragraphs added later.
  void SetAllTabStops(const std::vector<int>& Points);
  int PointsToPixels(int Points) const;
  int PixelsToPoints(int Pixels) const;

  TRtfDocument ToRtfDocument() const;
  void FromRtfDocument(const TRtfDocument& Document);

  // The file's text, read whole: RTF when Rtf and the file is RTF that ReadRtf reads, else its
  // lines (UTF-8, or Latin-1 when it is not). Touches no widget, so it may run on another
  // thread. Throws EInOutError when the file cannot be read, EReadError past a cap of the RTF
  // reader.
  static TFileText ReadTextFile(const std::string& FileName, bool Rtf);
  // Shown (Lines() of an editor), less its last line when DropLastLine, then the lines of Rest.
  static std::vector<std::string> LinesWith(std::vector<std::string> Shown, const TTextNotShown& Rest,
                                            bool DropLastLine);
  // Runs the work of a save that touches no widget: Run(Work) may run it on another thread.
  using TRunner = std::function<void(const std::function<void()>& Work)>;
  // Plain lines each ending CR LF, or RTF; through a temporary file renamed into place. The last
  // line is left out when DropLastLine; then come Rest's paragraphs, and its lines in the last
  // paragraph's format. The text shown is taken first; Rest, which may hold millions of lines, is
  // joined and written through Run.
  void SaveToFile(const std::string& FileName, const TTextNotShown& Rest = {}, bool DropLastLine = false,
                  const TRunner& Run = {}) const;

  // Key sequences the window's menu owns; the editor leaves them to it.
  void SetReservedShortcuts(const QList<QKeySequence>& Keys) { FReserved = Keys; }

 signals:
  void OnHScroll();
  void OnVScroll();
  // A paste or drop was not taken: the text would outgrow the report window.
  void InsertRefused(const QString& Reason);

 protected:
  void scrollContentsBy(int Dx, int Dy) override;
  void insertFromMimeData(const QMimeData* Source) override;
  bool event(QEvent* Event) override;

 private:
  bool FPlainText = true;
  QList<QKeySequence> FReserved;

  // Runs Edit on the document while the editor does not show it; not undoable, the modified
  // flag stays, the caret stays (KeepCaret) or goes to the start.
  void EditDetached(const std::function<void(QTextDocument&)>& Edit, bool KeepCaret);
};

}  // namespace qv
