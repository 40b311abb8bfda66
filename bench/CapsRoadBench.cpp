// The whole road at every cap at once: what the most a protocol and a data file may hold costs
// after reading. The protocol has MaxChannels channels named with MaxNameLength bytes each, each
// with MaxFiltersPerChannel ratio filters; MaxGates gates, every one dynamic and started far
// from its values with a wide window (the fits' longest searches); MaxGenotypes genotypes of
// MaxComponents components; histograms of MaxHistogramBinCount bins (QUORVENAL_CAPS_BINS for
// others). The data file holds QUORVENAL_CAPS_EVENTS events (default 100,000) over
// MaxDataSetFiles files. The road: load, static compensation, detector set-up with fits,
// classification, the analysis report, variability (MaxBins bins) with its report, the custom
// detector with ratio filters, and fitness with plate pairs over four files of
// MaxFitnessGenotypes genotypes and MaxFitnessPlates plates (each with the protocol's other
// caps). Beside it, dynamic compensation of two events at the most trials the preferences
// allow: its time is the user's choice, its memory follows the events. Each step prints its
// time, its peak memory over what the process held before it, and the longest time the gauge
// went unmoved (the fitness calculation takes none). Goal: the road at most 10 s and 2 GB on 8
// threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CapsFixtures.h"
#include "GapGauge.h"
#include "Globals.h"
#include "Host.h"
#include "ProcessStatus.h"
#include "TestFolders.h"
#include "Threads.h"
#include "analysis/Detector.h"
#include "batch/Variability.h"
#include "dataset/FCSData.h"
#include "fitness/FitnessCalculator.h"
#include "fitness/FitnessShared.h"
#include "protocol/Protocol.h"

