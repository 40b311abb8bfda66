/*
 * Builds the fitness page's controls (a folder file list, four file slots, a model choice and
 * sheets for analysis, bootstrap, sweeps, correlation and summaries) and runs one of two models on
 * the slotted files: a variable-fitness calculator or a constant-fitness model. Both models live
 * in the page context, so they persist between runs and are rebuilt only when the files, a
 * withdrawn override, the compensation mode or the report type require it. Each run's text goes to
 * a new report window. The two sweeps walk a grid of minimum Z, maximum Z and gate values. One
 * re-runs the calculator with overrides at each step; the other changes the current protocol and
 * collects the summary it shows. Small scope-bound structs restore gauges, visibility and engine
 * pointers on every exit, including exceptions.
 */
#include "pages/FitnessPage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <memory>

#include "common/CommandBinding.h"
#include "common/Dialogs.h"
#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "common/DeveloperMode.h"
#include "common/PageContext.h"
#include "common/NumberEdit.h"
#include "common/Pictures.h"
#include "common/QtHost.h"
#include "report/TextOutput.h"
#include "TextUtils.h"
#include "dataset/FCSData.h"
#include "fitness/FitnessArray.h"
#include "fitness/FitnessCalculator.h"
#include "fitness/SimpleFitness.h"
#include "protocol/Protocol.h"

namespace qv {

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Separator of 78 'X' characters, written above and below each sweep step's header line.
const std::string Crosses(78, 'X');

// MeProcess as the engine's progress memo; takes the lines in and repaints at most ten times a
// second, so that a long bootstrap, or the hundreds of thousands of lines of plate pairs, stays
// responsive without drowning in redraws.
class TMemoProgress : public ProgressMemo {
 public:
  // The timer starts at construction, so the first repaint comes only after 100 ms of lines have
  // gathered.
  explicit TMemoProgress(QTextEdit* Memo) : FMemo(Memo) { FSincePaint.start(); }
  // Lines added less than 100 ms before the end of a run would otherwise never reach the memo.
  ~TMemoProgress() override { Flush(); }
  TMemoProgress(const TMemoProgress&) = delete;
  TMemoProgress& operator=(const TMemoProgress&) = delete;
  void Show() override { FMemo->setVisible(true); }
  // Pending lines are written out before hiding, so they are there when the memo is shown again.
  void Hide() override {
    Flush();
    FMemo->setVisible(false);
  }
  // Every line is queued. Once 100 ms have passed since the last paint, the queue is written and
  // pending events are processed. This repaints the window and also lets other queued input run in
  // the middle of the engine call.
  void Add(const std::string& Line) override {
    FPending.append(Q(Line));
    if (FSincePaint.elapsed() >= 100) {
      FSincePaint.restart();
      Flush();
      QCoreApplication::processEvents();
    }
  }

