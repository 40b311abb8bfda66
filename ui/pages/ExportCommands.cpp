/*
 * Sends exported text, string tables and item models to a report window, the spreadsheet, or a
 * file chosen in a save dialog, depending on which target button is down. The constructor installs
 * these routines as the page context's hooks and binds the menu and the reading pages' buttons to
 * BtnExportProcessedDataClick, which builds each page's request. For exports headed to a report
 * window, the size is checked against the window's limit, and the user may send the export to a
 * file instead. Files go through SaveThroughDialog, where TLineWriter gathers the output into
 * blocks of about a megabyte and RunWhileAnswering keeps the window answering while they are
 * written.
 */
#include "pages/ExportCommands.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QTextEdit>

#include "common/CommandBinding.h"
#include "common/Dialogs.h"
#include "Files.h"
#include "Globals.h"
#include "Host.h"
#include "common/PageContext.h"
#include "common/QtHost.h"
#include "Streams.h"
#include "report/ReportCapacity.h"
#include "report/TextOutput.h"
#include "TextUtils.h"
#include "dataset/FCSData.h"
#include "fcs/ParameterSet.h"
#include "protocol/Protocol.h"
#include "reports/Spreadsheet.h"

namespace qv {

namespace {

// Rows of SgData above its events: parameter numbers and names.
constexpr int RawGridFixedRows = 2;
// Bytes gathered before a write.
constexpr size_t LineBlockSize = 1u << 20;

// A button's object name under the main window and the tag its click passes on.
struct TButtonTag {
  const char* Name;
  int Tag;
};
// Show Data (Tag 2) is the reading page's own command: it redraws that page's view.
const TButtonTag ExportButtons[] = {{"BtnExportProcessedData", 1}, {"BtnExportRawData", 3}, {"BtnExportHeader", 5},
                                    {"BtnExportParameters", 7}};
// These three are enabled only while the pages hold a file; the processed-data button is not among
// them.
const char* const FileExportButtons[] = {"BtnExportRawData", "BtnExportHeader", "BtnExportParameters"};

// A missing button counts as up, so routing falls through to the next target.
bool Down(const QAbstractButton* Button) { return Button && Button->isChecked(); }

// Restores the cursor it found on every exit path.
class THourglass {
 public:
  // Processing events right after setting the cursor lets the wait cursor appear before the
  // blocking work begins.
  THourglass() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
  }
  ~THourglass() { QApplication::restoreOverrideCursor(); }
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;
};

// A check box that does not exist reads as unchecked.
bool IsChecked(const QWidget* Root, const char* Name) {
  const auto* Box = Root->findChild<QCheckBox*>(Name);
  return Box && Box->isChecked();
}

// Where the lines go: a target button is down only if it is there.
bool ToReportWindow(const TExportRequest& Request) { return Down(Request.Targets.Text); }
// The text button wins when both are down. Without ExcelAvailable, a pressed Excel button falls
// through to the file.
bool ToSpreadsheet(const TExportRequest& Request) {
  return !ToReportWindow(Request) && Down(Request.Targets.Excel) && ExcelAvailable;
}

// The status row's gauge, without Cancel (an export runs to its end), while a large export is
// formatted or written; events are handled between its steps.
class TExportGauge {
 public:
  // A null continue flag makes Continue answer true, so the work cannot be stopped from the gauge.
  explicit TExportGauge(TPageContext& Main) : FMain(Main), FProgress(Main.GaProgress, nullptr) {
    FMain.GaProgress->setValue(0);
    FMain.PnProgress->show();
  }
  // Runs on every exit, an exception included, so the progress panel never stays visible after an
  // export.
  ~TExportGauge() {
    FMain.PnProgress->hide();
    FMain.GaProgress->setValue(0);
  }
  TExportGauge(const TExportGauge&) = delete;
  TExportGauge& operator=(const TExportGauge&) = delete;
  Progress* Gauge() { return &FProgress; }

 private:
  TPageContext& FMain;
  TQtProgress FProgress;
};

}  // namespace

// The spare 4096 bytes let the line that crosses the threshold usually fit without reallocating.
TLineWriter::TLineWriter(TStream& Stream, Progress* Gauge) : FStream(Stream), FGauge(Gauge) {
  FBlock.reserve(LineBlockSize + 4096);
}

// Once the block reaches 1 MiB it is written, so every write but the last is at least that large.
void TLineWriter::Line(std::string_view Text) {
  FBlock.append(Text);
  FBlock += "\r\n";
  if (FBlock.size() >= LineBlockSize) Flush();
}

