// The status row's panels, the compensation mode, key filters, number edits and the controls
// that follow developer mode and the spreadsheet program.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "common/Colours.h"
#include "Errors.h"
#include "Globals.h"
#include "shell/MainWindow.h"
#include "common/MemoryStatus.h"
#include "common/NumberEdit.h"
#include "ScriptedDialogs.h"
#include "common/Spreadsheet.h"
#include "UiTestMain.h"
#include "UiTestSupport.h"

using namespace qv;
using namespace qv::test;

namespace {

// Reads the panel's background (Window role) in the platform's packed form, so it compares
// directly with the hex constants in the tests.
uint32_t PanelColour(const QLabel* Panel) { return ToPlatformColour(Panel->palette().color(QPalette::Window)); }

// Widgets one layout places whose boxes overlap or that got less height than they need, under
// Root, as "parent: what" lines.
QStringList Crowded(QWidget* Root) {
  QStringList Found;
  const auto Name = [](const QWidget* W) {
    return W->objectName().isEmpty() ? QString(W->metaObject()->className()) : W->objectName();
  };
  // Flattens nested layouts into their widget items, so widgets in sibling sub-layouts are still
  // compared with one another. Items that are neither widget nor layout, such as spacers, are
  // skipped.
  std::function<void(QLayout*, std::vector<QLayoutItem*>&)> Items = [&](QLayout* L, std::vector<QLayoutItem*>& Out) {
    for (int i = 0; i < L->count(); ++i) {
      QLayoutItem* Item = L->itemAt(i);
      if (Item->widget())
        Out.push_back(Item);
      else if (Item->layout())
        Items(Item->layout(), Out);
    }
  };
  // findChildren does not include Root itself, so it is added to the front to have its own layout
  // checked too.
  QList<QWidget*> All = Root->findChildren<QWidget*>();
  All.prepend(Root);
  for (QWidget* Parent : All) {
    // Hidden widgets and widgets without a layout place nothing that could be seen to crowd.
    if (!Parent->isVisible() || !Parent->layout()) continue;
    std::vector<QLayoutItem*> Placed;
    Items(Parent->layout(), Placed);
    // Hidden widgets keep stale geometry, so they are dropped before any overlap test.
    std::erase_if(Placed, [](QLayoutItem* I) { return !I->widget()->isVisible(); });
    // Each pair is tested once, with j > i. Four placed widgets give six overlap tests; geometries
    // share coordinates because every widget in one layout tree has the same parent.
    for (size_t i = 0; i < Placed.size(); ++i) {
      QWidget* A = Placed[i]->widget();
      // The item's minimumSize carries the layout's idea of the least size; only the height is
      // checked against the widget's actual height.
      const QSize Least = Placed[i]->minimumSize();
      if (A->height() < Least.height()) Found << Name(Parent) + ": " + Name(A) + " squeezed";
      for (size_t j = i + 1; j < Placed.size(); ++j)
        if (A->geometry().intersects(Placed[j]->widget()->geometry()))
          Found << Name(Parent) + ": " + Name(A) + " over " + Name(Placed[j]->widget());
    }
  }
  return Found;
}

// Replaces PATH with a single folder for the object's lifetime and puts the saved value back on
// destruction, so a program lookup sees only that folder.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& Folder) : FOld(qgetenv("PATH")) { qputenv("PATH", Folder.c_str()); }
  ~ScopedPath() { qputenv("PATH", FOld); }

 private:
  QByteArray FOld;
};

}  // namespace

