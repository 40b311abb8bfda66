/*
 * Builds the load, header, raw-data, processed and summary pages and runs the commands behind
 * them: browsing folders, reading one FCS file, merging several, loading, summarising or appending
 * saved Quorvenal files, saving the set, and compensating, setting detectors and classifying. The
 * current set lives in the page context, and every change passes through ReplaceData or
 * ReleaseData, which tell listeners before the old set goes and after the new one is in place.
 * InstallHooks exposes this page's operations through the context, so other pages, such as the
 * queue page, merge files and read cull settings through it. A widget's Tag property picks the
 * branch of the shared click handlers.
 */
#include "pages/ReadingPage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStorageInfo>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include "common/CommandBinding.h"
#include "common/DataGridModels.h"
#include "common/Dialogs.h"
#include "Errors.h"
#include "common/ExportTargets.h"
#include "Files.h"
#include "Globals.h"
#include "common/PageContext.h"
#include "common/NumberEdit.h"
#include "common/CommandGuard.h"
#include "common/QtHost.h"
#include "analysis/Pipeline.h"
#include "Streams.h"
#include "dataset/FCSData.h"
#include "fcs/FCSFile.h"
#include "fcs/ParameterSet.h"
#include "protocol/Protocol.h"
#include "reports/Spreadsheet.h"

namespace qv {

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// GaMerge during a merge: one step per file, each letting the window answer.
class TFileGauge : public Progress {
 public:
  TFileGauge(QProgressBar* Bar, TPageContext& Context) : FBar(Bar), FContext(Context) {}
  void SetMax(int64_t Max) override {
    Progress::SetMax(Max);
    // Max is clamped to 1..INT_MAX. A zero maximum would turn the Qt bar into a busy indicator,
    // and values beyond int would wrap in the cast.
    FBar->setMaximum(static_cast<int>(std::clamp<int64_t>(Max, 1, std::numeric_limits<int>::max())));
  }
  void SetPosition(int64_t Position) override {
    Progress::SetPosition(Position);
    FBar->setValue(static_cast<int>(std::clamp<int64_t>(Position, 0, std::numeric_limits<int>::max())));
  }
  // Each step lets the window refresh its memory status between files.
  void Pump() override { FContext.ShowMemoryStatus(); }

 private:
  QProgressBar* FBar;
  TPageContext& FContext;
};

// The text of a CR LF report for a memo.
QString MemoText(const std::string& Text) {
  QString T = Q(Text);
  T.replace("\r\n", "\n");
  return T;
}

// Hourglass for the life of the object.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The gauge of the status row shown without Cancel for a command that runs to its end.
struct TGaugeShown {
  explicit TGaugeShown(TPageContext& Main) : M(Main), Gauge(Main.GaProgress, nullptr) {
    M.GaProgress->setValue(0);
    M.PnProgress->show();
  }
  ~TGaugeShown() {
    // The panel stays up while a Cancel button is showing, because a surrounding long run still
    // owns it.
    if (M.BtnCancel->isHidden()) M.PnProgress->hide();
  }
  TPageContext& M;
  TQtProgress Gauge;
};

// The events the set holds, whole or compact (the counts are made only by the analysis).
int64_t EventsOf(const TFCSData* Data) {
  // Compact sets hold ShortLines instead of Events, so the larger of the two sizes is taken; a
  // null set counts as 0.
  return Data ? static_cast<int64_t>(std::max(Data->Events.size(), Data->ShortLines.size())) : 0;
}

// The file name without its folder, its extension (the part from the last '.') replaced.
std::string WithExtension(const std::string& Path, const std::string& Ext) {
  const std::string Name = ExtractFileName(Path);
  // With ".Quorvenal", "dir/run.a.fcs" gives "run.a.Quorvenal"; only the part from the last dot is
  // replaced.
  return Name.substr(0, Name.size() - ExtractFileExt(Name).size()) + Ext;
}

}  // namespace

// File commands busy for one command's life, restored on every exit path.
class TFileBusy {
 public:
  explicit TFileBusy(TPageContext& Main) : M(Main) { M.SetFileControlsBusy(true); }
  ~TFileBusy() { M.SetFileControlsBusy(false); }

 private:
  TPageContext& M;
};

TReadingPage::TReadingPage(TPageContext& Main) : QObject(Main.Window()), M(Main) {
  setObjectName("ReadingPage");
  // The models are made first, because the data and processed pages set them on their views.
  FRaw = new TRawDataModel(this);
  FProcessed = new TProcessedModel(this);
  BuildLoadPage();
  BuildHeaderPage();
  BuildDataPage();
  BuildProcessedPage();
  BuildSummaryPage();
  // Hooks go in only after every widget they touch exists.
  InstallHooks();
  // When the set is about to be freed, the processed model lets go of it, so its view never reads
  // freed events.
  M.OnDataFreeing(this, [this] { FProcessed->Clear(); });
  // Browsing starts in LoadDir if that folder still exists, otherwise in the program's folder.
  ShowFolder(DirectoryExists(LoadDir) ? LoadDir : ProgramDir);
  ShowDataLoaded(false);
}

TReadingPage::~TReadingPage() = default;

// Tag is stored as a property that the BindCommand calls read back to pick the handler branch. An
// empty Hint leaves both tips unset.
QPushButton* TReadingPage::NewButton(QWidget* Parent, const char* Name, const QString& Caption, int Tag,
                                     const QString& Hint) {
  auto* B = new QPushButton(Caption, Parent);
  B->setObjectName(Name);
  B->setProperty("Tag", Tag);
  if (!Hint.isEmpty()) {
    B->setToolTip(Hint);
    B->setStatusTip(Hint);
  }
  return B;
}

// ---------------------------------------------------------------------------------------------
// Building the pages

