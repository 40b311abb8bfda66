// How long the main window leaves the event loop unanswered during each long step, driven through
// the real windows (offscreen) on generated files: a set of 4,000,000 events, one of 1,000,000,
// 200 files of 20,000 events, 8 of 1,000,000 and a fitness assay of four data files of 1,000,000
// events. For every step it prints the longest time the event loop did not run, the step's own
// time and the load average when it ended; for a merge cancelled after its first file, also the
// time from the click to the merge's stop. Goals: no step over 500 ms on a machine as busy as a
// developer's during a build; a scatter of 4,000,000 events drawn in 300 ms on 8 threads with the
// loop never waiting 100 ms; a Cancel taken within 100 ms.
//
//   build/release/bench/UnansweredBench [--quick]   (--quick: a tenth of every size)
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataSetFixtures.h"
#include "EventLoopLatency.h"
#include "FcsWriter.h"
#include "FitnessFixtures.h"
#include "Globals.h"
#include "TestFolders.h"
#include "Threads.h"
#include "common/ChartView.h"
#include "common/Dialogs.h"
#include "common/QtHost.h"
#include "pages/ChartsPage.h"
#include "pages/FitnessPage.h"
#include "pages/ReadingPage.h"
#include "report/TextOutput.h"
#include "shell/MainWindow.h"

namespace {

// Save dialogs answer the next name, input boxes the next text, every question Yes; messages
// are printed.
class TBenchDialogs : public qv::TQtDialogs {
 public:
  TBenchDialogs() { qv::SetAppDialogs(this); }
  ~TBenchDialogs() override { qv::SetAppDialogs(nullptr); }
  std::string SaveFile(const qv::TFileDialogOptions&) override { return Next(Saves); }
  bool Input(const std::string&, const std::string&, std::string& Value) override {
    Value = Next(Inputs);
    return !Value.empty();
  }
  bool YesNo(const std::string&) override { return true; }
  TAnswer YesNoCancel(const std::string&) override { return TAnswer::Yes; }
  void Error(const std::string& Text) override { std::printf("  error: %s\n", Text.c_str()); }
  void Info(const std::string& Text) override { std::printf("  note: %s\n", Text.c_str()); }
  std::deque<std::string> Saves, Inputs;

 private:
  static std::string Next(std::deque<std::string>& Queue) {
    if (Queue.empty()) return {};
    std::string Value = Queue.front();
    Queue.pop_front();
    return Value;
  }
};

// With QUORVENAL_GAP_LOG=ms, every wait of the event loop longer than that is printed with its
// start and end on the monotonic clock (as perf record -k CLOCK_MONOTONIC stamps its samples), to
// find what ran then.
class TGapLog {
 public:
  TGapLog() {
    const int Over = qEnvironmentVariableIntValue("QUORVENAL_GAP_LOG");
    if (Over <= 0) return;
    FTimer.setInterval(2);
    QObject::connect(&FTimer, &QTimer::timeout, [this, Over] {
      const double Now = Seconds();
      if (FLast > 0 && (Now - FLast) * 1000 > Over) std::printf("  gap %.0f ms: %.6f .. %.6f\n", (Now - FLast) * 1000, FLast, Now);
      FLast = Now;
    });
    FTimer.start();
  }

 private:
  static double Seconds() {
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
  }
  QTimer FTimer;
  double FLast = 0;
};

double LoadAverage() {
  std::ifstream In("/proc/loadavg");
  double Load = -1;
  In >> Load;
  return Load;
}

// Two gates and two channels as the assay protocol names them: three populations (neither, GFP,
// RFP), each spread over a factor of three.
qv::test::FcsFileSpec Spec(int64_t Events, int Seed) {
  qv::test::FcsFileSpec S;
  S.DataType = qv::test::FcsDataType::Float32;
  for (const char* P : {"S0", "S1", "P0", "P1"}) S.Parameters.push_back(qv::test::LinearParameter(P, 262144));
  S.EventCount = Events;
  S.Value = [Seed](int64_t E, int32_t P) {
    const uint64_t H = static_cast<uint64_t>(E + Seed * 7919) * 2654435761u + static_cast<uint64_t>(P) * 40503u;
    const double Spread = 0.5 + static_cast<double>(H % 1000) / 1000.0;
    if (P < 2) return 200.0 + 600.0 * Spread;
    const int64_t Population = (E * 7 + Seed) % 3;
    return Population == P - 1 ? 100.0 * Spread : 3.0 * Spread;
  };
  return S;
}

struct TBench {
  qv::test::ScopedProgramHome Home;
  TBenchDialogs Dialogs;
  qv::TFmMain Main;
  qv::TReadingPage* Reading = Main.findChild<qv::TReadingPage*>("ReadingPage");
  qv::TChartsPage* Charts = Main.findChild<qv::TChartsPage*>();
  std::string Folder = Home.Path();
  int64_t Scale = 1;

