// Report window: tab-stop ruler, saving and opening, printing, spreadsheet hand-over, closing.
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>
#include <QPointer>
#include <QStatusTipEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <memory>
#include <sstream>

#include "AllocationCap.h"
#include "UiTestMain.h"
#include "Files.h"
#include "Globals.h"
#include "ScriptedTextOutputDialogs.h"
#include "TestFolders.h"
#include "TextUtils.h"
#include "report/ReportCapacity.h"
#include "report/RtfReader.h"
#include "report/TextOutput.h"
#include "report/TextOutputTour.h"
#include "reports/Spreadsheet.h"

using namespace qv;

namespace {

// Binary mode keeps "\r\n" exactly as written, so saved files can be compared byte for byte. A
// file that cannot be opened inserts no characters and gives an empty string.
std::string ReadBytes(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Binary mode writes the bytes unchanged and truncates any earlier file. The unnamed stream is
// flushed and closed at the end of the statement, so the file is complete before the next line
// reads or opens it.
void WriteBytes(const std::string& FileName, const std::string& Bytes) {
  std::ofstream(FileName, std::ios::binary) << Bytes;
}

}  // namespace

// ProgramDir lives under Home for the whole run, and one scripted dialog object stands in for
// every dialog a window opens. Tests queue answers and file names in Dialogs before a click, then
// read the questions, titles, filters and errors it recorded.
class TextOutputTest : public QObject {
  Q_OBJECT
  std::unique_ptr<test::ScopedProgramHome> Home;
  // Installed once through SetTextOutputDialogs and reassigned in place before each test, so the
  // installed pointer stays valid. File names are used up in order: an empty list makes a file
  // dialog return no name, which the windows treat as a cancel.
  test::ScriptedTextOutputDialogs Dialogs;
  // ProgramDir as a QString. Names are appended to it with no separator, as in Dir + "report", to
  // match the std::string paths built from ProgramDir.
  QString Dir;

  // A window the test owns until it closes it itself.
  TFmTextOutput* NewWindow(bool Plain, const std::vector<std::string>& Lines = {}) {
    // Built with no parent. Callers hold it in a unique_ptr, or in a QPointer when the window is
    // expected to delete itself on close.
    auto* W = new TFmTextOutput(nullptr, QStringLiteral("Report"), Plain);
    W->AddLines(Lines);
    return W;
  }
  // The ruler works in pixels, so points go through PointsToPixels. A left press only remembers
  // the position; the menu and double-click handlers act on it later.
  void ClickRuler(TFmTextOutput* W, int Points) {
    W->PnTabsMouseDown(Qt::LeftButton, W->MeText->PointsToPixels(Points));
  }
  // The double-click adds a stop at the position remembered by the press just before it. Without
  // that press it would use an older position.
  void AddStop(TFmTextOutput* W, int Points) {
    ClickRuler(W, Points);
    W->PnTabsDblClick();
  }
  // Returns the file-name panel's background as "#rrggbb". The tests expect "#ff8080" while the
  // text is unsaved and "#80ff80" right after a save.
  static QString PanelColour(TFmTextOutput* W) {
    return W->PnFileName->palette().color(QPalette::Window).name();
  }

 private slots:
  // The scoped home must exist before SetProgramFolders, so that ProgramDir points inside it. The
  // folder is then created, because every save, open and stub below writes there.
  void initTestCase() {
    Home = std::make_unique<test::ScopedProgramHome>();
    SetProgramFolders();
    CreateFolder(ProgramDir);
    Dir = QString::fromStdString(ProgramDir);
    SetTextOutputDialogs(&Dialogs);
  }
  // Takes things down in reverse order: the dialogs are detached before the home folder they wrote
  // into is removed.
  void cleanupTestCase() {
    SetTextOutputDialogs(nullptr);
    Home.reset();
  }
  // A fresh script per test means counts such as Errors.size() and Questions.last() only see this
  // test's dialogs.
  void init() { Dialogs = test::ScriptedTextOutputDialogs(); }

  // ExcelAvailable is read when a window is built, so it is set before each construction. It is
  // reset to false at the end so later windows start without the spreadsheet button.
  void startsUnsavedAtRowZero() {
    ExcelAvailable = false;
    // An empty caption gives the title "Text Editor". The last argument makes the window plain,
    // which shows as MnSavePlain checked.
    std::unique_ptr<TFmTextOutput> W(new TFmTextOutput(nullptr, QString(), true));
    QCOMPARE(W->windowTitle(), QStringLiteral("Text Editor"));
    QCOMPARE(W->PnRow->text(), QStringLiteral(" Row 0"));
    QCOMPARE(W->PnColumn->text(), QStringLiteral(" Column 0"));
    QCOMPARE(W->LbFileName->text(), QStringLiteral(" Unsaved "));
    QCOMPARE(PanelColour(W.get()), QStringLiteral("#ff8080"));
    QVERIFY(!W->BtnExcel->isEnabled());
    QVERIFY(W->MnSavePlain->isChecked());
    QVERIFY(W->isVisible());

    // Rows and columns count from 0. Placing the cursor at the start of block 1 plus 2 shows " Row
    // 1" and " Column 2".
    W->AddLines({"Strain\tMean", "A\t12.5"});
    QTextCursor C = W->MeText->textCursor();
    C.setPosition(W->MeText->document()->findBlockByNumber(1).position() + 2);
    W->MeText->setTextCursor(C);
    QCOMPARE(W->PnRow->text(), QStringLiteral(" Row 1"));
    QCOMPARE(W->PnColumn->text(), QStringLiteral(" Column 2"));
    // A selection made upwards counts from its start.
    C.setPosition(1, QTextCursor::KeepAnchor);
    W->MeText->setTextCursor(C);
    QCOMPARE(W->PnRow->text(), QStringLiteral(" Row 0"));
    QCOMPARE(W->PnColumn->text(), QStringLiteral(" Column 1"));

    // The status tip's text goes to the hint panel with the same leading space as the other
    // panels.
    QStatusTipEvent Tip(QStringLiteral("Send to Excel"));
    QApplication::sendEvent(W.get(), &Tip);
    QCOMPARE(W->PnHint->text(), QStringLiteral(" Send to Excel"));

    ExcelAvailable = true;
    // A non-plain window with a caption takes that caption as its title and starts with RTF saving
    // (MnSavePlain unchecked).
    std::unique_ptr<TFmTextOutput> Rich(new TFmTextOutput(nullptr, QStringLiteral("Fits"), false));
    QCOMPARE(Rich->windowTitle(), QStringLiteral("Fits"));
    QVERIFY(Rich->BtnExcel->isEnabled());
    QVERIFY(!Rich->MnSavePlain->isChecked());
    ExcelAvailable = false;
  }