void TReadingPage::BuildLoadPage() {
  QWidget* Sheet = M.Page("TsLoad");
  auto* Layout = new QHBoxLayout(Sheet);
  Layout->setContentsMargins(4, 4, 4, 4);

  auto* Files = new QGroupBox(" Load Files(s) ", Sheet);
  Files->setObjectName("GbLoadFiles");
  auto* FilesLayout = new QVBoxLayout(Files);
  CmBxLoadDrive = new QComboBox(Files);
  CmBxLoadDrive->setObjectName("CmBxLoadDrive");
  CmBxLoadDrive->setStatusTip("Select a drive to explore");
  CmBxLoadDrive->setToolTip("Select a drive to explore");
  // The places stand for drives: home, the root, every mounted volume and the program's folders.
  auto AddPlace = [this](const QString& Caption, const std::string& Path) {
    // A place with no path, or one already listed, is skipped, so a volume mounted at one of these
    // paths appears once, under the first caption given to it.
    if (Path.empty() || CmBxLoadDrive->findData(Q(Path)) >= 0) return;
    CmBxLoadDrive->addItem(Caption, Q(Path));
  };
  AddPlace("Home", IncludeTrailingPathDelimiter(QDir::homePath().toStdString()));
  AddPlace("/", "/");
  // The root volume is left out here because "/" is already listed.
  for (const QStorageInfo& Volume : QStorageInfo::mountedVolumes())
    if (Volume.isValid() && Volume.isReady() && Volume.rootPath() != "/")
      AddPlace(Volume.rootPath(), IncludeTrailingPathDelimiter(Volume.rootPath().toStdString()));
  AddPlace("ProgramDir", ProgramDir);
  AddPlace("Data", DataDir);
  CmBxLoadDrive->setPlaceholderText("Select a drive to explore");
  // No place is current until ShowFolder picks the one holding the folder, so the placeholder
  // shows until then.
  CmBxLoadDrive->setCurrentIndex(-1);
  BindCommand(CmBxLoadDrive, &QComboBox::activated, [this] { LsBxDirectoryChange(); });

  LsBxLoadDirectory = new QListWidget(Files);
  LsBxLoadDirectory->setObjectName("LsBxLoadDirectory");
  LsBxLoadDirectory->setStatusTip("Select a directory within the chosen drive");
  LsBxLoadDirectory->setToolTip("Select a directory within the chosen drive");
  BindCommand(LsBxLoadDirectory, &QListWidget::itemActivated, [this](QListWidgetItem* Item) {
    const QString Name = Item->text();
    // FFolder ends with a delimiter, so its first parent_path only strips that: "/a/b/" gives
    // "/a/b" and then "/a".
    std::string Next = Name == ".." ? std::filesystem::path(FFolder).parent_path().parent_path().string()
                                    : FFolder + Name.toStdString();
    ShowFolder(IncludeTrailingPathDelimiter(Next));
  });

  auto* Splitter3 = new QSplitter(Qt::Vertical, Files);
  Splitter3->setObjectName("Splitter3");
  LsBxLoadFiles = new QListWidget(Splitter3);
  LsBxLoadFiles->setObjectName("LsBxLoadFiles");
  LsBxLoadFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LsBxLoadFiles->setStatusTip("List of files; use buttons to load");
  LsBxLoadFiles->setToolTip("List of files; use buttons to load");
  BindCommand(LsBxLoadFiles, &QListWidget::itemDoubleClicked, [this] { LsBxLoadFilesDblClick(); });
  // The queue page finds this list by the name LsBxQueue; it stays hidden while the queue is
  // empty.
  auto* Queue = new QListWidget(Splitter3);
  Queue->setObjectName("LsBxQueue");
  Queue->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Queue->setStatusTip("List of file sets in this queue");
  Queue->setToolTip("List of file sets in this queue");
  Queue->hide();

  auto* Radios = new QHBoxLayout;
  RbFCSFiles = new QRadioButton("FCS Files", Files);
  RbFCSFiles->setObjectName("RbFCSFiles");
  RbQuorvenalFiles = new QRadioButton("Quorvenal Files", Files);
  RbQuorvenalFiles->setObjectName("RbQuorvenalFiles");
  RbQuorvenalFiles->setStatusTip("Show Quorvenal Files, switching to the Data directory");
  RbQuorvenalFiles->setToolTip("Show Quorvenal Files, switching to the Data directory");
  RbAllFiles = new QRadioButton("All Files", Files);
  RbAllFiles->setObjectName("RbAllFiles");
  // Tags 1, 2 and 3 become ShowFileType, which picks the file mask in ShowFolder and the folder in
  // RbFCSFilesClick.
  int Tag = 1;
  for (QRadioButton* Radio : {RbFCSFiles, RbQuorvenalFiles, RbAllFiles}) {
    BindCommand(Radio, Tag, [this](int T) { RbFCSFilesClick(T); });
    Radios->addWidget(Radio);
    ++Tag;
  }
  RbFCSFiles->setChecked(true);
  FilesLayout->addWidget(CmBxLoadDrive);
  // The folder shown, as the folder list's path line.
  auto* Path = new QLabel(Files);
  Path->setObjectName("LbLoadFolder");
  Path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FilesLayout->addWidget(Path);
  FilesLayout->addWidget(LsBxLoadDirectory, 1);
  FilesLayout->addWidget(Splitter3, 2);
  FilesLayout->addLayout(Radios);
  Layout->addWidget(Files, 1);

  auto* Right = new QVBoxLayout;
  auto* Fcs = new QGroupBox(" Read FCS Files ", Sheet);
  Fcs->setObjectName("GbFCSFiles");
  Fcs->setFixedHeight(GroupHeight);
  Fcs->setFixedWidth(330);
  GbFCSFiles = Fcs;
  auto* Grid = new QGridLayout(Fcs);
  Grid->setVerticalSpacing(3);
  // Tag 0: the two read buttons are bound directly below, not through a Tag switch.
  BtnReadFCSFile = NewButton(Fcs, "BtnReadFCSFile", "Read Single FCS File", 0, "Read a single FSC file");
  BtnReadMultipleFCSFiles =
      NewButton(Fcs, "BtnReadMultipleFCSFiles", "Read Multiple FCS Files", 0, "Merge data from multiple FCS files");
  Grid->addWidget(BtnReadFCSFile, 0, 0);
  Grid->addWidget(BtnReadMultipleFCSFiles, 0, 1);
  // Tags 1 to 4 are the cases of the queue page's handler, which binds these four buttons itself.
  Grid->addWidget(NewButton(Fcs, "BtnAddToFCSQueue", "Add to Queue", 1, "Add the selected files to the queue"), 1, 0);
  auto* Execute = NewButton(Fcs, "BtnExecuteFCSQueue", "Execute Queue", 2, "Analyse every file set of the queue");
  Execute->setEnabled(false);
  Grid->addWidget(Execute, 1, 1);
  Grid->addWidget(NewButton(Fcs, "BtnClearFCSQueue", "Clear Queue", 3, "Clear the queue"), 2, 0);
  Grid->addWidget(NewButton(Fcs, "BtnDeleteFromQueue", "Delete Queue Entry", 4,
                            "Delete the selected entries from the queue"),
                  2, 1);
  auto* LbQueue = new QLabel("0 sets in queue", Fcs);
  LbQueue->setObjectName("LbQueue");
  Grid->addWidget(LbQueue, 3, 0, 1, 2);
  CbCullAPC = new QCheckBox("Remove if culling gate:", Fcs);
  CbCullAPC->setObjectName("CbCullAPC");
  Grid->addWidget(CbCullAPC, 4, 0, 1, 2);
  auto* CullRow = new QHBoxLayout;
  auto* LbHigh = new QLabel(">", Fcs);
  EdCullHigh = new QLineEdit("500", Fcs);
  EdCullHigh->setObjectName("EdCullHigh");
  auto* LbLow = new QLabel("or <", Fcs);
  EdCullLow = new QLineEdit("10", Fcs);
  EdCullLow->setObjectName("EdCullLow");
  for (QLineEdit* Edit : {EdCullHigh, EdCullLow}) {
    Edit->setFixedWidth(70);
    // The key filter lets only integers into the cull limits that ReadCullSettings parses.
    InstallKeyFilter(Edit, TKeyFilter::Integer);
  }
  CullRow->addWidget(LbHigh);
  CullRow->addWidget(EdCullHigh);
  CullRow->addWidget(LbLow);
  CullRow->addWidget(EdCullLow);
  CullRow->addStretch(1);
  Grid->addLayout(CullRow, 5, 0, 1, 2);
  // GaMerge steps once per file during a merge; GaQueue, below, steps once per entry during a
  // queue run.
  GaMerge = new QProgressBar(Fcs);
  GaMerge->setObjectName("GaMerge");
  GaMerge->setTextVisible(false);
  GaMerge->setFixedHeight(14);
  GaMerge->hide();
  Grid->addWidget(GaMerge, 6, 0, 1, 2);
  auto* GaQueue = new QProgressBar(Fcs);
  GaQueue->setObjectName("GaQueue");
  GaQueue->setTextVisible(false);
  GaQueue->setFixedHeight(14);
  GaQueue->hide();
  Grid->addWidget(GaQueue, 7, 0, 1, 2);
  Grid->setRowStretch(8, 1);
  Right->addWidget(Fcs);

  auto* Own = new QGroupBox(" Read Quorvenal Files ", Sheet);
  Own->setObjectName("GbQuorvenalFiles");
  Own->setFixedWidth(330);
  GbQuorvenalFiles = Own;
  auto* OwnGrid = new QGridLayout(Own);
  // Tags 6, 7 and 8 are the load, channel-summary and append cases of BtnLoadQuorvenalClick.
  BtnLoadQuorvenal = NewButton(Own, "BtnLoadQuorvenal", "Load Quorvenal File", 6, "Load a previously saved analysis");
  BtnChannelSummaries =
      NewButton(Own, "BtnChannelSummaries", "Export Channel Summaries", 7, "Export fluorescent peak data to Excel");
  RbFullSummary = new QRadioButton("Full", Own);
  RbFullSummary->setObjectName("RbFullSummary");
  RbBriefSummary = new QRadioButton("Brief", Own);
  RbBriefSummary->setObjectName("RbBriefSummary");
  RbBriefSummary->setChecked(true);
  BtnAppendQuorvenalFile = NewButton(Own, "BtnAppendQuorvenalFile", "Append Quorvenal Files", 8,
                                     "Append these files to the file already open, ignoring the protocol");
  OwnGrid->addWidget(BtnLoadQuorvenal, 0, 0);
  OwnGrid->addWidget(BtnAppendQuorvenalFile, 0, 1);
  OwnGrid->addWidget(BtnChannelSummaries, 1, 0, 1, 2);
  auto* SummaryKind = new QHBoxLayout;
  SummaryKind->addWidget(RbFullSummary);
  SummaryKind->addWidget(RbBriefSummary);
  SummaryKind->addStretch(1);
  OwnGrid->addLayout(SummaryKind, 2, 0, 1, 2);
  Right->addWidget(Own);
  Right->addStretch(1);
  Layout->addLayout(Right);

  // The processing row stands above the explore pages.
  QWidget* Explore = M.Page("TsExplore");
  auto* Row = new QWidget(Explore);
  Row->setObjectName("PnExploreButtons");
  auto* RowLayout = new QHBoxLayout(Row);
  RowLayout->setContentsMargins(2, 2, 2, 0);
  // Tags 4, 3 and 5 make ReProcess compensate and go on, set detectors and go on, or only
  // classify.
  BtnCompensate = NewButton(Row, "BtnCompensate", "Compensate", 4, "Compensate data and process");
  BtnReProcess = NewButton(Row, "BtnReProcess", "Set Detectors", 3, "Reset detectors, fit curves and call classess");
  CbFitCurves = new QCheckBox("Fit curves", Row);
  CbFitCurves->setObjectName("CbFitCurves");
  BtnClassify = NewButton(Row, "BtnClassify", "Classify", 5, "Classify events");
  PnFileName = new QLabel(" File Name : <none>", Row);
  PnFileName->setObjectName("PnFileName");
  PnFileName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  RowLayout->addWidget(BtnCompensate);
  RowLayout->addWidget(BtnReProcess);
  RowLayout->addWidget(CbFitCurves);
  RowLayout->addWidget(BtnClassify);
  RowLayout->addWidget(PnFileName, 1);
  // The row is placed above the explore pages only when that page has a vertical layout; otherwise
  // it is parented but not laid out.
  if (auto* ExploreLayout = qobject_cast<QVBoxLayout*>(Explore->layout())) ExploreLayout->insertWidget(0, Row);

  BindCommand(BtnReadFCSFile, [this] { BtnReadClick(); });
  BindCommand(BtnReadMultipleFCSFiles, [this] { BtnMergeFCSFilesClick(); });
  for (QPushButton* B : {BtnLoadQuorvenal, BtnChannelSummaries, BtnAppendQuorvenalFile})
    BindCommand(B, B->property("Tag").toInt(), [this](int T) { BtnLoadQuorvenalClick(T); });
  for (QPushButton* B : {BtnCompensate, BtnReProcess, BtnClassify})
    BindCommand(B, B->property("Tag").toInt(), [this](int T) { BtnReProcessClick(T); });
  M.BindCommand("MnReadSingleFCS", [this](int) { BtnReadClick(); });
  M.BindCommand("MnReadMultipoleFCS", [this](int) { BtnMergeFCSFilesClick(); });
  // The menu items reach the same Tag-switched handlers as their buttons.
  for (const char* Item : {"MnLoadQuorvenal", "MnAppendQuorvenal", "MnExportChannelSummaries"})
    M.BindCommand(Item, [this](int T) { BtnLoadQuorvenalClick(T); });
  for (const char* Item : {"MnCompensate", "MnReprocess"}) M.BindCommand(Item, [this](int T) { BtnReProcessClick(T); });
  M.BindCommand("MnSaveQuorvenal", [this](int) { BtnSaveFCSDataClick(); });
}

