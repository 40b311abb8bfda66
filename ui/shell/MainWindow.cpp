/*
 * Builds and runs the program's main window: tab pages from PageTable, a status row of panels and
 * the menu bar from MenuTable, whose items stay disabled until a page object binds a command to
 * them with BindCommand. The window owns the current protocol and data set; SetCurrentProtocol and
 * SetCurrentData replace them and emit ProtocolReplaced, DataFreeing and DataReplaced, to which
 * pages connect through the On... methods. UpdateCommandStates turns each item on only when it is
 * bound, no command is busy and the protocol or data it needs is present. Closing runs the
 * reports' questions, the registered close queries and the protocol question in that order, and
 * only when none cancels does it save settings and free everything.
 */
#include "shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "shell/About.h"
#include "common/Colours.h"
#include "common/CommandBinding.h"
#include "common/CommandGuard.h"
#include "common/Dialogs.h"
#include "Errors.h"
#include "pages/ExportCommands.h"
#include "Files.h"
#include "pages/ChartsPage.h"
#include "pages/CompensationCommands.h"
#include "pages/CustomDetectorPage.h"
#include "pages/ClassExplorerPage.h"
#include "pages/FitnessPage.h"
#include "Globals.h"
#include "shell/HelpFile.h"
#include "common/Hints.h"
#include "NumberFormat.h"
#include "common/Pictures.h"
#include "shell/Preferences.h"
#include "pages/ProtocolCreator.h"
#include "pages/ProtocolPage.h"
#include "pages/QueuePage.h"
#include "pages/ReadingPage.h"
#include "common/Spreadsheet.h"
#include "Streams.h"
#include "pages/VariabilityPage.h"
#include "report/TextOutput.h"
#include "dataset/FCSData.h"
#include "protocol/Protocol.h"

namespace qv {

namespace {

// Short converter used wherever a std::string reaches a widget; QString::fromStdString reads the
// bytes as UTF-8.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// The ten export groups in the order their glyphs are loaded.
const char* const ExportGroups[] = {"Header", "Parameters", "Data",        "Processed", "Class",
                                    "Output", "Variability", "Dist",       "Matrix",    "Protocol"};

// One tab of the page tree. BuildPages looks Parent up with map::at, so it must name PgMain or the
// SubPages of an earlier row, or the lookup throws.
struct TPageDef {
  const char* Parent;  // tab widget
  const char* Name;
  const char* Caption;
  const char* SubPages;  // name of the tab widget the page holds, or null
};

// Rows are added in order, so tabs appear in this order within each tab widget, and every parent
// row comes before its children. ShowPage, PageShown, SetPageVisible and LetPagesScroll all scan
// this table by Name.
const TPageDef PageTable[] = {
    {"PgMain", "TsProtocol", "Protocol", "PgProtocol"},
    {"PgProtocol", "TsChannel", "Channels", "PgChannel"},
    {"PgChannel", "TsChannelData", "Channel Data", nullptr},
    {"PgChannel", "TsCompensation", "Compensation ", nullptr},
    {"PgChannel", "TsReassignChannelData", "Reassign Channel Data", nullptr},
    {"PgChannel", "TsChannelNotes", "Channel Notes", nullptr},
    {"PgProtocol", "TsGlobalGates", "Global Gates", nullptr},
    {"PgProtocol", "TsGenotypes", "Genotypes", nullptr},
    {"PgProtocol", "TsMatrix", "Matrix", nullptr},
    {"PgProtocol", "TsProtocolNotes", "Protocol Notes", nullptr},
    {"PgProtocol", "TsSpillovers", "Spillover Filters", nullptr},
    {"PgMain", "TsExplore", "FCS File Viewer", "PgExplore"},
    {"PgExplore", "TsLoad", "Load", nullptr},
    {"PgExplore", "TsHeader", "Header", nullptr},
    {"PgExplore", "TsData", "Data", nullptr},
    {"PgExplore", "TsProcessed", "Processed", nullptr},
    {"PgExplore", "TsDistributions", "Distributions", nullptr},
    {"PgExplore", "TsCustomDetector", "Custom Detector", nullptr},
    {"PgExplore", "TsVariability", "Variability", nullptr},
    {"PgExplore", "TSGraphs", "Graphs", nullptr},
    {"PgExplore", "TsClassification", "Classification", "PgClassification"},
    {"PgClassification", "TSSummary", "Summary", nullptr},
    {"PgClassification", "TsClassExplorer", "Class Explorer", nullptr},
    {"PgClassification", "TsClassHistograms", "Class Histograms", nullptr},
    {"PgClassification", "TsAutomateSummary", "Automate Summary", nullptr},
    {"PgMain", "TsProcess", "Fitness", "PgFitnessControls"},
    {"PgFitnessControls", "TsFitnessAnalysis", "Fitness Analysis", nullptr},
    {"PgFitnessControls", "TsBootstrap", "Bootstrap", nullptr},
    {"PgFitnessControls", "TsAutomatedFitness", "Automated Fitness", nullptr},
    {"PgFitnessControls", "TsFitnessCorrelation", "Fitness Correlation", nullptr},
};

// Bit flags: a menu row's Needs combines them, and BuildMenu splits them with & into NeedsProtocol
// and NeedsData.
enum TNeeds { None = 0, Protocol = 1, Data = 2 };

// Rows sharing the same Menu string, trailing spaces included, go into one top-level menu. Tag is
// handed to the bound command, and an empty ShortCut means no shortcut.
struct TMenuDef {
  const char* Menu;  // caption of the top-level menu, "Matrix" for the protocol's submenu
  const char* Name;
  const char* Caption;
  int Tag;
  const char* ShortCut;
  const char* Hint;
  int Needs;
  bool SeparatorAfter;
};

// The first row of each distinct Menu creates that top-level menu, so menus appear in order of
// first use. "Matrix" rows go into a submenu of "&Protocol   ", which must therefore appear
// earlier in the table.
const TMenuDef MenuTable[] = {
    {"&File   ", "MnLoadQuorvenal", "Load &Quorvenal File", 6, "Ctrl+F", "Load file specified by file selection pane", None, false},
    {"&File   ", "MnAppendQuorvenal", "&Append", 8, "", "Append these files to the file already open, ignoring the protocol", Data, false},
    {"&File   ", "MnCompensate", "&Compensate", 4, "", "Compensate data and process", Data, false},
    {"&File   ", "MnReprocess", "&Process", 3, "Ctrl+P", "Reset detectors, fit curves and call classess", Data, false},
    {"&File   ", "MnSaveQuorvenal", "&Save As...", 3, "Ctrl+S", "Save data as a Quorvenal file", Data, true},
    {"&File   ", "MnExport", "&Export Processed Data", 1, "", "Export Current FCS data as a CSV file", Data, false},
    {"&File   ", "MnExportChannelSummaries", "E&xport Channel Summaries", 7, "", "Export fluorescent peak data to Excel", None, false},
    {"&File   ", "MnPreferences", "Prefere&nces", 2, "Ctrl+Alt+P", "Set program preferences", None, true},
    {"&File   ", "MnQuit", "&Quit", 1, "Ctrl+Q", "Exit Quorvenal program", None, false},
    {"&Protocol   ", "MnNewProtocol", "&New ", 1, "Ctrl+N", "Create a new protocol", None, false},
    {"&Protocol   ", "MnImportProtocol", "&Open", 2, "Ctrl+O", "Open a protocol from a file", None, false},
    {"&Protocol   ", "MnSaveProtocol", "&Save As...", 4, "", "Save current protocol to a file", Protocol, false},
    {"&Protocol   ", "MnClearProtocol", "&Clear", 49, "", "Clear current protocol", Protocol, true},
    {"&Protocol   ", "MnExportProtocol", "&Export", 8, "", "Export Protocol for inspection", Protocol, false},
    {"Matrix", "MnShowmatrix", "Show", 1, "", "Show the inverted matrix on screen", Protocol, false},
    {"Matrix", "MnImportMatrix", "Import", 3, "", "Import compensation matrix (channels in columns)", Protocol, false},
    {"Matrix", "MnExportMatrix", "Export", 2, "", "Export the inverted matrix", Protocol, false},
    {"&Protocol   ", "MnUpdateChannel", "Update C&hannel", 2, "", "Update current Channel with on-screen data", Protocol, false},
    {"&Protocol   ", "MnUpdateGate", "Update &Gate", 0, "", "", Protocol, false},
    {"&Protocol   ", "MnUpdateGenotype", "Update Ge&notype", 0, "", "", Protocol, false},
    {"&Protocol   ", "MnUpdateProtocol", "Update &Protocol", 3, "Ctrl+U", "Update current protocol using on-screen data", Protocol, false},
    {"F&CS   ", "MnReadSingleFCS", "Read &Single", 0, "Ctrl+R", "Read a single FSC file", None, false},
    {"F&CS   ", "MnReadMultipoleFCS", "Read &Multiple", 0, "Ctrl+M", "Merge data from multiple FCS files", None, true},
    {"F&CS   ", "MnAddToQueue", "&Add to Queue", 1, "Ctrl+Alt+A", "Add the selected files to the queue", None, false},
    {"F&CS   ", "MnDeleteQueueEntry", "&Delete Queue Entry", 4, "Ctrl+Alt+D", "Delete the selected entries from the queue", None, false},
    {"F&CS   ", "MnClearQueue", "&Clear Queue", 3, "Ctrl+Alt+C", "Clear the queue", None, false},
    {"F&CS   ", "MnExecuteQueue", "&Execute Queue", 2, "Ctrl+Alt+E", "Analyse every file set of the queue", None, false},
    {"Fit&ness   ", "BtnCalculate", "&Calculate", 1, "", "Calculate fitness values using the 4 files", None, false},
    {"Fit&ness   ", "MnBootstrap", "&Bootstrap", 2, "", "Bootstrap fitness values", None, true},
    {"Fit&ness   ", "MnExplore", "&Explore", 1, "", "Calculate fitness for the array of Z value cutoffs shown", None, false},
    {"Fit&ness   ", "MnDiscard", "&Discard", 9, "", "Discard the Fitness Calculator, freeing the memory", None, false},
    {"Fit&ness   ", "MnProcessDirectory", "C&hange Directory", 0, "", "Change the directory listing files to process", None, false},
    {"&Help   ", "MnAbout", "&About...", 3, "", "About Quorvenal", None, true},
    {"&Help   ", "MnHelpHelp", "&Help", 0, "F1", "Show the Help file", None, false},
};

// The file commands' buttons and menu items that SetFileControlsBusy switches.
const std::pair<const char*, const char*> FileControls[] = {
    {"BtnReadFCSFile", "MnReadSingleFCS"},        {"BtnReadMultipleFCSFiles", "MnReadMultipoleFCS"},
    {"BtnAddToFCSQueue", "MnAddToQueue"},         {"BtnDeleteFromQueue", "MnDeleteQueueEntry"},
    {"BtnClearFCSQueue", "MnClearQueue"},         {"BtnLoadQuorvenal", "MnLoadQuorvenal"},
    {"BtnAppendQuorvenalFile", "MnAppendQuorvenal"}, {"BtnChannelSummaries", "MnExportChannelSummaries"},
};

// The colour goes through FromPlatformColour, while the text is forced to black so it reads on any
// of the panel colours. The Window role only shows because NewPanel turns on autoFillBackground.
void SetPanelColour(QLabel* Panel, uint32_t Colour) {
  QPalette P = Panel->palette();
  P.setColor(QPalette::Window, FromPlatformColour(Colour));
  P.setColor(QPalette::WindowText, Qt::black);
  Panel->setPalette(P);
}

// A panel that shows as much of its caption as fits, ending it with an ellipsis: a long caption
// never widens the status row.
class TElidedPanel : public QLabel {
 public:
  using QLabel::QLabel;
  // A width of 0 lets the layout shrink the panel to nothing. Returning the same value from
  // sizeHint means the panel never asks for room on account of its text.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return minimumSizeHint(); }