  // Stops added at 100, 50 and 75 points are kept sorted as {50, 75, 100}. Each marker sits at its
  // stop's pixel, is 5 px wide and as tall as the ruler.
  void tabStopsAreAddedInOrderDraggedAndDeleted() {
    std::unique_ptr<TFmTextOutput> W(NewWindow(true, {"a\tb\tc"}));
    AddStop(W.get(), 100);
    AddStop(W.get(), 50);
    AddStop(W.get(), 75);
    QCOMPARE(W->MeText->TabStops(), (std::vector<int>{50, 75, 100}));
    QCOMPARE(W->TabMarkers().size(), size_t(3));
    QCOMPARE(W->TabMarkers()[1]->x(), W->MeText->PointsToPixels(75));
    QCOMPARE(W->TabMarkers()[1]->width(), 5);
    QCOMPARE(W->TabMarkers()[1]->height(), W->PnTabs->height());

    // A drag moves one stop and does not sort.
    W->PnTabsDragOver(0, W->MeText->PointsToPixels(120));
    // The first argument of the drag is an index into the stop list, so index 0 (50) becomes 120
    // in place.
    QCOMPARE(W->MeText->TabStops(), (std::vector<int>{120, 75, 100}));
    // The markers are rebuilt first so they match the moved stops. Index 7 is then past all three
    // markers and gives the "Problem moving tab" error.
    W->RebuildTabMarkers();
    W->PnTabsDragOver(7, 10);
    QCOMPARE(Dialogs.Errors, QStringList{QStringLiteral("Problem moving tab")});

    // The marker nearest the remembered point is the one asked about.
    W->PnTabsMouseDown(Qt::LeftButton, W->MeText->PointsToPixels(100) + 2);
    // Each yes/no question takes the next queued answer: Yes removes the stop and leaves {120,
    // 75}.
    Dialogs.YesNoAnswers = {true};
    W->MnDeleteTabClick();
    QCOMPARE(Dialogs.Questions.last(), QStringLiteral("Delete the second Tab?"));
    QCOMPARE(W->MeText->TabStops(), (std::vector<int>{120, 75}));

    // The first stop is the "zeroth"; No keeps it.
    ClickRuler(W.get(), 118);
    Dialogs.YesNoAnswers = {false};
    W->MnDeleteTabClick();
    QCOMPARE(Dialogs.Questions.last(), QStringLiteral("Delete the zeroth Tab?"));
    QCOMPARE(W->MeText->TabStops(), (std::vector<int>{120, 75}));
    Dialogs.YesNoAnswers = {true};
    W->MnDeleteTabClick();
    QCOMPARE(W->MeText->TabStops(), (std::vector<int>{75}));
    QCOMPARE(W->TabMarkers().size(), size_t(1));
  }

  void deleteQuestionsNameTheOrdinalOrAdjacent() {
    // The words come from the stop's index: 0 gives "zeroth", and 11 and 19 give the words
    // expected here. Index 20 gives "adjacent" instead of an ordinal.
    QCOMPARE(TFmTextOutput::DeleteTabQuestion(0), QStringLiteral("Delete the zeroth Tab?"));
    QCOMPARE(TFmTextOutput::DeleteTabQuestion(11), QStringLiteral("Delete the eleveth Tab?"));
    QCOMPARE(TFmTextOutput::DeleteTabQuestion(19), QStringLiteral("Delete the nineteenth Tab?"));
    QCOMPARE(TFmTextOutput::DeleteTabQuestion(20), QStringLiteral("Delete the adjacent Tab?"));

    std::unique_ptr<TFmTextOutput> W(NewWindow(true, {"x"}));
    // Halfway between two markers the later one is taken.
    int Second = 90;
    while ((W->MeText->PointsToPixels(Second) - W->MeText->PointsToPixels(60)) % 2 != 0) ++Second;
    W->SetTabStops({60, Second});
    W->PnTabsMouseDown(Qt::LeftButton, (W->MeText->PointsToPixels(60) + W->MeText->PointsToPixels(Second)) / 2);
    W->MnDeleteTabClick();
    QCOMPARE(Dialogs.Questions.last(), QStringLiteral("Delete the first Tab?"));

    std::vector<int> Stops;
    // Twenty-one stops at 20 to 420 points. A click on 420 picks index 20, which is asked about as
    // "adjacent"; Yes leaves 20 stops ending at 400.
    for (int I = 0; I < 21; ++I) Stops.push_back(20 + 20 * I);
    W->SetTabStops(Stops);
    QCOMPARE(W->TabMarkers().size(), size_t(21));
    ClickRuler(W.get(), 420);
    Dialogs.YesNoAnswers = {true};
    W->MnDeleteTabClick();
    QCOMPARE(Dialogs.Questions.last(), QStringLiteral("Delete the adjacent Tab?"));
    QCOMPARE(W->MeText->TabStops().size(), size_t(20));
    QCOMPARE(W->MeText->TabStops().back(), 400);
  }