namespace {

// A page of one memo or grid with an export row below it.
QHBoxLayout* ExportRow(QWidget* Sheet, QVBoxLayout* Layout, const QString& X, TExportTargets& Targets) {
  auto* Row = new QHBoxLayout;
  // Only the targets CreateExportTargets made are placed; a null button is skipped.
  Targets = CreateExportTargets(Sheet, X);
  for (QAbstractButton* B : {Targets.Text, Targets.Excel, Targets.Save})
    if (B) Row->addWidget(B);
  Layout->addLayout(Row);
  return Row;
}

}  // namespace

void TReadingPage::BuildHeaderPage() {
  QWidget* Sheet = M.Page("TsHeader");
  auto* Layout = new QVBoxLayout(Sheet);
  Layout->setContentsMargins(4, 4, 4, 4);
  auto* Body = new QHBoxLayout;
  MeHeader = new QTextEdit(Sheet);
  MeHeader->setObjectName("MeHeader");
  MeHeader->setReadOnly(true);
  MeHeader->setLineWrapMode(QTextEdit::NoWrap);
  MeHeader->setFont(QFont("Monospace", 9));
  Body->addWidget(MeHeader, 1);

  // The protocol creator: hidden until asked for.
  auto* Creator = new QWidget(Sheet);
  Creator->setObjectName("PnProtocolCreator");
  auto* CreatorLayout = new QVBoxLayout(Creator);
  CreatorLayout->setContentsMargins(0, 0, 0, 0);
  auto* Grid = new QTableWidget(0, 3, Creator);
  Grid->setObjectName("SgMakeProtocol");
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->verticalHeader()->setDefaultSectionSize(20);
  // The roles and short names keep their width when a long parameter list brings the scroll
  // bar; the long names take what is left.
  Grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int Col : {1, 2}) Grid->horizontalHeader()->setSectionResizeMode(Col, QHeaderView::ResizeToContents);
  CreatorLayout->addWidget(Grid, 1);
  auto* Counts = new QHBoxLayout;
  auto* Gates = new QLabel("0 Gates", Creator);
  Gates->setObjectName("LbGateCount");
  auto* Channels = new QLabel("0 Channels", Creator);
  Channels->setObjectName("LbChannelCount");
  Counts->addWidget(Gates);
  Counts->addWidget(Channels);
  CreatorLayout->addLayout(Counts);
  auto* SaveAfter = new QCheckBox("Save after creation", Creator);
  SaveAfter->setObjectName("CbSaveProtocolAfterCreation");
  auto* ProcessAfter = new QCheckBox("Process FCS Data immediately", Creator);
  ProcessAfter->setObjectName("CbProcessAfterCreation");
  CreatorLayout->addWidget(SaveAfter);
  CreatorLayout->addWidget(ProcessAfter);
  auto* Create = NewButton(Creator, "BtnCreateProtocol", "Create Protocol", 9, "Create a protocol of the marked parameters");
  // Create stays disabled until parameters are marked in the grid.
  Create->setEnabled(false);
  CreatorLayout->addWidget(Create);
  Creator->setFixedWidth(320);
  Creator->hide();
  Body->addWidget(Creator);
  Layout->addLayout(Body, 1);

  TExportTargets HeaderTargets, ParameterTargets;
  QHBoxLayout* Row = ExportRow(Sheet, Layout, "Header", HeaderTargets);
  BtnExportHeader = NewButton(Sheet, "BtnExportHeader", "Export", 5, "");
  Row->addWidget(BtnExportHeader);
  Row->addSpacing(20);
  // The parameter export targets share the header page's row, after the header's own.
  ParameterTargets = CreateExportTargets(Sheet, "Parameters");
  for (QAbstractButton* B : {ParameterTargets.Text, ParameterTargets.Excel, ParameterTargets.Save})
    if (B) Row->addWidget(B);
  BtnExportParameters = NewButton(Sheet, "BtnExportParameters", "Export Parameters", 7, "");
  Row->addWidget(BtnExportParameters);
  Row->addStretch(1);
  Row->addWidget(NewButton(Sheet, "BtnShowProtocolCreationGrid", "Show Protocol Creator...", 0,
                           "Show the grid that makes a protocol of this file's parameters"));
}