void TLineWriter::Text(std::string_view Bytes) {
  FBlock.append(Bytes);
  if (FBlock.size() >= LineBlockSize) Flush();
}

// Pumps events even when the block is empty. SaveThroughDialog calls Flush after Write so that the
// last, partly filled block reaches the stream.
void TLineWriter::Flush() {
  if (!FBlock.empty()) FStream.Write(FBlock.data(), FBlock.size());
  FBlock.clear();
  PumpMessages(FGauge);
}

// For X "Data" the names are BtnExportDataText, BtnExportDataExcel and BtnExportDataSave.
TExportTargets FindExportTargets(const QWidget* Root, const QString& X) {
  TExportTargets T;
  T.Text = Root->findChild<QAbstractButton*>("BtnExport" + X + "Text");
  T.Excel = Root->findChild<QAbstractButton*>("BtnExport" + X + "Excel");
  T.Save = Root->findChild<QAbstractButton*>("BtnExport" + X + "Save");
  return T;
}

// Each cell is written as its display text in double quotes followed by a comma, the last cell
// included, and any double quotes in the cell are left out. For example, cells a and b"c give the
// line "a","bc",. New lines are appended after whatever Lines already holds, and the gauge moves
// every 1024 rows.
void ModelToQuotedLines(const QAbstractItemModel& Model, std::vector<std::string>& Lines, Progress* Gauge) {
  const int Rows = Model.rowCount(), Cols = Model.columnCount();
  Lines.reserve(Lines.size() + static_cast<size_t>(Rows));
  if (Gauge) Gauge->SetMax(Rows);
  std::string Line;
  for (int Row = 0; Row < Rows; ++Row) {
    if (Gauge && Row % 1024 == 0) {
      Gauge->SetPosition(Row);
      Gauge->Pump();
    }
    Line.clear();
    for (int Col = 0; Col < Cols; ++Col) {
      const QByteArray Cell = Model.data(Model.index(Row, Col), Qt::DisplayRole).toString().toUtf8();
      Line += '"';
      for (const char C : Cell)
        if (C != '"') Line += C;
      Line += "\",";
    }
    Lines.push_back(Line);
  }
}

// A data-shown notice and a data replacement both refresh the file buttons' enabled state.
TExportCommands::TExportCommands(TPageContext& Main) : QObject(Main.Window()), FMain(Main) {
  setObjectName("ExportCommands");
  FMain.Hooks.ExportText = [this](std::vector<std::string> Lines, const TExportRequest& R) {
    ExportText(std::move(Lines), R);
  };
  FMain.Hooks.ExportTextReport = [this](const std::string& Text, const TExportRequest& R) { ExportTextReport(Text, R); };
  FMain.Hooks.ExportGrid = [this](const StringTable& Grid, const TExportRequest& R) { ExportGrid(Grid, R); };
  FMain.Hooks.ExportModel = [this](const QAbstractItemModel& Grid, const TExportRequest& R) { ExportModel(Grid, R); };
  FMain.Hooks.ExportProcessedData = [this](int Tag) { BtnExportProcessedDataClick(Tag); };
  FMain.Hooks.DataShownListeners.push_back([this](bool) { UpdateFileExportButtons(); });
  FMain.BindCommand("MnExport", [this](int Tag) { BtnExportProcessedDataClick(Tag); });
  FMain.OnDataReplaced(this, [this] { UpdateFileExportButtons(); });
  // The reading pages are built after this one; the main window binds their buttons then.
  BindButtons();
}

// Buttons that are missing are skipped and picked up on a later call. IsBound stops a second call
// from binding a button twice.
void TExportCommands::BindButtons() {
  for (const auto& [Name, Tag] : ExportButtons) {
    auto* Button = FMain.findChild<QAbstractButton*>(Name);
    if (!Button || IsBound(Button)) continue;
    BindCommand(Button, Tag, [this](int T) { BtnExportProcessedDataClick(T); });
  }
}

// Without the hook, the answer is a default TFileOnPages.
TPageHooks::TFileOnPages TExportCommands::FileOnPages() const {
  return FMain.Hooks.FileOnPages ? FMain.Hooks.FileOnPages() : TPageHooks::TFileOnPages();
}