  // A file past a cap of the RTF reader is refused naming the file and the cap, and one that
  // needs more memory than there is says so; either way the text shown stays. The ruler adds no
  // tab stop past the cap, so a saved paragraph always reads back.
  void openingRefusedKeepsTheText() {
    // The loop runs from 0 through MaxRtfTabStops inclusive, which is one stop more than the
    // reader accepts.
    std::unique_ptr<TFmTextOutput> W(NewWindow(false, {"kept"}));
    std::string Many = "{\\rtf1\\pard";
    for (size_t I = 0; I <= MaxRtfTabStops; ++I) Many += "\\tx" + std::to_string(20 * (I + 1));
    WriteBytes(ProgramDir + "many.rtf", Many + " x}");
    // A 4 MiB text file, opened below under a 1 MiB allocation cap, so that loading it runs out of
    // memory.
    WriteBytes(ProgramDir + "big.txt", std::string(4 << 20, 'x'));
    const QString Refusals[] = {
        QStringLiteral("Error reading RTF file \"") + Dir +
            QStringLiteral("many.rtf\": a paragraph sets more than 256 tab stops, the most a paragraph may hold."),
        QStringLiteral("Not enough memory to finish this command.")};
    for (const QString& Refusal : Refusals) {
      // Each refusal is paired with its file: the tab-stop message with many.rtf, the memory
      // message with big.txt.
      Dialogs.FileNames = {Refusal.startsWith("Error") ? Dir + "many.rtf" : Dir + "big.txt"};
      {
        // The RTF file gets 64 MiB, so its refusal comes from the tab-stop cap and not from
        // memory. The text file gets 1 MiB. The cap ends with this block, before the checks below.
        test::TAllocationCap Cap(Refusal.startsWith("Error") ? size_t(64) << 20 : size_t(1) << 20,
                                 test::TAllocationCap::TRefusals::Once);
        // Operation 1 is Open. On either refusal the shown lines and the title stay as they were.
        W->BtnFileOperationsClick(1);
      }
      QCOMPARE(Dialogs.Errors.last(), Refusal);
      QCOMPARE(W->MeText->Lines(), std::vector<std::string>{"kept"});
      QCOMPARE(W->windowTitle(), QStringLiteral("Report"));
    }

    // Fills the ruler to exactly MaxRtfTabStops stops (0, 2, 4, ...). The next stop at 600 points
    // is refused with "Problem creating tab", and the count stays at the cap.
    std::vector<int> Stops;
    for (size_t I = 0; I < MaxRtfTabStops; ++I) Stops.push_back(static_cast<int>(2 * I));
    W->SetTabStops(Stops);
    AddStop(W.get(), 600);
    QCOMPARE(Dialogs.Errors.last(), QStringLiteral("Problem creating tab"));
    QCOMPARE(W->MeText->TabStops().size(), MaxRtfTabStops);
  }

  void savingNamesTheFileAndTurnsThePanelGreen() {
    // Operation 2 is Save. In plain mode a name without an extension gets ".txt", and every line
    // is written ending in "\r\n".
    std::unique_ptr<TFmTextOutput> W(NewWindow(true, {"Strain\tMean", "A\t12.5"}));
    Dialogs.FileNames = {Dir + "report"};
    W->BtnFileOperationsClick(2);
    QCOMPARE(Dialogs.Titles.last(), QStringLiteral("Save file as ..."));
    QVERIFY(Dialogs.Filters.last().startsWith(QStringLiteral("Text Files (*.txt)")));
    QCOMPARE(ReadBytes(ProgramDir + "report.txt"), std::string("Strain\tMean\r\nA\t12.5\r\n"));
    QCOMPARE(W->LbFileName->text(), QStringLiteral(" report.txt "));
    QVERIFY(W->FileNameSaved());
    QCOMPARE(PanelColour(W.get()), QStringLiteral("#80ff80"));

    // Any edit clears the saved state and turns the panel red again.
    W->MeText->insertPlainText(QStringLiteral("x"));
    QVERIFY(!W->FileNameSaved());
    QCOMPARE(PanelColour(W.get()), QStringLiteral("#ff8080"));

    // A name that already has an extension is kept as given, with no ".txt" added.
    Dialogs.FileNames = {Dir + "report.csv"};
    W->BtnFileOperationsClick(2);
    QVERIFY(FileExists(ProgramDir + "report.csv"));
    QCOMPARE(W->LbFileName->text(), QStringLiteral(" report.csv "));

    // Rich mode offers RTF and adds its extension.
    W->MnSavePlainClick();
    // The menu click toggles the window to RTF saving. The bare name "styled" then gets ".rtf",
    // and the file starts with the RTF header.
    QVERIFY(!W->MnSavePlain->isChecked());
    Dialogs.FileNames = {Dir + "styled"};
    W->BtnFileOperationsClick(2);
    QCOMPARE(Dialogs.Filters.last(), QStringLiteral("RTF Files (*.rtf);;All Files (*.*)"));
    QVERIFY(ReadBytes(ProgramDir + "styled.rtf").rfind("{\\rtf1", 0) == 0);

    // Cancelling the dialog changes nothing.
    W->MeText->insertPlainText(QStringLiteral("y"));
    // The file-name list was used up by the save before, so this dialog returns no name: nothing
    // is saved and no error is shown.
    W->BtnFileOperationsClick(2);
    QVERIFY(!W->FileNameSaved());
    QVERIFY(Dialogs.Errors.isEmpty());
  }