void TReadingPage::BuildDataPage() {
  QWidget* Sheet = M.Page("TsData");
  auto* Layout = new QVBoxLayout(Sheet);
  Layout->setContentsMargins(4, 4, 4, 4);
  SgData = new QTableView(Sheet);
  SgData->setObjectName("SgData");
  SgData->setModel(FRaw);
  SgData->horizontalHeader()->hide();
  SgData->verticalHeader()->hide();
  SgData->verticalHeader()->setDefaultSectionSize(20);
  SgData->horizontalHeader()->setDefaultSectionSize(70);
  FitColumnsOnReset(*SgData, 2);
  Layout->addWidget(SgData, 1);
  TExportTargets Targets;
  QHBoxLayout* Row = ExportRow(Sheet, Layout, "Data", Targets);
  BtnExportRawData = NewButton(Sheet, "BtnExportRawData", "Export", 3, "");
  Row->addWidget(BtnExportRawData);
  Row->addStretch(1);
}

void TReadingPage::BuildProcessedPage() {
  QWidget* Sheet = M.Page("TsProcessed");
  auto* Layout = new QVBoxLayout(Sheet);
  Layout->setContentsMargins(4, 4, 4, 4);
  SgProcessed = new QTableView(Sheet);
  SgProcessed->setObjectName("SgProcessed");
  SgProcessed->setModel(FProcessed);
  SgProcessed->horizontalHeader()->hide();
  SgProcessed->verticalHeader()->hide();
  SgProcessed->verticalHeader()->setDefaultSectionSize(20);
  SgProcessed->horizontalHeader()->setDefaultSectionSize(90);
  FitColumnsOnReset(*SgProcessed, 1);
  Layout->addWidget(SgProcessed, 1);
  TExportTargets Targets;
  QHBoxLayout* Row = ExportRow(Sheet, Layout, "Processed", Targets);
  BtnExportProcessedData = NewButton(Sheet, "BtnExportProcessedData", "Export", 1, "");
  BtnShowData = NewButton(Sheet, "BtnShowData", "Show Data", 2, "");
  CbExportMinimalSignal = new QCheckBox("Export Events with Minimal Signal", Sheet);
  CbExportMinimalSignal->setObjectName("CbExportMinimalSignal");
  CbExportFilteredout = new QCheckBox("Export Events that were Filtered Out", Sheet);
  CbExportFilteredout->setObjectName("CbExportFilteredout");
  Row->addWidget(BtnExportProcessedData);
  Row->addWidget(BtnShowData);
  Row->addWidget(CbExportMinimalSignal);
  Row->addWidget(CbExportFilteredout);
  Row->addStretch(1);

  // The export buttons and MnExport are bound by the export commands, which own their handler;
  // Show Data redraws this page's own view.
  BindCommand(BtnShowData, [this] {
    TWaitCursor Wait;
    ShowProcessed();
  });
}

void TReadingPage::BuildSummaryPage() {
  QWidget* Sheet = M.Page("TSSummary");
  auto* Layout = new QVBoxLayout(Sheet);
  Layout->setContentsMargins(4, 4, 4, 4);
  MeSummary = new QTextEdit(Sheet);
  MeSummary->setObjectName("MeSummary");
  MeSummary->setLineWrapMode(QTextEdit::NoWrap);
  MeSummary->setAcceptRichText(false);
  Layout->addWidget(MeSummary, 1);
  TExportTargets Targets;
  QHBoxLayout* Row = ExportRow(Sheet, Layout, "Output", Targets);
  BtnExportSummary = NewButton(Sheet, "BtnExportClassification", "Export", 7, "");
  Row->addWidget(BtnExportSummary);
  Row->addStretch(1);
  // Targets is captured by value, because the local ends with this function while the button lives
  // on.
  BindCommand(BtnExportSummary, [this, Targets] {
    // Without the export hook or a current set, the click does nothing.
    if (!M.Hooks.ExportTextReport || !M.CurrentData) return;
    std::string Name;
    M.CurrentData->GetName(Name);
    TExportRequest Request{Targets, "Classification of Fluorescent Events : " + Q(Name),
                           "Text Files (*.txt)|*.txt|RTF Files (*.rtf)|*.rtf|Comma Separated Values (*.csv)|*.csv|"
                           "All Files (*.*)|*.*",
                           "txt"};
    // The memo is not read-only, so the export takes its text as shown, including any edits made
    // in it.
    std::string Text = MeSummary->toPlainText().toStdString();
    M.Hooks.ExportTextReport(Text, Request);
  });
}