 private:
  // The lines held since the last paint, each its own paragraph, in one edit.
  void Flush() {
    if (FPending.isEmpty()) return;
    // One append call with paragraph separators gives each queued line its own paragraph, at the
    // cost of a single edit.
    FMemo->append(FPending.join(QChar::ParagraphSeparator));
    FPending.clear();
  }
  QTextEdit* FMemo;
  QStringList FPending;
  QElapsedTimer FSincePaint;
};

// The report window's text from an engine report (lines ended CR LF).
std::vector<std::string> ReportLines(const std::string& Text) { return SplitLines(Text); }

// Edits get a fixed width, 60 pixels unless a caller asks for another width.
QLineEdit* NewEdit(QWidget* Parent, const char* Name, const char* Text, int Width = 60) {
  auto* Edit = new QLineEdit(Text, Parent);
  Edit->setObjectName(Name);
  Edit->setFixedWidth(Width);
  return Edit;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Caption, const char* Hint = "") {
  auto* Button = new QPushButton(Caption, Parent);
  Button->setObjectName(Name);
  // A status tip is set only for a non-empty hint.
  if (*Hint) Button->setStatusTip(Hint);
  return Button;
}

QCheckBox* NewCheck(QWidget* Parent, const char* Name, const char* Caption) {
  auto* Box = new QCheckBox(Caption, Parent);
  Box->setObjectName(Name);
  return Box;
}

// Trims the text and skips one leading '+', which std::from_chars does not accept. It succeeds
// only when the whole string is consumed and the value is finite. For example, "1.5x" fails
// because parsing stops at 'x', and "inf" parses but fails the finiteness test.
bool ParseFloat(const QString& Text, float& Value) {
  const std::string S = Text.trimmed().toStdString();
  if (S.empty()) return false;
  const char* First = S.data();
  if (*First == '+') ++First;
  auto [End, Error] = std::from_chars(First, S.data() + S.size(), Value);
  return Error == std::errc() && End == S.data() + S.size() && std::isfinite(Value);
}

// Also used for zero steps when the gate range is checked, since a gate step there is a
// multiplier.
constexpr const char* MultiplierSteps = "Steps must be greater than zero (or 1 for multiplier)";

// True when Step moves a 32-bit loop value anywhere between From and To.
bool StepMoves(float From, float To, float Step) {
  for (float V : {From, To})
    if (static_cast<float>(V + Step) == V) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Grid walk

std::string SweepGridError(const TSweepGrid& G, bool CheckGateRange) {
  const char* const Steps = CheckGateRange ? MultiplierSteps : "Steps must be greater than zero";
  // The checks are written as negated comparisons, so a NaN in any field also fails them.
  if (!(G.MinZStep > 0) || !(G.MaxZStep > 0)) return Steps;
  // A multiplier of 1 or less would keep the gate from ever passing its upper bound.
  if (!(G.GateMultiplier > 1)) return MultiplierSteps;
  // Without the gate-range check, a gate To below its From does not end in an error: the walk just
  // makes zero steps.
  if (G.MinZTo < G.MinZFrom || G.MaxZTo < G.MaxZFrom || (CheckGateRange && G.GateTo < G.GateFrom))
    return "Max Values must be greater or equal to Min Values";
  // A zero gate would stay zero after every multiplication, and a negative one would grow away
  // from its bound, so either would never end the walk.
  if (!(G.GateFrom > 0)) return "The gate start must be greater than zero";
  // Steps too small to move a 32-bit loop value would never end the walk; the gate grows from
  // its start, so a multiplier that moves it there moves it everywhere after.
  if (!StepMoves(G.MinZFrom, G.MinZTo, G.MinZStep) || !StepMoves(G.MaxZFrom, G.MaxZTo, G.MaxZStep)) return Steps;
  // The product is cast to float so the test rounds exactly as the loop's own multiplication does.
  if (!(static_cast<float>(G.GateFrom * G.GateMultiplier) > G.GateFrom)) return MultiplierSteps;
  return {};
}

// Gate is the outer loop, minimum Z the middle and maximum Z the inner. Every bound is inclusive
// through the !(x > To) tests. With steps that are not exact in binary, accumulated rounding
// decides whether To itself is visited. A null Visit only counts steps. A Visit returning false
// ends the walk, and the count then includes the step that stopped it.
int64_t WalkSweepGrid(const TSweepGrid& G, const std::function<bool(float, float, float)>& Visit) {
  int64_t Steps = 0;
  for (float Gate = G.GateFrom; !(Gate > G.GateTo); Gate = Gate * G.GateMultiplier)
    for (float MinZ = G.MinZFrom; !(MinZ > G.MinZTo); MinZ = MinZ + G.MinZStep)
      for (float MaxZ = G.MaxZFrom; !(MaxZ > G.MaxZTo); MaxZ = MaxZ + G.MaxZStep) {
        ++Steps;
        if (Visit && !Visit(MinZ, MaxZ, Gate)) return Steps;
      }
  return Steps;
}

std::string SweepNumber(float Value) {
  std::string S = QString::number(static_cast<double>(Value), 'f', 4).toStdString();
  // Values that round to minus zero, such as -0.00001, print as "0.0000" so reports and edits
  // never show a signed zero.
  if (S == "-0.0000") S = "0.0000";
  return S;
}

// ---------------------------------------------------------------------------------------------
// Building

TFitnessPage::TFitnessPage(TPageContext& Main) : QObject(Main.Window()), FMain(Main) {
  // The sheets must exist before the code below and RbSimpleFitnessClick touch their widgets.
  BuildPage();
  BuildAnalysisSheet();
  BuildBootstrapSheet();
  BuildAutomationSheet();
  BuildCorrelationSheet();
  BuildSummarySheet();
  BindCommands();
  // Lets other parts of the window refresh this page's file list.
  FMain.Hooks.RefreshProcessFiles = [this] { RefreshProcessFiles(); };

  // The window's creation steps that concern this page.
  for (QPushButton* B : SlotButtons) B->setIcon(ButtonGlyph("BMRIGHT"));
  LbFitnessDirectory->setText(Q(ProcessDir));
  // The next double-click on the list fills the first slot.
  FMain.FitnessSlot = 0;
  // The slot edits are looked up by object name in the order Expected 1, Observed 1, Expected 2,
  // Observed 2. This matches SlotButtons and the slot tags 1 to 4.
  for (size_t i = 0; i < SlotButtons.size(); ++i)
    FMain.FitnessSlotEdits[i] = FMain.findChild<QLineEdit*>(i == 0 ? "EdExpected1" : i == 1 ? "EdObserved1" : i == 2 ? "EdExpected2" : "EdObserved2");
  // Index 1 is strict Z scoring; the report type stored in file sets is this index plus one, so 2.
  CmBxReportType->setCurrentIndex(1);
  // Index 1 is the equation cascade; the deconvolution index is passed to the calculator
  // unchanged.
  CmBxDeconvolution->setCurrentIndex(1);
  CbSSDPValue->setChecked(CalculateSSDPvalues);
  EdSSDIterations->setText(QString::number(SSDIterations));
  RefreshProcessFiles();
  RbSimpleFitness->setChecked(true);
  // The explicit call sets the dependent controls even when checking emits no toggle, for example
  // if the button was already checked.
  RbSimpleFitnessClick();
  ApplyDeveloperMode(FMain.Page("TsProcess"), IsDeveloperMode());
}

void TFitnessPage::BuildPage() {
  QWidget* Sheet = FMain.Page("TsProcess");
  QTabWidget* Sub = FMain.Pages("PgFitnessControls");
  // Assumes the process sheet already has a vertical layout that holds the sub-tab widget.
  auto* Outer = static_cast<QVBoxLayout*>(Sheet->layout());
  // The sub-tabs are taken out here and added again at the bottom of the right column, because a
  // widget sits in one layout at a time.
  Outer->removeWidget(Sub);
  auto* Row = new QHBoxLayout;
  Outer->addLayout(Row);

  // File list with its commands.
  auto* Left = new QVBoxLayout;
  // With stretches 1 and 2, the file list takes one third of the width and the slots and sheets
  // take two thirds.
  Row->addLayout(Left, 1);
  auto* DirRow = new QHBoxLayout;
  LbFitnessDirectory = new QLabel("Directory", Sheet);
  LbFitnessDirectory->setObjectName("LbFitnessDirectory");
  LbFitnessDirectory->setMinimumWidth(40);
  // An ignored horizontal policy keeps a long folder path from widening the column.
  LbFitnessDirectory->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* BtnDir = NewButton(Sheet, "BtnChangeFitnessDirectory", "Directory...");
  DirRow->addWidget(LbFitnessDirectory, 1);
  DirRow->addWidget(BtnDir);
  Left->addLayout(DirRow);
  LsBxProcessFiles = new QListWidget(Sheet);
  LsBxProcessFiles->setObjectName("LsBxProcessFiles");
  LsBxProcessFiles->setStatusTip("Use buttons to specify Quorvenal files");
  Left->addWidget(LsBxProcessFiles, 1);
  auto* ListButtons = new QHBoxLayout;
  auto* BtnClear = NewButton(Sheet, "BtnClearProcessFileNames", "Clear Names");
  auto* BtnRefresh = NewButton(Sheet, "BtnProcessRefresh", "Refresh");
  auto* BtnDelete = NewButton(Sheet, "BtnProcessDelete", "Delete", "Delete this file permanently");
  for (QPushButton* B : {BtnClear, BtnRefresh, BtnDelete}) ListButtons->addWidget(B);
  Left->addLayout(ListButtons);

  // Slots, model choice and the sheets.
  auto* Right = new QVBoxLayout;
  Row->addLayout(Right, 2);
  auto* Groups = new QHBoxLayout;
  Right->addLayout(Groups);
  const char* const Buttons[] = {"BtnExpected1", "BtnObserved1", "BtnExpected2", "BtnObserved2"};
  const char* const Edits[] = {"EdExpected1", "EdObserved1", "EdExpected2", "EdObserved2"};
  for (int g = 0; g < 2; ++g) {
    auto* Box = new QGroupBox(g == 0 ? " Experiment 1 : Original Tag " : " Experiment 2 : Reciprocal Tag ", Sheet);
    Box->setObjectName(g == 0 ? "GbExperiment1" : "GbExperiment2");
    (g == 0 ? GbExperiment1 : GbExperiment2) = Box;
    auto* Grid = new QGridLayout(Box);
    Grid->setContentsMargins(4, 4, 4, 4);
    for (int k = 0; k < 2; ++k) {
      // Group 0 holds slots 0 and 1, and group 1 holds slots 2 and 3: expected on row 0, observed
      // on row 1.
      const int i = 2 * g + k;
      SlotButtons[i] = NewButton(Box, Buttons[i], k == 0 ? "Expected" : "Observed");
      SlotButtons[i]->setMinimumWidth(90);
      auto* Edit = new QLineEdit(Box);
      Edit->setObjectName(Edits[i]);
      Grid->addWidget(SlotButtons[i], k, 0);
      Grid->addWidget(Edit, k, 1);
    }
    Groups->addWidget(Box);
  }
  auto* PnFitnessChoice = new QWidget(Sheet);
  PnFitnessChoice->setObjectName("PnFitnessChoice");
  auto* Choice = new QHBoxLayout(PnFitnessChoice);
  Choice->setContentsMargins(4, 0, 4, 0);
  RbSimpleFitness = new QRadioButton("Constant Fluorophore Fitness", PnFitnessChoice);
  RbSimpleFitness->setObjectName("RbSimpleFitness");
  RbFullFitness = new QRadioButton("Variable Fluorophore Fitness", PnFitnessChoice);
  RbFullFitness->setObjectName("RbFullFitness");
  Choice->addWidget(RbSimpleFitness);
  Choice->addWidget(RbFullFitness);
  Choice->addStretch(1);
  Right->addWidget(PnFitnessChoice);
  Right->addWidget(Sub, 1);

  BindCommand(BtnDir, [this] { BtnChangeFitnessDirectoryClick(); });
  // A double-click uses tag 0, which fills the slots one after another.
  BindCommand(LsBxProcessFiles, &QListWidget::itemDoubleClicked, [this] { BtnProcessFilesClick(0); });
  // These tags are decoded by BtnProcessFilesClick: 1 to 4 fill that slot, 5 clears all slots, 10
  // refreshes the list and 11 deletes the selected file.
  const std::pair<QPushButton*, int> Tagged[] = {{SlotButtons[0], 1}, {SlotButtons[1], 2}, {SlotButtons[2], 3},
                                                 {SlotButtons[3], 4}, {BtnClear, 5},       {BtnRefresh, 10},
                                                 {BtnDelete, 11}};
  for (auto [Button, Tag] : Tagged) BindCommand(Button, Tag, [this](int T) { BtnProcessFilesClick(T); });
  // toggled fires on both checking and unchecking, so choosing the other radio button also runs
  // the handler.
  BindCommand(RbSimpleFitness, &QRadioButton::toggled, [this] { RbSimpleFitnessClick(); });
}

void TFitnessPage::BuildAnalysisSheet() {
  QWidget* Sheet = FMain.Page("TsFitnessAnalysis");
  auto* Row = new QHBoxLayout(Sheet);
  auto* Grid = new QGridLayout;
  Row->addLayout(Grid);
  // The index order (0 maximum Z, 1 minimum Z, 2 maximum Z gate, 3 minimum Z gate) is relied on by
  // ReadOverrides, ReadFitnessInputs and the sweep, which writes edits 1, 0 and 3.
  const char* const Boxes[] = {"CbReassignMaxZ", "CbReassignMinZ", "CbReassignMaxZGate", "CbReassignMinZGate"};
  const char* const Captions[] = {"Maximum Z", "Minimum Z", "Maximum Z Gate", "Minimum Z Gate"};
  const char* const Edits[] = {"EdProcessMaxZ", "EdProcessMinZ", "EdProcessMaxZGate", "EdProcessMinZGate"};
  const char* const Defaults[] = {"5.0", "-1.0", "1000", "5"};
  for (int i = 0; i < 4; ++i) {
    CbReassign[i] = NewCheck(Sheet, Boxes[i], Captions[i]);
    EdOverride[i] = NewEdit(Sheet, Edits[i], Defaults[i]);
    // Only minimum Z takes a sign; the others accept unsigned decimals.
    InstallKeyFilter(EdOverride[i], i == 1 ? TKeyFilter::SignedDecimal : TKeyFilter::UnsignedDecimal);
    Grid->addWidget(CbReassign[i], i, 0);
    Grid->addWidget(EdOverride[i], i, 1);
  }
  CmBxReportType = new QComboBox(Sheet);
  CmBxReportType->setObjectName("CmBxReportType");
  CmBxReportType->addItems({"Relaxed Z Scoring", "Strict Z Scoring"});
  CmBxDeconvolution = new QComboBox(Sheet);
  CmBxDeconvolution->setObjectName("CmBxDeconvolution");
  CmBxDeconvolution->addItems({"Matrix Deconvolution", "Equation Cascade"});
  Grid->addWidget(CmBxReportType, 4, 0, 1, 2);
  Grid->addWidget(CmBxDeconvolution, 5, 0, 1, 2);
  Grid->setRowStretch(6, 1);

  auto* Middle = new QVBoxLayout;
  Row->addLayout(Middle);
  CbSingleFilePairs = NewCheck(Sheet, "CbSingleFilePairs", "Single File Pairs");
  CbSingleFileSets = NewCheck(Sheet, "CbSingleFileSets", "Single File Sets");
  BtnProcess = NewButton(Sheet, "BtnProcess", "Calculate Variable Fitness");
  BtnSimpleFitness = NewButton(Sheet, "BtnSimpleFitness", "Calculate Constant Fitness");
  CbSimpleFitnessBootstrap = NewCheck(Sheet, "CbSimpleFitnessBootstrap", "Bootstrap Variances");
  BtnDiscardFitness = NewButton(Sheet, "BtnDiscardFitness", "Discard");
  // Shown after a run completes, by the scope guards in the run handlers.
  BtnDiscardFitness->setVisible(false);
  for (QWidget* W : std::initializer_list<QWidget*>{CbSingleFilePairs, CbSingleFileSets, BtnProcess, BtnSimpleFitness,
                                                    CbSimpleFitnessBootstrap, BtnDiscardFitness})
    Middle->addWidget(W);
  Middle->addStretch(1);
  MeProcess = new QTextEdit(Sheet);
  MeProcess->setObjectName("MeProcess");
  MeProcess->setReadOnly(true);
  // The progress memo shows it while an engine run writes to it.
  MeProcess->setVisible(false);
  Row->addWidget(MeProcess, 1);
  Row->addStretch(0);

  // Tag 1 selects the calculate-and-report branch of RunFitnessCalculator.
  BindCommand(BtnProcess, 1, [this](int Tag) { BtnProcessClick(Tag); });
  BindCommand(BtnSimpleFitness, [this] { BtnSimpleFitnessClick(); });
  BindCommand(BtnDiscardFitness, [this] { BtnDiscardFitnessClick(); });
}

void TFitnessPage::BuildBootstrapSheet() {
  QWidget* Sheet = FMain.Page("TsBootstrap");
  auto* Grid = new QGridLayout(Sheet);
  SeIterations = new QSpinBox(Sheet);
  SeIterations->setObjectName("SeIterations");
  // The iteration count is shared by both models' bootstraps.
  SeIterations->setRange(10, 100000);
  SeIterations->setValue(500);
  BtnBootstrap = NewButton(Sheet, "BtnBootstrap", "Bootstrap");
  GaBootstrap = new QProgressBar(Sheet);
  GaBootstrap->setObjectName("GaBootstrap");
  GaBootstrap->setVisible(false);
  CbSingleFileBootstrap = NewCheck(Sheet, "CbSingleFileBootstrap", "Single File Fitnesses");
  CbSingleFileBootstrap->setEnabled(false);
  Grid->addWidget(new QLabel("Iterations", Sheet), 0, 0);
  Grid->addWidget(SeIterations, 0, 1);
  Grid->addWidget(BtnBootstrap, 0, 2);
  Grid->addWidget(CbSingleFileBootstrap, 1, 0, 1, 3);
  Grid->addWidget(GaBootstrap, 2, 0, 1, 3);
  Grid->setColumnStretch(3, 1);
  Grid->setRowStretch(3, 1);
  // Tag 2 selects the bootstrap branch of RunFitnessCalculator.
  BindCommand(BtnBootstrap, 2, [this](int Tag) { BtnProcessClick(Tag); });
}

namespace {

// Three rows (minimum Z, maximum Z, gate) of from / to / step edits.
std::array<QLineEdit*, 9> SweepEdits(QWidget* Sheet, QGridLayout* Grid, const char* const (&Names)[9],
                                     const char* const (&Defaults)[9], const char* GateStep) {
  // Edit i sits at row i / 3 (0 minimum Z, 1 maximum Z, 2 gate) and column i % 3 (0 from, 1 to, 2
  // step). ReadSweepGrid's field order depends on this.
  std::array<QLineEdit*, 9> Edits{};
  const char* const Rows[] = {"Minimum Z", "Maximum Z", "Gate"};
  Grid->addWidget(new QLabel("From", Sheet), 0, 1);
  Grid->addWidget(new QLabel("To", Sheet), 0, 2);
  Grid->addWidget(new QLabel("Step", Sheet), 0, 3);
  for (int r = 0; r < 3; ++r) {
    Grid->addWidget(new QLabel(r == 2 ? QString("%1 (%2)").arg(Rows[r], GateStep) : QString(Rows[r]), Sheet), r + 1, 0);
    for (int c = 0; c < 3; ++c) {
      const int i = 3 * r + c;
      Edits[i] = NewEdit(Sheet, Names[i], Defaults[i]);
      // From and to may be signed; the step column, and so the gate multiplier, is unsigned.
      InstallKeyFilter(Edits[i], c == 2 ? TKeyFilter::UnsignedDecimal : TKeyFilter::SignedDecimal);
      Grid->addWidget(Edits[i], r + 1, c + 1);
    }
  }
  return Edits;
}

}  // namespace

void TFitnessPage::BuildAutomationSheet() {
  QWidget* Sheet = FMain.Page("TsAutomatedFitness");
  auto* Grid = new QGridLayout(Sheet);
  const char* const Names[] = {"EdProcessMinMinZ",  "EdProcessMaxMinZ",  "EdProcessStepMinZ",
                               "EdProcessMinMaxZ",  "EdProcessMaxMaxZ",  "EdProcessStepMaxZ",
                               "EdProcessMinMinZGate", "EdProcessMaxMinZGate", "EdProcessMinZGateStep"};
  // These defaults give 7 minimum Z values (-3.5 to -0.5), 7 maximum Z values (0.5 to 3.5) and 13
  // gates (5 times 1.2 to the power 0 through 12, the last about 44.6, since the next, about 53.5,
  // passes 50). That is 7 × 7 × 13 = 637 steps.
  const char* const Defaults[] = {"-3.5", "-0.5", "0.5", "0.5", "3.5", "0.5", "5.0", "50.0", "1.20"};
  FitnessSweepEdits = SweepEdits(Sheet, Grid, Names, Defaults, "multiplier");
  CbFitnessExploreBootstrap = NewCheck(Sheet, "CbFitnessExploreBootstrap", "With Bootstrapping!");
  BtnFitnessAutomation = NewButton(Sheet, "BtnFitnessAutomation", "Explore");
  Grid->addWidget(CbFitnessExploreBootstrap, 4, 0, 1, 2);
  Grid->addWidget(BtnFitnessAutomation, 4, 2, 1, 2);
  Grid->setColumnStretch(4, 1);
  Grid->setRowStretch(5, 1);
  BindCommand(BtnFitnessAutomation, [this] { BtnFitnessAutomationClick(); });
}

void TFitnessPage::BuildCorrelationSheet() {
  QWidget* Sheet = FMain.Page("TsFitnessCorrelation");
  auto* Grid = new QGridLayout(Sheet);
  EdTieThreshold = NewEdit(Sheet, "EdTieThreshold", "10.0");
  InstallKeyFilter(EdTieThreshold, TKeyFilter::UnsignedDecimal);
  BtnFitnessCorrelation = NewButton(Sheet, "BtnFitnessCorrelation", "Calculate...");
  Grid->addWidget(new QLabel("Threshold for rank ties", Sheet), 0, 0);
  Grid->addWidget(EdTieThreshold, 0, 1);
  Grid->addWidget(new QLabel("%", Sheet), 0, 2);
  Grid->addWidget(BtnFitnessCorrelation, 1, 0);
  Grid->setColumnStretch(3, 1);
  Grid->setRowStretch(2, 1);
  BindCommand(BtnFitnessCorrelation, [this] { BtnFitnessCorrelationClick(); });
}

void TFitnessPage::BuildSummarySheet() {
  QWidget* Sheet = FMain.Page("TsAutomateSummary");
  auto* Grid = new QGridLayout(Sheet);
  const char* const Names[] = {"EdMinMin", "EdMaxMin", "EdStepMin", "EdMinMax", "EdMaxMax",
                               "EdStepMax", "EdThresholdMinMin", "EdThresholdMaxMin", "EdMinMultiplier"};
  // These defaults give 8 × 8 × 13 = 832 steps.
  const char* const Defaults[] = {"-4.0", "-0.5", "0.5", "0.5", "4.0", "0.5", "5.0", "50.0", "1.20"};
  SummarySweepEdits = SweepEdits(Sheet, Grid, Names, Defaults, "multiplier");
  BtnSummaryAutomation = NewButton(Sheet, "BtnSummaryAutomation", "Automate Summaries");
  GaAutomation = new QProgressBar(Sheet);
  GaAutomation->setObjectName("GaAutomation");
  GaAutomation->setVisible(false);
  CbSSDPValue = NewCheck(Sheet, "CbSSDPValue", "P-Values for SSD");
  EdSSDIterations = NewEdit(Sheet, "EdSSDIterations", "100");
  InstallKeyFilter(EdSSDIterations, TKeyFilter::Integer);
  Grid->addWidget(BtnSummaryAutomation, 4, 0, 1, 2);
  Grid->addWidget(GaAutomation, 4, 2, 1, 3);
  Grid->addWidget(CbSSDPValue, 5, 0, 1, 2);
  Grid->addWidget(EdSSDIterations, 5, 2);
  Grid->setColumnStretch(5, 1);
  Grid->setRowStretch(6, 1);
  BindCommand(BtnSummaryAutomation, [this] { BtnSummaryAutomationClick(); });
  BindCommand(CbSSDPValue, [this] { CbSSDPValueClick(); });
  // Editing the iteration count re-reads both controls, so the globals follow the edit as well as
  // the check box.
  connect(EdSSDIterations, &QLineEdit::textChanged, this, [this] { CbSSDPValueClick(); });
}

void TFitnessPage::BindCommands() {
  // The tag each command carries picks the branch in RunFitnessCalculator: calculate, bootstrap or
  // report only.
  FMain.BindCommand("BtnCalculate", [this](int Tag) { BtnProcessClick(Tag); });
  FMain.BindCommand("MnBootstrap", [this](int Tag) { BtnProcessClick(Tag); });
  FMain.BindCommand("MnExplore", [this](int) { BtnFitnessAutomationClick(); });
  FMain.BindCommand("MnDiscard", [this](int) { BtnDiscardFitnessClick(); });
  FMain.BindCommand("MnProcessDirectory", [this](int) { BtnChangeFitnessDirectoryClick(); });
}

// ---------------------------------------------------------------------------------------------
// File slots and folder

void TFitnessPage::RefreshProcessFiles() {
  // Clearing drops the selection too, so Delete and the slot buttons need a file chosen again
  // after a refresh.
  LsBxProcessFiles->clear();
  QDir Folder(Q(ProcessDir));
  // Only regular files matching the pattern are listed, sorted by name without regard to case.
  LsBxProcessFiles->addItems(Folder.entryList({"*.Quorvenal"}, QDir::Files, QDir::Name | QDir::IgnoreCase));
}

void TFitnessPage::BtnProcessFilesClick(int Tag) {
  QListWidgetItem* Current = LsBxProcessFiles->currentItem();
  // With nothing selected, the name is empty, and a slot button then clears its slot.
  const QString Name = Current ? Current->text() : QString();
  // Wraps the next slot back to the first after the fourth.
  if (FMain.FitnessSlot >= 4) FMain.FitnessSlot = 0;
  if (Tag == 0) {
    // Fills the next slot and advances. For example, after slot index 3 the counter is 4, and the
    // next call wraps it to 0.
    if (Current) FMain.FitnessSlotEdits[static_cast<size_t>(FMain.FitnessSlot++)]->setText(Name);
  } else if (Tag >= 1 && Tag <= 4) {
    FMain.FitnessSlotEdits[static_cast<size_t>(Tag - 1)]->setText(Name);
    // The counter stays one-based against the zero-based index, so the next double-click fills the
    // slot after the clicked one. Tag 4 wraps to the first slot.
    FMain.FitnessSlot = Tag;
  } else if (Tag == 5) {
    for (QLineEdit* Edit : FMain.FitnessSlotEdits) Edit->clear();
    FMain.FitnessSlot = 0;
  } else if (Tag == 10) {
    RefreshProcessFiles();
    if (FMain.Hooks.RefreshFileLists) FMain.Hooks.RefreshFileLists();
  } else if (Tag == 11 && Current) {
    if (AppDialogs().YesNo("Delete " + Name.toStdString())) {
      const std::string Path = IncludeTrailingPathDelimiter(ProcessDir) + Name.toStdString();
      // The list is refreshed whether or not the delete worked, so it shows what the folder now
      // holds.
      if (!DeleteFileIfExists(Path)) AppDialogs().Error("Cannot delete " + Path);
      RefreshProcessFiles();
      if (FMain.Hooks.RefreshFileLists) FMain.Hooks.RefreshFileLists();
    }
  }
  FMain.ShowMemoryStatus();
}

void TFitnessPage::BtnChangeFitnessDirectoryClick() {
  const std::string Folder = AppDialogs().Folder("Select Directory", ProcessDir);
  // An empty result means the dialog was cancelled, and the folder stays as it was.
  if (Folder.empty()) return;
  ProcessDir = IncludeTrailingPathDelimiter(Folder);
  LbFitnessDirectory->setText(Q(ProcessDir));
  RefreshProcessFiles();
}

void TFitnessPage::RbSimpleFitnessClick() {
  const bool Constant = RbSimpleFitness->isChecked();
  // In constant mode each experiment's two slots are relabelled as start and end times.
  SlotButtons[0]->setText(Constant ? "Start Time" : "Expected");
  SlotButtons[2]->setText(Constant ? "Start Time" : "Expected");
  SlotButtons[1]->setText(Constant ? "End Time" : "Observed");
  SlotButtons[3]->setText(Constant ? "End Time" : "Observed");
  GbExperiment1->setTitle(Constant ? " Experiment 1 : Control Set " : " Experiment 1 : Original Tag ");
  GbExperiment2->setTitle(Constant ? " Experiment 2 : Experimental Set " : " Experiment 2 : Reciprocal Tag ");
  // Controls for the variable model are disabled in constant mode, and the constant model's two
  // controls only in the other mode.
  for (QWidget* W : std::initializer_list<QWidget*>{BtnProcess, BtnBootstrap, BtnFitnessAutomation, CbSingleFileSets,
                                                    CbSingleFilePairs, CmBxDeconvolution})
    W->setEnabled(!Constant);
  BtnSimpleFitness->setEnabled(Constant);
  CbSimpleFitnessBootstrap->setEnabled(Constant);
  // The sweep and correlation sheets are hidden in constant mode.
  for (const char* Name : {"TsAutomatedFitness", "TsFitnessCorrelation"}) FMain.SetPageVisible(Name, !Constant);
}

// ---------------------------------------------------------------------------------------------
// Model runs

TFitnessPage::TOverrides TFitnessPage::ReadOverrides() {
  // Field names passed to ReadFloat with each edit, in the same index order as the check boxes.
  const char* const Fields[] = {"Maximum Z", "Minimum Z", "Maximum Z Gate", "Minimum Z Gate"};
  TOverrides O;
  for (size_t i = 0; i < 4; ++i) {
    O.Checked[i] = CbReassign[i]->isChecked();
    // Values are read for all four edits, whether their boxes are checked or not.
    O.Values[i] = ReadFloat(EdOverride[i], Fields[i]);
  }
  return O;
}

void TFitnessPage::ReadFitnessInputs(TFitnessFileSet& FileSet) {
  const TOverrides O = ReadOverrides();
  FileSet.Folder = IncludeTrailingPathDelimiter(ProcessDir);
  // Cleared here; each caller lends its own gauge afterwards.
  FileSet.Gauge = nullptr;
  // Slots 0 and 2 are the expected files of experiments 1 and 2, and slots 1 and 3 the observed
  // ones.
  FileSet.Expected = {FMain.FitnessSlotEdits[0]->text().toStdString(), FMain.FitnessSlotEdits[2]->text().toStdString()};
  FileSet.Observed = {FMain.FitnessSlotEdits[1]->text().toStdString(), FMain.FitnessSlotEdits[3]->text().toStdString()};
  FileSet.ReassignMaxZ = O.Checked[0];
  FileSet.ReassignMinZ = O.Checked[1];
  FileSet.ReassignMaxZGate = O.Checked[2];
  FileSet.ReassignMinZGate = O.Checked[3];
  FileSet.MaxZ = O.Values[0];
  FileSet.MinZ = O.Values[1];
  FileSet.MaxZGate = O.Values[2];
  FileSet.MinZGate = O.Values[3];
  FileSet.ReportType = CmBxReportType->currentIndex() + 1;
}

// Turning an override on can be applied to a live model, but turning off one that was applied
// cannot. For example, Applied[0] true with maximum Z now unchecked returns true. A changed global
// compensation mode also forces a rebuild. The report type counts only when asked, since the
// calculator takes it per run.
bool TFitnessPage::MustReplace(const TModelState& State, const TFitnessFileSet& FileSet, bool CheckReportType) {
  const std::array<bool, 4> Now{FileSet.ReassignMaxZ, FileSet.ReassignMinZ, FileSet.ReassignMaxZGate,
                                FileSet.ReassignMinZGate};
  for (size_t i = 0; i < 4; ++i)
    if (State.Applied[i] && !Now[i]) return true;  // its protocols would keep the old value
  return State.CompensationMode != CompensationMode || (CheckReportType && State.ReportType != FileSet.ReportType);
}

// Applied flags only accumulate. They reset only when a model is rebuilt with a fresh state.
void TFitnessPage::RecordApplied(TModelState& State, const TFitnessFileSet& FileSet) {
  State.Applied[0] = State.Applied[0] || FileSet.ReassignMaxZ;
  State.Applied[1] = State.Applied[1] || FileSet.ReassignMinZ;
  State.Applied[2] = State.Applied[2] || FileSet.ReassignMaxZGate;
  State.Applied[3] = State.Applied[3] || FileSet.ReassignMinZGate;
}

std::string TFitnessPage::RunFitnessCalculator(int Tag) {
  // Destructors run in reverse order, so Detach clears the engine's memo and gauge pointers before
  // the memo and file gauge on this stack are destroyed.
  TMemoProgress Memo(MeProcess);
  TQtProgress FileGauge(FMain.GaProgress, nullptr);
  struct THideMemo {
    QTextEdit* Memo;
    ~THideMemo() { Memo->setVisible(false); }
  } HideMemo{MeProcess};
  MeProcess->clear();
  TFitnessFileSet FileSet;
  ReadFitnessInputs(FileSet);
  // Set after ReadFitnessInputs, which nulls the gauge.
  FileSet.Gauge = &FileGauge;
  // A reference to the context's pointer, so the delete and new below replace the shared
  // calculator.
  TFitnessCalculator*& Calculator = FMain.Calculator;
  // A calculator that failed to read its files is always replaced, so the next run tries the files
  // again.
  if (Calculator && (!Calculator->FilesRead || Calculator->FileSetChanged(FileSet) ||
                     MustReplace(FCalculatorState, FileSet, false))) {
    // The shared pointer is nulled before the delete, so it never holds a deleted object.
    delete std::exchange(Calculator, nullptr);
    PostRefresh();
  }
  if (!Calculator) {
    Calculator = new TFitnessCalculator(FileSet, &Memo);
    FCalculatorState = TModelState{};
    FCalculatorState.CompensationMode = CompensationMode;
    FCalculatorState.ReportType = FileSet.ReportType;
    RecordApplied(FCalculatorState, FileSet);
  } else {
    Calculator->Memo = &Memo;
    // Newly checked overrides are applied to the live calculator, and its data is reclassified
    // only if that changed anything.
    if (Calculator->ApplyOverrides(FileSet)) Calculator->Reclassify();
    RecordApplied(FCalculatorState, FileSet);
  }
  // The memo lives for this run only; the gauge pointer of the file set likewise.
  struct TDetach {
    TFitnessCalculator* C;
    ~TDetach() {
      C->Memo = nullptr;
      C->FileSet.Gauge = nullptr;
    }
  } Detach{Calculator};
  // Same value as the file set's report type: 1 relaxed, 2 strict.
  const int32_t CountKind = CmBxReportType->currentIndex() + 1;
  const int32_t Deconvolution = CmBxDeconvolution->currentIndex();
  std::string Text;
  // Tag 1 calculates and reports. Tag 2 bootstraps with its own gauge on the bootstrap sheet. Any
  // other tag reports whatever the calculator already holds.
  if (Tag == 1) {
    Calculator->Calculate(CountKind, Deconvolution, false, CbSingleFileSets->isChecked(), CbSingleFilePairs->isChecked(),
                          &Memo);
    Calculator->ReportAll(CbSingleFileSets->isChecked(), CbSingleFilePairs->isChecked(), Text);
  } else if (Tag == 2) {
    TQtProgress Gauge(GaBootstrap, nullptr);
    GaBootstrap->setVisible(true);
    struct THide {
      QWidget* W;
      ~THide() { W->setVisible(false); }
    } HideGauge{GaBootstrap};
    Calculator->Bootstrap(CountKind, Deconvolution, SeIterations->value(), CbSingleFileBootstrap->isChecked(), &Gauge,
                          &Memo);
    Calculator->ReportAll(CbSingleFileBootstrap->isChecked(), false, Text);
  } else {
    Calculator->ReportAll(CbSingleFileBootstrap->isChecked(), false, Text);
  }
  return Text;
}

TFmTextOutput* TFitnessPage::OpenReport(const QString& Caption) {
  // Each report window replaces the page's last-report pointer and is handed to the page context's
  // close query.
  FLastReport = new TFmTextOutput(FMain.Window(), Caption, true);
  FMain.AddCloseQuery(FLastReport);
  return FLastReport;
}

void TFitnessPage::BtnProcessClick(int Tag) {
  // Discard stays hidden while the run is going; TAfter shows it again on every exit, including an
  // exception.
  BtnDiscardFitness->setVisible(false);
  struct TAfter {
    TFitnessPage* Page;
    ~TAfter() {
      Page->BtnDiscardFitness->setVisible(true);
      Page->FMain.ShowMemoryStatus();
    }
  } After{this};
  // Made first and shown last, also when the run fails: then it shows what it holds (nothing).
  TFmTextOutput* Window = OpenFitnessReport("Fitness Analysis");
  Window->hide();
  struct TShow {
    // QPointer skips the show if the window has been destroyed meanwhile, for example while events
    // were processed during the run.
    QPointer<TFmTextOutput> W;
    ~TShow() {
      if (W) W->show();
    }
  } Show{Window};
  // If the run throws, no lines are added, but the window is still shown by TShow.
  Window->AddLines(ReportLines(RunFitnessCalculator(Tag)));
}

TFmTextOutput* TFitnessPage::OpenFitnessReport(const QString& Caption) {
  TFmTextOutput* Window = OpenReport(Caption);
  // The window is placed at the screen origin, 1024 by 700.
  Window->setGeometry(0, 0, 1024, 700);
  std::vector<int> Stops;
  // 18 tab stops at multiples of TabWidth.
  for (int i = 1; i <= 18; ++i) Stops.push_back(TabWidth * i);
  Window->SetTabStops(Stops);
  return Window;
}

void TFitnessPage::BtnSimpleFitnessClick() {
  BtnDiscardFitness->setVisible(false);
  struct TAfter {
    TFitnessPage* Page;
    ~TAfter() {
      Page->BtnDiscardFitness->setVisible(true);
      Page->FMain.ShowMemoryStatus();
    }
  } After{this};
  TFitnessFileSet FileSet;
  ReadFitnessInputs(FileSet);
  MeProcess->clear();
  TMemoProgress Memo(MeProcess);
  TQtProgress FileGauge(FMain.GaProgress, nullptr);
  FileSet.Gauge = &FileGauge;
  TSimpleFitness*& Simple = FMain.SimpleFitness;
  // The report type counts here because the constant model keeps the one it was built with.
  if (Simple && (!Simple->FilesRead || Simple->FileSetChanged(FileSet) || MustReplace(FSimpleState, FileSet, true))) {
    delete std::exchange(Simple, nullptr);
    PostRefresh();
  }
  if (!Simple) {
    Simple = new TSimpleFitness(FileSet, &Memo);
    FSimpleState = TModelState{};
    FSimpleState.CompensationMode = CompensationMode;
    FSimpleState.ReportType = FileSet.ReportType;
  } else if (Simple->ApplyOverrides(FileSet)) {
    Simple->Recalculate();
  }
  // The file gauge dies with this call, so the model must not keep pointing at it.
  Simple->FileSet.Gauge = nullptr;
  RecordApplied(FSimpleState, FileSet);
  // Returns without a report; TAfter still shows Discard and the memory status.
  if (!Simple->FilesRead) return;  // the engine has said so
  if (CbSimpleFitnessBootstrap->isChecked()) {
    // The model pumps through its file set's gauge, lent to it for the bootstrap only.
    TQtProgress Gauge(GaBootstrap, nullptr);
    GaBootstrap->setVisible(true);
    // TEnd is declared after Gauge, so it detaches and hides the gauge before Gauge itself is
    // destroyed.
    Simple->FileSet.Gauge = &Gauge;
    struct TEnd {
      TSimpleFitness* Simple;
      QWidget* W;
      ~TEnd() {
        Simple->FileSet.Gauge = nullptr;
        W->setVisible(false);
      }
    } End{Simple, GaBootstrap};
    Simple->Bootstrap(SeIterations->value());
  }
  TFmTextOutput* Window = OpenReport("Fitness Calculation");
  std::vector<int> Stops{100};
  // Stops at 100, then 100 through 580 in steps of 60.
  for (int k = 0; k <= 8; ++k) Stops.push_back(100 + 60 * k);
  Window->SetTabStops(Stops);
  Window->AddLines(ReportLines(Simple->Report()));
}

void TFitnessPage::BtnDiscardFitnessClick() {
  // The pointers are nulled before deletion; the next run of either model rebuilds it and reads
  // its files again.
  delete std::exchange(FMain.Calculator, nullptr);
  delete std::exchange(FMain.SimpleFitness, nullptr);
  PostRefresh();
  BtnDiscardFitness->setVisible(false);
  FMain.ShowMemoryStatus();
}

void TFitnessPage::BtnFitnessCorrelationClick() {
  const Extended Tolerance = ReadNumber(EdTieThreshold, "Threshold for rank ties");
  // Negative tolerances are refused by throwing with the offending text.
  if (Tolerance < 0)
    throw EConvertError("\"" + EdTieThreshold->text().toStdString() + "\" is not 0 or more for Threshold for rank ties");
  TFileDialogOptions Spec;
  Spec.Filter = "|*.txt";
  Spec.Folder = ProgramDir;
  const std::string FileName = AppDialogs().OpenFile(Spec);
  std::string Text;
  if (!FileName.empty()) {
    // The tolerance is narrowed to float for the array.
    TFitnessArray Array(FileName, static_cast<float>(Tolerance));
    // A report that does not read has been named by the engine; a file without any report
    // would give a correlation of nothing.
    if (!Array.Refused && Array.Count == 0) AppDialogs().Error("No fitness report in " + FileName);
    if (Array.Count > 0) Array.CorrelationReport(Text);
  }
  // No window opens when the dialog was cancelled or no report could be made.
  if (!Text.empty()) OpenReport("Correlation in Fitness Data")->AddLines(ReportLines(Text));
  FMain.ShowMemoryStatus();
}

// ---------------------------------------------------------------------------------------------
// Sweeps

bool TFitnessPage::ReadSweepGrid(const std::array<QLineEdit*, 9>& Edits, TSweepGrid& Grid) {
  // The field order matches the edit layout of SweepEdits: from, to, step for minimum Z, maximum
  // Z, then gate.
  float* const Fields[] = {&Grid.MinZFrom, &Grid.MinZTo, &Grid.MinZStep, &Grid.MaxZFrom,       &Grid.MaxZTo,
                           &Grid.MaxZStep, &Grid.GateFrom, &Grid.GateTo, &Grid.GateMultiplier};
  for (size_t i = 0; i < Edits.size(); ++i)
    if (!ParseFloat(Edits[i]->text(), *Fields[i])) {
      AppDialogs().Error("Error reading parameters");
      return false;
    }
  return true;
}

void TFitnessPage::BtnFitnessAutomationClick() {
  // The sweep writes three overrides per step; the user's choice of them comes back at the end.
  const std::array<QCheckBox*, 3> Boxes{CbReassign[1], CbReassign[0], CbReassign[3]};
  std::array<bool, 3> Saved{};
  for (size_t i = 0; i < Boxes.size(); ++i) Saved[i] = Boxes[i]->isChecked();
  // The references stay valid because Boxes and Saved are declared before the guard. The boxes are
  // restored on early returns and exceptions too.
  struct TRestore {
    const std::array<QCheckBox*, 3>& Boxes;
    const std::array<bool, 3>& Saved;
    ~TRestore() {
      for (size_t i = 0; i < Boxes.size(); ++i) Boxes[i]->setChecked(Saved[i]);
    }
  } Restore{Boxes, Saved};
  // Checked before reading the grid, so each step's values are applied as overrides; the guard
  // undoes this even if the grid is refused.
  for (QCheckBox* Box : Boxes) Box->setChecked(true);

  TSweepGrid Grid;
  if (!ReadSweepGrid(FitnessSweepEdits, Grid)) return;
  if (const std::string Error = SweepGridError(Grid, false); !Error.empty()) {
    AppDialogs().Error(Error);
    return;
  }
  // A counting pass sizes the gauge before the real walk.
  const int64_t Count = WalkSweepGrid(Grid, nullptr);
  TLongLoop Loop(FMain);
  Loop.Gauge().SetMax(Count);
  BusyCursor Busy;
  std::vector<std::string> Lines;
  // The bootstrap flag picks the calculator's bootstrap branch (tag 2) instead of plain
  // calculation (tag 1).
  const int Tag = CbFitnessExploreBootstrap->isChecked() ? 2 : 1;
  int64_t Step = 0;
  try {
    WalkSweepGrid(Grid, [&](float MinZ, float MaxZ, float Gate) {
      FMain.ShowMemoryStatus();
      Loop.Gauge().SetPosition(++Step);
      if (!Loop.Continue()) return false;
      // The calculator reads these edits through ReadOverrides, so it sees the values rounded to
      // four decimals.
      EdOverride[1]->setText(Q(SweepNumber(MinZ)));
      EdOverride[0]->setText(Q(SweepNumber(MaxZ)));
      EdOverride[3]->setText(Q(SweepNumber(Gate)));
      Lines.push_back(Crosses);
      Lines.push_back("MinZ , " + SweepNumber(MinZ) + " MaxZ , " + SweepNumber(MaxZ) + " MinZGate , " + SweepNumber(Gate));
      Lines.push_back(Crosses);
      Lines.push_back("");
      const std::string Text = RunFitnessCalculator(Tag);
      if (Step == 1) Loop.Gauge().SetMax(Count);  // reading the files used the same gauge
      for (std::string& Line : ReportLines(Text)) Lines.push_back(std::move(Line));
      // Files that could not be read stay unread at every later step.
      return FMain.Calculator && FMain.Calculator->FilesRead;
    });
  } catch (...) {
    // Lines gathered before the failure are still shown before the exception goes on.
    OpenFitnessReport("Fitness Z Value Automation")->AddLines(Lines);
    throw;
  }
  OpenFitnessReport("Fitness Z Value Automation")->AddLines(Lines);
}

void TFitnessPage::BtnSummaryAutomationClick() {
  TSweepGrid Grid;
  if (!ReadSweepGrid(SummarySweepEdits, Grid)) return;
  // Unlike the calculator sweep, this one refuses a gate range whose To is below its From.
  if (const std::string Error = SweepGridError(Grid, true); !Error.empty()) {
    AppDialogs().Error(Error);
    return;
  }
  if (!FMain.CurrentProtocol || !FMain.CurrentData) {
    AppDialogs().Error("A protocol and a data set are needed");
    return;
  }
  // Checked once: every step would otherwise change the protocol and then be refused.
  if (!ProtocolFitsData(*FMain.CurrentProtocol, *FMain.CurrentData)) {
    AppDialogs().Error(ProtocolMismatchText);
    return;
  }
  // Any of these may be absent; each is null-checked at every step.
  auto* MinEdit = FMain.findChild<QLineEdit*>("EdReassignMinimumZ");
  auto* MaxEdit = FMain.findChild<QLineEdit*>("EdReassignMaximumZ");
  auto* Summary = FMain.findChild<QTextEdit*>("MeSummary");
  const int64_t Count = WalkSweepGrid(Grid, nullptr);
  TLongLoop Loop(FMain);
  // The gauge is tied to the context's continue flag.
  TQtProgress Gauge(GaAutomation, &FMain.ContinueFlag);
  Gauge.SetMax(Count);
  GaAutomation->setVisible(true);
  struct THide {
    QWidget* W;
    ~THide() { W->setVisible(false); }
  } HideGauge{GaAutomation};
  BusyCursor Busy;
  std::vector<std::string> Lines;
  int64_t Step = 0;
  // Captures by reference, so it can be run directly or handed to the protocol-change hook below.
  auto Walk = [&] {
    WalkSweepGrid(Grid, [&](float MinZ, float MaxZ, float Gate) {
      FMain.ShowMemoryStatus();
      Gauge.SetPosition(++Step);
      // Ends the walk when the loop is cancelled or the protocol or data set has gone.
      if (!Loop.Continue() || !FMain.CurrentProtocol || !FMain.CurrentData) return false;
      if (MinEdit) MinEdit->setText(Q(SweepNumber(MinZ)));
      if (MaxEdit) MaxEdit->setText(Q(SweepNumber(MaxZ)));
      TProtocol& Protocol = *FMain.CurrentProtocol;
      // Every channel gets the step's gate and both Z bounds before the detectors hook runs.
      Protocol.SetChannelsMinimumValueThreshold(Gate);
      Protocol.SetChannelsMinimumZ(MinZ);
      Protocol.SetChannelsMaximumZ(MaxZ);
      if (FMain.Hooks.SetDetectors) FMain.Hooks.SetDetectors();
      Lines.push_back(Crosses);
      Lines.push_back("MinZ , " + SweepNumber(MinZ) + " MaxZ , " + SweepNumber(MaxZ) + " Min Gate , " + SweepNumber(Gate));
      Lines.push_back(Crosses);
      Lines.push_back("");
      // The summary the step showed: a second report would resample its SSD p values anew.
      if (Summary)
        for (std::string& Line : ReportLines(Summary->toPlainText().toStdString())) Lines.push_back(std::move(Line));
      return true;
    });
  };
  try {
    // When the hook is set, the whole walk runs inside it; otherwise it runs directly.
    if (FMain.Hooks.ApplyProtocolChange)
      FMain.Hooks.ApplyProtocolChange(Walk);
    else
      Walk();
  } catch (...) {
    // Lines gathered so far are shown before the exception goes on.
    OpenReport("Z Value Automation")->AddLines(Lines);
    throw;
  }
  OpenReport("Z Value Automation")->AddLines(Lines);
}

void TFitnessPage::CbSSDPValueClick() {
  CalculateSSDPvalues = CbSSDPValue->isChecked();
  const QString Text = EdSSDIterations->text().trimmed();
  // Empty text leaves the iteration count as it was.
  if (Text.isEmpty()) return;
  int32_t Value = 0;
  // Accepts 1 to 1000000 and uses 100 otherwise. For example, "250" gives 250, while "0",
  // "2000000" or an unreadable text give 100.
  SSDIterations = TryReadInteger(Text, Value) && Value >= 1 && Value <= 1000000 ? Value : 100;
}

}  // namespace qv