  void failedSaveKeepsRedPanelAndOldFile() {
    std::unique_ptr<TFmTextOutput> W(NewWindow(true, {"new text"}));
    // The target is a folder: the temporary file cannot be renamed over it.
    QVERIFY(QDir().mkpath(Dir + "busy.txt/inner"));
    Dialogs.FileNames = {Dir + "busy.txt"};
    W->BtnFileOperationsClick(2);
    QCOMPARE(Dialogs.Errors.size(), 1);
    QVERIFY(!W->FileNameSaved());
    QCOMPARE(W->LbFileName->text(), QStringLiteral(" Unsaved "));
    QVERIFY(DirectoryExists(ProgramDir + "busy.txt/inner"));

    // A save into a missing folder fails too, and an earlier file of that name is untouched.
    WriteBytes(ProgramDir + "old.txt", "old");
    Dialogs.FileNames = {Dir + "old.txt"};
    // The first save to old.txt succeeds and replaces "old" with "new text\r\n". That is the
    // content checked after the later failed save.
    W->BtnFileOperationsClick(2);
    QVERIFY(W->FileNameSaved());
    W->MeText->insertPlainText(QStringLiteral("more "));
    Dialogs.FileNames = {Dir + "no-such-folder/old.txt"};
    W->BtnFileOperationsClick(2);
    QCOMPARE(Dialogs.Errors.size(), 2);
    QVERIFY(!W->FileNameSaved());
    // After the failure the panel still names the last good file, but the saved state is cleared.
    QCOMPARE(W->LbFileName->text(), QStringLiteral(" old.txt "));
    QCOMPARE(ReadBytes(ProgramDir + "old.txt"), std::string("new text\r\n"));
  }

  void rtfRoundTripKeepsStylesAlignmentSizeAndTabs() {
    std::unique_ptr<TFmTextOutput> W(NewWindow(false, {"Title", "Name\tValue\tP", "plain {braces} \\ caf\xC3\xA9"}));
    TSRichEdit* E = W->MeText;
    QTextCursor C(E->document()->findBlockByNumber(0));
    E->setTextCursor(C);
    // Justify 2 centres the block under the cursor. Bold and size 18 are applied to the selected
    // block and read back as 36 half points.
    W->BtnJustifyClick(2);
    C.select(QTextCursor::BlockUnderCursor);
    E->setTextCursor(C);
    W->BtnBold->setChecked(true);
    W->BtnTextOperationsClick(1);
    W->CmBxSize->setEditText(QStringLiteral("18"));
    C = QTextCursor(E->document()->findBlockByNumber(1));
    E->setTextCursor(C);
    // The stops and Justify 3 (right) apply to block 1, where the cursor now is. Italic, underline
    // and strikeout are applied to its first word only.
    AddStop(W.get(), 72);
    AddStop(W.get(), 144);
    W->BtnJustifyClick(3);
    C.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    E->setTextCursor(C);
    W->BtnItalic->setChecked(true);
    W->BtnTextOperationsClick(2);
    W->BtnUnderline->setChecked(true);
    W->BtnTextOperationsClick(3);
    W->BtnStrikeOut->setChecked(true);
    W->BtnTextOperationsClick(4);
    // A snapshot of the styled document. The reopened window must give an equal TRtfDocument.
    const TRtfDocument Before = E->ToRtfDocument();
    QCOMPARE(Before.Paragraphs.size(), size_t(3));
    QCOMPARE(Before.Paragraphs[0].Alignment, TRtfAlignment::Center);
    QCOMPARE(Before.Paragraphs[0].Runs.front().HalfPoints, 36);
    QVERIFY(Before.Paragraphs[0].Runs.front().Bold);
    QCOMPARE(Before.Paragraphs[1].TabStops, (std::vector<int>{72, 144}));
    QVERIFY(Before.Paragraphs[1].Runs.front().Italic && Before.Paragraphs[1].Runs.front().StrikeOut);

    Dialogs.FileNames = {Dir + "styled"};
    W->BtnFileOperationsClick(2);
    QVERIFY(W->FileNameSaved());

    std::unique_ptr<TFmTextOutput> R(NewWindow(false));
    Dialogs.FileNames = {Dir + "styled.rtf"};
    // Opening in a second rich window takes the file name as the title. Moving the cursor into
    // block 1 makes the ruler and the justify controls follow that paragraph: two markers and
    // right-justify checked.
    R->BtnFileOperationsClick(1);
    QCOMPARE(Dialogs.Titles.last(), QStringLiteral("Open file plain or RTF file ..."));
    QCOMPARE(R->windowTitle(), QStringLiteral("styled.rtf"));
    QVERIFY(R->MeText->ToRtfDocument() == Before);
    QTextCursor RC(R->MeText->document()->findBlockByNumber(1));
    R->MeText->setTextCursor(RC);
    QCOMPARE(R->TabMarkers().size(), size_t(2));
    QVERIFY(R->BtnRightJustify->isChecked() && R->MnRightjustify->isChecked());
    QVERIFY(R->BtnItalic->isChecked());

    // In plain mode the same file opens as its RTF source; RTF beyond ours opens as text too.
    std::unique_ptr<TFmTextOutput> P(NewWindow(true));
    Dialogs.FileNames = {Dir + "styled.rtf"};
    // A plain window shows the RTF source as text. A table ("\trowd") is not read as styled text,
    // so even the rich window shows it as one plain source line.
    P->BtnFileOperationsClick(1);
    QVERIFY(P->MeText->Lines().front().rfind("{\\rtf1", 0) == 0);
    WriteBytes(ProgramDir + "table.rtf", "{\\rtf1\\ansi{\\trowd\\cellx1000 A\\cell\\row}}");
    Dialogs.FileNames = {Dir + "table.rtf"};
    R->BtnFileOperationsClick(1);
    QCOMPARE(R->MeText->Lines(), (std::vector<std::string>{"{\\rtf1\\ansi{\\trowd\\cellx1000 A\\cell\\row}}"}));
  }