void TReadingPage::InstallHooks() {
  M.Hooks.ShowDataLoaded = [this](bool HasData) { ShowDataLoaded(HasData); };
  M.Hooks.RefreshFileLists = [this] { RefreshFileLists(); };
  M.Hooks.MergeFCSFiles = [this](const std::string& Directory, const std::vector<std::string>& Names) {
    return MergeFCSFiles(Directory, Names);
  };
  M.Hooks.ReadCullSettings = [this](TCullSettings& Cull) { return ReadCullSettings(Cull); };
  M.Hooks.SetDetectors = [this] { ReProcess(3); };
  M.Hooks.ProtocolMatchesData = [this] { return ProtocolMatchesData(); };
  M.Hooks.ReadFCSFile = [this](const std::string& Name) { ReadFile(Name); };
  M.Hooks.SelectedFiles = [this] { return SelectedFiles(); };
  M.Hooks.LoadFolder = [this] { return Folder(); };
  // An empty name means no FCS file is on the pages. Parameters points into this page's
  // FFileParameters and holds until the next read replaces it.
  M.Hooks.FileOnPages = [this] {
    TPageHooks::TFileOnPages File;
    if (FFileOnPages.empty()) return File;
    File.Name = FFileOnPages;
    File.Events = FFileEvents;
    File.Parameters = FFileParameters.get();
    return File;
  };
  // Puts a queue entry's settings in the edits, which MergeFCSFiles then reads back.
  M.Hooks.ShowCullSettings = [this](const TCullSettings& Cull) {
    CbCullAPC->setChecked(Cull.Cull);
    EdCullHigh->setText(QString::number(Cull.High));
    EdCullLow->setText(QString::number(Cull.Low));
  };
  M.Hooks.ShowQueueRunning = [this](bool Running) {
    // A running queue makes room for GaQueue. Stopping it also unchecks cull, so a later merge
    // does not cull unasked.
    GbFCSFiles->setFixedHeight(Running ? QueueHeight : GroupHeight);
    if (!Running) CbCullAPC->setChecked(false);
  };
}

// ---------------------------------------------------------------------------------------------
// Browsing