 protected:
  // QLabel::paintEvent is not called, so the full text is never drawn. Only the frame and the part
  // of the caption that fits within contentsRect are painted, cut at the right with an ellipsis.
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    drawFrame(&Painter);
    const QRect Room = contentsRect();
    Painter.drawText(Room, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, Room.width()));
  }
};

// Width 0: the panel takes the rest of the row. Otherwise the panel keeps one width: Width, or
// wider when the user's font needs it for the widest caption the panel shows (Widest). Panels
// without a widest caption elide theirs.
QLabel* NewPanel(QWidget* Parent, const char* Name, int Width, const QString& Caption, const QString& Hint,
                 const QStringList& Widest = {}) {
  // Elided when the panel takes the rest of the row, or when no widest caption is given. For
  // example, PnHint (width 0) and PnProtocolName (width 185, no Widest) elide, while PnPoints
  // keeps a fixed width.
  const bool Elided = Width == 0 || Widest.isEmpty();
  QLabel* Panel = Elided ? new TElidedPanel(Caption, Parent) : new QLabel(Caption, Parent);
  Panel->setObjectName(Name);
  Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel->setAutoFillBackground(true);
  if (Width > 0) {
    int Needed = 0;
    // Measured in the panel's own font. For example, if "9999999 Points" is 90 pixels wide and the
    // frame is 1, the width becomes max(84, 90 + 2 + 4) = 96.
    for (const QString& Text : Widest) Needed = std::max(Needed, Panel->fontMetrics().horizontalAdvance(Text));
    Panel->setFixedWidth(std::max(Width, Needed + 2 * Panel->frameWidth() + 4));
  } else {
    // Ignored horizontally, so the layout hands this panel whatever width the fixed panels leave;
    // BuildStatusRow gives it stretch 1.
    Panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  SetHint(Panel, Hint);
  return Panel;
}

}  // namespace

// Maps a mode to a caption, colour and hint for the status panel. Only 1 and 2 have their own
// entries; every other value, including the -1 that FormCreate starts from, gives the "Native"
// panel. The mode-2 hint is built anew on each call, so it always quotes the current
// DynamicCompensationN.
TModePanel CompensationModePanel(int32_t Mode) {
  switch (Mode) {
    case 1: return {"Corrected", 0xFFFF00, "Static Compensation with Baseline correction"};
    case 2:
      return {"Dyanmic", 0x0000FF,
              "Dyanmic Compensation using " + std::to_string(DynamicCompensationN) + " Monte Carlo iterations"};
    default: return {"Native", 0x00FF00, "Static Compensation of Raw Values"};
  }
}

// Looks for one "BtnExport<group>Excel" button per export group anywhere under Root; a group whose
// button does not exist is skipped.
void ApplySpreadsheetAvailability(QWidget* Root, bool Available) {
  for (const char* X : ExportGroups)
    if (auto* Button = Root->findChild<QWidget*>(QString("BtnExport%1Excel").arg(X))) Button->setEnabled(Available);
}