  void failedOpenLeavesTextAndCaption() {
    std::unique_ptr<TFmTextOutput> W(NewWindow(true, {"keep me"}));
    Dialogs.FileNames = {Dir + "missing.txt"};
    // A missing file gives one error and leaves the text and the title unchanged.
    W->BtnFileOperationsClick(1);
    QCOMPARE(Dialogs.Errors.size(), 1);
    QCOMPARE(W->MeText->Lines(), std::vector<std::string>{"keep me"});
    QCOMPARE(W->windowTitle(), QStringLiteral("Report"));

    // Lines are split on "\r\n", and the file name becomes the title. The opened text is editable.
    WriteBytes(ProgramDir + "lines.csv", "a,b\r\nc,d\r\n");
    Dialogs.FileNames = {Dir + "lines.csv"};
    W->BtnFileOperationsClick(1);
    QCOMPARE(W->MeText->Lines(), (std::vector<std::string>{"a,b", "c,d"}));
    QCOMPARE(W->windowTitle(), QStringLiteral("lines.csv"));
    QVERIFY(!W->MeText->isReadOnly());
  }

  // Beyond what it can lay out at once the window shows what fits and says how much it leaves
  // out, from its caller or from a file it opens; a paste too large is refused and the text
  // stays as it was.
  void holdsNoMoreThanItCanLayOut() {
    // Builds the note that replaces the last line that fits: singular for one line, with the limit
    // phrase the window reports.
    const auto NotShown = [](int64_t Count, const std::string& Limit = "10000 lines") {
      return "[" + std::to_string(Count) + (Count == 1 ? " more line is" : " more lines are") +
             " not shown: a report window holds at most " + Limit + ".]";
    };
    // MaxLines + 500 lines: the window keeps MaxLines − 1 of them plus the note, so 500 + 1 = 501
    // are not shown. The three lines added after that raise the count to 504.
    std::vector<std::string> Table(TReportCapacity::MaxLines + 500, "1\t2.5000\t3");
    std::unique_ptr<TFmTextOutput> W(NewWindow(true, Table));
    auto Lines = W->MeText->Lines();
    QCOMPARE(static_cast<int64_t>(Lines.size()), TReportCapacity::MaxLines);
    QCOMPARE(Lines.back(), NotShown(501));
    QCOMPARE(Lines[Lines.size() - 2], Table[0]);
    QCOMPARE(W->LinesNotShown(), 501);
    W->AddLine("late");
    W->AddLines({"later", "last"});
    QCOMPARE(W->MeText->Lines().back(), NotShown(504));
    QCOMPARE(static_cast<int64_t>(W->MeText->document()->blockCount()), TReportCapacity::MaxLines);
    // Lines added by the caller do not mark the document modified. The closing test relies on this
    // too.
    QVERIFY(!W->MeText->document()->isModified());

    // Save, through the button as text and the menu as RTF, writes every line given, the note
    // giving way to the lines it counts.
    std::vector<std::string> Given = Table;
    // Given is every line the caller passed, shown or not. Both saves must write all of it, not
    // the note.
    Given.insert(Given.end(), {"late", "later", "last"});
    Dialogs.FileNames = {Dir + "cut.txt"};
    QTest::mouseClick(W->BtnSave, Qt::LeftButton);
    QCOMPARE(SplitLines(ReadBytes(ProgramDir + "cut.txt")), Given);
    // Toggles to RTF, so the menu Save writes RTF. Each paragraph's first run holds one given
    // line, and an empty paragraph counts as "".
    W->MnSavePlainClick();
    Dialogs.FileNames = {Dir + "cut.rtf"};
    W->MnSave->trigger();
    std::string Refusal;
    const auto Rtf = ReadRtf(ReadBytes(ProgramDir + "cut.rtf"), Refusal);
    QVERIFY2(Rtf, Refusal.c_str());
    std::vector<std::string> Paragraphs;
    for (const TRtfParagraph& P : Rtf->Paragraphs) Paragraphs.push_back(P.Runs.empty() ? "" : P.Runs[0].Text);
    QCOMPARE(Paragraphs, Given);
    QCOMPARE(W->MeText->Lines().back(), NotShown(504));
    // A last line written over the note stays, before the lines not shown.
    W->MeText->SetLastLine("mine");
    W->MnSavePlainClick();
    Dialogs.FileNames = {Dir + "cut.txt"};
    QTest::mouseClick(W->BtnSave, Qt::LeftButton);
    const auto Saved = SplitLines(ReadBytes(ProgramDir + "cut.txt"));
    QCOMPARE(Saved.size(), Given.size() + 1);
    QCOMPARE(Saved[Given.size() - 504], std::string("mine"));

    // Tabs cost their count, or its square once the paragraphs carry tab stops; an unbroken line
    // its length squared. A table of a 384-well plate shows whole; with tab stops it is cut.
    std::string Wide = "Parameter";
    // One row of a label plus 400 tab-separated numbers. 400 such rows fit without tab stops, but
    // with stops at 36 and 72 points over 300 rows are cut.
    for (int i = 0; i < 400; ++i) Wide += "\t" + std::to_string(i % 1000);
    const std::vector<std::string> Plate(400, Wide);
    std::unique_ptr<TFmTextOutput> Whole(NewWindow(true, Plate));
    QCOMPARE(Whole->MeText->Lines(), Plate);
    QCOMPARE(Whole->LinesNotShown(), 0);
    const std::string Layout = "as many tabs and long lines as it lays out in half a second";
    std::unique_ptr<TFmTextOutput> Stopped(new TFmTextOutput(nullptr, QStringLiteral("Report"), true));
    Stopped->SetTabStops({36, 72});
    Stopped->AddLines(Plate);
    QVERIFY(Stopped->LinesNotShown() > 300);
    QCOMPARE(Stopped->MeText->Lines().back(), NotShown(Stopped->LinesNotShown(), Layout));
    // The unbroken 200000-character line is over the layout budget. It and the "c" after it are
    // both counted in the note (2).
    std::unique_ptr<TFmTextOutput> Short(NewWindow(true, {"a", "b", std::string(200000, 'x'), "c"}));
    QCOMPARE(Short->MeText->Lines(), (std::vector<std::string>{"a", "b", NotShown(2, Layout)}));

    // A file over the limit, text or RTF (a report this window saved), shows what fits and the
    // note; a save writes the file whole again.
    std::unique_ptr<TFmTextOutput> Open(NewWindow(true, {"keep me"}));
    std::string Many;
    // MaxLines + 1 rows; MaxLines − 1 are shown, so 2 are hidden. huge.txt passes the byte limit
    // on its second line, so only that line is hidden.
    for (int64_t i = 0; i <= TReportCapacity::MaxLines; ++i) Many += "row " + std::to_string(i) + "\r\n";
    WriteBytes(ProgramDir + "many.txt", Many);
    WriteBytes(ProgramDir + "huge.txt", "first\r\n" + std::string(8 * TReportCapacity::MaxBytes, 'x') + "\r\n");
    const struct { std::string File, Limit; int64_t Hidden; } Files[] = {{"many.txt", "10000 lines", 2}, {"huge.txt", "1.0 MB", 1}, {"cut.rtf", "10000 lines", 504}};
    for (const auto& F : Files) {
      // Triggers the toggle when the mode does not match the file (plain for an RTF file or rich
      // for a text file), so the file opens styled or as text as wanted.
      if (Open->MeText->PlainText() == F.File.ends_with("rtf")) Open->MnSavePlain->trigger();
      // Two names: the first for Open, the second for the Save after it. The saved copy must equal
      // the original byte for byte.
      Dialogs.FileNames = {Dir + F.File.c_str(), Dir + "again." + F.File.substr(F.File.size() - 3).c_str()};
      QTest::mouseClick(Open->BtnOpen, Qt::LeftButton);
      QCOMPARE(Open->LinesNotShown(), F.Hidden);
      QCOMPARE(Open->MeText->Lines().back(), NotShown(F.Hidden, F.Limit));
      QTest::mouseClick(Open->BtnSave, Qt::LeftButton);
      QCOMPARE(ReadBytes(ProgramDir + "again." + F.File.substr(F.File.size() - 3)), ReadBytes(ProgramDir + F.File));
    }
    QVERIFY(Dialogs.Errors.isEmpty());
    // After cut.rtf the window is in RTF mode; this puts it back to plain for the paste.
    Open->MnSavePlain->trigger();

    // A paste: the clipboard's text is not taken.
    Dialogs.Errors.clear();
    // 10001 lines are past MaxLines, so the paste is refused with one error naming the size. The
    // note still being last shows the text is unchanged.
    QApplication::clipboard()->setText(QString::fromStdString(Many));
    QTest::mouseClick(Open->BtnPaste, Qt::LeftButton);
    QCOMPARE(Dialogs.Errors.size(), 1);
    QVERIFY2(Dialogs.Errors[0].startsWith("The text to paste has 10001 lines (0.1 MB)"), qPrintable(Dialogs.Errors[0]));
    QCOMPARE(Open->MeText->Lines().back(), NotShown(504));
    Open->MnSelectAll->trigger();
    Open->MnClear->trigger();
    // After select all and clear, a two-line paste goes in as two lines.
    QApplication::clipboard()->setText("row\nrow");
    QTest::mouseClick(Open->BtnPaste, Qt::LeftButton);
    QCOMPARE(Open->MeText->Lines().size(), size_t(2));
  }