void TReadingPage::ShowFolder(const std::string& Folder) {
  // An empty folder means the root. The stored folder always ends in a delimiter, so names are
  // appended to it directly.
  FFolder = IncludeTrailingPathDelimiter(Folder.empty() ? std::string("/") : Folder);
  if (auto* Path = M.findChild<QLabel*>("LbLoadFolder"))
    Path->setText(Path->fontMetrics().elidedText(Q(FFolder), Qt::ElideMiddle, 360));
  LsBxLoadDirectory->clear();
  QDir Dir(Q(FFolder));
  if (!Dir.isRoot()) LsBxLoadDirectory->addItem("..");
  for (const QString& Name : Dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
    LsBxLoadDirectory->addItem(Name);
  LsBxLoadFiles->clear();
  // Any ShowFileType outside 1..3 falls back to 1 before FileTypeMasks is indexed.
  const int32_t Type = ShowFileType >= 1 && ShowFileType <= 3 ? ShowFileType : 1;
  std::vector<std::string> Names;
  for (const std::string& Name : FindFiles(FFolder, FileTypeMasks[Type]))
    if (std::filesystem::is_regular_file(FFolder + Name)) Names.push_back(Name);
  // std::sort orders by byte value, so the list is case-sensitive: "B.fcs" comes before "a.fcs".
  std::sort(Names.begin(), Names.end());
  for (const std::string& Name : Names) LsBxLoadFiles->addItem(Q(Name));
  LsBxLoadFiles->setProperty("Folder", Q(FFolder));
  // The drive box names the place that holds the folder (the longest place path it starts with).
  int Place = -1;
  qsizetype Longest = 0;
  for (int i = 0; i < CmBxLoadDrive->count(); ++i) {
    const QString Path = CmBxLoadDrive->itemData(i).toString();
    if (Path.size() > Longest && Q(FFolder).startsWith(Path)) {
      Place = i;
      Longest = Path.size();
    }
  }
  CmBxLoadDrive->setCurrentIndex(Place);
}

void TReadingPage::LsBxDirectoryChange() {
  const QString Path = CmBxLoadDrive->currentData().toString();
  // The placeholder, or an empty selection, carries no path, so nothing changes.
  if (!Path.isEmpty()) ShowFolder(Path.toStdString());
}

void TReadingPage::LsBxLoadFilesDblClick() {
  QListWidgetItem* Item = LsBxLoadFiles->currentItem();
  if (!Item) return;
  // The extension is compared case-insensitively; files that are neither FCS nor Quorvenal are
  // ignored on double-click.
  QString Ext = Q(ExtractFileExt(Item->text().toStdString())).toUpper();
  if (Ext == ".FCS")
    BtnReadClick();
  else if (Ext == ".QUORVENAL")
    BtnLoadQuorvenalClick(6);
}

void TReadingPage::RbFCSFilesClick(int Tag) {
  ShowFileType = Tag;
  // Tag 2 shows SaveDir, where Quorvenal files are saved; tags 1 and 3 show LoadDir.
  ShowFolder(Tag == 2 ? SaveDir : LoadDir);
  // Channel summaries are made of own data files only.
  M.UpdateCommandStates();
}

void TReadingPage::RefreshFileLists() {
  ShowFolder(FFolder);
  if (M.Hooks.RefreshProcessFiles) M.Hooks.RefreshProcessFiles();
}

void TReadingPage::SelectFiles(const std::vector<std::string>& Names) {
  LsBxLoadFiles->clearSelection();
  for (int i = 0; i < LsBxLoadFiles->count(); ++i) {
    QListWidgetItem* Item = LsBxLoadFiles->item(i);
    // Each match joins the selection. The Select flag keeps setCurrentItem from clearing the
    // others, and the last match becomes current.
    if (std::find(Names.begin(), Names.end(), Item->text().toStdString()) != Names.end()) {
      Item->setSelected(true);
      LsBxLoadFiles->setCurrentItem(Item, QItemSelectionModel::Select);
    }
  }
}

std::vector<std::string> TReadingPage::SelectedFiles() const {
  std::vector<std::string> Names;
  // Names come in list order and without the folder.
  for (int i = 0; i < LsBxLoadFiles->count(); ++i)
    if (LsBxLoadFiles->item(i)->isSelected()) Names.push_back(LsBxLoadFiles->item(i)->text().toStdString());
  return Names;
}

std::string TReadingPage::SelectedFile() const {
  QListWidgetItem* Item = LsBxLoadFiles->currentItem();
  // The current item is preferred while it is selected; otherwise the first selected one is used.
  // The result is a full path, or empty when nothing is selected.
  if (!Item || !Item->isSelected()) {
    const std::vector<std::string> Names = SelectedFiles();
    return Names.empty() ? std::string() : FFolder + Names.front();
  }
  return FFolder + Item->text().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Reading FCS files

void TReadingPage::BtnReadClick() { ReadFile(SelectedFile()); }

void TReadingPage::ReadFile(const std::string& Name) {
  // With nothing selected, only the memory status is refreshed.
  if (Name.empty()) {
    M.ShowMemoryStatus();
    return;
  }
  // A file that cannot be read throws here, before anything on screen changes.
  auto File = std::make_unique<TFCSFile>(Name);
  if (File->FileName.empty()) return;
  // LoadDir takes the file's folder even if building the set below fails.
  LoadDir = ExtractFilePath(Name);
  TFileBusy Busy(M);
  TWaitCursor Wait;
  // The gauge is held in an optional so that it closes before the controls are updated, on both
  // the normal path and the error path.
  std::optional<TGaugeShown> Gauge;
  try {
    BrowseDir = LoadDir;
    PnFileName->setText(" File : " + Q(ExtractFileName(Name)));
    MeHeader->setPlainText(MemoText(File->HeaderReport()));
    if (M.Hooks.ShowFileParameters) M.Hooks.ShowFileParameters(File->Parameters, Name);
    // The events the file holds: one without parameters holds none, whatever its $TOT says.
    const int64_t Held = static_cast<int64_t>(File->Events.size());
    M.ShowPoints(Held);
    FRaw->Fill(*File);
    MeHeader->append(MemoText(File->KeywordText));
    FFileParameters = std::make_unique<TParameterSet>(&File->Parameters);
    FFileOnPages = Name;
    FFileEvents = Held;
    Gauge.emplace(M);
    // The pages show the new file now, so the older set goes whether or not the read succeeds:
    // freed before the new one is built, it does not double the memory in use, and the new set
    // can reuse its memory instead of faulting in fresh pages.
    ReleaseData();
    auto Data = TFCSData::Create(*File, CompensationMode, false, &Gauge->Gauge, M.CurrentProtocol.get());
    // The file's own buffers go before the new set is installed and shown.
    File.reset();
    ReplaceData(std::move(Data));
    PnFileName->setText(Q(ExtractFileName(Name)));
    M.ShowMemoryStatus();
  } catch (...) {
    Gauge.reset();
    // The pages show the new file by now; an older set must not stand beside it.
    if (FFileOnPages == Name) ReplaceData(nullptr);
    // Controls follow whatever set is held now, before the error passes on to the caller.
    M.UpdateProtocolDependentControls(true, static_cast<bool>(M.CurrentProtocol));
    throw;
  }
  Gauge.reset();
  M.UpdateProtocolDependentControls(true, static_cast<bool>(M.CurrentProtocol));
}

bool TReadingPage::ReadCullSettings(TCullSettings& Cull) {
  try {
    // Values are read into Read, so Cull changes only when both edits parse.
    TCullSettings Read;
    Read.Cull = CbCullAPC->isChecked();
    // An edit that is not an integer throws; its message is shown and false is returned.
    Read.High = ReadInteger(EdCullHigh, "Cull high");
    Read.Low = ReadInteger(EdCullLow, "Cull low");
    Cull = Read;
    return true;
  } catch (const std::exception& E) {
    AppDialogs().Error(E.what());
    return false;
  }
}

void TReadingPage::BtnMergeFCSFilesClick() {
  // Names come back in list order, without the folder.
  std::vector<std::string> Names = SelectedFiles();
  if (Names.empty()) {
    M.ShowMemoryStatus();
    return;
  }
  // A merge that cannot start changes nothing, and nothing is asked first.
  if (MergeRefused()) {
    M.ShowMemoryStatus();
    return;
  }
  // Names[0] is the last selected entry in list order; the files are merged from the last name.
  std::reverse(Names.begin(), Names.end());
  const size_t Count = Names.size();
  TFileBusy Busy(M);
  // THeight puts the group back to its normal height on every exit, including an exception.
  struct THeight {
    QWidget* Box;
    ~THeight() { Box->setFixedHeight(GroupHeight); }
  } Height{GbFCSFiles};
  GbFCSFiles->setFixedHeight(MergeHeight);
  if (CbCullAPC->isChecked())
    CbCullAPC->setChecked(AppDialogs().YesNo("Discard events with CullValues > " + EdCullHigh->text().toStdString() +
                                             " or < " + EdCullLow->text().toStdString() + "?"));
  const std::string Directory = FFolder;
  bool Merged = false;
  try {
    Merged = MergeFCSFiles(Directory, Names);
  } catch (...) {
    // Cull is cleared after every merge, failed or not, so it must be checked again for the next
    // one.
    CbCullAPC->setChecked(false);
    throw;
  }
  CbCullAPC->setChecked(false);
  // LoadDir follows the folder only after a merge that did not throw.
  LoadDir = Directory;
  // A cancelled merge keeps the files taken before the Cancel: the label names those, from the
  // last one taken, and the user is told how many of them there are.
  const size_t Taken = Merged ? std::min<size_t>(std::count(M.CurrentData->FileNames.begin(),
                                                            M.CurrentData->FileNames.end(), '\n'), Count)
                              : 0;
  if (Merged) {
    const QString Last = Q(Names[Count - Taken]);
    // A Taken of 2 gives "1 other"; any other count gives "others".
    PnFileName->setText(Last + " + " + QString::number(Taken - 1) + " other" + (Taken == 2 ? "" : "s"));
  }
  M.UpdateProtocolDependentControls(Merged, Merged);
  M.ShowMemoryStatus();
  // This also shows when the merge produced no set at all, since Taken is then 0.
  if (Taken < Count)
    AppDialogs().Info("The merge was cancelled: " + std::to_string(Taken) + " of " + std::to_string(Count) +
                      " files were merged.");
}

bool TReadingPage::MergeRefused() {
  // Refusal returns true after its message has been shown.
  if (!M.CurrentProtocol) {
    AppDialogs().Error("A protocol is needed to merge files");
    return true;
  }
  TCullSettings Cull;
  // Cull limits that do not parse refuse the merge, with the error already shown by
  // ReadCullSettings.
  return !ReadCullSettings(Cull);
}

void TReadingPage::ShowNoDataSet() {
  // The file pages are cleared too, so they never describe a file whose set has gone.
  ClearFilePages();
  PnFileName->setText(" File Name : <none>");
  ReplaceData(nullptr);
  M.UpdateProtocolDependentControls(false, false);
}

bool TReadingPage::MergeFCSFiles(const std::string& Directory, const std::vector<std::string>& Names) {
  // Everything is checked before the current set is freed.
  if (MergeRefused()) return false;
  TCullSettings Cull;
  // Reads the same edits that MergeRefused has just accepted.
  ReadCullSettings(Cull);
  // The pages no longer stand for one FCS file, and ReplaceData frees the current set before the
  // merge needs the memory.
  FFileOnPages.clear();
  ReplaceData(nullptr);
  TProtocol& Protocol = *M.CurrentProtocol;
  std::unique_ptr<TFCSData> Merged;
  try {
    // Inside the queue's run its own gauge and Cancel stay up.
    std::optional<TLongLoop> Loop;
    // Only a merge started outside a long run opens its own TLongLoop; a visible Cancel means the
    // queue run already holds one.
    if (M.BtnCancel->isHidden()) Loop.emplace(M);
    TQtProgress Gauge(M.GaProgress, nullptr);
    TFileGauge Files(GaMerge, M);
    struct TMergeGauge {
      QProgressBar* Bar;
      ~TMergeGauge() { Bar->hide(); }
    } Shown{GaMerge};
    GaMerge->show();
    // ContinueFlag lets a Cancel stop the merge between files; the caller then finds the files
    // merged so far in the set.
    Merged = qv::MergeFCSFiles(Directory, Names, Protocol, CompensationMode, Cull, &Gauge, &Files, &M.ContinueFlag);
    // Detectors are set at once, fitting curves only if Fit curves is checked.
    if (Merged) Merged->SetDetectors(Protocol, &Gauge, CbFitCurves->isChecked());
  } catch (...) {
    // The older set is gone: the pages say that no set is held.
    Merged.reset();
    ShowNoDataSet();
    throw;
  }
  // ReplaceData drops a set without events, so an empty merge leaves no set, and the pages say so.
  ReplaceData(std::move(Merged));
  if (!M.CurrentData) ShowNoDataSet();
  return M.CurrentData != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Own data files

void TReadingPage::BtnLoadQuorvenalClick(int Tag) {
  // The selection is read once; cases 7 and 8 walk it from its end.
  const std::vector<std::string> Selected = SelectedFiles();
  switch (Tag) {
    case 6: {
      const std::string Name = SelectedFile();
      if (Name.empty()) break;
      // The file brings its own protocol, which replaces the current one; declining the save
      // question cancels the load.
      if (!M.QuerySaveProtocol()) break;
      if (!PathExists(Name)) {
        AppDialogs().Error("File not found: " + Name);
        break;
      }
      TFileBusy Busy(M);
      TGaugeShown Gauge(M);
      TDataLoadOptions Options;
      Options.Gauge = &Gauge.Gauge;
      // A full load: events, compensation, detectors and classification, without curve fitting or
      // compact lines.
      Options.LoadEvents = true;
      Options.Compensate = true;
      Options.DetectorsAndClassify = true;
      Options.FitCurves = false;
      Options.BuildShortLines = false;
      Options.Mode = CompensationMode;
      // Read aside: the set and protocol on the pages give way only to a file read whole. One
      // that cannot be read has said which and why, and leaves the work on screen as it was.
      std::unique_ptr<TProtocol> Protocol;
      auto Data = TFCSData::CreateFromDataFile(Name, Options, Protocol);
      if (!Protocol) break;
      // The pages no longer show an FCS file of their own.
      FFileOnPages.clear();
      M.SetCurrentProtocol(std::move(Protocol));
      ReplaceData(std::move(Data));
      // A set without events was dropped by ReplaceData, so no file name is shown then.
      AfterDataLoaded(M.CurrentData ? Name : std::string());
      break;
    }
    case 7: {
      // Channel summaries run only while Quorvenal files are listed; with another file type shown,
      // nothing happens.
      if (!RbQuorvenalFiles->isChecked()) break;
      // Each file's protocol replaces the current one.
      if (!Selected.empty() && !M.QuerySaveProtocol()) break;
      const bool Extended = RbFullSummary->isChecked();
      std::vector<std::string> Lines;
      std::vector<std::string> Failed;
      std::string Last;
      TFileBusy Busy(M);
      TGaugeShown Gauge(M);
      // Files are taken from the last selected, in list order, to the first. Each one's set is
      // freed before the next loads, so only one set is held at a time.
      for (size_t i = Selected.size(); i-- > 0;) {
        FFileOnPages.clear();
        ReplaceData(nullptr);
        const std::string Name = FFolder + Selected[i];
        TDataLoadOptions Options;
        Options.Gauge = &Gauge.Gauge;
        // A light load: only compact lines and the protocol are needed for a settings row.
        Options.LoadEvents = false;
        Options.Compensate = false;
        Options.DetectorsAndClassify = false;
        Options.FitCurves = false;
        Options.BuildShortLines = true;
        Options.Mode = CompensationMode;
        std::unique_ptr<TProtocol> Protocol;
        auto Data = TFCSData::CreateFromDataFile(Name, Options, Protocol);
        if (!Protocol) {
          Failed.push_back(Selected[i]);
          continue;
        }
        std::string Row;
        // The header row comes from the first file that loads; the rows that follow assume the
        // same columns.
        if (Lines.empty()) {
          Protocol->ChannelSettingsRow(true, Extended, Row);
          Lines.push_back("File," + Row);
        }
        Protocol->ChannelSettingsRow(false, Extended, Row);
        Lines.push_back(FileBaseName(Name) + "," + Row);
        // Each loaded file's protocol and set become current, so the last one processed, the first
        // in list order, stays on screen.
        M.SetCurrentProtocol(std::move(Protocol));
        ReplaceData(std::move(Data));
        Last = Name;
        M.ShowMemoryStatus();
      }
      if (!Failed.empty()) {
        std::string Text = "Not loaded:";
        for (const std::string& F : Failed) Text += " " + F;
        AppDialogs().Error(Text);
      }
      // If nothing loaded, the failure list has already been shown; with nothing selected at all,
      // the user is told so instead.
      if (Last.empty()) {
        if (Failed.empty()) AppDialogs().Info("No files selected");
        break;
      }
      AfterDataLoaded(Last);
      // Without Excel, the rows go to a chosen CSV file, each ending in CR LF.
      if (IsExcelAvailable()) {
        ExportToExcel(Lines);
      } else {
        TFileDialogOptions Spec;
        Spec.Filter = "CSVs (*.csv)|*.CSV|All Files (*.*)|*.*";
        Spec.DefaultExt = "CSV";
        Spec.Folder = SaveDir;
        const std::string Target = AppDialogs().SaveFile(Spec);
        if (!Target.empty())
          WriteFileSafely(EnsureExtension(Target, "CSV"), [&Lines](TStream& Stream) {
            for (const std::string& Line : Lines) {
              const std::string L = Line + "\r\n";
              Stream.Write(L.data(), L.size());
            }
          });
      }
      break;
    }
    case 8: {
      // Appending needs a set and a protocol that fits it; a mismatch shows its error in
      // ProtocolMatchesData.
      if (!M.CurrentData || !M.CurrentProtocol) break;
      if (!ProtocolMatchesData()) break;
      TFileBusy Busy(M);
      std::vector<std::string> Names;
      // Full paths, taken from the last selected in list order to the first.
      for (size_t i = Selected.size(); i-- > 0;) Names.push_back(FFolder + Selected[i]);
      // The views index the events, which the append moves.
      M.AnnounceDataFreeing();
      try {
        // A file that cannot be read appends nothing of any, and the set stays as it was.
        if (M.CurrentData->AppendDataFiles(Names)) BtnReProcessClick(4);
      } catch (...) {
        // Listeners hear of the set again on both paths, matching the freeing announcement made
        // before the append.
        ShowDataLoaded(EventsOf(M.CurrentData.get()) > 0);
        M.AnnounceDataReplaced();
        throw;
      }
      ShowDataLoaded(EventsOf(M.CurrentData.get()) > 0);
      M.AnnounceDataReplaced();
      break;
    }
    default: break;
  }
  M.ShowMemoryStatus();
}

void TReadingPage::AfterDataLoaded(const std::string& FileName) {
  PnFileName->setText(FileName.empty() ? QString(" File Name : <none>") : " " + Q(ExtractFileName(FileName)));
  M.UpdateProtocolDependentControls(false, M.CurrentData != nullptr);
}

void TReadingPage::BtnSaveFCSDataClick() {
  if (!M.CurrentData) return;
  if (!ProtocolMatchesData()) return;
  TFileDialogOptions Spec;
  Spec.Filter = "Quorvenal Files|*.Quorvenal|All Files|*.*";
  Spec.DefaultExt = "Quorvenal";
  // OverrideSaveDir sends the dialog to DataDir instead of the last save folder.
  Spec.Folder = OverrideSaveDir ? DataDir : SaveDir;
  // The default name is the set's own data file if it has one, otherwise its source file with the
  // Quorvenal extension.
  Spec.FileName = !M.CurrentData->DataFileName.empty()
                      ? ExtractFileName(M.CurrentData->DataFileName)
                      : WithExtension(M.CurrentData->SourceName, ".Quorvenal");
  const std::string Target = AppDialogs().SaveFile(Spec);
  if (!Target.empty()) {
    const std::string Name = EnsureExtension(Target, "Quorvenal");
    // A refused save has said why; SaveDir and the lists stay.
    bool Saved = false;
    {
      // The block closes the gauge's panel before the lists are refreshed.
      TGaugeShown Gauge(M);
      Saved = M.CurrentData->SaveToFile(Name, *M.CurrentProtocol, &Gauge.Gauge);
    }
    if (Saved) {
      // SaveDir follows only a save that succeeded.
      SaveDir = ExtractFilePath(Name);
      RefreshFileLists();
    }
  }
  M.ShowMemoryStatus();
}

// ---------------------------------------------------------------------------------------------
// Processing and showing

bool TReadingPage::ProtocolMatchesData() {
  // A missing set or protocol gives false without a message; only a real mismatch shows an error.
  if (!M.CurrentProtocol || !M.CurrentData) return false;
  const bool Match = ProtocolFitsData(*M.CurrentProtocol, *M.CurrentData);
  if (!Match) AppDialogs().Error(Mismatch);
  return Match;
}

void TReadingPage::BtnReProcessClick(int Tag) {
  // The user's click shows the summary it made; a run from code leaves the pages as they are.
  if (ReProcess(Tag)) {
    M.ShowPage("TsClassification");
    M.ShowPage("TSSummary");
  }
}

bool TReadingPage::ReProcess(int Tag) {
  if (!M.CurrentProtocol || !M.CurrentData) return false;
  if (!ProtocolMatchesData()) return false;
  TProtocol& Protocol = *M.CurrentProtocol;
  TFCSData& Data = *M.CurrentData;
  // Tag 4 with mode 2 asks first. Cancel stops before anything changes, No switches to mode 1 for
  // this run and later ones, and Yes keeps mode 2.
  if (Tag == 4 && CompensationMode == 2) {
    switch (AppDialogs().YesNoCancel("Retain Dynamic Compensation?")) {
      case Dialogs::TAnswer::Cancel: return false;
      case Dialogs::TAnswer::No:
        CompensationMode = 1;
        M.ShowCompensationMode();
        break;
      case Dialogs::TAnswer::Yes: break;
    }
  }
  TWaitCursor Wait;
  TGaugeShown Gauge(M);
  // Tag 4 runs all three steps, tag 3 the last two, and tag 5 only classification; any other tag
  // changes nothing and returns false.
  if (Tag == 4) Data.Compensate(Protocol, &Gauge.Gauge, CompensationMode);
  if (Tag == 4 || Tag == 3) Data.SetDetectors(Protocol, &Gauge.Gauge, CbFitCurves->isChecked());
  const bool Classified = Tag == 3 || Tag == 4 || Tag == 5;
  if (Classified) {
    Data.Classify(Protocol, &Gauge.Gauge);
    ShowSummary();
    ShowProcessed();
  }
  M.ShowMemoryStatus();
  return Classified;
}

void TReadingPage::ShowSummary() {
  MeSummary->clear();
  if (!M.CurrentData || !M.CurrentProtocol) return;
  std::string Text;
  // Inside a command the window answers while the report is made; nothing else can run then.
  TQtProgress Answer(nullptr, nullptr);
  M.CurrentData->AnalysisReport(*M.CurrentProtocol, Text, TCommandGuard::Instance().Busy() ? &Answer : nullptr);
  MeSummary->setPlainText(MemoText(Text));
  // The memo is scrolled back to the top of the new report.
  QTextCursor Start = MeSummary->textCursor();
  Start.movePosition(QTextCursor::Start);
  MeSummary->setTextCursor(Start);
  MeSummary->ensureCursorVisible();
}

void TReadingPage::ShowProcessed() {
  // The processed grid needs full events; a compact set, with ShortLines only, clears the grid
  // instead.
  if (M.CurrentData && M.CurrentProtocol && !M.CurrentData->Events.empty())
    FProcessed->Fill(*M.CurrentData, *M.CurrentProtocol, CbExportMinimalSignal->isChecked());
  else
    FProcessed->Clear();
}

void TReadingPage::ClearFilePages() {
  MeHeader->clear();
  FRaw->Clear();
  FFileOnPages.clear();
}

void TReadingPage::ShowDataLoaded(bool HasData) {
  // The header, raw and parameter exports follow the file on those pages, and "Assign Gaussian
  // Values from Data" the protocol as well: the pages that own them listen below.
  for (QWidget* W : std::initializer_list<QWidget*>{BtnExportProcessedData, BtnCompensate, BtnClassify, BtnReProcess,
                                                    BtnShowData})
    W->setEnabled(HasData);
  if (HasData) {
    M.ShowPoints(EventsOf(M.CurrentData.get()));
    ShowProcessed();
    // A report that throws clears the memo and shows its error; the set still counts as loaded.
    try {
      ShowSummary();
    } catch (const std::exception& E) {
      MeSummary->clear();
      AppDialogs().Error(E.what());
    }
  } else {
    FProcessed->Clear();
    MeSummary->clear();
    // Before any file the panel keeps its start caption.
    if (!FFileOnPages.empty())
      M.ShowPoints(FFileEvents);
    else if (FAnyFile)
      M.ShowPoints(0);
  }
  // Pages that own other exports and buttons follow the set through these listeners.
  for (const auto& Listener : M.Hooks.DataShownListeners)
    if (Listener) Listener(HasData);
  M.ShowMemoryStatus();
}

void TReadingPage::ReplaceData(std::unique_ptr<TFCSData> Data) {
  // A set without events is of no use to any command.
  if (EventsOf(Data.get()) == 0) Data.reset();
  // After any replacement, a page with no set shows 0 points instead of its start caption.
  FAnyFile = true;
  // Listeners are told of freeing only when a set is really going, but they hear
  // AnnounceDataReplaced in every case.
  if (M.CurrentData) M.AnnounceDataFreeing();
  // The old set is freed explicitly, after listeners have let go and before the new one is
  // installed.
  M.CurrentData.reset();
  M.CurrentData = std::move(Data);
  ShowDataLoaded(M.CurrentData != nullptr);
  M.AnnounceDataReplaced();
}

void TReadingPage::ReleaseData() {
  // Frees the set without announcing a replacement; the caller installs the next set with
  // ReplaceData, as ReadFile does.
  if (!M.CurrentData) return;
  M.AnnounceDataFreeing();  // the processed view lets go of it here
  M.CurrentData.reset();
}

// Row counts and cell text of the raw and processed models, read directly from the models and not
// from the views.
int64_t TReadingPage::RawRowCount() const { return FRaw->rowCount(); }
int64_t TReadingPage::ProcessedRowCount() const { return FProcessed->rowCount(); }
QString TReadingPage::RawCell(int Row, int Col) const { return FRaw->Cell(Row, Col); }
QString TReadingPage::ProcessedCell(int Row, int Col) const { return FProcessed->Cell(Row, Col); }

}  // namespace qv