// ---------------------------------------------------------------------------------------------
// Creation and close

TFmMain::TFmMain() {
  // Pages, status row and menu are built first because the page objects created below find their
  // widgets and menu items by name. BindCommand uses FItems.at, so binding a name that is not in
  // MenuTable throws.
  setObjectName("FmMain");
  setWindowTitle("Quorvenal - Vantorel");
  BuildPages();
  BuildStatusRow();
  BuildMenu();
  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(PgMain, 1);
  Layout->addWidget(PnStatus);
  setCentralWidget(Central);
  // The smallest width (762) exceeds the 754-pixel client width, so the window opens at the
  // smallest width; the 535-pixel client height lies below the menu bar.
  setMinimumSize(762, 248);
  // The width is 754 + 8 = 762, equal to the minimum width; the height adds the menu bar's own
  // height to the 535-pixel client area.
  resize(754 + 8, 535 + menuBar()->sizeHint().height());
  // Centred on the primary screen's available area. Without a screen, the window keeps Qt's
  // default position.
  if (QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  // Every change of the command guard's busy state re-evaluates which items and file controls are
  // enabled.
  connect(&TCommandGuard::Instance(), &TCommandGuard::BusyChanged, this, &TFmMain::OnBusyChanged);
  connect(this, &TFmMain::ProtocolReplaced, this, &TFmMain::UpdateCommandStates);
  connect(this, &TFmMain::DataReplaced, this, &TFmMain::UpdateCommandStates);
  // After each protocol change, the name panel is refilled from the protocol's notes view, or
  // reset to " <no protocol>", and the protocol combo selection follows.
  connect(this, &TFmMain::ProtocolReplaced, this, [this] {
    TProtocolNotesView View;
    if (CurrentProtocol) CurrentProtocol->ShowNotes(View);
    PnProtocolName->setText(CurrentProtocol ? Q(View.NamePanel) : QString(" <no protocol>"));
    ShowProtocolFileChoice();
  });
  // The tag of the item decides what MasterLauncher does: MnQuit has 1 (close), MnPreferences 2
  // and MnAbout 3.
  BindCommand("MnPreferences", [this](int Tag) { MasterLauncher(Tag); });
  BindCommand("MnQuit", [this](int Tag) { MasterLauncher(Tag); });
  BindCommand("MnAbout", [this](int Tag) { MasterLauncher(Tag); });
  BindCommand("MnHelpHelp", [this](int) { BtnHelpClick(); });
  // The order matters: FormCreate's glyph step finds buttons by name at the moment it runs, so
  // only buttons that already exist get their images. FormCreate also creates the reading, queue
  // and protocol-creator pages itself.
  auto* Protocol = new TProtocolPage(*this);
  auto* Exports = new TExportCommands(*this);
  new TVariabilityPage(*this);
  new TCustomDetectorPage(*this);
  FormCreate();
  new TFitnessPage(*this);
  auto* Charts = new TChartsPage(*this);
  // Its derive panel opens under the distribution chart, its reset beside the raw compensations.
  new TCompensationCommands(*this, Charts->PnDerive, Protocol->BtnCreateFilter->parentWidget());
  new TClassExplorerPage(*this);
  // Run once every page exists, so the export buttons of all pages are found and bound.
  Exports->BindButtons();
  Exports->UpdateFileExportButtons();
  // Last, because it moves each sheet's finished layout into a scroll area; a widget added to a
  // sheet after this would not scroll with it.
  LetPagesScroll();
}

// The refresh handler is dropped first so no refresh reaches a window being destroyed. The rest
// frees the data (announced first), the protocol and the engine objects only when FormClose has
// not done so already.
TFmMain::~TFmMain() {
  SetRefreshHandler(nullptr);
  if (!FClosed) {
    if (CurrentData) emit DataFreeing();
    CurrentData.reset();
    CurrentProtocol.reset();
    FreeEngineObjects(*this);
  }
}

void TFmMain::FormCreate() {
  // 1. Button glyphs, by resource name; buttons that are not there keep no image.
  auto Glyph = [this](const char* Button, const char* Resource) {
    // Each named button found gets the glyph; names that match nothing are passed over silently.
    if (auto* B = findChild<QAbstractButton*>(Button)) B->setIcon(ButtonGlyph(Resource));
  };
  for (const char* B : {"BtnExpected1", "BtnExpected2", "BtnObserved1", "BtnObserved2"}) Glyph(B, "BMRIGHT");
  for (const char* B : {"BtnCalculateChannelMean", "BtnCalculateGateMean"}) Glyph(B, "BMCALC");
  for (const char* B : {"BtnCustomMean", "BtnChannelDisplayMinimum", "BtnChannelDisplayMaximum",
                        "BtnGateDisplayMinimum", "BtnGateDisplayMaximum"})
    Glyph(B, "BMCALCTOGGLE");
  BtnHelp->setIcon(ButtonGlyph("BMHELP"));
  Glyph("BtnSpillover", "BMSPILLOVER");
  Glyph("BtnRefine", "BMREFINE");
  for (const char* X : ExportGroups) {
    // qPrintable's buffer lives until the end of the full expression, which covers the Glyph call
    // that uses it.
    Glyph(qPrintable(QString("BtnExport%1Text").arg(X)), "BMDOCUMENT");
    Glyph(qPrintable(QString("BtnExport%1Excel").arg(X)), "BMEXCEL");
    Glyph(qPrintable(QString("BtnExport%1Save").arg(X)), "BMDISK");
  }

  // 2. Settings. A file that cannot be read is reported once the window is up; the values
  // loaded so far stand.
  try {
    LoadSettings();
    // Set only when LoadSettings returned without throwing. On failure the message is kept in
    // FStartError, and showEvent shows it after the first show.
    FSettingsRead = true;
  } catch (const std::exception& E) {
    FStartError = E.what();
  }

  // 3. Leftover temporary files.
  try {
    // Any failure to delete is swallowed so that start-up carries on.
    DeleteTempFiles();
  } catch (const std::exception&) {
    // a file that cannot be deleted now is tried again at the next start
  }

  // These page objects attach to the window by reference, as the ones in the constructor do.
  new TReadingPage(*this);
  new TQueuePage(*this);
  new TProtocolCreator(*this);

  // 4. Spreadsheet program.
  ExcelAvailable = SpreadsheetAvailable();
  // The Excel export buttons follow whether a spreadsheet program was found.
  ApplySpreadsheetAvailability(this, ExcelAvailable);

  // 5. Hints: Qt sends every control's status tip to this window (see event()).

  // 6. Folders.
  if (auto* Label = Find<QLabel>("LbFitnessDirectory")) Label->setText(Q(ProcessDir));

  // 7. Fixed cells of the data grid.
  if (auto* Grid = Find<QTableWidget>("SgData"); Grid && Grid->columnCount() > 0 && Grid->rowCount() > 1) {
    // The check on columnCount and rowCount above guarantees that cells (0,0) and (1,0) exist.
    Grid->setItem(0, 0, new QTableWidgetItem("Parameter"));
    Grid->setItem(1, 0, new QTableWidgetItem("Name"));
  }

  // 8. The last protocol. Only an absolute name is a file of its own; a relative one would
  // depend on the folder the program was started from.
  if (!std::filesystem::path(ProtocolFile).is_absolute()) ProtocolFile.clear();
  // The protocol is restored only when LoadProtocol is on, a name survived the absolute-path
  // check, the file exists and OpenFile returns a protocol. SetCurrentProtocol then fires
  // ProtocolReplaced, which fills the name panel and command states.
  if (LoadProtocol && !ProtocolFile.empty() && FileExists(ProtocolFile)) {
    if (auto Restored = TProtocol::OpenFile(ProtocolFile)) SetCurrentProtocol(std::move(Restored));
  }

  // 9. Protocol creator grid.
  if (auto* Grid = Find<QTableWidget>("SgMakeProtocol")) {
    Grid->setColumnCount(3);
    Grid->setHorizontalHeaderLabels({"Long Name", "Short Name", "Gate/Channel"});
  }

  // 10. Active pages.
  Pages("PgProtocol")->setCurrentWidget(Page("TsChannel"));
  // The initial view is FCS File Viewer > Load, with the inner tab widgets preset to Channel Data
  // and Summary for when they are opened.
  Pages("PgChannel")->setCurrentWidget(Page("TsChannelData"));
  Pages("PgExplore")->setCurrentWidget(Page("TsLoad"));
  PgMain->setCurrentWidget(Page("TsExplore"));
  Pages("PgClassification")->setCurrentWidget(Page("TSSummary"));

  // 11.
  XMetric = -1;
  YMetric = -1;
  CreateQueue(*this);

  // 12. File-type radios, applied as a click.
  const char* const Radios[] = {"RbFCSFiles", "RbQuorvenalFiles", "RbAllFiles"};
  // ShowFileType 1, 2 and 3 select index 0, 1 and 2; any other stored value leaves the radios as
  // built. click() runs their handlers just as a user click would.
  if (ShowFileType >= 1 && ShowFileType <= 3)
    if (auto* Radio = Find<QRadioButton>(Radios[ShowFileType - 1])) Radio->click();

  // 13. Fitness slots.
  FitnessSlot = 0;
  const char* const Slots[] = {"EdExpected1", "EdObserved1", "EdExpected2", "EdObserved2"};
  // Slots must hold at least as many names as FitnessSlotEdits has entries, because it is indexed
  // by that size. An edit that is not found is stored as null.
  for (size_t i = 0; i < FitnessSlotEdits.size(); ++i) FitnessSlotEdits[i] = Find<QLineEdit>(Slots[i]);
  FreeCalculator(*this);

  // 14.
  if (auto* Box = Find<QCheckBox>("CbSSDPValue")) Box->setChecked(CalculateSSDPvalues);
  if (auto* Edit = Find<QLineEdit>("EdSSDIterations")) Edit->setText(QString::number(SSDIterations));

  // 15.
  CreateVariability(*this);

  // 16. Layout.
  if (auto* Panel = Find<QWidget>("PnDistributionControl")) Panel->setFixedHeight(69);
  DistributionChannel = -1;
  // Both combos move to their second entry, and only when they have at least two entries.
  if (auto* Box = Find<QWidget>("GbFCSFiles")) Box->setFixedHeight(219);
  for (const char* Combo : {"CmBxReportType", "CmBxDeconvolution"})
    if (auto* Box = Find<QComboBox>(Combo); Box && Box->count() > 1) Box->setCurrentIndex(1);

  // 17. Every run starts in mode 0 (step 21), whatever the file held.
  CompensationMode = -1;

  // 18.
  ListProtocolFiles();

  // 19. Summary tab stops at 50, 100, ..., 600.
  if (auto* Memo = Find<QTextEdit>("MeSummary")) {
    QTextOption Option = Memo->document()->defaultTextOption();
    QList<QTextOption::Tab> Tabs;
    // Twelve left tabs, 50 points apart: 50, 100, ..., 600.
    for (int i = 1; i <= 12; ++i) Tabs << QTextOption::Tab(50.0 * i, QTextOption::LeftTab);
    Option.setTabs(Tabs);
    Memo->document()->setDefaultTextOption(Option);
  }

  // 20.
  UpdateProtocolDependentControls(false, false);
  // 21.
  NextCompensationMode();
  // 22.
  SetRefreshHandler([this] { QueueRefresh(); });
  // From here, notifications go through QueueRefresh. This call reads the memory figures if the
  // refresh interval has passed, then pumps pending events.
  ShowMemoryStatus();
  // 23. Constant-fluorophore fitness mode.
  if (auto* Radio = Find<QRadioButton>("RbSimpleFitness")) Radio->click();
  // 24. Developer-only controls.
  ApplyDeveloperMode(this, IsDeveloperMode());

  // Final pass: items that are already bound and whose needs are met become enabled.
  UpdateCommandStates();
}

// The start-up error is shown only at the first show. It is posted with a zero timer so the window
// is up before the dialog appears, and std::exchange empties it so it can never be shown twice.
void TFmMain::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FShown) return;
  FShown = true;
  if (!FStartError.empty())
    QTimer::singleShot(0, this, [this] {
      const std::string Text = std::exchange(FStartError, std::string());
      AppDialogs().Error(Text);
    });
}

