/*
 * Builds the variability sheet, a row of controls above a fixed-width text box that shows a
 * tab-separated variability report for the current data set. The three buttons share one handler,
 * which picks an action from the integer tag stored on each button and does nothing while no data
 * is loaded. Calculating runs the shared variability engine with the chosen bin count and shows
 * its report, and exporting passes the shown text to the export hook. Deleting a file's events
 * announces the data as replaced, which clears the report and resets the file spinner's range, and
 * then reclassifies and recalculates.
 */
#include "pages/VariabilityPage.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "common/CommandBinding.h"
#include "common/Dialogs.h"
#include "Errors.h"
#include "common/ExportTargets.h"
#include "common/PageContext.h"
#include "common/QtHost.h"
#include "TextUtils.h"
#include "batch/Variability.h"
#include "dataset/FCSData.h"
#include "protocol/Protocol.h"

namespace qv {

namespace {

// Description and pattern pairs separated by '|', passed to the export request as its file filter.
constexpr const char* VariabilityFilter =
    "Text Files (*.txt)|*.txt|RTF Files (*.rtf)|*.rtf|Comma Separated Values (*.csv)|*.csv|All Files (*.*)|*.*";

// The "Tag" property is read back when the buttons are bound, and it selects the action in
// BtnCalculateVariabilityClick.
QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Caption, int Tag) {
  auto* B = new QPushButton(Caption, Parent);
  B->setObjectName(Name);
  B->setProperty("Tag", Tag);
  return B;
}

QSpinBox* NewSpin(QWidget* Parent, const char* Name, int Min, int Max, int Value, const char* Hint) {
  auto* S = new QSpinBox(Parent);
  S->setObjectName(Name);
  S->setRange(Min, Max);
  S->setValue(Value);
  S->setToolTip(Hint);
  S->setStatusTip(Hint);
  return S;
}

}  // namespace

TVariabilityPage::TVariabilityPage(TPageContext& Main) : QObject(Main.Window()), FMain(Main) {
  setObjectName("VariabilityPage");
  QWidget* Sheet = FMain.Page("TsVariability");
  auto* Column = new QVBoxLayout(Sheet);
  auto* Row = new QHBoxLayout;
  Column->addLayout(Row);

  auto* BinsLabel = new QLabel("Bins", Sheet);
  SeVariabilityBins =
      NewSpin(Sheet, "SeVariabilityBins", 2, TVariability::MaxBins, 5, "Number of bins of each channel's value window");
  BinsLabel->setBuddy(SeVariabilityBins);
  BtnCalculateVariability = NewButton(Sheet, "BtnCalculateVariability", "Calculate", 1);
  BtnExportVariability = NewButton(Sheet, "BtnExportVariability", "Export", 2);
  Targets = CreateExportTargets(Sheet, "Variability");
  auto* FileLabel = new QLabel("File", Sheet);
  // Starts with the range 0 to 0, and ResetPlateRange sets the real file range whenever the data
  // is replaced.
  SePlate = NewSpin(Sheet, "SePlate", 0, 0, 0, "Index of the file whose events are to be removed");
  FileLabel->setBuddy(SePlate);
  BtnDeleteFile = NewButton(Sheet, "BtnDeleteFile", "Delete Data from File", 3);

  Row->addWidget(BinsLabel);
  Row->addWidget(SeVariabilityBins);
  Row->addWidget(BtnCalculateVariability);
  Row->addSpacing(12);
  Row->addWidget(BtnExportVariability);
  Row->addWidget(Targets.Text);
  Row->addWidget(Targets.Excel);
  Row->addWidget(Targets.Save);
  Row->addStretch(1);
  Row->addWidget(FileLabel);
  Row->addWidget(SePlate);
  Row->addWidget(BtnDeleteFile);

  MeVariability = new QPlainTextEdit(Sheet);
  MeVariability->setObjectName("MeVariability");
  MeVariability->setLineWrapMode(QPlainTextEdit::NoWrap);
  MeVariability->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Tab stops ten digit-widths apart keep the columns of the tab-separated report lined up in the
  // fixed-width font.
  MeVariability->setTabStopDistance(MeVariability->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10);
  Column->addWidget(MeVariability, 1);

  // Each button passes its own tag to the one shared handler: 1 calculates, 2 exports and 3
  // deletes.
  for (QPushButton* Button : {BtnCalculateVariability, BtnExportVariability, BtnDeleteFile})
    BindCommand(Button, Button->property("Tag").toInt(), [this](int Tag) { BtnCalculateVariabilityClick(Tag); });
  // A report of another set never stays on the page.
  FMain.OnDataFreeing(MeVariability, [this] { MeVariability->clear(); });
  // After data is replaced, the old report is cleared and the spinner is limited to the new set's
  // file indices.
  FMain.OnDataReplaced(this, [this] {
    MeVariability->clear();
    ResetPlateRange();
  });
}