void TExportCommands::UpdateFileExportButtons() {
  const bool Enabled = !FileOnPages().Name.empty();
  for (const char* Name : FileExportButtons)
    if (auto* Button = FMain.findChild<QWidget*>(Name)) Button->setEnabled(Enabled);
}

// ---------------------------------------------------------------------------------------------
// The shared routine

TExportRequest TExportCommands::ToFile(const TExportRequest& Request) {
  // With Text and Excel cleared, ToReportWindow and ToSpreadsheet answer false, so routing reaches
  // the save dialog.
  TExportRequest File = Request;
  File.Targets.Text = nullptr;
  File.Targets.Excel = nullptr;
  return File;
}

bool TExportCommands::OfferFile(const TTextSize& Size, const TExportRequest& Request) {
  return AppDialogs().YesNo("\"" + Request.Caption.toStdString() + "\" has " + DescribeTextSize(Size, true) +
                            "; a report window holds at most " + ReportWindowLimit(Size, true) +
                            ". Save it to a file instead?");
}

void TExportCommands::OpenReportWindow(std::vector<std::string> Lines, const TExportRequest& Request) {
  // The window has no parent; AddCloseQuery registers it with the main window. The stops are 70,
  // 140, up to 700.
  auto* Window = new TFmTextOutput(nullptr, Request.Caption, true);
  FMain.AddCloseQuery(Window);
  std::vector<int> Stops;
  for (int i = 1; i <= 10; ++i) Stops.push_back(70 * i);
  Window->SetTabStops(Stops);
  Window->AddLines(std::move(Lines));
}

// Splitting runs on a worker thread while the wait cursor, set on this thread, shows for the whole
// of it.
void TExportCommands::OpenReportWindow(const std::string& Text, const TExportRequest& Request) {
  // Hundreds of megabytes take a while to split: the window answers meanwhile.
  THourglass Hourglass;
  std::vector<std::string> Lines;
  RunWhileAnswering([&] { Lines = SplitLines(Text); });
  OpenReportWindow(std::move(Lines), Request);
}

// For the report window, an oversized list is offered to a file: if accepted, the lines are saved;
// if declined, the window gets all of them. The routine answers true after a window or the
// spreadsheet, and otherwise answers what SaveLines does.
bool TExportCommands::ExportText(std::vector<std::string> Lines, const TExportRequest& Request) {
  THourglass Hourglass;
  if (ToReportWindow(Request)) {
    // The window sets tab stops of its own.
    if (const TTextSize Size = SizeOfLines(Lines); !FitsReportWindow(Size, true) && OfferFile(Size, Request))
      return SaveLines(Lines, ToFile(Request));
    OpenReportWindow(std::move(Lines), Request);
  } else if (ToSpreadsheet(Request)) {
    // Lines is this routine's own copy, so the page's text keeps its TABs.
    for (std::string& Line : Lines) Line = ReplaceChar(Line, '\t', ',');
    ExportToExcel(Lines);
  } else {
    return SaveLines(Lines, Request);
  }
  return true;
}

// The gauge's maximum is the line count, and its position moves every 1024 lines.
bool TExportCommands::SaveLines(const std::vector<std::string>& Lines, const TExportRequest& Request) {
  return SaveThroughDialog(Request, [&Lines](TLineWriter& Writer, Progress& Gauge) {
    Gauge.SetMax(static_cast<int64_t>(Lines.size()));
    for (size_t i = 0; i < Lines.size(); ++i) {
      if (i % 1024 == 0) Gauge.SetPosition(static_cast<int64_t>(i));
      Writer.Line(Lines[i]);
    }
  });
}

// An empty name means the dialog was cancelled: the routine answers false and shows no message.
// The gauge is built inside the try, so it is hidden again when the write fails, and the failure
// is shown with the file's name.
bool TExportCommands::SaveThroughDialog(const TExportRequest& Request,
                                        const std::function<void(TLineWriter& Writer, Progress& Gauge)>& Write) {
  TFileDialogOptions Spec;
  Spec.Caption = "Save as...";
  Spec.Filter = Request.Filter.toStdString();
  Spec.DefaultExt = Request.Extension.toStdString();
  std::string FileName = AppDialogs().SaveFile(Spec);
  if (FileName.empty()) return false;
  if (!Spec.DefaultExt.empty()) FileName = EnsureExtension(FileName, Spec.DefaultExt);
  try {
    TExportGauge Gauge(FMain);
    // The disk may take seconds to take a file of hundreds of megabytes: the window answers meanwhile.
    WriteFileSafely(FileName, [&](TStream& Stream) {
      TLineWriter Writer(Stream, Gauge.Gauge());
      Write(Writer, *Gauge.Gauge());
      Writer.Flush();
    }, RunWhileAnswering);
  } catch (const std::exception& E) {
    AppDialogs().Error("Could not save " + FileName + ": " + E.what());
    return false;
  }
  return true;
}