  void printingToPdfGivesPages() {
    std::vector<std::string> Lines;
    for (int I = 0; I < 150; ++I) Lines.push_back("line " + std::to_string(I) + "\tvalue");
    std::unique_ptr<TFmTextOutput> W(NewWindow(true, Lines));
    Dialogs.PdfFile = Dir + "report.pdf";
    // Operation 3 prints to the PDF path the scripted dialog gives. Printing() is false again once
    // the call returns.
    W->BtnFileOperationsClick(3);
    QVERIFY(!W->Printing());
    const std::string Pdf = ReadBytes(ProgramDir + "report.pdf");
    QVERIFY(Pdf.rfind("%PDF", 0) == 0);
    size_t Pages = 0;
    // Page objects are counted, skipping "/Type /Pages", which also starts with "/Type /Page". 150
    // lines need at least two pages.
    for (size_t At = Pdf.find("/Type /Page"); At != std::string::npos; At = Pdf.find("/Type /Page", At + 1))
      if (Pdf.compare(At, 12, "/Type /Pages") != 0) ++Pages;
    QVERIFY2(Pages >= 2, qPrintable(QString::number(Pages)));

    Dialogs.PdfFile.clear();
    W->BtnFileOperationsClick(3);  // cancelled: nothing printed, nothing reported
    QVERIFY(Dialogs.Errors.isEmpty());

    // A path into a missing folder fails and is reported as "Printing failed".
    Dialogs.PdfFile = Dir + "no-such-folder/report.pdf";
    W->BtnFileOperationsClick(3);
    QCOMPARE(Dialogs.Errors, QStringList{QStringLiteral("Printing failed")});
    QVERIFY(!W->Printing());
  }