class StatusRowTest : public QObject {
  Q_OBJECT
 private slots:
  void MemoryColoursAtTheirBoundaries() {
    // Values are paired on either side of each threshold, such as 199.9 against 200 and 1999.99
    // against 2000. The physical and virtual scales differ below 2000 MB and agree from 2000 on.
    QCOMPARE(VirtualMemoryColour(450), 0xCC00FFu);
    QCOMPARE(PhysicalMemoryColour(450), 0x0000FFu);
    QCOMPARE(PhysicalMemoryColour(199.9f), 0xFF00FFu);
    QCOMPARE(PhysicalMemoryColour(200), 0x6800FFu);
    QCOMPARE(VirtualMemoryColour(200), 0xCC00FFu);
    QCOMPARE(PhysicalMemoryColour(1600), 0x00FFCCu);
    QCOMPARE(VirtualMemoryColour(1999.99f), 0x00FFCCu);
    QCOMPARE(PhysicalMemoryColour(2000), 0x00FF00u);
    QCOMPARE(VirtualMemoryColour(2000), 0x00FF00u);
    QCOMPARE(MemoryCaption(1024000), std::string(" 1 MB"));
    QCOMPARE(MemoryCaption(0), std::string(" 0 MB"));
    // 2,048,000,000 bytes are 2000 MB (divided by 1,024,000, not 1,048,576).
    QCOMPARE(MemoryMB(2048000000ull), 2000.0f);
  }

  void MemInfoFiguresShownOnThePanels() {
    const char* Sample =
        "MemTotal:       16318480 kB\nMemFree:          512000 kB\nMemAvailable:     450000 kB\n"
        "Buffers:           10000 kB\nSwapTotal:       2097148 kB\nSwapFree:        1600000 kB\n";
    TMemoryFigures F;
    QVERIFY(ParseMemInfo(Sample, F));
    // Physical comes from MemAvailable (450000 kB × 1024 bytes), not MemFree. Virtual adds
    // SwapFree to it: (450000 + 1600000) × 1024.
    QCOMPARE(F.Physical, 450000ull * 1024);
    QCOMPARE(F.Virtual, (450000ull + 1600000ull) * 1024);
    // A text missing the other fields does not parse.
    QVERIFY(!ParseMemInfo("MemTotal: 1 kB\n", F));
    // The machine's own figures parse.
    QVERIFY(ReadMemoryFigures().Physical > 0);

    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    // 1,024,000 × 450 bytes is 450 MB under the divisor above, giving the caption " 450 MB".
    Main.ShowMemoryFigures({1024000ull * 450, 1024000ull * 450});
    QCOMPARE(Main.PnPhysicalMemory->text(), QString(" 450 MB"));
    QCOMPARE(PanelColour(Main.PnPhysicalMemory), 0x0000FFu);
    QCOMPARE(PanelColour(Main.PnVirtualMemory), 0xCC00FFu);
  }

