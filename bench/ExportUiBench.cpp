// The export commands and the variability page. Goals: the 100,002-row raw grid to a file under
// 1 s; the processed CSV of 1,000,000 events to a file under 0.5 s beyond the engine's CSV, and
// asked for in the report window, which holds far less, offered to a file and written there;
// the processed export of 4,000,000 events asked for in the report window, from the count to
// the file, or, the file declined, to the report window that shows what it holds, with the
// event loop never unanswered for 0.5 s; variability of 1,000,000 events,
// 8 channels and 100 bins with its report under 0.5 s.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QSpinBox>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/Dialogs.h"
#include "pages/ExportCommands.h"
#include "shell/MainWindow.h"
#include "common/QtHost.h"
#include "EventLoopLatency.h"
#include "report/TextOutput.h"
#include "pages/VariabilityPage.h"
#include "dataset/FCSData.h"
#include "protocol/Protocol.h"

namespace {

// Every save dialog answers one file, every question Yes (or No).
class TSaveTo : public qv::TQtDialogs {
 public:
  explicit TSaveTo(std::string File, bool Yes = true) : FFile(std::move(File)), FYes(Yes) { qv::SetAppDialogs(this); }
  ~TSaveTo() override { qv::SetAppDialogs(nullptr); }
  std::string SaveFile(const qv::TFileDialogOptions&) override { return FFile; }
  bool YesNo(const std::string&) override { return FYes; }

 private:
  std::string FFile;
  bool FYes;
};

// The raw grid: two fixed rows and 100,000 events of 12 parameters, made on demand.
class TRawModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& = {}) const override { return 100002; }
  int columnCount(const QModelIndex& = {}) const override { return 12; }
  QVariant data(const QModelIndex& I, int Role) const override {
    if (Role != Qt::DisplayRole) return {};
    return QString::number((I.row() * 7919 + I.column() * 104729) % 262144);
  }
};

struct TWindow {
  QTemporaryDir Home;
  std::unique_ptr<qv::TFmMain> Main;
  TWindow() {
    qputenv("QUORVENAL_HOME", Home.path().toUtf8() + "/");
    Main = std::make_unique<qv::TFmMain>();
  }
  qv::TExportCommands& Exports() { return *Main->findChild<qv::TExportCommands*>("ExportCommands"); }
  qv::TExportRequest Request(bool ToWindow) {
    qv::TExportRequest R;
    R.Filter = "CSVs (*.csv)|*.CSV";
    R.Extension = "CSV";
    if (ToWindow) R.Targets = Main->findChild<qv::TVariabilityPage*>("VariabilityPage")->Targets;
    return R;
  }
};

std::string ProcessedCSV() {
  std::string Text;
  Text.reserve(100u << 20);
  for (int e = 0; e < 1000000; ++e)
    Text += std::to_string(e) + ",1234.5,987.25,1.0000,N,N,3,12.5000,4.1234,2.3456,1.0345,YNYN,5,0,0\r\n";
  return Text;
}