namespace {

using qv::TProtocol;
using qv::test::CapsProtocol;
using qv::test::CapsSet;

struct TSilent : qv::Messages {
  TSilent() { qv::SetHostMessages(this); }
  ~TSilent() override { qv::SetHostMessages(nullptr); }
  void Error(const std::string&) override {}
};

// One step: its time, the peak of resident memory over what was held before it, and the longest
// time the gauge went unmoved.
struct TStep {
  std::string Name;
  double Seconds = 0;
  double PeakMB = 0;
  double GapSeconds = 0;
  double HeldMB = 0;  // the process's resident peak during the step
};

TStep Measure(const std::string& Name, qv::test::GapGauge& Gauge, const std::function<void()>& Body) {
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
  const int64_t Before = qv::test::StatusBytes("VmRSS:");
  Gauge.Start();
  const auto Start = std::chrono::steady_clock::now();
  Body();
  TStep Step{Name};
  Step.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Step.GapSeconds = Gauge.Stop();
  Step.HeldMB = static_cast<double>(qv::test::StatusBytes("VmHWM:")) / 1e6;
  Step.PeakMB = Step.HeldMB - static_cast<double>(Before) / 1e6;
  return Step;
}

void CapsRoad(benchmark::State& State) {
  TSilent Silent;
  const char* Bins = std::getenv("QUORVENAL_CAPS_BINS");
  qv::HistogramBinCount = Bins && *Bins ? std::atoi(Bins) : qv::MaxHistogramBinCount;
  qv::CalculateSSDPvalues = false;
  const char* Given = std::getenv("QUORVENAL_CAPS_EVENTS");
  const int64_t Events = Given && *Given ? std::atoll(Given) : 100000;
  qv::test::TempFolder Folder;
  const std::string DataFile = Folder / "caps.Quorvenal";
  {
    auto P = CapsProtocol();
    CapsSet(*P, Events, qv::TFCSData::MaxDataSetFiles, qv::TGenotypeSet::MaxGenotypes)->SaveToFile(DataFile, *P);
  }
  qv::TFitnessFileSet Assay;
  Assay.Folder = Folder.Path();
  for (int32_t t = 0; t < 2; ++t) {
    qv::test::TCapsShape Shape;
    Shape.Genotypes = qv::MaxFitnessGenotypes;
    auto P = CapsProtocol(Shape);
    Assay.Expected[t] = "e" + std::to_string(t + 1) + ".Quorvenal";
    Assay.Observed[t] = "o" + std::to_string(t + 1) + ".Quorvenal";
    CapsSet(*P, 20000, 1, qv::MaxFitnessGenotypes)->SaveToFile(Folder / Assay.Expected[t], *P);
    CapsSet(*P, 20000, qv::MaxFitnessPlates, qv::MaxFitnessGenotypes)->SaveToFile(Folder / Assay.Observed[t], *P);
  }

  std::vector<TStep> Steps;
  for (auto _ : State) {
    Steps.clear();
    qv::test::GapGauge Gauge;
    auto D = std::make_unique<qv::TFCSData>();
    std::unique_ptr<TProtocol> P;
    Steps.push_back(Measure("load", Gauge, [&] {
      if (!D->LoadFromFile(DataFile, P, &Gauge, true)) State.SkipWithError("not loaded");
      D->FileRange();
      D->BuildFileIndex();
    }));
    if (!P) return;
    Steps.push_back(Measure("compensate", Gauge, [&] { D->Compensate(*P, &Gauge, 0); }));
    Steps.push_back(Measure("detectors", Gauge, [&] { D->SetDetectors(*P, &Gauge, true); }));
    Steps.push_back(Measure("classify", Gauge, [&] { D->Classify(*P, &Gauge); }));
    std::string Text;
    Steps.push_back(Measure("analysis report", Gauge, [&] { D->AnalysisReport(*P, Text, &Gauge); }));
    Steps.push_back(Measure("variability", Gauge, [&] {
      qv::TVariability V;
      V.Run(*P, D->Events, qv::TVariability::MaxBins);
      V.Report('\t', Text);
    }));
    Steps.push_back(Measure("custom detector", Gauge, [&] {
      // Channel 0 of every event, on its 64 ratio filters.
      qv::TCustomDetectorOptions Options;
      Options.FilterChannel = 1;
      Options.FilterMinimum = -1;
      Options.FilterMaximum = Options.OtherMaximum = 10;
      Options.UseRatioFilters = true;
      D->FitCustomDetector(*P, Options, &Gauge);
    }));
    D.reset();
    P.reset();
    Steps.push_back(Measure("fitness with pairs", Gauge, [&] {
      qv::TFitnessFileSet Set = Assay;
      Set.Gauge = &Gauge;
      qv::TFitnessCalculator C(Set, nullptr);
      if (!C.FilesRead) State.SkipWithError("fitness files not read");
      if (!C.Calculate(1, 0, false, true, true, nullptr)) State.SkipWithError("fitness not calculated");
      C.ReportAll(true, true, Text);
    }));
  }
  // Dynamic compensation at the most trials the preferences allow: its memory follows the events.
  TStep Dynamic;
  {
    qv::test::TCapsShape Shape;
    Shape.Genotypes = 0;
    auto P = CapsProtocol(Shape);
    auto D = CapsSet(*P, 2, 1, 1);
    qv::test::GapGauge Gauge;
    qv::DynamicCompensationN = qv::MaxIterationsSetting;
    Dynamic = Measure("dynamic compensation, 2 events", Gauge, [&] { D->Compensate(*P, &Gauge, 2); });
  }
  double Seconds = 0, Held = 0, Gap = 0;
  std::printf("%d events, %d bins, %d threads\n", static_cast<int>(Events), qv::HistogramBinCount, qv::ThreadCount());
  std::printf("%-32s %10s %10s %10s %10s\n", "step", "seconds", "step MB", "process MB", "gap s");
  for (const TStep& S : Steps) {
    std::printf("%-32s %10.3f %10.1f %10.1f %10.3f\n", S.Name.c_str(), S.Seconds, S.PeakMB, S.HeldMB, S.GapSeconds);
    Seconds += S.Seconds;
    Held = std::max(Held, S.HeldMB);
    Gap = std::max(Gap, S.GapSeconds);
  }
  std::printf("%-32s %10.3f %10s %10.1f %10.3f\n", "road", Seconds, "", Held, Gap);
  std::printf("%-32s %10.3f %10.1f %10.1f %10.3f\n", Dynamic.Name.c_str(), Dynamic.Seconds, Dynamic.PeakMB,
              Dynamic.HeldMB, Dynamic.GapSeconds);
  State.counters["road_s"] = Seconds;
  State.counters["road_MB"] = Held;
  State.counters["threads"] = qv::ThreadCount();
}
BENCHMARK(CapsRoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