// The spreadsheet path splits the text so that ExportText replaces its TABs. For a report window,
// a text that fits, or one whose offer is declined, opens the window; an accepted offer turns the
// target into a file. The file path then writes line by line without building a list of strings.
// The gauge counts bytes, each line plus one for its end: lines "ab" and "c" bring Written to 3
// and then 5.
void TExportCommands::ExportTextReport(const std::string& Text, const TExportRequest& Request) {
  if (ToSpreadsheet(Request)) {
    ExportText(SplitLines(Text), Request);
    return;
  }
  TExportRequest Target = Request;
  if (ToReportWindow(Request)) {
    const TTextSize Size = SizeOfText(Text);
    if (FitsReportWindow(Size, true) || !OfferFile(Size, Request)) {
      OpenReportWindow(Text, Request);
      return;
    }
    Target = ToFile(Request);
  }
  // Large texts go to the file as they are, without a string per line.
  THourglass Hourglass;
  SaveThroughDialog(Target, [&Text](TLineWriter& Writer, Progress& Gauge) {
    Gauge.SetMax(static_cast<int64_t>(Text.size()));
    int64_t Lines = 0, Written = 0;
    ForEachLine(Text, [&](std::string_view Line) {
      Written += static_cast<int64_t>(Line.size()) + 1;
      if (++Lines % 1024 == 0) Gauge.SetPosition(Written);
      Writer.Line(Line);
    });
  });
}

// The table is turned into quoted lines, which then take the same routing as any text.
void TExportCommands::ExportGrid(const StringTable& Grid, const TExportRequest& Request) {
  std::vector<std::string> Lines;
  GridToQuotedLines(Grid, Lines);
  ExportText(std::move(Lines), Request);
}

// Only a report-window target with more rows than TReportCapacity::MaxLines is asked about, and
// the question comes before any formatting. If the offer is declined, the lines open the window
// directly instead of going through ExportText, so the user is not asked a second time. The wait
// cursor and the gauge end before the lines are sent on.
bool TExportCommands::ExportModel(const QAbstractItemModel& Model, const TExportRequest& Request) {
  TExportRequest Target = Request;
  // Asked before the rows are formatted: the answer decides where they go.
  const bool Offered = ToReportWindow(Request) && Model.rowCount() > TReportCapacity::MaxLines;
  if (Offered && OfferFile({Model.rowCount(), -1, 0}, Request)) Target = ToFile(Request);
  std::vector<std::string> Lines;
  {
    THourglass Hourglass;
    TExportGauge Gauge(FMain);
    ModelToQuotedLines(Model, Lines, Gauge.Gauge());
  }
  if (Offered && ToReportWindow(Target)) {
    OpenReportWindow(std::move(Lines), Target);
    return true;
  }
  return ExportText(std::move(Lines), Target);
}

// ---------------------------------------------------------------------------------------------
// The reading pages' exports

QString TExportCommands::DataName() const {
  // Without a data set the name is empty.
  std::string Name;
  if (FMain.CurrentData) FMain.CurrentData->GetName(Name);
  return QString::fromStdString(Name);
}

// The target buttons are looked up under the main window by their X name part.
TExportRequest TExportCommands::Request(const char* X, const QString& Caption, const char* Filter,
                                        const char* Extension) const {
  return {FindExportTargets(FMain.Window(), X), Caption, Filter, Extension};
}