  void spreadsheetReceivesTheLines() {
    const QString Bin = Dir + "bin";
    QVERIFY(QDir().mkpath(Bin));
    const QString Out = Dir + "received.txt";
    const QString Stub = Bin + "/soffice";
    // The stub logs each argument as "arg:...", then appends the file given as its second
    // argument. It writes to a temporary name and moves it into place, so Out appears only when
    // complete.
    WriteBytes(Stub.toStdString(),
               "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > '" + Out.toStdString() +
                   ".tmp'\ncat \"$2\" >> '" + Out.toStdString() + ".tmp'\nmv '" + Out.toStdString() +
                   ".tmp' '" + Out.toStdString() + "'\n");
    QFile::setPermissions(Stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray OldPath = qgetenv("PATH");
    // The stub's folder goes first in PATH, so the program search finds it.
    qputenv("PATH", Bin.toUtf8() + ":" + OldPath);
    QVERIFY(IsExcelAvailable());

    std::unique_ptr<TFmTextOutput> Empty(NewWindow(true));
    // Operation 6 sends to the spreadsheet. For an empty window the stub is not run, which the 300
    // ms wait and the absent file show.
    Empty->BtnFileOperationsClick(6);
    QTest::qWait(300);
    QVERIFY(!QFile::exists(Out));

    std::unique_ptr<TFmTextOutput> W(NewWindow(true, {"\"Strain\",\"Count\",", "\"A\",\"12\","}));
    W->BtnFileOperationsClick(6);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Out), 5000);

    // Without the program the file is written and the failure named.
    qputenv("PATH", (Dir + "empty-bin").toUtf8());
    W->BtnFileOperationsClick(6);
    qputenv("PATH", OldPath);
    QCOMPARE(Dialogs.Errors.size(), 1);
    QVERIFY(Dialogs.Errors[0].startsWith(QStringLiteral("Error loading data into Excel: ") + Dir + "FCS_Temp"));
    QVERIFY(Dialogs.Errors[0].endsWith(QStringLiteral(".csv")));
    Dialogs.Errors.clear();
    // Out comes from the earlier, successful send. The lines arrive with "\r\n" endings after the
    // ".csv" argument line.
    const std::string Got = ReadBytes(Out.toStdString());
    QVERIFY2(Got.rfind("arg:--infilter=", 0) == 0, Got.c_str());
    QVERIFY2(Got.find("\narg:" + ProgramDir + "FCS_Temp") != std::string::npos, Got.c_str());
    QVERIFY(Got.find(".csv\n\"Strain\",\"Count\",\r\n\"A\",\"12\",\r\n") != std::string::npos);
    QVERIFY(Dialogs.Errors.isEmpty());

