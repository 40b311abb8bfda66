// A fitness assay read well by well: 2 genotypes swapped between the sets, each observed data
// file merging P plates (24, 96 and MaxFitnessPlates = 256), so P x P plate pairs. Timed:
// Calculate with single plates and plate pairs (matrix deconvolution, the progress lines going to
// a memo that keeps them, as the fitness page's does) and then ReportAll of everything, the way
// the fitness page runs them. The files are read before the clock starts. Printed: the time of
// each of the two, the memory at its peak above what the calculator held before, the report's
// size and the memo's lines.
// Goal at 256 x 256: at most 2 s and 512 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "FitnessFixtures.h"
#include "ProcessStatus.h"
#include "TestFolders.h"
#include "fitness/FitnessCalculator.h"
#include "fitness/FitnessShared.h"

namespace {

using qv::test::StatusBytes;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

class TKeptLines : public qv::ProgressMemo {
 public:
  void Add(const std::string& Line) override { Lines.push_back(Line); }
  std::vector<std::string> Lines;
};

qv::TFitnessFileSet Assay(int32_t Plates) {
  auto* Folder = new qv::test::TempFolder;  // kept for the program's life
  const std::vector<std::string> Fluors{"GFP", "RFP"};
  const std::vector<std::vector<int32_t>> Start{{500, 20000, 20000}};
  std::vector<std::vector<int32_t>> Wells;
  for (int32_t p = 0; p < Plates; ++p) Wells.push_back({20 + p % 7, 600 + 3 * (p % 50), 400 + 5 * (p % 30)});
  for (int32_t t = 0; t < 2; ++t) {
    auto P = qv::test::AssayProtocol(t == 0 ? std::vector<std::string>{"A", "B"} : std::vector<std::string>{"B", "A"},
                                     Fluors, 2);
    qv::test::SaveAssayFile(*Folder / ("e" + std::to_string(t + 1) + ".Quorvenal"), *P, Start, true);
    qv::test::SaveAssayFile(*Folder / ("o" + std::to_string(t + 1) + ".Quorvenal"), *P, Wells, true);
  }
  qv::TFitnessFileSet Set;
  Set.Folder = Folder->Path();
  Set.Expected = {"e1.Quorvenal", "e2.Quorvenal"};
  Set.Observed = {"o1.Quorvenal", "o2.Quorvenal"};
  return Set;
}

void PlatePairs(benchmark::State& State) {
  const int32_t Plates = static_cast<int32_t>(State.range(0));
  const qv::TFitnessFileSet Set = Assay(Plates);
  double Peak = 0;
  size_t ReportBytes = 0, MemoLines = 0;
  double CalculateMs = 0, ReportMs = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      qv::TFitnessCalculator C(Set, nullptr);
      if (!C.FilesRead) State.SkipWithError("files not read");
      malloc_trim(0);  // what earlier runs freed does not hide this one's growth
      std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
      const int64_t Before = StatusBytes("VmRSS:");
      TKeptLines Memo;
      std::string Text;
      State.ResumeTiming();
      const auto Start = Clock::now();
      if (!C.Calculate(1, 0, false, true, true, &Memo)) State.SkipWithError("not calculated");
      const auto Calculated = Clock::now();
      C.ReportAll(true, true, Text);
      const auto Reported = Clock::now();
      State.PauseTiming();
      CalculateMs += Ms(Calculated - Start);
      ReportMs += Ms(Reported - Calculated);
      Peak = std::max(Peak, static_cast<double>(StatusBytes("VmHWM:") - Before));
      ReportBytes = Text.size();
      MemoLines = Memo.Lines.size();
    }
    State.ResumeTiming();
  }
  State.counters["peak_MB"] = Peak / 1e6;
  State.counters["report_MB"] = static_cast<double>(ReportBytes) / 1e6;
  State.counters["memo_lines"] = static_cast<double>(MemoLines);
  State.counters["calculate_ms"] = CalculateMs / static_cast<double>(State.iterations());
  State.counters["report_ms"] = ReportMs / static_cast<double>(State.iterations());
}
BENCHMARK(PlatePairs)->Arg(24)->Arg(96)->Arg(qv::MaxFitnessPlates)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