// Tag 1 counts the exported events only for a report-window target; the +1 adds the header line.
// If the offer is declined, the text goes straight to the window so the user is not asked again. A
// file target receives the CSV blocks as they are made, with a final CR LF only if at least one
// block came. Tag 3 stops without a message when ExportModel answers false. For tag 3, the grid's
// two fixed rows are not events: a model of 1002 rows with a file of 5000 events reports "Exported
// the first 1000 of 5000 events".
void TExportCommands::BtnExportProcessedDataClick(int Tag) {
  TFCSData* Data = FMain.CurrentData.get();
  const TProtocol* Protocol = FMain.CurrentProtocol.get();
  // The header, raw-data and parameter pages show a file read alone, with or without a set.
  const TPageHooks::TFileOnPages File = FileOnPages();
  const QString FileName = QString::fromStdString(File.Name);
  switch (Tag) {
    case 1:
      if (Data && Protocol) {
        const bool Filtered = IsChecked(FMain.Window(), "CbExportMinimalSignal");
        const bool GatedOut = IsChecked(FMain.Window(), "CbExportFilteredout");
        TExportRequest Target = Request("Processed", "Quorvenal Data " + DataName(), CSVFilter, "CSV");
        bool Declined = false;
        if (ToReportWindow(Target)) {
          int64_t Lines = 0;
          {
            THourglass Hourglass;
            TExportGauge Gauge(FMain);
            Lines = Data->ExportedEventCount(Filtered, GatedOut, Gauge.Gauge()) + 1;
          }
          // Asked before millions of events are formatted: the answer decides where they go.
          if (Lines > TReportCapacity::MaxLines) {
            Declined = !OfferFile({Lines, -1, 0}, Target);
            if (!Declined) Target = ToFile(Target);
          }
        }
        if (ToReportWindow(Target) || ToSpreadsheet(Target)) {
          std::string Text;
          {
            THourglass Hourglass;
            TExportGauge Gauge(FMain);
            Data->ExportEventsCSV(*Protocol, Filtered, GatedOut, Text, Gauge.Gauge());
          }
          if (Declined) OpenReportWindow(Text, Target);
          else ExportTextReport(Text, Target);
          break;
        }
        // The file takes the rows as they are made: no text of them all is held.
        THourglass Hourglass;
        SaveThroughDialog(Target, [&](TLineWriter& Writer, Progress& Gauge) {
          bool Any = false;
          Data->ExportEventsCSV(*Protocol, Filtered, GatedOut, [&](std::string_view Block) {
            Writer.Text(Block);
            Any = true;
          }, &Gauge);
          if (Any) Writer.Text("\r\n");
        });
      }
      break;
    case 2:
      if (Data && Protocol)
        if (auto* Grid = FMain.findChild<QTableWidget*>("SgProcessed")) {
          StringTable Table;
          TQtProgress Gauge(FMain.GaProgress, nullptr);
          Data->FillEventGrid(*Protocol, Table, &Gauge, IsChecked(FMain.Window(), "CbExportMinimalSignal"));
          Grid->clear();
          Grid->setColumnCount(Table.ColCount());
          Grid->setRowCount(Table.RowCount());
          for (int32_t Row = 0; Row < Table.RowCount(); ++Row)
            for (int32_t Col = 0; Col < Table.ColCount(); ++Col)
              Grid->setItem(Row, Col, new QTableWidgetItem(QString::fromStdString(Table.Cell(Col, Row))));
        }
      break;
    case 3:
      if (!File.Name.empty())
        if (auto* Grid = FMain.findChild<QAbstractItemView*>("SgData"); Grid && Grid->model()) {
          if (!ExportModel(*Grid->model(), Request("Data", "FCS Data " + FileName, CSVFilter, "CSV"))) break;
          // std::max keeps the count from going below zero when the model has fewer than the two
          // fixed rows.
          const int64_t Shown = std::max(0, Grid->model()->rowCount() - RawGridFixedRows);
          const int64_t Total = File.Events;
          if (Total > Shown)
            AppDialogs().Info("Exported the first " + std::to_string(Shown) + " of " + std::to_string(Total) +
                              " events");
        }
      break;
    case 5:
      if (!File.Name.empty()) {
        QString Text;
        // The header may sit in either a plain-text or a rich-text edit named MeHeader; with
        // neither, nothing is exported.
        if (auto* Memo = FMain.findChild<QPlainTextEdit*>("MeHeader"))
          Text = Memo->toPlainText();
        else if (auto* Rich = FMain.findChild<QTextEdit*>("MeHeader"))
          Text = Rich->toPlainText();
        else
          break;
        ExportTextReport(Text.toStdString(),
                         Request("Header", "FCS File Header " + FileName, TextFilter, "TXT"));
      }
      break;
    case 7:
      if (!File.Name.empty() && File.Parameters)
        ExportTextReport(File.Parameters->CSVReport(),
                         Request("Parameters", "FCS Parameters " + FileName, CSVFilter, "CSV"));
      break;
    default: break;
  }
  // Runs after every tag, unknown tags included.
  FMain.ShowMemoryStatus();
}

}  // namespace qv