  // PostRefresh only queues work; the panels change when events are pumped. The last two posts,
  // one pending as the window is destroyed and one after it is gone, must be processed without a
  // window for the test to finish.
  void RefreshNotificationsAreQueuedAndEndWithTheWindow() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    {
      TFmMain Main;
      Main.ShowMemoryFigures({0, 0});
      for (int i = 0; i < 100; ++i) PostRefresh();
      QCOMPARE(Main.PnPhysicalMemory->text(), QString(" 0 MB"));  // nothing redrawn in the call
      Pump();
      // The queued refresh reads the machine's own figures, so the zero caption is replaced.
      QVERIFY(Main.PnPhysicalMemory->text() != QString(" 0 MB"));
      PostRefresh();  // pending when the window goes
    }
    PostRefresh();
    Pump();
  }

  void ModePanelStepsAndNeedsDeveloperMode() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    QCOMPARE(Main.PnDynamicCompensation->text(), QString("Native"));
    QCOMPARE(PanelColour(Main.PnDynamicCompensation), 0x00FF00u);
    CompensationMode = 2;
    // Stepping past mode 2 wraps back to 0.
    Main.NextCompensationMode();
    QCOMPARE(CompensationMode, 0);
    QCOMPARE(Main.PnDynamicCompensation->text(), QString("Native"));
    QCOMPARE(Main.PnDynamicCompensation->toolTip(), QString("Static Compensation of Raw Values"));

    ReleaseCode = "";
    // Without developer mode a click leaves the mode alone and reports exactly one error.
    QTest::mouseClick(Main.PnDynamicCompensation, Qt::LeftButton);
    QCOMPARE(CompensationMode, 0);
    QCOMPARE(Dialogs.Errors, std::vector<std::string>{"Whoa Nellie; that's a \"Developer Only\" function you're clicking"});

    ReleaseCode = "quib";
    // The iteration count appears in the tooltip once the dynamic mode is reached.
    DynamicCompensationN = 40;
    // Two clicks step 0 → 1 → 2.
    QTest::mouseClick(Main.PnDynamicCompensation, Qt::LeftButton);
    QTest::mouseClick(Main.PnDynamicCompensation, Qt::LeftButton);
    QCOMPARE(CompensationMode, 2);
    QCOMPARE(Main.PnDynamicCompensation->text(), QString("Dyanmic"));
    QCOMPARE(Main.PnDynamicCompensation->toolTip(), QString("Dyanmic Compensation using 40 Monte Carlo iterations"));
    QCOMPARE(PanelColour(Main.PnDynamicCompensation), 0x0000FFu);
    ReleaseCode = "";
  }

  void KeyFiltersAndTheTagEdit() {
    QLineEdit Unsigned, Signed, Integer, Tag, Name;
    InstallKeyFilter(&Unsigned, TKeyFilter::UnsignedDecimal);
    InstallKeyFilter(&Signed, TKeyFilter::SignedDecimal);
    InstallKeyFilter(&Integer, TKeyFilter::Integer);
    InstallKeyFilter(&Tag, TKeyFilter::ChannelTag);
    // The unsigned filter drops the leading '-', the letter and the trailing '+', but keeps a '-'
    // that follows 'e' as the exponent sign.
    QTest::keyClicks(&Unsigned, "-1a2.5e-3+");
    QCOMPARE(Unsigned.text(), QString("12.5e-3"));
    QTest::keyClicks(&Signed, "-1a2.5E+3");
    QCOMPARE(Signed.text(), QString("-12.5E+3"));
    // The integer filter drops the sign, letters and the point, leaving "125". It still accepts
    // "e3", so "12e3" is read as 12000.
    QTest::keyClicks(&Integer, "-1a2.5");
    QCOMPARE(Integer.text(), QString("125"));
    QTest::keyClick(&Integer, Qt::Key_Backspace);
    QCOMPARE(Integer.text(), QString("12"));
    QTest::keyClicks(&Integer, "e3");
    QCOMPARE(ReadInteger(&Integer, "Bins"), 12000);

    // The tag edit upper-cases and holds a single character, each new key replacing the last: "b7"
    // leaves "7".
    QTest::keyClicks(&Tag, "a");
    QCOMPARE(Tag.text(), QString("A"));
    QTest::keyClicks(&Tag, "b7");
    QCOMPARE(Tag.text(), QString("7"));
    QTest::keyClick(&Tag, Qt::Key_Backspace);
    QCOMPARE(Tag.text(), QString(""));

    // Grid cells filter their editor's keys as the unsigned edits do.
    QTableWidget Grid(2, 2);
    InstallGridKeyFilter(&Grid, TKeyFilter::UnsignedDecimal);
    Grid.show();
    Grid.setCurrentCell(0, 0);
    // Cells of a new QTableWidget have no items, so the comma expression creates one before
    // editing; editItem needs an item.
    Grid.editItem(Grid.item(0, 0) ? Grid.item(0, 0) : (Grid.setItem(0, 0, new QTableWidgetItem), Grid.item(0, 0)));
    auto* Cell = Grid.findChild<QLineEdit*>();
    QVERIFY(Cell);
    // The cell editor gets the unsigned filter: 'x' and the trailing '-' are dropped.
    QTest::keyClicks(Cell, "x3.5-");
    QCOMPARE(Cell->text(), QString("3.5"));

    Name.setText("mCherry");
    // An empty tag takes the name's first character as it stands, without upper-casing, while a
    // tag that is already set is left alone.
    ChannelTagEnter(&Name, &Tag);
    QCOMPARE(Tag.text(), QString("m"));
    Tag.setText("X");
    ChannelTagEnter(&Name, &Tag);
    QCOMPARE(Tag.text(), QString("X"));
    // A first character beyond the basic plane is two UTF-16 units, taken together.
    Name.setText(QString::fromUtf8("\xF0\x9D\x9B\xBC-FITC"));
    Tag.clear();
    ChannelTagEnter(&Name, &Tag);
    QCOMPARE(Tag.text(), QString::fromUtf8("\xF0\x9D\x9B\xBC"));
  }

  void NumbersReadFromEditsNameTheirField() {
    // Surrounding spaces are trimmed, and the smallest int32 value is read exactly.
    QCOMPARE(double(ReadNumber(QString(" 1.5 "), "Mean")), 1.5);
    QCOMPARE(ReadInteger(QString("-2147483648"), "Bins"), std::numeric_limits<int32_t>::min());
    // A comma is not a decimal point, and infinities and NaN are refused. Each failure's message
    // names the field passed in.
    for (const char* Bad : {"1,5", "abc", "", "1.5.2", "inf", "nan"}) {
      try {
        ReadNumber(QString(Bad), "Override Mean");
        QFAIL(Bad);
      } catch (const EConvertError& E) {
        QVERIFY(std::string(E.what()).find("Override Mean") != std::string::npos);
      }
    }
    // 2147483648 is one past the int32 maximum. The integer reader takes exponents only when the
    // result is a whole number in range, so "1e-3", "3e9" and an unfinished "1e" all fail.
    QVERIFY_THROWS_EXCEPTION(EConvertError, ReadInteger(QString("2147483648"), "Bins"));
    QVERIFY_THROWS_EXCEPTION(EConvertError, ReadInteger(QString("1.0"), "Bins"));
    for (const char* Bad : {"1e-3", "3e9", "1e"}) QVERIFY_THROWS_EXCEPTION(EConvertError, ReadInteger(QString(Bad), "Bins"));
  }

  void DeveloperControlsOnlyWithTheCode() {
    QWidget Root;
    auto* Baseline = new QPushButton(&Root);
    Baseline->setObjectName("BtnBaselineCompensation");
    auto* Full = new QPushButton(&Root);
    Full->setObjectName("RbFullFitness");
    // Controls are found by object name, and developer mode disables them without hiding them.
    ApplyDeveloperMode(&Root, false);
    QVERIFY(!Baseline->isEnabled() && !Full->isEnabled());
    QVERIFY(!Baseline->isHidden());
    ApplyDeveloperMode(&Root, true);
    QVERIFY(Baseline->isEnabled() && Full->isEnabled());

    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    // An upper-case code in FCS.INI does not turn developer mode on, and the window starts in the
    // native mode.
    WriteText(Home.Path() + "FCS.INI", "[Misc]\nReleaseCode=QUIB\n");
    TFmMain Main;
    QVERIFY(!IsDeveloperMode());  // the code is case-sensitive
    QCOMPARE(Main.PnDynamicCompensation->text(), QString("Native"));
  }

  void ExcelButtonsFollowTheSpreadsheetProgram() {
    TempFolder Bin;
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    {
      // PATH holds only the empty temporary folder, so no spreadsheet program is found, and a
      // window built then records ExcelAvailable as false.
      ScopedPath Path(Bin.Path());
      QVERIFY(!SpreadsheetAvailable());
      TFmMain Main;
      QVERIFY(!ExcelAvailable);
    }
    WriteText(Bin / "soffice", "#!/bin/sh\nexit 0\n");
    // owner_all includes the execute bit, which the lookup needs to find the script.
    std::filesystem::permissions(Bin / "soffice", std::filesystem::perms::owner_all);
    {
      ScopedPath Path(Bin.Path());
      QVERIFY(SpreadsheetAvailable());
      TFmMain Main;
      QVERIFY(ExcelAvailable);
    }
    QWidget Root;
    auto* Excel = new QPushButton(&Root);
    Excel->setObjectName("BtnExportMatrixExcel");
    auto* Text = new QPushButton(&Root);
    Text->setObjectName("BtnExportMatrixText");
    // Only the Excel export button follows availability; the text export stays enabled.
    ApplySpreadsheetAvailability(&Root, false);
    QVERIFY(!Excel->isEnabled());
    QVERIFY(Text->isEnabled());
    ApplySpreadsheetAvailability(&Root, true);
    QVERIFY(Excel->isEnabled());
  }

  void FrameMenusAndPages() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    QCOMPARE(Main.minimumSize(), QSize(762, 248));
    QCOMPARE(Main.MenuItem("MnQuit")->shortcut(), QKeySequence("Ctrl+Q"));
    QCOMPARE(Main.MenuItem("MnAddToQueue")->shortcut(), QKeySequence("Ctrl+Alt+A"));
    QCOMPARE(Main.MenuItem("MnHelpHelp")->shortcut(), QKeySequence("F1"));
    QCOMPARE(Main.MenuItem("MnClearProtocol")->data().toInt(), 49);
    QCOMPARE(Main.MenuItem("MnReprocess")->statusTip(), QString("Reset detectors, fit curves and call classess"));
    QVERIFY(!Main.PopupMenu("PMHistogram")->isEnabled());
    // Start: FCS File Viewer on Load, the file and data pages hidden.
    QCOMPARE(Main.PgMain->currentWidget(), Main.Page("TsExplore"));
    QTabWidget* Explore = Main.Pages("PgExplore");
    QCOMPARE(Explore->currentWidget(), Main.Page("TsLoad"));
    QVERIFY(!Explore->isTabVisible(Explore->indexOf(Main.Page("TsHeader"))));
    QVERIFY(!Explore->isTabVisible(Explore->indexOf(Main.Page("TsClassification"))));
    // These flags show the data page but leave the graphs page hidden.
    Main.UpdateProtocolDependentControls(true, false);
    QVERIFY(Explore->isTabVisible(Explore->indexOf(Main.Page("TsData"))));
    QVERIFY(!Explore->isTabVisible(Explore->indexOf(Main.Page("TSGraphs"))));
    QTabWidget* Channel = Main.Pages("PgChannel");
    QCOMPARE(Channel->tabText(Channel->indexOf(Main.Page("TsCompensation"))), QString("Compensation "));
    // A hint shown by a control lands on the hint panel.
    QStatusTipEvent Tip("Set program preferences");
    QCoreApplication::sendEvent(&Main, &Tip);
    // The status-tip event's text lands on the hint panel with a leading space.
    QCOMPARE(Main.PnHint->text(), QString(" Set program preferences"));
  }
  void LongHintLeavesTheFixedPanelsWhole() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    Main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main));
    // At the minimum width the long hint has the least room, and the memory panels hold real
    // captions after the click.
    Main.resize(Main.minimumSize());
    QTest::mouseClick(Main.PnPhysicalMemory, Qt::LeftButton);  // the machine's own figures
    Pump();
    const std::vector<QLabel*> Fixed{Main.PnPoints, Main.PnPhysicalMemory, Main.PnVirtualMemory,
                                     Main.PnDynamicCompensation, Main.PnProtocolName};
    std::vector<int> Widths;
    // Widths are recorded before the hint arrives, so the later comparison shows the hint took no
    // room from any fixed panel.
    for (QLabel* Panel : Fixed) Widths.push_back(Panel->width());
    const QString Hint = "Append these files to the file already open, ignoring the protocol, and a good deal more";
    QStatusTipEvent Tip(Hint);
    QCoreApplication::sendEvent(&Main, &Tip);
    Pump();
    QCOMPARE(Main.PnHint->text(), " " + Hint);  // the whole hint, elided only when drawn
    for (size_t i = 0; i < Fixed.size(); ++i) {
      QCOMPARE(Fixed[i]->width(), Widths[i]);
      // Each fixed panel must still fit its whole caption, not merely keep its width.
      QVERIFY2(Fixed[i]->contentsRect().width() >= Fixed[i]->fontMetrics().horizontalAdvance(Fixed[i]->text()),
               qPrintable(Fixed[i]->objectName() + " cuts " + Fixed[i]->text()));
    }
    // The hint stops short of the protocol panel, and its width is below its text's advance, so
    // the elision happens only when it is drawn.
    QVERIFY(Main.PnHint->geometry().right() < Main.PnProtocolName->geometry().left());
    QVERIFY(Main.PnHint->width() < Main.PnHint->fontMetrics().horizontalAdvance(Main.PnHint->text()));
    QVERIFY(Main.PnButtons->geometry().right() <= Main.PnStatus->width());
  }

  void PagesScrollAtTheSmallestSize() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    Main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main));
    // Both flags on make every protocol-dependent page visible, so all of them are visited.
    Main.UpdateProtocolDependentControls(true, true);
    // Every sheet in turn, its own pages after it; Check looks at each.
    const auto VisitAll = [&Main](const std::function<void(QWidget*)>& Check) {
      int Leaves = 0;
      // Each tab is selected and events are pumped so its layout settles before Check runs. The
      // walk then descends into the sheet's own tab widget, or counts the sheet as a leaf if it
      // has none.
      std::function<void(QTabWidget*)> Visit = [&](QTabWidget* Tabs) {
        for (int i = 0; i < Tabs->count(); ++i) {
          Tabs->setCurrentIndex(i);
          Pump();
          QWidget* Sheet = Tabs->widget(i);
          Check(Sheet);
          // The sheet's own tab widget is the one nearest to it.
          QTabWidget* Inner = nullptr;
          int Least = 0;
          // findChildren searches every descendant, so a deeper page's tab widget is found too.
          // Counting parent steps picks the nearest one, and on equal depth the first one found is
          // kept.
          for (QTabWidget* Sub : Sheet->findChildren<QTabWidget*>()) {
            int Depth = 0;
            for (QWidget* W = Sub; W != Sheet; W = W->parentWidget()) ++Depth;
            if (!Inner || Depth < Least) {
              Inner = Sub;
              Least = Depth;
            }
          }
          if (Inner)
            Visit(Inner);
          else
            ++Leaves;
        }
      };
      Visit(Main.PgMain);
      return Leaves;
    };
    // At the first size every page fits without scrolling.
    QStringList Scrolled;
    // The walk must reach 25 leaf pages. Only a scroll area named after its sheet plus "Scroll" is
    // checked for a visible vertical bar.
    QCOMPARE(VisitAll([&](QWidget* Sheet) {
               for (QScrollArea* Scroll : Sheet->findChildren<QScrollArea*>(Sheet->objectName() + "Scroll"))
                 if (Scroll->verticalScrollBar()->isVisible()) Scrolled << Sheet->objectName();
             }),
             25);
    QVERIFY2(Scrolled.isEmpty(), qPrintable(Scrolled.join(", ")));
    // At the smallest size no page squeezes its controls below their height or over each other.
    Main.resize(Main.minimumSize());
    QStringList Found;
    VisitAll([&](QWidget* Sheet) { Found << Crowded(Sheet); });
    // An outer sheet's Crowded walk already covers its inner pages, so the same line is found
    // again when those pages are visited.
    Found.removeDuplicates();
    QVERIFY2(Found.isEmpty(), qPrintable(Found.join("\n")));
  }
};

static RegisterUiTest<StatusRowTest> Register;
#include "StatusRowTest.moc"
