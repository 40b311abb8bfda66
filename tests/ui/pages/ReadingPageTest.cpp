// The reading page: one file, merged files, own data files and re-processing, each leaving the
// views and data commands in step with the data set that exists.
#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <filesystem>

#include "common/CommandGuard.h"
#include "DataSetFixtures.h"
#include "FcsWriter.h"
#include "Files.h"
#include "Globals.h"
#include "shell/MainWindow.h"
#include "pages/ProtocolCreator.h"
#include "pages/ReadingPage.h"
#include "ScriptedDialogs.h"
#include "UiTestMain.h"
#include "UiTestSupport.h"
#include "dataset/FCSData.h"
#include "fcs/FCSFile.h"
#include "TextUtils.h"

using namespace qv;
using namespace qv::test;

namespace {

// The save dialog's suggested name is recorded.
class RecordingDialogs : public ScriptedDialogs {
 public:
  // Each FileName the save dialog was asked with is kept in call order, so a test can read the
  // latest suggestion with back().
  std::vector<std::string> Suggested;
  // Records the suggestion, then lets the scripted answers pick the path, so the recording changes
  // no outcome.
  std::string SaveFile(const TFileDialogOptions& Spec) override {
    Suggested.push_back(Spec.FileName);
    return ScriptedDialogs::SaveFile(Spec);
  }
};

// Events vary with their index so files differ; FL2 is the cull gate.
FcsFileSpec Spec(int64_t Count, double Offset = 0) {
  // Four linear Float32 parameters with range 262144; the test reads "FL1-H" in raw column 2, so
  // column k shows the k-th parameter.
  FcsFileSpec S;
  S.DataType = FcsDataType::Float32;
  S.Parameters = {LinearParameter("FSC-H", 262144), LinearParameter("FL1-H", 262144), LinearParameter("FL2-H", 262144),
                  LinearParameter("FL3-H", 262144)};
  S.EventCount = Count;
  // Value is 20 + Offset + (E*(P+3)) % 900, so values stay in 20..919 plus Offset. Event 0 gives
  // 20+Offset in every column, which is the "20" the first test reads. Event 1 of FL1-H (P=1)
  // gives 24+Offset. A different Offset shifts every value, so files written with different
  // offsets hold different data.
  S.Value = [Offset](int64_t E, int32_t P) { return 20.0 + Offset + static_cast<double>((E * (P + 3)) % 900); };
  return S;
}

// Two gates ("FSC" on FSC-H, "Cull" on FL3-H, with flags false and true) and two channels (GFP on
// FL1-H, RFP on FL2-H). The merge and reprocess tests rely on exactly this shape.
std::unique_ptr<TProtocol> Protocol() {
  return MakeProtocol({GateDef("FSC", "FSC-H"), GateDef("Cull", "FL3-H", false, true)},
                      {ChannelDef("GFP", "FL1-H"), ChannelDef("RFP", "FL2-H")});
}

// Members are initialised in declaration order. Main must exist before Page looks itself up in it,
// and Home before Folder copies its path, so reordering these fields breaks the fixture.
struct Fixture {
  // Home.Path() ends with a separator: names are appended to Folder directly, as in Folder + Name.
  ScopedProgramHome Home;
  RecordingDialogs Dialogs;
  TFmMain Main;
  // Found by object name. It is null if the main window holds no child called "ReadingPage".
  TReadingPage* Page = Main.findChild<TReadingPage*>("ReadingPage");
  std::string Folder = Home.Path();

  // Files land in the program home, which is the folder the page lists.
  void Write(const std::string& Name, const FcsFileSpec& S) { WriteFcs(Folder + Name, S); }
  // ShowFolder runs first so the list is rebuilt and holds files written since the last listing.
  // Only then can SelectFiles find them by name; no mouse events are sent.
  void Select(std::vector<std::string> Names) {
    Page->ShowFolder(Folder);
    Page->SelectFiles(Names);
  }
  // Sends a real left press and release, so the button's clicked handlers run as for a user. The
  // result is always true.
  bool Click(QAbstractButton* Button) {
    QTest::mouseClick(Button, Qt::LeftButton);
    return true;
  }

  // The window on screen at the Load page, its file list showing Folder.
  void Show() {
    // Mouse events need mapped geometry, so the test waits until the window is exposed before
    // anything is clicked.
    Main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main));
    // Brings the Load tab forward so the file list is visible and its item rectangles are real.
    Main.Pages("PgExplore")->setCurrentWidget(Main.Page("TsLoad"));
    Page->ShowFolder(Folder);
  }
  // Returns the centre of the named entry in viewport coordinates, or (-1,-1) when no entry
  // matches the name exactly.
  QPoint Spot(const std::string& Name) {
    QListWidget* List = Page->LsBxLoadFiles;
    const QList<QListWidgetItem*> Items = List->findItems(QString::fromStdString(Name), Qt::MatchExactly);
    if (Items.isEmpty()) return {-1, -1};
    // The entry is scrolled into view first; a row outside the viewport has a rectangle no click
    // can reach.
    List->scrollToItem(Items[0]);
    return List->visualItemRect(Items[0]).center();
  }
  // Clicks the entries as a user does: the first alone, each further one with Ctrl.
  void ClickFiles(const std::vector<std::string>& Names) {
    // The first click has no modifier and replaces the selection. Every later click carries Ctrl
    // and adds to it.
    Qt::KeyboardModifiers Keys = Qt::NoModifier;
    for (const std::string& Name : Names) {
      QTest::mouseClick(Page->LsBxLoadFiles->viewport(), Qt::LeftButton, Keys, Spot(Name));
      Keys = Qt::ControlModifier;
    }
  }
  // The single click comes first so the press and release sequence matches a real double-click
  // before the double-click event arrives.
  void DoubleClickFile(const std::string& Name) {
    const QPoint At = Spot(Name);
    QTest::mouseClick(Page->LsBxLoadFiles->viewport(), Qt::LeftButton, Qt::NoModifier, At);
    QTest::mouseDClick(Page->LsBxLoadFiles->viewport(), Qt::LeftButton, Qt::NoModifier, At);
  }
  // Which pages of the FCS File Viewer have a tab.
  std::vector<bool> Tabs() const {
    // One entry per tab index of the Explore tab widget, true where that tab is visible.
    QTabWidget* Explore = Main.Pages("PgExplore");
    std::vector<bool> Shown;
    for (int i = 0; i < Explore->count(); ++i) Shown.push_back(Explore->isTabVisible(i));
    return Shown;
  }
};

}  // namespace