  void Step(const char* Name, const std::function<void()>& Run) {
    QApplication::processEvents();
    QElapsedTimer Clock;
    Clock.start();
    qint64 Unanswered = 0;
    {
      qv::test::TEventLoopLatency Latency(2);
      Run();
      Unanswered = Latency.Longest();
    }
    std::printf("%-52s %8lld %9lld %8.2f\n", Name, static_cast<long long>(Unanswered),
                static_cast<long long>(Clock.elapsed()), LoadAverage());
    std::fflush(stdout);
    for (qv::TFmTextOutput* W : Main.findChildren<qv::TFmTextOutput*>()) delete W;
  }

  // Runs Action, then lets the loop run until the scatter's image is on screen.
  void UntilImageShown(const std::function<void()>& Action) {
    QEventLoop Loop;
    QObject::connect(Charts->CrtFCS, &qv::TChartView::ImageShown, &Loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &Loop, &QEventLoop::quit);
    Action();
    if (Charts->CrtFCS->ImagePending()) Loop.exec();
  }
  void Read(const std::string& Name) {
    Main.Pages("PgMain")->setCurrentWidget(Main.Page("TsExplore"));
    Main.Pages("PgExplore")->setCurrentWidget(Main.Page("TsLoad"));
    Reading->RbFCSFiles->click();
    Reading->ShowFolder(Folder);
    Reading->SelectFiles({Name});
    Reading->BtnReadFCSFile->click();
  }
  void Scatter() {
    Main.Pages("PgExplore")->setCurrentWidget(Main.Page("TSGraphs"));
    QApplication::processEvents();
    Charts->BtnGraphAll->setChecked(true);
    const int Gates = Main.CurrentData->GateDetectorCount;
    Main.PopupMenu("PMXAxis")->actions().at(Gates)->trigger();
    UntilImageShown([&] { Main.PopupMenu("PMYAxis")->actions().at(Gates + 1)->trigger(); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  qv::InstallQtHost();
  const bool Quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int64_t Div = Quick ? 10 : 1;
  auto B = std::make_unique<TBench>();
  TBench& W = *B;
  std::printf("threads %d, load average at start %.2f; writing the files...\n", qv::ThreadCount(), LoadAverage());
  std::fflush(stdout);
  qv::test::WriteFcs(W.Folder + "big.fcs", Spec(4000000 / Div, 0));
  qv::test::WriteFcs(W.Folder + "mid.fcs", Spec(1000000 / Div, 1));
  std::vector<std::string> Small, Large;
  for (int i = 0; i < 200; ++i) {
    Small.push_back("s" + std::to_string(1000 + i) + ".fcs");
    qv::test::WriteFcs(W.Folder + Small.back(), Spec(20000 / Div, 2 + i));
  }
  for (int i = 0; i < 8; ++i) {
    Large.push_back("l" + std::to_string(i) + ".fcs");
    qv::test::WriteFcs(W.Folder + Large.back(), Spec(1000000 / Div, 300 + i));
  }
  auto P = qv::test::AssayProtocol({"green", "red"}, {"GFP", "RFP"}, 2);
  P->FileName = W.Folder + "bench.protocol";
  P->SaveToFile(P->FileName);
  W.Main.SetCurrentProtocol(std::move(P));
  qv::SaveDir = W.Folder;
  W.Main.resize(1100, 800);
  W.Main.show();
  QApplication::processEvents();

  std::printf("%-52s %8s %9s %8s\n", "step", "unans_ms", "step_ms", "load_1m");
  TGapLog Gaps;
  W.Step("reading 4M events", [&] { W.Read("big.fcs"); });
  W.Step("scatter of 4M events, chosen from the axis menu", [&] { W.Scatter(); });
  W.Step("point size changed on the 4M scatter", [&] { W.UntilImageShown([&] { W.Charts->SePointSize->setValue(4); }); });
  W.Step("window resized with the 4M scatter on screen", [&] {
    W.UntilImageShown([&] {
      W.Main.resize(1400, 950);
      QApplication::processEvents();
    });
  });
  W.Step("variability of the 4M set", [&] {
    W.Main.Pages("PgExplore")->setCurrentWidget(W.Main.Page("TsVariability"));
    W.Main.findChild<QPushButton*>("BtnCalculateVariability")->click();
  });
  W.Step("export offer of the 4M set, saved to a file", [&] {
    W.Dialogs.Saves = {W.Folder + "events.csv"};
    W.Main.findChild<QPushButton*>("BtnExportProcessedData")->click();
  });
  W.Step("saving the 4M set", [&] {
    W.Dialogs.Saves = {W.Folder + "big.Quorvenal"};
    W.Main.MenuItem("MnSaveQuorvenal")->trigger();
  });
  W.Step("loading the 4M set", [&] {
    W.Main.Pages("PgExplore")->setCurrentWidget(W.Main.Page("TsLoad"));
    W.Reading->RbQuorvenalFiles->click();
    W.Reading->ShowFolder(W.Folder);
    W.Reading->SelectFiles({"big.Quorvenal"});
    W.Reading->BtnLoadQuorvenal->click();
  });
  W.Step("reading 1M events", [&] { W.Read("mid.fcs"); });
  W.Step("scatter of 1M events", [&] { W.Scatter(); });
  W.Step("point size changed on the 1M scatter", [&] { W.UntilImageShown([&] { W.Charts->SePointSize->setValue(2); }); });
  W.Step("merging 200 files of 20k events", [&] {
    W.Main.Pages("PgExplore")->setCurrentWidget(W.Main.Page("TsLoad"));
    W.Reading->RbFCSFiles->click();
    W.Reading->ShowFolder(W.Folder);
    W.Reading->SelectFiles(Small);
    W.Reading->BtnReadMultipleFCSFiles->click();
  });
  // The loaded data file brought its own protocol; the queue keeps the name of a protocol file.
  W.Main.SetCurrentProtocol(qv::TProtocol::OpenFile(W.Folder + "bench.protocol"));
  W.Step("merging 8 files of 1M, Cancel after the first", [&] {
    W.Reading->SelectFiles(Large);
    // Cancel once the first file is merged; the merge has stopped when its file gauge is full.
    QElapsedTimer SinceClick;
    qint64 Stopped = -1;
    const QMetaObject::Connection Watch =
        QObject::connect(W.Reading->GaMerge, &QProgressBar::valueChanged, [&](int Value) {
          // The click waits in the event queue, as a user's does, until the window answers.
          if (Value == 2 && !SinceClick.isValid()) {
            SinceClick.start();
            QTimer::singleShot(0, W.Main.BtnCancel, [&] { W.Main.BtnCancel->click(); });
          }
          if (Value == W.Reading->GaMerge->maximum() && SinceClick.isValid() && Stopped < 0)
            Stopped = SinceClick.elapsed();
        });
    W.Reading->BtnReadMultipleFCSFiles->click();
    QObject::disconnect(Watch);
    std::printf("  Cancel to the merge's stop: %lld ms; to the end of the command: %lld ms\n",
                static_cast<long long>(Stopped), static_cast<long long>(SinceClick.elapsed()));
  });
  W.Step("queue: 200 files of 20k events plus 8 files of 1M", [&] {
    W.Reading->ShowFolder(W.Folder);
    for (const auto& [Files, Name] : {std::pair{Small, "small"}, std::pair{Large, "large"}}) {
      W.Reading->SelectFiles(Files);
      W.Dialogs.Inputs = {Name};
      W.Main.findChild<QPushButton*>("BtnAddToFCSQueue")->click();
    }
    W.Main.findChild<QPushButton*>("BtnExecuteFCSQueue")->click();
  });

  // A fitness assay of four data files of 1M events each (4M in all), two genotypes.
  {
    auto P1 = qv::test::AssayProtocol({"A", "B"}, {"GFP", "YFP"});
    auto P2 = qv::test::AssayProtocol({"B", "A"}, {"GFP", "YFP"});
    const int32_t Half = static_cast<int32_t>(500000 / Div);
    qv::test::SaveAssayFile(W.Folder + "e1.Quorvenal", *P1, {{10, Half, Half}}, true);
    qv::test::SaveAssayFile(W.Folder + "o1.Quorvenal", *P1, {{10, Half + Half / 5, Half - Half / 5}}, true);
    qv::test::SaveAssayFile(W.Folder + "e2.Quorvenal", *P2, {{10, Half, Half}}, true);
    qv::test::SaveAssayFile(W.Folder + "o2.Quorvenal", *P2, {{10, Half - Half / 7, Half + Half / 7}}, true);
  }
  W.Step("constant fitness of four 1M-event files", [&] {
    qv::ProcessDir = W.Folder;
    auto* Page = W.Main.findChild<qv::TFitnessPage*>();
    W.Main.Pages("PgMain")->setCurrentWidget(W.Main.Page("TsProcess"));
    W.Main.Pages("PgFitnessControls")->setCurrentWidget(W.Main.Page("TsFitnessAnalysis"));
    const char* const Names[] = {"e1.Quorvenal", "o1.Quorvenal", "e2.Quorvenal", "o2.Quorvenal"};
    for (size_t i = 0; i < 4; ++i) W.Main.FitnessSlotEdits[i]->setText(Names[i]);
    Page->BtnSimpleFitness->click();
  });
  B.reset();
  return 0;
}