    // A report longer than the window holds goes whole, the lines not shown in the note's place.
    ExcelAvailable = true;
    std::vector<std::string> Rows;
    for (int64_t i = 0; i < TReportCapacity::MaxLines + 5; ++i) Rows.push_back("r" + std::to_string(i));
    std::unique_ptr<TFmTextOutput> Long(NewWindow(true, Rows));
    ExcelAvailable = false;
    // Removed first so the wait below sees only the new file. All MaxLines + 5 rows are sent, not
    // the note.
    QFile::remove(Out);
    qputenv("PATH", Bin.toUtf8() + ":" + OldPath);
    QTest::mouseClick(Long->BtnExcel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Out), 5000);
    const std::string Sent = ReadBytes(Out.toStdString());
    QCOMPARE(SplitLines(Sent.substr(Sent.rfind(".csv\n") + 5)), Rows);
    qputenv("PATH", OldPath);
  }

  void closingAsksOnlyAboutUserChanges() {
    // A window holding only caller lines closes without a question and deletes itself.
    QPointer<TFmTextOutput> Untouched = NewWindow(true, {"report"});
    Untouched->close();
    QVERIFY(Dialogs.Questions.isEmpty());
    QTRY_VERIFY(Untouched.isNull());

    QPointer<TFmTextOutput> W = NewWindow(true, {"report"});
    W->MeText->insertPlainText(QStringLiteral("edit "));
    // The edit makes the close ask Yes/No/Cancel. Cancel keeps the window, and so does Yes
    // followed by a cancelled save dialog.
    Dialogs.YesNoCancelAnswers = {TextOutputDialogs::TAnswer::Cancel};
    W->close();
    QCOMPARE(Dialogs.Questions.last(), QStringLiteral("Save changes to Report?"));
    QVERIFY(W->isVisible());

    // Yes, but the save dialog is cancelled: the window stays.
    Dialogs.YesNoCancelAnswers = {TextOutputDialogs::TAnswer::Yes};
    W->close();
    QVERIFY(W->isVisible());

    Dialogs.YesNoCancelAnswers = {TextOutputDialogs::TAnswer::Yes};
    Dialogs.FileNames = {Dir + "closing"};
    // "edit " was inserted at the cursor, at the start of the text, so the saved file reads "edit
    // report".
    W->close();
    QCOMPARE(ReadBytes(ProgramDir + "closing.txt"), std::string("edit report\r\n"));
    QTRY_VERIFY(W.isNull());

    // While a close saves a long report, an Open and a second close are refused: the window
    // stays until the file is written whole.
    std::vector<std::string> Rows(TReportCapacity::MaxLines * 100, "long report row");
    QPointer<TFmTextOutput> L = NewWindow(true, Rows);
    L->MeText->insertPlainText(QStringLiteral("edit "));
    Rows[0].insert(0, "edit ");
    Dialogs.YesNoCancelAnswers = {TextOutputDialogs::TAnswer::Yes};
    // Only "long" should be used. "closing.txt" stays queued because the Open during the save is
    // refused before any dialog, so one name remains.
    Dialogs.FileNames = {Dir + "long", Dir + "closing.txt"};
    bool During = false;
    QTimer::singleShot(0, L, [&] {
      During = L->MeText->isReadOnly();
      QTest::mouseClick(L->BtnOpen, Qt::LeftButton);
      L->close();
    });
    L->close();
    QVERIFY(During);
    QCOMPARE(Dialogs.FileNames.size(), size_t(1));
    QCOMPARE(SplitLines(ReadBytes(ProgramDir + "long.txt")), Rows);
    QTRY_VERIFY(L.isNull());

    QPointer<TFmTextOutput> N = NewWindow(true);
    N->MeText->insertPlainText(QStringLiteral("typed"));
    Dialogs.YesNoCancelAnswers = {TextOutputDialogs::TAnswer::No};
    // With Free as the close action, operation 4 closes after No and the window deletes itself.
    N->ResetCloseAction();
    QCOMPARE(N->CloseAction(), TFmTextOutput::TCloseAction::Free);
    N->BtnFileOperationsClick(4);
    QTRY_VERIFY(N.isNull());
  }

  void styleSizeAndBarControls() {
    std::unique_ptr<TFmTextOutput> W(NewWindow(true, {"alpha beta"}));
    TSRichEdit* E = W->MeText;
    E->selectAll();
    // Size 14 applies to the selection. 0, 1639 and an empty entry leave it at 14, and the
    // validator rejects "1a".
    W->CmBxSize->setEditText(QStringLiteral("14"));
    QCOMPARE(E->currentCharFormat().fontPointSize(), 14.0);
    W->CmBxSize->setEditText(QStringLiteral("0"));
    W->CmBxSize->setEditText(QStringLiteral("1639"));
    W->CmBxSize->setEditText(QString());
    QCOMPARE(E->currentCharFormat().fontPointSize(), 14.0);
    int Pos = 0;
    QString Letters = QStringLiteral("1a");
    QCOMPARE(W->CmBxSize->lineEdit()->validator()->validate(Letters, Pos), QValidator::Invalid);

    // A click toggles the button before the command: bold on, then off again.
    QTest::mouseClick(W->BtnBold, Qt::LeftButton);
    QVERIFY(E->currentCharFormat().font().bold());
    QVERIFY(W->MnBold->isChecked());
    QTest::mouseClick(W->BtnBold, Qt::LeftButton);
    QVERIFY(!E->currentCharFormat().font().bold());

    // Toolbar item 1 toggles the button panel and item 2 the status bar, each with its menu check.
    W->MnToolbarClick(1);
    QVERIFY(!W->PnButtons->isVisible() && !W->MnToolbar->isChecked());
    W->MnToolbarClick(2);
    QVERIFY(!W->PnStatus->isVisible() && !W->MnStatusbar->isChecked());
    W->MnToolbarClick(1);
    QVERIFY(W->PnButtons->isVisible());

    // Each click flips wrapping. No wrapping also keeps the horizontal scroll bar shown.
    W->CBWordWrapClick();
    QCOMPARE(E->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(E->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    W->CBWordWrapClick();
    QCOMPARE(E->lineWrapMode(), QTextEdit::WidgetWidth);

    // Edit commands 5 then 6 empty the document; command 1 brings back "alpha beta".
    W->BtnEditClick(5);
    W->BtnEditClick(6);
    QVERIFY(E->document()->isEmpty());
    W->BtnEditClick(1);
    QCOMPARE(E->Lines(), std::vector<std::string>{"alpha beta"});
  }

  void tourWritesAScreenshot() {
    // QUORVENAL_SHOTS keeps the picture for a person to look at.
    const QString Shots = qEnvironmentVariable("QUORVENAL_SHOTS");
    // Writes into the shots folder when the variable is set, otherwise into ProgramDir.
    // TourTextOutput returns the path of the picture it wrote.
    const QString Png = TourTextOutput(Shots.isEmpty() ? Dir : Shots);
    QVERIFY(QFile::exists(Png));
    QVERIFY(QImage(Png).width() >= 500);
  }
};

// Built at namespace scope, so TextOutputTest is registered with the UI test runner before main
// runs.
static qv::test::RegisterUiTest<TextOutputTest> RegisterTextOutputTest;
#include "TextOutputTest.moc"