// Each slot builds its own Fixture, so windows, dialogs and the program home do not carry over
// between slots. The globals LoadDir, SaveDir and CompensationMode are shared across slots.
class ReadingPageTest : public QObject {
  Q_OBJECT
 private slots:
  void SingleFileFillsEveryView() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("big.fcs", Spec(250000));
    F.Select({"big.fcs"});
    F.Page->BtnReadClick();
    QVERIFY(F.Dialogs.Errors.empty());
    // The points panel counts every event in the file.
    QCOMPARE(F.Main.PnPoints->text(), QString("250000 Points"));
    // 100002 is two heading rows plus 100000 event rows, so the raw view holds at most 100000 of
    // the 250000 events. A 500-event file shows 502 rows.
    QCOMPARE(F.Page->RawRowCount(), int64_t(100002));
    // Row 0 holds the "Parameter" heading and row 1 the "Name" heading. Events start at row 2.
    QCOMPARE(F.Page->RawCell(0, 0), QString("Parameter"));
    QCOMPARE(F.Page->RawCell(1, 0), QString("Name"));
    QCOMPARE(F.Page->RawCell(0, 2), QString("FL1-H"));
    // Event 0 of FSC-H is 20 + 0 + (0*3)%900 = 20.
    QCOMPARE(F.Page->RawCell(2, 1), QString("20"));
    const QString Header = F.Page->MeHeader->toPlainText();
    QVERIFY(Header.startsWith("File,"));
    QVERIFY(Header.contains("$TOT=250000"));
    QCOMPARE(F.Page->ProcessedCell(0, 0), QString("Index"));
    QCOMPARE(F.Page->ProcessedCell(1, 0), QString("1"));
    QVERIFY(F.Page->ProcessedRowCount() > 1);
    QVERIFY(!F.Page->MeSummary->toPlainText().isEmpty());
    QCOMPARE(F.Page->PnFileName->text(), QString("big.fcs"));
    QVERIFY(F.Page->BtnReProcess->isEnabled());
    QVERIFY(F.Main.MenuItem("MnSaveQuorvenal")->isEnabled());
    QVERIFY(F.Page->BtnReadFCSFile->isEnabled());
    // A successful read records the folder it came from in the shared LoadDir.
    QCOMPARE(LoadDir, F.Folder);
  }

  void ReadingAgainFreesTheOlderSetOnceBeforeBuilding() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("a.fcs", Spec(200000));
    F.Write("b.fcs", Spec(200000, 7));
    F.Select({"a.fcs"});
    F.Page->BtnReadClick();
    // Kept so the test can later prove the processed view shows the second file, not the first.
    const QString FirstCell = F.Page->ProcessedCell(1, 1);
    int Freed = 0;
    std::string FreedSource;
    bool Pumped = false, HeldDuringBuild = true;
    QString CellDuringBuild = "unread";
    // DataFreeing fires when the main window lets go of a set. The handler counts the calls and
    // notes which source was being freed.
    const auto Watch = QObject::connect(&F.Main, &TFmMain::DataFreeing, [&] {
      ++Freed;
      // CurrentData is read inside the signal, so FreedSource names the set at the moment it is
      // freed.
      FreedSource = F.Main.CurrentData ? F.Main.CurrentData->SourceName : "";
      // Runs at the gauge's first pump while the new set is built: the older set is gone by
      // then and the processed view, which a repaint would read, no longer reaches it.
      QTimer::singleShot(0, [&] {
        // A zero-delay timer runs only when the event loop is pumped. Pumped proves the build
        // processed events, and the other two values show what a repaint would have seen then.
        Pumped = true;
        HeldDuringBuild = F.Main.CurrentData != nullptr;
        CellDuringBuild = F.Page->ProcessedCell(1, 1);
      });
    });
    F.Select({"b.fcs"});
    QVERIFY(GuardedCommand([&] { F.Page->BtnReadClick(); }));
    // The connection is removed here because the lambda captures locals by reference.
    QObject::disconnect(Watch);
    QVERIFY(F.Dialogs.Errors.empty());
    // Exactly one free: the older set is dropped once, before the new one is built, and not again
    // afterwards.
    QCOMPARE(Freed, 1);
    QCOMPARE(FreedSource, F.Folder + "a.fcs");
    QVERIFY(Pumped);
    QVERIFY(!HeldDuringBuild);
    // An empty QString, not "unread": the processed view was read during the build and reached no
    // data.
    QCOMPARE(CellDuringBuild, QString());
    QCOMPARE(F.Main.CurrentData->SourceName, F.Folder + "b.fcs");
    QVERIFY(F.Page->ProcessedCell(1, 1) != FirstCell);
    QVERIFY(F.Page->ProcessedRowCount() > 1);
    QVERIFY(!F.Page->MeSummary->toPlainText().isEmpty());
  }

  void UnreadableFileKeepsThePreviousState() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("good.fcs", Spec(500));
    FcsFileSpec Cut = Spec(500);
    // The file is cut at 2000 bytes. Its 500 events of four Float32 values take 8000 bytes, so the
    // data section cannot be read whole.
    Cut.TruncateTo = 2000;
    F.Write("cut.fcs", Cut);
    F.Select({"good.fcs"});
    F.Page->BtnReadClick();
    const TFCSData* Before = F.Main.CurrentData.get();
    QVERIFY(Before);
    F.Select({"cut.fcs"});
    // GuardedCommand wraps the click; the check expects true even though the read fails.
    QVERIFY(GuardedCommand([&] { F.Page->BtnReadClick(); }));
    QCOMPARE(F.Dialogs.Errors.size(), size_t(1));
    QVERIFY(F.Dialogs.Errors[0].find("cut.fcs") != std::string::npos);
    // The failed read keeps the very same set object, not a rebuilt copy.
    QCOMPARE(F.Main.CurrentData.get(), Before);
    // 502 rows are two headings plus good.fcs's 500 events; nothing of cut.fcs reaches the raw
    // view.
    QCOMPARE(F.Page->RawRowCount(), int64_t(502));
    QCOMPARE(F.Main.PnPoints->text(), QString("500 Points"));
    QCOMPARE(F.Page->FileOnPages(), F.Folder + "good.fcs");
    QVERIFY(F.Page->BtnReadFCSFile->isEnabled());
    QVERIFY(F.Main.MenuItem("MnReadSingleFCS")->isEnabled());
    // A failure after the file was read leaves the new file on the pages and no older set.
    F.Main.SetCurrentProtocol(MakeProtocol({GateDef("FSC", "FSC-H")}, {ChannelDef("GFP", "FL1-H"), ChannelDef("RFP", "FL2-H")},
                                           {{0, 0}, {0, 0}}));
    F.Write("other.fcs", Spec(300));
    F.Select({"other.fcs"});
    QVERIFY(GuardedCommand([&] { F.Page->BtnReadClick(); }));
    // The error count grows from 1 to 2, so this failure is reported once.
    QCOMPARE(F.Dialogs.Errors.size(), size_t(2));
    QVERIFY(!F.Main.CurrentData);
    // The raw view and points show other.fcs (300 events, 302 rows) even though no set exists.
    QCOMPARE(F.Page->RawRowCount(), int64_t(302));
    QCOMPARE(F.Main.PnPoints->text(), QString("300 Points"));
    QVERIFY(!F.Page->BtnReProcess->isEnabled());
  }

  // A file without $PAR holds no events, whatever its $TOT: the page shows none, no error.
  void FileWithoutParametersShowsNoEvents() {
    Fixture F;
    FcsFileSpec Empty;
    Empty.Omit = {"$PAR"};
    // $TOT is set to the largest 32-bit signed value to show the count is not taken from $TOT when
    // $PAR is absent.
    Empty.Keywords = {{"$TOT", "2147483647"}};
    F.Write("empty.fcs", Empty);
    F.Select({"empty.fcs"});
    QVERIFY(GuardedCommand([&] { F.Page->BtnReadClick(); }));
    QVERIFY(F.Dialogs.Errors.empty());
    QCOMPARE(F.Main.PnPoints->text(), QString("0 Points"));
    QCOMPARE(F.Page->FileOnPages(), F.Folder + "empty.fcs");
  }

  void RealInstrumentFile() {
    const std::string Dir = SamplesDir();
    // The sample is optional; without its folder the slot is skipped rather than failed.
    if (Dir.empty()) QSKIP("../shared/fcs-samples is missing");
    Fixture F;
    F.Page->ShowFolder(Dir);
    // No protocol is set in this slot, so only the file pages can be filled.
    F.Page->SelectFiles({"facscan-fcs2-int16-le.fcs"});
    F.Page->BtnReadClick();
    QVERIFY(F.Dialogs.Errors.empty());
    QVERIFY(F.Page->RawRowCount() > 2);
    QVERIFY(F.Page->MeHeader->toPlainText().contains("$PAR="));
    // Without a protocol no data set exists and the data commands stay off.
    QVERIFY(!F.Main.CurrentData);
    QVERIFY(!F.Page->BtnReProcess->isEnabled());
  }

  void MergeLabelsAndCull() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    // Files m0, m1 and m2 hold 300 events each, with offsets 0, 1 and 2.
    for (int i = 0; i < 3; ++i) F.Write("m" + std::to_string(i) + ".fcs", Spec(300, i));
    F.Select({"m0.fcs", "m1.fcs", "m2.fcs"});
    F.Page->BtnMergeFCSFilesClick();
    // The label names the last selected file plus how many others were merged with it.
    QCOMPARE(F.Page->PnFileName->text(), QString("m2.fcs + 2 others"));
    QCOMPARE(F.Main.CurrentData->FileCount, 3);
    // A merged set has no single file on the header pages, so header export is turned off.
    QVERIFY(F.Page->FileOnPages().empty());
    QVERIFY(!F.Page->BtnExportHeader->isEnabled());
    F.Select({"m0.fcs", "m1.fcs"});
    F.Page->BtnMergeFCSFilesClick();
    // With one other the label uses the singular "other".
    QCOMPARE(F.Page->PnFileName->text(), QString("m1.fcs + 1 other"));
    F.Select({"m1.fcs"});
    // Answering No merges without the cull gate and unchecks the box.
    F.Page->CbCullAPC->setChecked(true);
    // The question text shows 300 as the high bound. The low bound is 10, which is what the cull
    // low edit holds at start.
    F.Page->EdCullHigh->setText("300");
    // The scripted answer feeds the cull question asked by the next merge.
    F.Dialogs.Answers = {Dialogs::TAnswer::No};
    F.Page->BtnMergeFCSFilesClick();
    QCOMPARE(F.Dialogs.Questions.back(), std::string("Discard events with CullValues > 300 or < 10?"));
    // A one-file merge still gets a merge label, with "0 others".
    QCOMPARE(F.Page->PnFileName->text(), QString("m1.fcs + 0 others"));
    // Answering No keeps all 300 events of m1.
    QCOMPARE(F.Main.CurrentData->EventCount(0), 300);
    QVERIFY(!F.Page->CbCullAPC->isChecked());
    // Yes culls.
    F.Page->CbCullAPC->setChecked(true);
    F.Dialogs.Answers = {Dialogs::TAnswer::Yes};
    F.Page->BtnMergeFCSFilesClick();
    // Answering Yes drops events, because m1's FL3-H values (21..920) reach above 300.
    QVERIFY(F.Main.CurrentData->EventCount(0) < 300);
    // The box is unchecked after either answer, so the next merge does not cull unless it is
    // checked again.
    QVERIFY(!F.Page->CbCullAPC->isChecked());
  }

  void MergeRefusalsChangeNothing() {
    Fixture F;
    F.Write("a.fcs", Spec(100));
    F.Select({"a.fcs"});
    // No protocol is set yet, so the merge is refused with the message below.
    F.Page->BtnMergeFCSFilesClick();
    QCOMPARE(F.Dialogs.Errors.back(), std::string("A protocol is needed to merge files"));
    F.Main.SetCurrentProtocol(Protocol());
    F.Page->BtnReadClick();
    const TFCSData* Before = F.Main.CurrentData.get();
    QVERIFY(Before);
    // A cull bound that is not a number is refused before any file is merged.
    F.Page->EdCullLow->setText("abc");
    F.Page->BtnMergeFCSFilesClick();
    QVERIFY(F.Dialogs.Errors.back().find("Cull low") != std::string::npos);
    // The refused merge leaves the read set and its label in place.
    QCOMPARE(F.Main.CurrentData.get(), Before);
    QCOMPARE(F.Page->PnFileName->text(), QString("a.fcs"));
  }

  void MergeCancelAndFailure() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    // Five files of 200 events each, with offsets 0..4.
    for (int i = 0; i < 5; ++i) F.Write("m" + std::to_string(i) + ".fcs", Spec(200, i));
    // Cancel clicked when the file gauge reaches CancelAt (0: never): the files merged before it
    // stay merged and compensated, the label names them, and a box says how many of the five.
    struct TCase {
      int CancelAt;
      QString Label;
      std::vector<std::string> Boxes;
    };
    // Cancelling at gauge value 3 leaves two files merged; at value 1 none is merged and the label
    // shows no file. The third case expects no cancellation: all five merged and no box shown.
    const TCase Cases[] = {{3, "m1.fcs + 1 other", {"The merge was cancelled: 2 of 5 files were merged."}},
                           {1, " File Name : <none>", {"The merge was cancelled: 0 of 5 files were merged."}},
                           {0, "m4.fcs + 4 others", {}}};
    for (const TCase& Case : Cases) {
      F.Select({"m0.fcs", "m1.fcs", "m2.fcs", "m3.fcs", "m4.fcs"});
      F.Dialogs.Infos.clear();
      // Case is the loop variable captured by reference. The connection is removed after each run
      // so no handler outlives its case.
      QMetaObject::Connection C = connect(F.Page->GaMerge, &QProgressBar::valueChanged, [&](int V) {
        if (V == Case.CancelAt) F.Main.BtnCancel->click();
      });
      // The clicked signal starts the merge; the click returns after the merge ends, whether it
      // finished or was cancelled.
      F.Page->BtnReadMultipleFCSFiles->click();
      disconnect(C);
      QCOMPARE(F.Page->PnFileName->text(), Case.Label);
      QCOMPARE(F.Dialogs.Infos, Case.Boxes);
      // The cancel button is hidden again after each run, whether the merge was cancelled or
      // finished.
      QVERIFY(F.Main.BtnCancel->isHidden());
      if (Case.CancelAt == 3) {
        QCOMPARE(F.Main.CurrentData->FileCount, 2);
        // 400 = 2 files × 200 events.
        QCOMPARE(F.Main.CurrentData->EventCount(0), 400);
        QVERIFY(F.Main.CurrentData->Events[0].HasCompValues());
      }
    }
    // A damaged file ends the merge with its message and leaves no data set.
    FcsFileSpec Cut = Spec(200);
    // Cut to 1500 bytes, short of the 3200 bytes that 200 events × 4 Float32 values need.
    Cut.TruncateTo = 1500;
    F.Write("m1.fcs", Cut);
    F.Select({"m0.fcs", "m1.fcs", "m2.fcs"});
    QVERIFY(GuardedCommand([&] { F.Page->BtnMergeFCSFilesClick(); }));
    QVERIFY(!F.Main.CurrentData);
    QVERIFY(F.Dialogs.Errors.back().find("m1.fcs") != std::string::npos);
    QVERIFY(!F.Page->BtnReProcess->isEnabled());
    QVERIFY(!F.Main.MenuItem("MnReprocess")->isEnabled());
    // The merge command stays available after the failure, so the user can try again.
    QVERIFY(F.Page->BtnReadMultipleFCSFiles->isEnabled());
  }

  void OwnDataFilesSaveAndLoad() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("run1.fcs", Spec(400));
    F.Select({"run1.fcs"});
    F.Page->BtnReadClick();
    const std::string Target = F.Folder + "run1.Quorvenal";
    F.Dialogs.FileAnswers = {Target};
    F.Page->BtnSaveFCSDataClick();
    // The suggestion swaps the ".fcs" extension of the file read for ".Quorvenal".
    QCOMPARE(F.Dialogs.Suggested.back(), std::string("run1.Quorvenal"));
    QVERIFY(FileExists(Target));
    // Saving records the target's folder in the shared SaveDir.
    QCOMPARE(SaveDir, F.Folder);
    // Upper-case extension loads on double-click; the protocol question comes first.
    std::rename(Target.c_str(), (F.Folder + "RUN1.QUORVENAL").c_str());
    WriteText(F.Folder + "notes.txt", "x");
    // Marks the protocol as saved so loading asks no save question and consumes no scripted
    // answer.
    F.Main.MarkProtocolSaved();
    // All Files lists notes.txt too; the FCS filter would hide it.
    F.Page->RbAllFiles->click();
    F.Select({"notes.txt"});
    // Re-sets the current row so the double-click handler sees notes.txt as the current entry.
    F.Page->LsBxLoadFiles->setCurrentRow(F.Page->LsBxLoadFiles->currentRow());
    F.Page->LsBxLoadFilesDblClick();
    // Double-clicking a text file loads nothing, so the run1.fcs label and header export are
    // unchanged.
    QCOMPARE(F.Page->PnFileName->text(), QString("run1.fcs"));
    QVERIFY(F.Page->BtnExportHeader->isEnabled());
    F.Select({"RUN1.QUORVENAL"});
    F.Page->LsBxLoadFilesDblClick();
    QVERIFY(F.Main.CurrentData);
    QCOMPARE(F.Main.CurrentData->EventCount(0), 400);
    // Labels of loaded data files begin with a space, unlike the names of FCS files read.
    QCOMPARE(F.Page->PnFileName->text(), QString(" RUN1.QUORVENAL"));
    QCOMPARE(F.Main.PnPoints->text(), QString("400 Points"));
    // The header pages no longer speak of the set on screen.
    QVERIFY(F.Page->FileOnPages().empty());
    QVERIFY(!F.Page->BtnExportHeader->isEnabled());
    // Appending a data file adds its events to the set on screen, which is compensated again.
    F.Page->BtnLoadQuorvenalClick(8);
    QCOMPARE(static_cast<int64_t>(F.Main.CurrentData->Events.size()), int64_t(800));
    QCOMPARE(F.Main.PnPoints->text(), QString("800 Points"));
    // Index 799 is the last appended event. Its compensated values show that compensation ran
    // again after the append.
    QVERIFY(F.Main.CurrentData->Events[799].HasCompValues());
    // Load without a selection does nothing.
    F.Page->LsBxLoadFiles->clearSelection();
    // No selection and no current row: the load returns without reporting an error.
    F.Page->LsBxLoadFiles->setCurrentRow(-1);
    const size_t Errors = F.Dialogs.Errors.size();
    F.Page->BtnLoadQuorvenalClick(6);
    QCOMPARE(F.Dialogs.Errors.size(), Errors);
  }

  // A data file that is not read whole costs nothing on screen: Load and Append name the file and
  // the reason, and the merge on the pages, its protocol and its name stay as they were; Append
  // of a sound file beside a damaged one appends neither.
  void DamagedDataFilesKeepTheSetOnScreen() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    for (int i = 0; i < 3; ++i) F.Write("m" + std::to_string(i) + ".fcs", Spec(300, i));
    F.Select({"m0.fcs"});
    F.Page->BtnReadClick();
    // Written by saving m0.fcs, so it holds 300 events.
    const std::string Sound = F.Folder + "sound.Quorvenal";
    F.Dialogs.FileAnswers = {Sound};
    F.Page->BtnSaveFCSDataClick();
    std::filesystem::copy_file(Sound, F.Folder + "cut.Quorvenal");
    // Halving the size removes records from the end, giving the "cut short" reason below.
    std::filesystem::resize_file(F.Folder + "cut.Quorvenal", std::filesystem::file_size(Sound) / 2);
    WriteText(F.Folder + "text.Quorvenal", "not a data file");
    F.Show();
    F.Click(F.Page->RbAllFiles);
    // Lists again after the radio click so all three data files are present before they are
    // clicked.
    F.Page->ShowFolder(F.Folder);
    F.ClickFiles({"m0.fcs", "m1.fcs", "m2.fcs"});
    F.Click(F.Page->BtnReadMultipleFCSFiles);
    const TFCSData* Merge = F.Main.CurrentData.get();
    const TProtocol* Used = F.Main.CurrentProtocol.get();
    // Recorded so every refused case can prove the merge's event count, protocol, label and points
    // are untouched.
    const int32_t Events = Merge->EventCount(0);
    const QString Label = F.Page->PnFileName->text(), Points = F.Main.PnPoints->text();
    const std::string CutShort = "it ends before its records do: the file was cut short.";
    const std::string NotPacked = "it is not a packed Quorvenal data file.";
    const struct {
      std::vector<std::string> Files;
      QAbstractButton* Button;
      std::string Refused, Reason;
    } Cases[] = {{{"cut.Quorvenal"}, F.Page->BtnLoadQuorvenal, "cut.Quorvenal", CutShort},
                 {{"text.Quorvenal"}, F.Page->BtnLoadQuorvenal, "text.Quorvenal", NotPacked},
                 {{"cut.Quorvenal"}, F.Page->BtnAppendQuorvenalFile, "cut.Quorvenal", CutShort},
                 {{"sound.Quorvenal", "text.Quorvenal"}, F.Page->BtnAppendQuorvenalFile, "text.Quorvenal", NotPacked}};
    for (const auto& Case : Cases) {
      F.Dialogs.Errors.clear();
      F.Main.MarkProtocolSaved();
      F.ClickFiles(Case.Files);
      F.Click(Case.Button);
      // Exactly one message per refused case, built by the same formatter the data layer uses,
      // naming only the file that failed.
      QCOMPARE(F.Dialogs.Errors,
               std::vector<std::string>{TFCSData::InvalidDataFileMessage(F.Folder + Case.Refused, Case.Reason)});
      // The refused file leaves the set and protocol objects identical, not merely equal.
      QVERIFY(F.Main.CurrentData.get() == Merge && F.Main.CurrentProtocol.get() == Used);
      QCOMPARE(F.Main.CurrentData->EventCount(0), Events);
      QVERIFY(F.Page->PnFileName->text() == Label && F.Main.PnPoints->text() == Points);
      QVERIFY(F.Page->BtnReProcess->isEnabled());
    }
    // The sound file alone appends, and loads in place of the merge.
    F.Dialogs.Errors.clear();
    F.ClickFiles({"sound.Quorvenal"});
    F.Click(F.Page->BtnAppendQuorvenalFile);
    // sound.Quorvenal adds its 300 events to the merge.
    QCOMPARE(F.Main.CurrentData->EventCount(0), Events + 300);
    // Cleared again so the load below asks no protocol question.
    F.Main.MarkProtocolSaved();
    F.Click(F.Page->BtnLoadQuorvenal);
    QVERIFY(F.Dialogs.Errors.empty());
    QCOMPARE(F.Main.CurrentData->EventCount(0), 300);
    // Loading replaces the protocol with the file's own, so the earlier object is gone.
    QVERIFY(F.Main.CurrentProtocol.get() != Used);
    QCOMPARE(F.Page->PnFileName->text(), QString(" sound.Quorvenal"));
  }

  void ReprocessModesAndMismatch() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("r.fcs", Spec(300));
    F.Select({"r.fcs"});
    F.Page->BtnReadClick();
    // CompensationMode is a shared global; it is set to 2 here and reset to 0 before the slot
    // ends.
    CompensationMode = 2;
    F.Page->MeSummary->clear();
    // Cancel at the reprocess question leaves the mode at 2 and writes no summary.
    F.Dialogs.Answers = {Dialogs::TAnswer::Cancel};
    F.Page->BtnReProcessClick(4);
    QCOMPARE(CompensationMode, 2);
    QVERIFY(F.Page->MeSummary->toPlainText().isEmpty());
    F.Dialogs.Answers = {Dialogs::TAnswer::No};
    F.Page->BtnReProcessClick(4);
    // No switches the mode to 1, shown on the panel as "Corrected", and then reprocesses.
    QCOMPARE(CompensationMode, 1);
    QCOMPARE(F.Main.PnDynamicCompensation->text(), QString("Corrected"));
    QVERIFY(!F.Page->MeSummary->toPlainText().isEmpty());
    // Reprocessing brings the Summary tab forward on the classification pages.
    QCOMPARE(F.Main.Pages("PgClassification")->currentWidget(), F.Main.Page("TSSummary"));
    CompensationMode = 0;
    // A protocol of another shape is refused before anything runs.
    F.Main.SetCurrentProtocol(MakeProtocol({GateDef("FSC", "FSC-H")}, {ChannelDef("GFP", "FL1-H")}));
    F.Page->MeSummary->clear();
    F.Page->BtnReProcessClick(3);
    // The error text is the page's Mismatch constant, and no summary is written.
    QCOMPARE(F.Dialogs.Errors.back(), std::string(TReadingPage::Mismatch));
    QVERIFY(F.Page->MeSummary->toPlainText().isEmpty());
  }

  void CreatorMarksParametersAndBuilds() {
    Fixture F;
    F.Write("p.fcs", Spec(50));
    F.Select({"p.fcs"});
    F.Page->BtnReadClick();
    auto* Creator = F.Main.findChild<TProtocolCreator*>("ProtocolCreator");
    auto* Create = F.Main.findChild<QPushButton*>("BtnCreateProtocol");
    auto* Grid = F.Main.findChild<QTableWidget*>("SgMakeProtocol");
    // One grid row per parameter of p.fcs.
    QCOMPARE(Grid->rowCount(), 4);
    // Each double-click steps a row's mark in the cycle "--", GATE, CHANNEL, "--".
    Creator->SgMakeProtocolDblClick(0);
    QCOMPARE(Grid->item(0, 2)->text(), QString("GATE"));
    QCOMPARE(F.Main.findChild<QLabel*>("LbGateCount")->text(), QString("1 Gates"));
    // A gate alone does not enable Create; one gate and one channel do.
    QVERIFY(!Create->isEnabled());
    Creator->SgMakeProtocolDblClick(1);
    Creator->SgMakeProtocolDblClick(1);
    QCOMPARE(Grid->item(1, 2)->text(), QString("CHANNEL"));
    QCOMPARE(F.Main.findChild<QLabel*>("LbChannelCount")->text(), QString("1 Channels"));
    QVERIFY(Create->isEnabled());
    // A third click takes the mark away again.
    Creator->SgMakeProtocolDblClick(2);
    Creator->SgMakeProtocolDblClick(2);
    Creator->SgMakeProtocolDblClick(2);
    QCOMPARE(Grid->item(2, 2)->text(), QString("--"));
    F.Main.findChild<QCheckBox*>("CbSaveProtocolAfterCreation")->setChecked(true);
    F.Main.findChild<QCheckBox*>("CbProcessAfterCreation")->setChecked(true);
    F.Dialogs.FileAnswers = {F.Folder + "made.protocol"};
    // The file list's selection has moved on: the file that built the protocol is read again.
    F.Page->LsBxLoadFiles->clearSelection();
    Creator->BtnCreateProtocolClick();
    QVERIFY(F.Main.CurrentProtocol);
    // The new protocol holds only the marked rows: row 2 was cleared back to "--".
    QCOMPARE(F.Main.CurrentProtocol->GateCount(), 1);
    QCOMPARE(F.Main.CurrentProtocol->ChannelCount(), 1);
    QVERIFY(FileExists(F.Folder + "made.protocol"));
    QVERIFY(F.Main.CurrentData);
    QCOMPARE(static_cast<int64_t>(F.Main.CurrentData->Events.size()), int64_t(50));
  }

  void CreatorButtonNamesItsPanelAndTheSavedProtocolShows() {
    Fixture F;
    F.Write("p.fcs", Spec(50));
    F.Select({"p.fcs"});
    // No protocol is set, so the read fills only the file pages.
    F.Click(F.Page->BtnReadFCSFile);
    F.Main.PgMain->setCurrentWidget(F.Main.Page("TsExplore"));
    F.Main.Pages("PgExplore")->setCurrentWidget(F.Main.Page("TsHeader"));
    F.Main.show();
    // The window is made active so real mouse events reach the grid and the check box.
    QApplication::setActiveWindow(&F.Main);
    QVERIFY(QTest::qWaitForWindowActive(&F.Main));
    auto* Show = F.Main.findChild<QPushButton*>("BtnShowProtocolCreationGrid");
    auto* Panel = F.Main.findChild<QWidget*>("PnProtocolCreator");
    auto* Grid = F.Main.findChild<QTableWidget*>("SgMakeProtocol");
    // The button caption toggles between Show and Hide along with the panel.
    QCOMPARE(Show->text(), QString("Show Protocol Creator..."));
    F.Click(Show);
    QVERIFY(Panel->isVisible());
    QCOMPARE(Show->text(), QString("Hide Protocol Creator..."));
    auto DoubleClick = [&](int Row) {
      // A double-click as the mouse makes it: press and release, then the double-click.
      const QPoint At = Grid->visualItemRect(Grid->item(Row, 0)).center();
      // Point and modifiers are given in viewport coordinates of the grid's first column.
      QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, At);
      QTest::mouseDClick(Grid->viewport(), Qt::LeftButton, {}, At);
    };
    DoubleClick(0);
    DoubleClick(1);
    // Row 1 is double-clicked twice, making it CHANNEL; row 0 stays GATE.
    DoubleClick(1);
    QCOMPARE(Grid->item(1, 2)->text(), QString("CHANNEL"));
    auto* SaveAfter = F.Main.findChild<QCheckBox*>("CbSaveProtocolAfterCreation");
    // The click lands 8 pixels from the left, on the box itself rather than on its caption.
    QTest::mouseClick(SaveAfter, Qt::LeftButton, {}, QPoint(8, SaveAfter->height() / 2));  // on its box
    QVERIFY(SaveAfter->isChecked());
    F.Dialogs.FileAnswers = {F.Folder + "made.protocol"};
    F.Click(F.Main.findChild<QPushButton*>("BtnCreateProtocol"));
    QVERIFY(FileExists(F.Folder + "made.protocol"));
    // After saving, the protocol panel shows the saved file name with a leading space.
    QCOMPARE(F.Main.PnProtocolName->text(), QString(" made.protocol"));
    F.Click(Show);
    QVERIFY(Panel->isHidden());
    QCOMPARE(Show->text(), QString("Show Protocol Creator..."));
  }

  void CreatorRefusedBuildKeepsTheProtocol() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    const TProtocol* Before = F.Main.CurrentProtocol.get();
    FcsFileSpec Wide;
    // Seventeen parameters, one event with 10.0 in each.
    for (int i = 0; i < 17; ++i) Wide.Parameters.push_back(LinearParameter("P" + std::to_string(i) + "-H", 1024));
    Wide.Events = {std::vector<double>(17, 10.0)};
    F.Write("wide.fcs", Wide);
    F.Select({"wide.fcs"});
    F.Page->BtnReadClick();
    auto* Creator = F.Main.findChild<TProtocolCreator*>("ProtocolCreator");
    // Row 0 becomes GATE; each of the other sixteen rows is double-clicked twice, becoming
    // CHANNEL.
    Creator->SgMakeProtocolDblClick(0);
    for (int i = 1; i < 17; ++i) {
      Creator->SgMakeProtocolDblClick(i);
      Creator->SgMakeProtocolDblClick(i);
    }
    F.Dialogs.Errors.clear();
    Creator->BtnCreateProtocolClick();
    // The refused build leaves the current protocol object in place and reports an error.
    QCOMPARE(F.Main.CurrentProtocol.get(), Before);
    QVERIFY(!F.Dialogs.Errors.empty());
  }
  void ChannelSummariesOfTheFilesThatLoad() {
    Fixture F;
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("s.fcs", Spec(100));
    F.Select({"s.fcs"});
    F.Page->BtnReadClick();
    for (const char* Name : {"a.Quorvenal", "b.Quorvenal"}) {
      F.Dialogs.FileAnswers = {F.Folder + Name};
      // Two data files are saved from the same 100-event set.
      F.Page->BtnSaveFCSDataClick();
    }
    WriteText(F.Folder + "c.Quorvenal", "not a data file");
    F.Page->RbQuorvenalFiles->click();
    F.Select({"a.Quorvenal", "b.Quorvenal", "c.Quorvenal"});
    // Without a spreadsheet program the lines go to the save dialog.
    const QByteArray OldPath = qgetenv("PATH");
    // PATH points at a folder that does not exist, so no spreadsheet program is found and the
    // lines go to a file chosen in the save dialog.
    qputenv("PATH", QByteArray::fromStdString(F.Folder + "no-bin"));
    F.Dialogs.Errors.clear();
    F.Dialogs.FileAnswers = {F.Folder + "summary.csv"};
    F.Page->BtnLoadQuorvenalClick(7);
    // The old PATH is restored before anything else runs.
    qputenv("PATH", OldPath);
    const std::string Text = ReadText(F.Folder + "summary.csv");
    // The file starts with a "File," heading. Each loaded data file adds a CRLF-separated row led
    // by its name without extension.
    QVERIFY(Text.rfind("File,", 0) == 0);
    QVERIFY(Text.find("\r\na,") != std::string::npos);
    QVERIFY(Text.find("\r\nb,") != std::string::npos);
    // c.Quorvenal is not a data file: it gets no row and is named in an error instead.
    QVERIFY(Text.find("\r\nc,") == std::string::npos);
    QVERIFY(!F.Dialogs.Errors.empty());
    QVERIFY(F.Dialogs.Errors.back().find("c.Quorvenal") != std::string::npos);
    // The first selected file that loads becomes the set on screen.
    QCOMPARE(F.Page->PnFileName->text(), QString(" a.Quorvenal"));
  }
  void PointsAndSaveNameOfTheFileRead() {
    Fixture F;
    F.Show();
    // Before any read the points panel shows a zero-padded count with a leading space.
    QCOMPARE(F.Main.PnPoints->text(), QString(" 000000 Points"));
    F.Main.SetCurrentProtocol(Protocol());
    // A name with several dots tests that only the final extension is replaced.
    F.Write("2013.02.14 run1.fcs", Spec(1000));
    F.Page->ShowFolder(F.Folder);
    F.DoubleClickFile("2013.02.14 run1.fcs");
    QVERIFY(F.Dialogs.Errors.empty());
    QCOMPARE(F.Page->PnFileName->text(), QString("2013.02.14 run1.fcs"));
    QCOMPARE(F.Main.PnPoints->text(), QString("1000 Points"));
    F.Click(F.Page->BtnReProcess);
    // Reprocessing keeps the event count.
    QCOMPARE(F.Main.PnPoints->text(), QString("1000 Points"));
    // Only the extension is replaced, whatever dots the name holds.
    F.Main.MenuItem("MnSaveQuorvenal")->trigger();
    QCOMPARE(F.Dialogs.Suggested.back(), std::string("2013.02.14 run1.Quorvenal"));
  }

  void AppendAndSummariesFollowTheSetAndTheList() {
    Fixture F;
    F.Show();
    QAction* Append = F.Main.MenuItem("MnAppendQuorvenal");
    QAction* Summaries = F.Main.MenuItem("MnExportChannelSummaries");
    // The FCS filter is selected at start.
    QVERIFY(F.Page->RbFCSFiles->isChecked());
    QVERIFY(!F.Page->BtnAppendQuorvenalFile->isEnabled() && !Append->isEnabled());
    QVERIFY(!F.Page->BtnChannelSummaries->isEnabled() && !Summaries->isEnabled());
    F.Click(F.Page->RbQuorvenalFiles);
    // Channel summaries are enabled only while the data-file filter is selected; Append also needs
    // a set to append to.
    QVERIFY(F.Page->BtnChannelSummaries->isEnabled() && Summaries->isEnabled());
    QVERIFY(!F.Page->BtnAppendQuorvenalFile->isEnabled() && !Append->isEnabled());
    F.Click(F.Page->RbAllFiles);
    QVERIFY(!F.Page->BtnChannelSummaries->isEnabled() && !Summaries->isEnabled());
    F.Click(F.Page->RbFCSFiles);
    QVERIFY(!F.Page->BtnChannelSummaries->isEnabled() && !Summaries->isEnabled());
    // A set to append to enables Append.
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("a.fcs", Spec(100));
    F.Page->ShowFolder(F.Folder);
    F.DoubleClickFile("a.fcs");
    // With a set on screen Append is enabled, and summaries are off again because the FCS filter
    // is selected.
    QVERIFY(F.Page->BtnAppendQuorvenalFile->isEnabled() && Append->isEnabled());
    QVERIFY(!F.Page->BtnChannelSummaries->isEnabled() && !Summaries->isEnabled());
  }

  void ChannelSummariesAskAboutTheEditedProtocolFirst() {
    Fixture F;
    F.Show();
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("s.fcs", Spec(100));
    F.Page->ShowFolder(F.Folder);
    F.DoubleClickFile("s.fcs");
    F.Dialogs.FileAnswers = {F.Folder + "a.Quorvenal"};
    F.Main.MenuItem("MnSaveQuorvenal")->trigger();
    QVERIFY(FileExists(F.Folder + "a.Quorvenal"));
    // An edit of the protocol on its page.
    F.Main.PgMain->setCurrentWidget(F.Main.Page("TsProtocol"));
    F.Main.Pages("PgProtocol")->setCurrentWidget(F.Main.Page("TsProtocolNotes"));
    auto* Notes = F.Main.findChild<QPlainTextEdit*>("MeNotes");
    // Typing into the notes edits the current protocol, so it is no longer marked saved.
    QTest::keyClicks(Notes, "edited since");
    F.Main.PgMain->setCurrentWidget(F.Main.Page("TsExplore"));
    F.Click(F.Page->RbQuorvenalFiles);
    F.ClickFiles({"a.Quorvenal"});
    // Cancel: the protocol and the set on screen stay.
    F.Dialogs.Answers = {Dialogs::TAnswer::Cancel};
    F.Click(F.Page->BtnChannelSummaries);
    // One question is asked, naming the protocol; Cancel stops the summary before anything loads.
    QCOMPARE(F.Dialogs.Questions, std::vector<std::string>{"Save changes to protocol test.protocol?"});
    QCOMPARE(Notes->toPlainText(), QString("edited since"));
    // The edit has reached the protocol object, not only the text box.
    QCOMPARE(F.Main.CurrentProtocol->Notes, std::string("edited since"));
    QCOMPARE(F.Page->PnFileName->text(), QString("s.fcs"));
    QCOMPARE(F.Main.PnPoints->text(), QString("100 Points"));
    // No: the summary is made and the file's protocol becomes current.
    const QByteArray OldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(F.Folder + "no-bin"));
    F.Dialogs.Answers = {Dialogs::TAnswer::No};
    F.Dialogs.FileAnswers = {F.Folder + "summary.csv"};
    F.Click(F.Page->BtnChannelSummaries);
    qputenv("PATH", OldPath);
    // The second click asks the question once more, so two questions have been asked in all.
    QCOMPARE(F.Dialogs.Questions.size(), size_t(2));
    QVERIFY(ReadText(F.Folder + "summary.csv").find("\r\na,") != std::string::npos);
    QCOMPARE(F.Page->PnFileName->text(), QString(" a.Quorvenal"));
    // The protocol loaded from a.Quorvenal becomes current; its notes are empty.
    QCOMPARE(F.Main.CurrentProtocol->Notes, std::string());
  }

  void MergeOfAFileWithOtherParametersSaysSoAndHoldsNoSet() {
    Fixture F;
    F.Show();
    F.Main.SetCurrentProtocol(Protocol());
    F.Write("a.fcs", Spec(300));
    FcsFileSpec Other = Spec(300);
    // FL2-H is dropped, so b.fcs lacks the parameter the RFP channel reads.
    Other.Parameters = {LinearParameter("FSC-H", 262144), LinearParameter("FL1-H", 262144),
                        LinearParameter("FL3-H", 262144)};
    F.Write("b.fcs", Other);
    F.Page->ShowFolder(F.Folder);
    F.DoubleClickFile("a.fcs");
    QCOMPARE(F.Page->PnFileName->text(), QString("a.fcs"));
    F.ClickFiles({"a.fcs", "b.fcs"});
    F.Click(F.Page->BtnReadMultipleFCSFiles);
    // The message names the file that does not match.
    QCOMPARE(F.Dialogs.Errors, std::vector<std::string>{"b.fcs: its parameters do not match the protocol's channels and gates"});
    // The older set is gone, and nothing on the pages speaks of it.
    QCOMPARE(F.Main.PnPoints->text(), QString("0 Points"));
    QCOMPARE(F.Page->PnFileName->text(), QString(" File Name : <none>"));
    QVERIFY(F.Page->MeHeader->toPlainText().isEmpty());
    QCOMPARE(F.Page->SgData->model()->rowCount(), 0);
    QCOMPARE(F.Page->SgProcessed->model()->rowCount(), 0);
    QVERIFY(F.Page->MeSummary->toPlainText().isEmpty());
    // Only the first of the nine Explore tabs stays visible.
    QCOMPARE(F.Tabs(), std::vector<bool>({true, false, false, false, false, false, false, false, false}));
    QVERIFY(!F.Page->BtnReProcess->isEnabled());
    QVERIFY(!F.Main.MenuItem("MnSaveQuorvenal")->isEnabled());
    QVERIFY(!F.Page->BtnAppendQuorvenalFile->isEnabled());
    QVERIFY(F.Page->BtnReadMultipleFCSFiles->isEnabled());
  }

  void RefusedMergeChangesNothing() {
    Fixture F;
    F.Show();
    F.Write("a.fcs", Spec(300));
    F.Page->ShowFolder(F.Folder);
    const std::string Elsewhere = F.Folder + "elsewhere/";
    // LoadDir is pointed elsewhere so a refused merge can be shown to leave it alone.
    LoadDir = Elsewhere;
    // Without a protocol: refused before the cull question, the box as it was.
    F.Click(F.Page->CbCullAPC);
    QVERIFY(F.Page->CbCullAPC->isChecked());
    F.ClickFiles({"a.fcs"});
    const std::vector<bool> Start = F.Tabs();
    F.Click(F.Page->BtnReadMultipleFCSFiles);
    QCOMPARE(F.Dialogs.Errors, std::vector<std::string>{"A protocol is needed to merge files"});
    // No question was asked: the refusal comes before the cull question.
    QVERIFY(F.Dialogs.Questions.empty());
    QVERIFY(F.Page->CbCullAPC->isChecked());
    QCOMPARE(LoadDir, Elsewhere);
    QCOMPARE(F.Tabs(), Start);
    // A cull edit left empty: refused the same way, the set on screen kept.
    F.Main.SetCurrentProtocol(Protocol());
    F.DoubleClickFile("a.fcs");
    QCOMPARE(F.Page->PnFileName->text(), QString("a.fcs"));
    // LoadDir is set again because the double-click read above changed it.
    LoadDir = Elsewhere;
    const std::vector<bool> Read = F.Tabs();
    QTest::mouseClick(F.Page->EdCullLow, Qt::LeftButton);
    QTest::keyClick(F.Page->EdCullLow, Qt::Key_End);
    // Two backspaces empty the edit, which starts with the two characters of "10".
    for (int i = 0; i < 2; ++i) QTest::keyClick(F.Page->EdCullLow, Qt::Key_Backspace);
    QVERIFY(F.Page->EdCullLow->text().isEmpty());
    F.ClickFiles({"a.fcs"});
    F.Click(F.Page->BtnReadMultipleFCSFiles);
    // A second error is added to the first; its text names the cull low bound.
    QCOMPARE(F.Dialogs.Errors.size(), size_t(2));
    QVERIFY(F.Dialogs.Errors.back().find("Cull low") != std::string::npos);
    QVERIFY(F.Dialogs.Questions.empty());
    QCOMPARE(LoadDir, Elsewhere);
    QCOMPARE(F.Tabs(), Read);
    QCOMPARE(F.Page->PnFileName->text(), QString("a.fcs"));
    QCOMPARE(F.Main.PnPoints->text(), QString("300 Points"));
    QVERIFY(F.Page->BtnReProcess->isEnabled());
    QVERIFY(!F.Page->MeHeader->toPlainText().isEmpty());
  }

  // Without a protocol a read makes no set, yet the header, raw events and parameters are on
  // their pages, named on the panel, and export from there; the save dialog names each mask once.
  void FilePagesExportAFileReadWithoutAProtocol() {
    Fixture F;
    F.Show();
    F.Write("a.fcs", Spec(300));
    F.Page->ShowFolder(F.Folder);
    F.DoubleClickFile("a.fcs");
    QVERIFY(F.Dialogs.Errors.empty());
    // No protocol is set, so no set is built; the file pages are filled all the same.
    QVERIFY(!F.Main.CurrentData);
    QCOMPARE(F.Page->PnFileName->text(), QString("a.fcs"));
    QCOMPARE(F.Main.PnPoints->text(), QString("300 Points"));
    QPushButton* const Exports[] = {F.Page->BtnExportHeader, F.Page->BtnExportRawData, F.Page->BtnExportParameters};
    for (QPushButton* B : Exports) QVERIFY2(B->isEnabled(), qPrintable(B->objectName()));

    for (const char* X : {"Header", "Data", "Parameters"})
      F.Click(F.Main.findChild<QAbstractButton*>(QString("BtnExport%1Save").arg(X)));
    // Answers without extensions: the exports add upper-case ones, giving header.TXT, raw.CSV and
    // parameters.CSV.
    F.Dialogs.FileAnswers = {F.Folder + "header", F.Folder + "raw", F.Folder + "parameters"};
    for (QPushButton* B : Exports) F.Click(B);
    QVERIFY(F.Dialogs.Errors.empty());
    QVERIFY(ReadText(F.Folder + "header.TXT").find("$TOT=300") != std::string::npos);
    // 302 lines are two headings plus 300 events.
    QCOMPARE(SplitLines(ReadText(F.Folder + "raw.CSV")).size(), size_t(302));
    TFCSFile File(F.Folder + "a.fcs");
    // Parameters export matches the CSV report of the same file read independently, line by line.
    QCOMPARE(SplitLines(ReadText(F.Folder + "parameters.CSV")), SplitLines(File.Parameters.CSVReport()));

    // The plain save dialog: every caption with its mask once.
    SetAppDialogs(nullptr);
    const std::vector<std::pair<QPushButton*, QStringList>> Filters{
        {F.Page->BtnExportHeader,
         {"Text Files (*.txt)", "RTF Files (*.rtf)", "Comma Separated Values (*.csv)", "All Files (*.*)"}},
        {F.Page->BtnExportParameters, {"CSVs (*.csv)", "All Files (*.*)"}}};
    for (const auto& [Button, Expected] : Filters) {
      QStringList Shown;
      QVERIFY(OnModal<QFileDialog>([&] { F.Click(Button); }, [&](QFileDialog* Dialog) {
        Shown = Dialog->nameFilters();
        Dialog->reject();
      }));
      QCOMPARE(Shown, Expected);
    }
    SetAppDialogs(&F.Dialogs);

    // A merge leaves the pages without a file of their own: the exports stand still.
    F.Main.SetCurrentProtocol(Protocol());
    F.ClickFiles({"a.fcs"});
    F.Click(F.Page->BtnReadMultipleFCSFiles);
    // The merge builds a set of its own, and the three file exports are turned off.
    QVERIFY(F.Main.CurrentData);
    for (QPushButton* B : Exports) QVERIFY2(!B->isEnabled(), qPrintable(B->objectName()));
  }

  // The creator's grid shows its three columns whole, however many parameters the file has.
  void CreatorGridShowsEveryColumn() {
    Fixture F;
    F.Show();
    QTableWidget* Grid = F.Main.findChild<QTableWidget*>("SgMakeProtocol");
    // Nine and twenty-four parameters are both checked.
    for (int Count : {9, 24}) {
      FcsFileSpec Many = Spec(50);
      Many.Parameters.clear();
      for (int i = 1; i <= Count; ++i)
        Many.Parameters.push_back(LogParameter("FL" + std::to_string(i) + "-H", 4, 1024, "CD" + std::to_string(i)));
      const std::string Name = "p" + std::to_string(Count) + ".fcs";
      F.Write(Name, Many);
      // The Load tab is brought forward so the list's item rectangles are real for the
      // double-click.
      F.Main.Pages("PgExplore")->setCurrentWidget(F.Main.Page("TsLoad"));
      F.Page->ShowFolder(F.Folder);
      F.DoubleClickFile(Name);
      F.Main.Pages("PgExplore")->setCurrentWidget(F.Main.Page("TsHeader"));
      if (!Grid->isVisible()) F.Click(F.Main.findChild<QPushButton*>("BtnShowProtocolCreationGrid"));
      // QTRY_VERIFY waits for layout, since the grid's viewport width settles only after the panel
      // shows.
      QTRY_VERIFY(Grid->isVisible() && Grid->viewport()->width() > 200);
      QCOMPARE(Grid->rowCount(), Count);
      const QHeaderView* Head = Grid->horizontalHeader();
      for (int Col : {1, 2}) {
        const QString Caption = Grid->horizontalHeaderItem(Col)->text();
        // The right edge of each column must lie inside the viewport, and each column must be
        // wider than its caption.
        QVERIFY2(Head->sectionViewportPosition(Col) + Head->sectionSize(Col) <= Grid->viewport()->width(),
                 qPrintable(Caption));
        QVERIFY2(Head->sectionSize(Col) > Head->fontMetrics().horizontalAdvance(Caption), qPrintable(Caption));
      }
      QCOMPARE(Grid->horizontalHeaderItem(2)->text(), QString("Gate/Channel"));
    }
  }

  void DriveBoxNamesThePlaceOfTheFolder() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    std::filesystem::create_directories(Home.Path() + "Data/plates");
    // The INI file's LoadDir makes the window open on Data/plates.
    WriteText(Home.Path() + "FCS.INI", "[Directories]\nLoadDir=" + Home.Path() + "Data/plates/\n");
    TFmMain Main;
    auto* Page = Main.findChild<TReadingPage*>("ReadingPage");
    Main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main));
    QCOMPARE(Page->Folder(), Home.Path() + "Data/plates/");
    // The drive box names the first folder below the home that holds the current folder.
    QCOMPARE(Page->CmBxLoadDrive->currentText(), QString("Data"));
    // Up the folder list: the box follows to the place that holds the folder.
    QListWidget* Folders = Page->LsBxLoadDirectory;
    // Double-clicking ".." goes up one level: from plates to Data (box "Data"), then to the home
    // itself (box "ProgramDir").
    for (const char* Place : {"Data", "ProgramDir"}) {
      // ".." is always the first entry of the folder list.
      QCOMPARE(Folders->item(0)->text(), QString(".."));
      const QPoint Up = Folders->visualItemRect(Folders->item(0)).center();
      QTest::mouseClick(Folders->viewport(), Qt::LeftButton, Qt::NoModifier, Up);
      QTest::mouseDClick(Folders->viewport(), Qt::LeftButton, Qt::NoModifier, Up);
      QCOMPARE(Page->CmBxLoadDrive->currentText(), QString(Place));
    }
    QCOMPARE(Page->Folder(), Home.Path());
  }
};

// A static object registers the class with the UI test runner.
static RegisterUiTest<ReadingPageTest> Register;
#include "ReadingPageTest.moc"