// States in order: already closed, so accept; questions in progress, so ignore; command running,
// so ask it to stop and retry later; otherwise run FormClose and accept only if it returns true.
void TFmMain::closeEvent(QCloseEvent* Event) {
  if (FClosed) {
    Event->accept();
    return;
  }
  // FormClose's questions and saves answer events: a close meanwhile waits for its outcome.
  if (FFormClosing) {
    Event->ignore();
    return;
  }
  // A command is running: stop its loop and close when it has returned.
  if (TCommandGuard::Instance().Busy()) {
    // Clearing ContinueFlag asks the running loop to stop. FCloseRequested makes OnBusyChanged
    // post another close once the guard reports not busy.
    ContinueFlag = false;
    FCloseRequested = true;
    Event->ignore();
    return;
  }
  // FFormClosing is restored on every return path, including when FormClose cancels.
  const QScopedValueRollback<bool> Closing(FFormClosing, true);
  if (!FormClose()) {
    Event->ignore();
    return;
  }
  Event->accept();
}

bool TFmMain::FormClose() {
  // Cleared so that a close cancelled here is not retried when a later command finishes.
  FCloseRequested = false;
  // Edits answered No are dropped only once nothing stops the close: a later Cancel keeps them.
  std::vector<QPointer<TFmTextOutput>> Discarded;
  for (const QPointer<TFmTextOutput>& Report : FReports) {
    if (!Report) continue;
    // Any Cancel from a report stops the close before anything has been freed. Discard answers are
    // only collected here, so a later Cancel in the close queries or the protocol question leaves
    // those edits in place.
    switch (Report->QuerySaveChanges()) {
      case TFmTextOutput::TChangesAnswer::Cancel: return false;
      case TFmTextOutput::TChangesAnswer::Discard: Discarded.push_back(Report); break;
      case TFmTextOutput::TChangesAnswer::Kept: break;
    }
  }
  for (const auto& Query : FCloseQueries)
    if (!Query()) return false;
  if (!QuerySaveProtocol()) return false;
  // The windows without an owner close after this one and must not ask again.
  for (const QPointer<TFmTextOutput>& Report : Discarded)
    if (Report) Report->DiscardChanges();
  // Set before anything is freed, so the destructor skips its own freeing and a later closeEvent
  // accepts at once.
  FClosed = true;

  // 1. Keep the protocol file for the next start.
  if (CurrentProtocol) {
    // Only a protocol with an absolute file name that still exists is remembered. Otherwise
    // ProtocolFile keeps whatever value it had.
    if (ProtocolHasOwnFile() && FileExists(CurrentProtocol->FileName)) ProtocolFile = CurrentProtocol->FileName;
    CurrentProtocol.reset();
  }
  // 2. The only time the settings file is written.
  try {
    if (!SaveSettings()) AppDialogs().Error("Settings not saved: FCS.INI could not be read at start");
  } catch (const std::exception& E) {
    AppDialogs().Error(E.what());
  }
  // 3.
  FreeEngineObjects(*this);
  // DataFreeing goes out while the data still exists, so listeners can drop their references
  // before the reset.
  if (CurrentData) emit DataFreeing();
  CurrentData.reset();
  // The refresh handler must not outlive the window.
  SetRefreshHandler(nullptr);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Frame

void TFmMain::BuildPages() {
  // Tabs maps tab-widget names to the widgets made so far. A row whose SubPages is set gets a
  // nested QTabWidget, registered so that later rows can use it as their parent.
  PgMain = new QTabWidget(this);
  PgMain->setObjectName("PgMain");
  std::map<QString, QTabWidget*> Tabs{{"PgMain", PgMain}};
  for (const TPageDef& Def : PageTable) {
    QTabWidget* Parent = Tabs.at(Def.Parent);
    auto* Sheet = new QWidget(Parent);
    Sheet->setObjectName(Def.Name);
    Parent->addTab(Sheet, Def.Caption);
    if (Def.SubPages) {
      auto* Layout = new QVBoxLayout(Sheet);
      Layout->setContentsMargins(2, 2, 2, 2);
      auto* Sub = new QTabWidget(Sheet);
      Sub->setObjectName(Def.SubPages);
      Layout->addWidget(Sub);
      Tabs[Def.SubPages] = Sub;
    }
  }
}

void TFmMain::LetPagesScroll() {
  for (const TPageDef& Def : PageTable) {
    QWidget* Sheet = Page(Def.Name);
    // Sheets without a layout have no content to scroll and are skipped.
    QLayout* Content = Sheet ? Sheet->layout() : nullptr;
    // A sheet that holds only its tab widget leaves the scrolling to the pages in it.
    if (!Content || (Def.SubPages && Content->count() == 1 && Content->itemAt(0)->widget() == Pages(Def.SubPages)))
      continue;
    // The body takes the sheet's layout and the widgets in it; the sheet keeps its name and
    // its place among the tabs.
    auto* Body = new QWidget;
    Body->setObjectName(QString(Def.Name) + "Body");
    // setLayout takes the layout off the sheet together with the widgets it manages. The sheet is
    // left without a layout, which is what allows the new QVBoxLayout to be installed on it below.
    Body->setLayout(Content);
    // Only downwards: the window is never narrower than its first width.
    Body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* Scroll = new QScrollArea(Sheet);
    Scroll->setObjectName(QString(Def.Name) + "Scroll");
    Scroll->setFrameShape(QFrame::NoFrame);
    Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body follows the viewport's width, and the vertical scroll bar appears only when the
    // content is taller than the sheet.
    Scroll->setWidgetResizable(true);
    Scroll->setWidget(Body);
    // Neither the viewport nor the body paints a background, so the tab page's own background
    // shows through.
    Scroll->viewport()->setAutoFillBackground(false);
    Body->setAutoFillBackground(false);
    auto* Layout = new QVBoxLayout(Sheet);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(Scroll);
  }
}

void TFmMain::BuildStatusRow() {
  PnStatus = new QWidget(this);
  PnStatus->setObjectName("PnStatus");
  // The 20-pixel height matches the 20×20 help button in PnButtons.
  PnStatus->setFixedHeight(20);
  auto* Row = new QHBoxLayout(PnStatus);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(1);
  // Room for a set of 9,999,999 events and for 999,999 MB.
  PnPoints = NewPanel(PnStatus, "PnPoints", 84, " 000000 Points", "Number of points in the FCS file",
                      {" 000000 Points", "9999999 Points"});
  PnPhysicalMemory =
      NewPanel(PnStatus, "PnPhysicalMemory", 52, " 0000 MB", "Available Physical Memory", {" 999999 MB"});
  PnVirtualMemory = NewPanel(PnStatus, "PnVirtualMemory", 52, " 0000 MB", "Available Virtual Memory", {" 999999 MB"});
  // Green until the first reading recolours the panels through ShowMemoryFigures.
  SetPanelColour(PnPhysicalMemory, 0x00FF00);
  SetPanelColour(PnVirtualMemory, 0x00FF00);
  PnDynamicCompensation =
      NewPanel(PnStatus, "PnDynamicCompensation", 54, "", "", {"Native", "Corrected", "Dyanmic"});
  PnDynamicCompensation->setAlignment(Qt::AlignCenter);
  PnHint = NewPanel(PnStatus, "PnHint", 0, " Hints shown here", "Hints shown here");
  // A protocol's name may be of any length: elided.
  PnProtocolName = NewPanel(PnStatus, "PnProtocolName", 185, " <no protocol>", "Name of the currently active protocol");
  BindMouseRelease(PnDynamicCompensation, [this] { PnDynamicCompensationClick(); });
  // Clicking either memory panel forces an immediate reread of both.
  for (QLabel* Panel : {PnPhysicalMemory, PnVirtualMemory}) BindMouseRelease(Panel, [this] { PnPhysicalMemoryClick(); });

  PnProgress = new QWidget(PnStatus);
  PnProgress->setObjectName("PnProgress");
  PnProgress->setFixedWidth(169);
  auto* ProgressRow = new QHBoxLayout(PnProgress);
  ProgressRow->setContentsMargins(0, 0, 0, 0);
  BtnCancel = new QPushButton("Cancel", PnProgress);
  BtnCancel->setObjectName("BtnCancel");
  SetHint(BtnCancel, "Cancel current operation");
  // The cancel button and the whole progress panel start hidden.
  BtnCancel->hide();
  BindCancel(BtnCancel, [this] { BtnCancelClick(); });
  GaProgress = new QProgressBar(PnProgress);
  GaProgress->setObjectName("GaProgress");
  GaProgress->setFixedWidth(100);
  GaProgress->setTextVisible(false);
  SetHint(GaProgress, "Progress");
  // The style sheet paints the progress chunk blue.
  GaProgress->setStyleSheet("QProgressBar::chunk { background: blue; }");
  ProgressRow->addWidget(BtnCancel);
  ProgressRow->addWidget(GaProgress);
  PnProgress->hide();

  PnButtons = new QWidget(PnStatus);
  PnButtons->setObjectName("PnButtons");
  PnButtons->setFixedWidth(20);
  BtnHelp = new QToolButton(PnButtons);
  BtnHelp->setObjectName("BtnHelp");
  BtnHelp->setAutoRaise(true);
  BtnHelp->setGeometry(0, 0, 20, 20);
  SetHint(BtnHelp, "Show the Help file");
  qv::BindCommand(BtnHelp, [this] { BtnHelpClick(); });

  Row->addWidget(PnPoints);
  Row->addWidget(PnPhysicalMemory);
  Row->addWidget(PnVirtualMemory);
  Row->addWidget(PnDynamicCompensation);
  Row->addWidget(PnHint, 1);
  Row->addWidget(PnProtocolName);
  Row->addWidget(PnProgress);
  Row->addWidget(PnButtons);
}

void TFmMain::BuildMenu() {
  std::map<QString, QMenu*> Menus;
  QMenu* Matrix = nullptr;
  for (const TMenuDef& Def : MenuTable) {
    QMenu* Menu = nullptr;
    // The Matrix submenu is created under the Protocol menu at the first Matrix row. Menus.at
    // throws if the Protocol menu has not been created by then.
    if (QString(Def.Menu) == "Matrix") {
      if (!Matrix) {
        Matrix = Menus.at("&Protocol   ")->addMenu("&Matrix");
        Matrix->setObjectName("MnMatrix");
      }
      Menu = Matrix;
    } else {
      auto It = Menus.find(Def.Menu);
      if (It == Menus.end()) {
        It = Menus.emplace(Def.Menu, menuBar()->addMenu(Def.Menu)).first;
        // Menus are named by their order of first appearance: File becomes Menu1, Protocol Menu2,
        // FCS Menu3, Fitness Menu4 and Help Menu5.
        It->second->setObjectName(QString("Menu%1").arg(Menus.size()));
      }
      Menu = It->second;
      // The Matrix submenu is followed by a separator.
      if (Matrix && Menu == Menus.at("&Protocol   ") && QString(Def.Name) == "MnUpdateChannel")
        Menu->addSeparator();
    }
    QAction* Item = Menu->addAction(Def.Caption);
    Item->setObjectName(Def.Name);
    if (*Def.ShortCut) Item->setShortcut(QKeySequence(Def.ShortCut));
    // The status tip reaches this window as a QStatusTipEvent, and event() shows it in PnHint.
    Item->setStatusTip(Def.Hint);
    Item->setToolTip(Def.Hint);
    Item->setData(Def.Tag);
    if (Def.SeparatorAfter) Menu->addSeparator();
    // Each entry starts without a Command, so UpdateCommandStates keeps it disabled until
    // BindCommand gives it one.
    TCommandItem& Entry = FItems[Def.Name];
    Entry.Action = Item;
    Entry.Tag = Def.Tag;
    Entry.NeedsProtocol = Def.Needs & Protocol;
    Entry.NeedsData = Def.Needs & Data;
  }
  for (const char* Name : {"PMXAxis", "PMYAxis", "PMHistogram"}) {
    // The axis and histogram pop-ups start disabled; only the histogram one gets an item here.
    auto* Popup = new QMenu(this);
    Popup->setObjectName(Name);
    Popup->setEnabled(false);
    FPopups[Name] = Popup;
  }
  QAction* ExportHistogram = FPopups["PMHistogram"]->addAction("Export");
  ExportHistogram->setObjectName("MnExportHistogram");
}

// Hands out the window as a plain QWidget from a const method.
QWidget* TFmMain::Window() const { return const_cast<TFmMain*>(this); }
QWidget* TFmMain::Page(const QString& Name) const { return findChild<QWidget*>(Name); }
QTabWidget* TFmMain::Pages(const QString& Name) const { return findChild<QTabWidget*>(Name); }
// Returns null for a name that is not in MenuTable.
QAction* TFmMain::MenuItem(const QString& Name) const {
  auto It = FItems.find(Name);
  return It == FItems.end() ? nullptr : It->second.Action;
}
QMenu* TFmMain::PopupMenu(const QString& Name) const {
  auto It = FPopups.find(Name);
  return It == FPopups.end() ? nullptr : It->second;
}

// FItems.at throws for unknown names. The first binding connects the action once, through a lambda
// that reads Item.Command at trigger time, so a later binding only swaps the function;
// RecordBinding notes that the signal was bound a second time. The lambda keeps a reference to the
// entry, so the entry must stay at its address for the window's life.
void TFmMain::BindCommand(const QString& ItemName, std::function<void(int Tag)> Command) {
  TCommandItem& Item = FItems.at(ItemName);
  if (Item.Command) {
    // Replaced: the item runs the new command, and counts as bound twice.
    RecordBinding(Item.Action, QString::fromLatin1(QMetaMethod::fromSignal(&QAction::triggered).methodSignature()));
  } else {
    qv::BindCommand(Item.Action, Item.Tag, [this, &Item](int Tag) {
      // Checked again at entry: the state may have changed since the menu was drawn.
      if ((Item.NeedsProtocol && !CurrentProtocol) || (Item.NeedsData && !CurrentData)) return;
      Item.Command(Tag);
    });
  }
  Item.Command = std::move(Command);
  // The newly bound item can become enabled straight away.
  UpdateCommandStates();
}

// Only the page's direct parent switches. For example, ShowPage("TsData") makes Data current in
// PgExplore, but if PgMain shows Protocol, the page stays out of sight.
void TFmMain::ShowPage(const QString& Name) {
  for (const TPageDef& Def : PageTable)
    if (Name == Def.Name) Pages(Def.Parent)->setCurrentWidget(Page(Name));
}

// Checks only the direct parent, as ShowPage does; names not in PageTable give false.
bool TFmMain::PageShown(const QString& Name) const {
  for (const TPageDef& Def : PageTable)
    if (Name == Def.Name) return Pages(Def.Parent)->currentWidget() == Page(Name);
  return false;
}

void TFmMain::SetPageVisible(const QString& Name, bool Visible) {
  for (const TPageDef& Def : PageTable)
    if (Name == Def.Name) {
      QTabWidget* Tabs = Pages(Def.Parent);
      // Hides or shows the tab without removing it, so its place and contents are kept.
      Tabs->setTabVisible(Tabs->indexOf(Page(Name)), Visible);
    }
}

void TFmMain::OnProtocolReplaced(QObject* Receiver, std::function<void()> Handler) {
  // Receiver is the connection's context, so the handler is disconnected when Receiver is
  // destroyed.
  connect(this, &TFmMain::ProtocolReplaced, Receiver, std::move(Handler));
}

void TFmMain::OnDataFreeing(QObject* Receiver, std::function<void()> Handler) {
  connect(this, &TFmMain::DataFreeing, Receiver, std::move(Handler));
}

void TFmMain::OnDataReplaced(QObject* Receiver, std::function<void()> Handler) {
  connect(this, &TFmMain::DataReplaced, Receiver, std::move(Handler));
}

void TFmMain::AnnounceDataFreeing() { emit DataFreeing(); }
void TFmMain::AnnounceDataReplaced() { emit DataReplaced(); }

void TFmMain::AddCloseQuery(std::function<bool()> Query) { FCloseQueries.push_back(std::move(Query)); }

void TFmMain::AddCloseQuery(TFmTextOutput* Report) {
  // Reports that have already freed themselves leave null QPointers behind; those are pruned
  // before the new one is added.
  std::erase_if(FReports, [](const QPointer<TFmTextOutput>& W) { return W.isNull(); });
  FReports.emplace_back(Report);
}

void TFmMain::UpdateCommandStates() {
  const bool Busy = TCommandGuard::Instance().Busy();
  for (auto& [Name, Item] : FItems) {
    // For example, MnSaveProtocol is enabled only when it is bound, no command is running and a
    // protocol is loaded; MnPreferences needs neither protocol nor data.
    bool On = Item.Command && !Busy && (!Item.NeedsProtocol || CurrentProtocol) && (!Item.NeedsData || CurrentData);
    Item.Action->setEnabled(On);
  }
  ApplyFileControls();
  // The Matrix submenu itself follows the same busy and protocol rule as its items.
  if (auto* Matrix = findChild<QMenu*>("MnMatrix")) Matrix->setEnabled(!Busy && CurrentProtocol);
}

void TFmMain::OnBusyChanged(bool Busy) {
  UpdateCommandStates();
  // The close that closeEvent postponed during a command is posted once the guard is idle. It is
  // deferred so the guard's signal has finished first.
  if (!Busy && FCloseRequested) QTimer::singleShot(0, this, &QWidget::close);
}

// ---------------------------------------------------------------------------------------------
// Status row

void TFmMain::QueueRefresh() {
  // FRefreshPending coalesces a burst of notifications into one posted call.
  if (FRefreshPending) return;
  FRefreshPending = true;
  // Posted, so a burst of notifications gives one redraw when the loop next runs.
  QMetaObject::invokeMethod(this, &TFmMain::WMMemoryRefresh, Qt::QueuedConnection);
}

void TFmMain::WMMemoryRefresh() {
  // Cleared before reading, so a notification that arrives during the read posts another refresh.
  FRefreshPending = false;
  // Runs from the event loop already, so it redraws without pumping again.
  ShowMemoryFigures(ReadMemoryFigures());
}

void TFmMain::ShowMemoryFigures(const TMemoryFigures& Figures) {
  FMemory = Figures;
  // The time of this reading lets ShowMemoryStatus skip rereads within RefreshIntervalMs.
  FLastMemoryRead = QDateTime::currentMSecsSinceEpoch();
  PnPhysicalMemory->setText(Q(MemoryCaption(Figures.Physical)));
  SetPanelColour(PnPhysicalMemory, PhysicalMemoryColour(MemoryMB(Figures.Physical)));
  PnVirtualMemory->setText(Q(MemoryCaption(Figures.Virtual)));
  SetPanelColour(PnVirtualMemory, VirtualMemoryColour(MemoryMB(Figures.Virtual)));
}

void TFmMain::ShowMemoryStatus() {
  // A stale reading is refreshed here, and pending events are pumped on every call whether or not
  // a reading was taken.
  if (QDateTime::currentMSecsSinceEpoch() - FLastMemoryRead >= RefreshIntervalMs) ShowMemoryFigures(ReadMemoryFigures());
  QCoreApplication::processEvents();
}

void TFmMain::ShowHint(const QString& Hint) { PnHint->setText(" " + Hint); }

void TFmMain::ShowProtocolName(const QString& Caption) { PnProtocolName->setText(Caption); }

bool TFmMain::event(QEvent* Event) {
  if (Event->type() == QEvent::StatusTip) {
    // Returning true skips QMainWindow's own status-tip handling, so every tip ends up in PnHint.
    ShowHint(static_cast<QStatusTipEvent*>(Event)->tip());
    return true;
  }
  return QMainWindow::event(Event);
}

void TFmMain::NextCompensationMode() {
  // The mode cycles -1 → 0, 0 → 1, 1 → 2 and 2 → 0.
  CompensationMode = CompensationMode + 1;
  if (CompensationMode > 2) CompensationMode = 0;
  ShowCompensationMode();
}

void TFmMain::ShowCompensationMode() {
  const TModePanel Panel = CompensationModePanel(CompensationMode);
  PnDynamicCompensation->setText(Panel.Caption);
  SetPanelColour(PnDynamicCompensation, Panel.Colour);
  SetHint(PnDynamicCompensation, Q(Panel.Hint));
}

void TFmMain::PnDynamicCompensationClick() {
  // Outside developer mode a click changes nothing and only shows the error.
  if (IsDeveloperMode())
    NextCompensationMode();
  else
    AppDialogs().Error("Whoa Nellie; that's a \"Developer Only\" function you're clicking");
}

void TFmMain::PnPhysicalMemoryClick() {
  // Setting the last reading to -RefreshIntervalMs makes the elapsed time exceed the interval, so
  // the call below always rereads.
  FLastMemoryRead = -RefreshIntervalMs;
  ShowMemoryStatus();
}

void TFmMain::BtnCancelClick() {
  ContinueFlag = false;
  // A click of the user's: the panels show the figures of now, however recently they were read.
  FLastMemoryRead = -RefreshIntervalMs;
  ShowMemoryStatus();
}

void TFmMain::ShowPoints(int64_t Count) {
  // The count is written without digit grouping.
  PnPoints->setText(QString::number(Count) + " Points");
}

void TFmMain::SetFileControlsBusy(bool Busy) {
  // Remembered, so later calls of UpdateCommandStates keep the file controls off while the flag is
  // set.
  FFileControlsBusy = Busy;
  ApplyFileControls();
}

void TFmMain::ApplyFileControls() {
  // Off while a file command said so and while any command runs.
  const bool Off = FFileControlsBusy || TCommandGuard::Instance().Busy();
  // Each FileControls menu name must be in MenuTable, because FItems.at and MenuItem's result are
  // used without a check.
  auto Bound = [this](const char* Item) { return static_cast<bool>(FItems.at(Item).Command); };
  // Appending needs a set to append to; channel summaries read the own data files listed.
  auto Possible = [this](const std::string& Button) {
    if (Button == "BtnAppendQuorvenalFile") return CurrentData != nullptr;
    if (Button == "BtnChannelSummaries") {
      auto* Own = Find<QRadioButton>("RbQuorvenalFiles");
      return Own && Own->isChecked();
    }
    return true;
  };
  for (const auto& [Button, Item] : FileControls) {
    // Buttons follow only the busy state and Possible. Menu items also need a bound command: for
    // example, with data loaded and nothing busy, BtnAppendQuorvenalFile is on, but
    // MnAppendQuorvenal stays off until it is bound.
    const bool On = !Off && Possible(Button);
    if (auto* B = Find<QWidget>(Button)) B->setEnabled(On);
    MenuItem(Item)->setEnabled(On && Bound(Item));
  }
  bool QueueHasEntries = false;
  // The count comes from the widget's "count" property; a widget without one reads as 0, which
  // keeps Execute off.
  if (auto* Queue = Find<QWidget>("LsBxQueue")) QueueHasEntries = Queue->property("count").toInt() > 0;
  const bool Execute = !Off && QueueHasEntries;
  if (auto* B = Find<QWidget>("BtnExecuteFCSQueue")) B->setEnabled(Execute);
  MenuItem("MnExecuteQueue")->setEnabled(Execute && Bound("MnExecuteQueue"));
}

void TFmMain::UpdateProtocolDependentControls(bool ShowFilePages, bool ShowDataPages) {
  QTabWidget* Explore = Pages("PgExplore");
  // Header and Data depend on a file being read; the analysis pages depend on data. The Load tab
  // is never hidden.
  for (const char* Name : {"TsHeader", "TsData"}) Explore->setTabVisible(Explore->indexOf(Page(Name)), ShowFilePages);
  for (const char* Name : {"TsCustomDetector", "TsProcessed", "TsDistributions", "TSGraphs", "TsClassification",
                           "TsVariability"})
    Explore->setTabVisible(Explore->indexOf(Page(Name)), ShowDataPages);
  // With a protocol, the custom detector and filter combos are refilled with its channel names.
  if (CurrentProtocol) FillChannelCombos(*CurrentProtocol);
}

void TFmMain::FillChannelCombos(const TProtocol& Protocol) {
  for (const char* Name : {"CmBxCustomDetector", "CmBxCustomFilter"}) {
    auto* Combo = Find<QComboBox>(Name);
    if (!Combo) continue;
    Combo->clear();
    for (int32_t i = 0; i < Protocol.ChannelCount(); ++i) {
      std::string ChannelName;
      Protocol.GetChannelName(i, ChannelName);
      Combo->addItem(Q(ChannelName));
    }
    // No channel is preselected after a refill, and an editable combo's text is cleared as well.
    Combo->setCurrentIndex(-1);
    if (Combo->isEditable()) Combo->setEditText("");
  }
}

// ---------------------------------------------------------------------------------------------
// Launcher and help

void TFmMain::MasterLauncher(int Tag) {
  switch (Tag) {
    // The close is posted so the menu's handler returns before closeEvent runs its questions.
    case 1: QTimer::singleShot(0, this, &QWidget::close); break;
    case 2: {
      auto* Preferences = new TFmPreferences(this);
      // ShowCompensationMode rebuilds the panel's hint, which quotes DynamicCompensationN,
      // whenever preferences are applied.
      connect(Preferences, &TFmPreferences::SettingsApplied, this, &TFmMain::ShowCompensationMode);
      Preferences->show();
      break;
    }
    case 3: new TFmAbout(this); break;
    default: break;
  }
}

std::string TFmMain::HelpFileName() {
  // ProgramDir is joined without a separator, so it must end in one.
  const std::string InProgramDir = ProgramDir + "Quorvenal.PDF";
  if (FileExists(InProgramDir)) return InProgramDir;
  const std::string Beside = (QCoreApplication::applicationDirPath() + "/Quorvenal.PDF").toStdString();
  if (FileExists(Beside)) return Beside;
  // When neither file exists, the ProgramDir path is returned anyway, and the help window gets a
  // name that does not exist.
  return InProgramDir;
}

void TFmMain::BtnHelpClick() { new TFmHelp(this, HelpFileName()); }

// ---------------------------------------------------------------------------------------------
// Protocol and data set

std::vector<uint8_t> TFmMain::ProtocolBytes() const {
  TMemoryStream Stream;
  // CurrentProtocol must not be null. These bytes are the snapshot that ProtocolModified compares
  // against.
  CurrentProtocol->WriteToStream(Stream, false);
  return Stream.Bytes();
}

void TFmMain::SetCurrentProtocol(std::unique_ptr<TProtocol> Protocol) {
  CurrentProtocol = std::move(Protocol);
  // Only a protocol with a file name gets a snapshot. An empty snapshot makes ProtocolModified
  // report a change.
  if (CurrentProtocol && !CurrentProtocol->FileName.empty())
    MarkProtocolSaved();
  else
    FSavedProtocol.clear();
  emit ProtocolReplaced();
}

void TFmMain::SetCurrentData(std::unique_ptr<TFCSData> Data) {
  if (CurrentData) emit DataFreeing();
  CurrentData = std::move(Data);
  emit DataReplaced();
}

bool TFmMain::ProtocolModified() const {
  if (!CurrentProtocol) return false;
  // A protocol that has never had a file, or has no snapshot, counts as modified. Otherwise the
  // serialised bytes decide: an opened file that is untouched compares equal; any edit that
  // changes its bytes does not.
  if (CurrentProtocol->FileName.empty() || FSavedProtocol.empty()) return true;
  return ProtocolBytes() != FSavedProtocol;
}

bool TFmMain::ProtocolHasOwnFile() const {
  // A relative name such as "x.protocol" is not a file of its own, so it leads to a save dialog
  // and is never remembered.
  return CurrentProtocol && std::filesystem::path(CurrentProtocol->FileName).is_absolute();
}

void TFmMain::MarkProtocolSaved() { FSavedProtocol = CurrentProtocol ? ProtocolBytes() : std::vector<uint8_t>(); }

bool TFmMain::QuerySaveProtocol() {
  // Edits on screen are part of the protocol the user is asked about.
  if (Hooks.StoreProtocolEditors) {
    try {
      // The hook copies on-screen editor contents into the protocol before the comparison. If it
      // throws, the error is shown and the caller's close is cancelled.
      Hooks.StoreProtocolEditors();
    } catch (const std::exception& E) {
      AppDialogs().Error(E.what());
      return false;
    }
  }
  if (!ProtocolModified()) return true;
  std::string Name = ExtractFileName(CurrentProtocol->FileName);
  if (Name.empty()) Name = "(not saved)";
  switch (AppDialogs().YesNoCancel("Save changes to protocol " + Name + "?")) {
    case Dialogs::TAnswer::Yes:
      try {
        // A dialog dismissed without a name gives false, which cancels the close. An exception
        // thrown by the save is reported and cancels it as well.
        return SaveCurrentProtocol(false);
      } catch (const std::exception& E) {
        AppDialogs().Error(E.what());
        return false;
      }
    case Dialogs::TAnswer::No: return true;
    case Dialogs::TAnswer::Cancel: return false;
  }
  return false;
}

bool TFmMain::SaveCurrentProtocol(bool SaveAs) {
  if (!CurrentProtocol) return false;
  std::string Target = CurrentProtocol->FileName;
  // The dialog opens only for Save As, or when the protocol has no absolute file name; otherwise
  // the protocol is written back to its own file.
  if (SaveAs || !ProtocolHasOwnFile()) {
    TFileDialogOptions Options;
    Options.Filter = "|*.protocol";
    Options.DefaultExt = "protocol";
    Options.Folder = ProgramDir;
    Target = AppDialogs().SaveFile(Options);
    if (Target.empty()) return false;
    // A bare name belongs in the folder the dialog showed, not in the working folder.
    if (!std::filesystem::path(Target).is_absolute()) Target = (std::filesystem::path(ProgramDir) / Target).string();
  }
  // If SaveToFile throws, FileName, ProtocolFile and the snapshot keep their old values; callers
  // are expected to catch.
  CurrentProtocol->SaveToFile(Target);
  CurrentProtocol->FileName = Target;
  ProtocolFile = Target;
  // The new snapshot makes ProtocolModified false until the next edit.
  MarkProtocolSaved();
  // The list is refreshed so that a new file in ProgramDir appears, and it is then selected
  // through ShowProtocolFileChoice.
  ListProtocolFiles();
  TProtocolNotesView View;
  CurrentProtocol->ShowNotes(View);
  PnProtocolName->setText(Q(View.NamePanel));
  return true;
}

void TFmMain::ListProtocolFiles() {
  auto* Combo = Find<QComboBox>("CmBxProtocols");
  if (!Combo) return;
  Combo->clear();
  // Only files in ProgramDir that match *.protocol are listed.
  for (const std::string& Name : FindFiles(ProgramDir, "*.protocol")) Combo->addItem(Q(Name));
  ShowProtocolFileChoice();
}

void TFmMain::ShowProtocolFileChoice() {
  auto* Combo = Find<QComboBox>("CmBxProtocols");
  if (!Combo) return;
  // A protocol without a file of its own in ProgramDir (none, a new one, one of a data file, one
  // opened elsewhere) is not any entry of the list: the combo shows nothing.
  int Index = -1;
  if (ProtocolHasOwnFile()) {
    const QFileInfo File(Q(CurrentProtocol->FileName));
    // For example, ProgramDir/abc.protocol selects the entry "abc.protocol". A file in another
    // folder, or a name missing from the list (findText gives -1), leaves the combo showing
    // nothing.
    if (File.absoluteDir() == QDir(Q(ProgramDir))) Index = Combo->findText(File.fileName());
  }
  Combo->setCurrentIndex(Index);
}

}  // namespace qv