void TVariabilityPage::ResetPlateRange() {
  const TFCSData* Data = FMain.CurrentData.get();
  const int Min = Data ? Data->MinFileIndex : 0;
  // Max is never below Min, so the range is never inverted: MinFileIndex 1 with MaxFileIndex 0
  // allows only 1, and with no data the range is 0 to 0.
  const int Max = Data ? std::max(Data->MinFileIndex, Data->MaxFileIndex) : 0;
  SePlate->setRange(Min, Max);
  SePlate->setValue(Min);
}

void TVariabilityPage::BtnCalculateVariabilityClick(int Tag) {
  // With no data loaded, no command runs and the memory status is not refreshed.
  if (!FMain.CurrentData) return;
  switch (Tag) {
    case 1: Calculate(); break;
    case 2: {
      std::string Name;
      FMain.CurrentData->GetName(Name);
      const std::string Text = MeVariability->toPlainText().toStdString();
      TExportRequest Request{Targets, "Variability Analysis : " + QString::fromStdString(Name), VariabilityFilter,
                             "txt"};
      // If no export hook is set, nothing is exported.
      if (FMain.Hooks.ExportText) FMain.Hooks.ExportText(SplitLines(Text), Request);
      break;
    }
    case 3: DeleteFile(); break;
    default: break;
  }
  FMain.ShowMemoryStatus();
}

void TVariabilityPage::Calculate() {
  TFCSData& Data = *FMain.CurrentData;
  // The report is cleared first, so a missing or mismatched protocol leaves the box empty instead
  // of showing an old report.
  MeVariability->clear();
  const TProtocol* Protocol = FMain.CurrentProtocol.get();
  if (!Protocol) {
    AppDialogs().Error(ProtocolNeeded);
    return;
  }
  if (!ProtocolFitsData(*Protocol, Data)) {
    AppDialogs().Error(ProtocolMismatchText);
    return;
  }
  if (!FMain.Variability) return;
  BusyCursor Busy;
  TQtProgress Answer(nullptr, nullptr);
  FMain.Variability->Run(*FMain.CurrentProtocol, Data.Events, SeVariabilityBins->value(), &Answer);
  std::string Text;
  FMain.Variability->Report('\t', Text);
  MeVariability->setPlainText(QString::fromStdString(JoinLines(SplitLines(Text), "\n")));
}

void TVariabilityPage::DeleteFile() {
  const int32_t FileIndex = SePlate->value();
  // Nothing is removed unless the user confirms.
  if (AppDialogs().YesNo("Permanently removes all data derived from File " + std::to_string(FileIndex))) {
    const int32_t Count = FMain.CurrentData->DeleteFileEvents(FileIndex);
    // Views that index events are rebuilt before anything can paint them.
    FMain.AnnounceDataReplaced();
    // Detectors and classes are rebuilt only when a protocol is set and events remain; the
    // SetDetectors hook, when set, takes the place of the inline pass.
    if (FMain.CurrentProtocol && !FMain.CurrentData->Events.empty()) {
      if (FMain.Hooks.SetDetectors) {
        FMain.Hooks.SetDetectors();
      } else {
        TQtProgress Gauge(FMain.GaProgress, nullptr);
        FMain.CurrentData->SetDetectors(*FMain.CurrentProtocol, &Gauge, true);
        FMain.CurrentData->Classify(*FMain.CurrentProtocol, &Gauge);
      }
    }
    if (FMain.Hooks.ShowDataLoaded) FMain.Hooks.ShowDataLoaded(true);
    AppDialogs().Info("Deleted " + std::to_string(Count) + " data points");
  }
  // Runs whether or not the deletion was confirmed, so the point count and the report are
  // refreshed either way.
  FMain.ShowPoints(FMain.CurrentData->EventCount(0));
  Calculate();
}

}  // namespace qv