void RawGridToFile(benchmark::State& State) {
  TWindow W;
  TSaveTo Dialogs((W.Home.path() + "/raw.csv").toStdString());
  TRawModel Model;
  for (auto _ : State) W.Exports().ExportModel(Model, W.Request(false));
}
BENCHMARK(RawGridToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void ProcessedCSVToFile(benchmark::State& State) {
  TWindow W;
  TSaveTo Dialogs((W.Home.path() + "/events.csv").toStdString());
  const std::string Text = ProcessedCSV();
  for (auto _ : State) W.Exports().ExportTextReport(Text, W.Request(false));
}
BENCHMARK(ProcessedCSVToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void ProcessedCSVForReportWindowToFile(benchmark::State& State) {
  TWindow W;
  TSaveTo Dialogs((W.Home.path() + "/shown.csv").toStdString());
  const std::string Text = ProcessedCSV();
  for (auto _ : State) W.Exports().ExportTextReport(Text, W.Request(true));
}
BENCHMARK(ProcessedCSVForReportWindowToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Yes: to the file; No: the report window, which shows what it holds and keeps the rest.
void FourMillionEventsForReportWindow(benchmark::State& State, bool ToFile) {
  TWindow W;
  TSaveTo Dialogs((W.Home.path() + "/events.csv").toStdString(), ToFile);
  auto P = std::make_unique<qv::TProtocol>();
  for (int c = 0; c < 2; ++c) {
    qv::TChannelInfo Info;
    Info.ChannelName = "FL" + std::to_string(c + 1);
    Info.ChannelTag = std::string(1, char('A' + c));
    P->AddChannel(std::make_unique<qv::TChannel>(Info, P.get()));
  }
  auto Data = std::make_unique<qv::TFCSData>();
  Data->ChannelNames = {"FL1-H", "FL2-H"};
  Data->Events.Reset(0, 2);
  for (uint32_t e = 0; e < 4000000; ++e) {
    qv::TFCSLine E = Data->Events.Append();
    E.SetFileIndex(static_cast<int32_t>(e / 2000000));
    E.SizeCompensated();
    for (int c = 0; c < 2; ++c) E.RawValues()[c] = static_cast<float>((e * 2654435761u + c * 40503u) % 60000) / 10.0f;
  }
  Data->FileRange();
  W.Main->SetCurrentProtocol(std::move(P));
  W.Main->SetCurrentData(std::move(Data));
  qint64 Unanswered = 0;
  for (auto _ : State) {
    qv::test::TEventLoopLatency Latency;
    W.Exports().BtnExportProcessedDataClick(1);
    Unanswered = std::max(Unanswered, Latency.Longest());
    State.PauseTiming();
    std::vector<qv::TFmTextOutput*> Reports;
    for (QWidget* Window : QApplication::topLevelWidgets())
      if (auto* Report = qobject_cast<qv::TFmTextOutput*>(Window)) Reports.push_back(Report);
    for (qv::TFmTextOutput* Report : Reports) delete Report;
    State.ResumeTiming();
  }
  State.counters["unanswered_ms"] = static_cast<double>(Unanswered);
}
BENCHMARK_CAPTURE(FourMillionEventsForReportWindow, ToFile, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(FourMillionEventsForReportWindow, InTheWindow, false)->Unit(benchmark::kMillisecond)->Iterations(2);

void VariabilityWithReport(benchmark::State& State) {
  TWindow W;
  auto P = std::make_unique<qv::TProtocol>();
  for (int c = 0; c < 8; ++c) {
    qv::TChannelInfo Info;
    Info.ChannelName = "FL" + std::to_string(c + 1);
    Info.ChannelTag = std::string(1, char('A' + c));
    Info.Minimum_Value_ZScore = 10;
    Info.MaximumValue_ZScore = 100000;
    P->AddChannel(std::make_unique<qv::TChannel>(Info, P.get()));
  }
  auto Data = std::make_unique<qv::TFCSData>();
  Data->Events.Reset(0, 8);
  for (uint32_t e = 0; e < 1000000; ++e) {
    qv::TFCSLine E = Data->Events.Append();
    E.SetFileIndex(static_cast<int32_t>(e % 12));
    E.SizeCompensated();
    for (int c = 0; c < 8; ++c) E.LogCompValues()[c] = static_cast<float>((e * 2654435761u + c * 40503u) % 60000) / 10000.0f;
  }
  Data->FileRange();
  W.Main->SetCurrentProtocol(std::move(P));
  W.Main->SetCurrentData(std::move(Data));
  auto* Page = W.Main->findChild<qv::TVariabilityPage*>("VariabilityPage");
  Page->SeVariabilityBins->setValue(100);
  for (auto _ : State) Page->BtnCalculateVariabilityClick(1);
}
BENCHMARK(VariabilityWithReport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  qv::InstallQtHost();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
