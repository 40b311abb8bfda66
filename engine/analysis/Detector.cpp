/*
 * Bins value series into a histogram whose layout SetRange fixes: edges, centres and axis labels,
 * with BinOf mapping one value to its bin. CountBins gives the same bins faster, using BinStarts,
 * the lowest float of each bin, found once by bisection through BinOf. Series arrive whole
 * (AddSeries via Summarise), in pieces (TSummaryBuilder), from an event source or as a copy of
 * another series. Each path ends in PushSeries, which appends one entry to every per-series array,
 * so those arrays stay as long as SeriesCount for the report, CSV and chart code that indexes
 * them.
 */
#include "analysis/Detector.h"

#include <bit>
#include <cmath>

#include "protocol/Channel.h"
#include "protocol/ChannelFilters.h"
#include "ClassPatterns.h"
#include "FloatStores.h"
#include "Globals.h"
#include "protocol/GlobalGate.h"
#include "NumberFormat.h"
#include "protocol/Protocol.h"
#include "Statistics.h"

namespace qv {

namespace {

constexpr const char* CRLF = "\r\n";

// Negative indexes fail too, so every getter below answers an index of -1 (LastFitted's unfitted
// value) with its default.
bool InRange(int32_t I, int32_t Count) { return I >= 0 && I < Count; }

}  // namespace

// The header only forward-declares TProtocol, so its templates reach the channel count and filters
// through these two functions.
int32_t detail::ProtocolChannelCount(const TProtocol& Protocol) { return Protocol.ChannelCount(); }
const TChannelFilters* detail::ProtocolFilters(const TProtocol& Protocol) { return Protocol.Filters.get(); }

TDetectorOptions PeakFitOptions(const TChannel& Channel, int32_t ChannelIndex, bool FitCurves) {
  TDetectorOptions Options;
  Options.SeriesName = Channel.ChannelName;
  Options.Color = Channel.Color;
  Options.ChannelIndex = ChannelIndex;
  Options.FitMean = FitCurves && !Channel.ForceMean;
  return Options;
}

TDetectorOptions GateFitOptions(const TGlobalGate& Gate, int32_t GateIndex, bool FitCurves) {
  TDetectorOptions Options;
  Options.SeriesName = Gate.Name;
  Options.Color = Gate.Color;
  Options.GateIndex = GateIndex;
  Options.IsGate = true;
  Options.FitMean = FitCurves;
  return Options;
}

TDetector::TDetector(int32_t AIndex, bool AFitMean, bool AIsGate, bool AIsPeak, double AMinimum, double AMaximum,
                     bool Linear)
    : Index(AIndex), IsGate(AIsGate), IsPeak(AIsPeak), FitMean(AFitMean) {
  SetRange(!Linear, AMinimum, AMaximum);
  PostRefresh();
}

TDetector::~TDetector() {
  Clear();
  PostRefresh();
}

void TDetector::SetRange(bool ALog, double AMinimum, double AMaximum) {
  // A range the user typed can hold no infinity, but a caller's arithmetic might.
  if (!std::isfinite(AMinimum) || !std::isfinite(AMaximum)) throw ERangeError("Invalid histogram range");
  Log = ALog;
  // At least one bin, so the width below divides by a positive count.
  BinCount = HistogramBinCount < 1 ? 1 : HistogramBinCount;
  Minimum = AMinimum;
  Maximum = AMaximum;
  // Worked example: Minimum 0, Maximum 5 and 250 bins give a width of 0.02.
  BinWidth = fp::Double((Extended(Maximum) - Minimum) / BinCount);
  // An empty, reversed or NaN range gives a width that is not positive, and a width of 1 replaces
  // it, so BinOf never divides by zero; Minimum 2 and Maximum 2 give edges 2, 3, 4 and so on.
  if (!(BinWidth > 0)) BinWidth = 1.0;
  BinEdges.assign(BinCount, 0);
  BinCentres.assign(BinCount, 0);
  AxisValues.assign(BinCount, 0);
  for (int32_t i = 0; i < BinCount; ++i) {
    BinEdges[i] = fp::Single(Extended(i) * BinWidth + Minimum);
    BinCentres[i] = fp::Single(BinEdges[i] + Extended(BinWidth) / 2);
    // On a log detector the label is 10 to the power of the centre; a centre of 1 is labelled 10.
    AxisValues[i] = Log ? fp::Single(std::pow(10.0L, Extended(BinCentres[i]))) : BinCentres[i];
  }
  SeriesCount = 0;
  LastFitted = -1;
}

int32_t TDetector::BinOf(float Value) const {
  if (std::isnan(Value)) return -1;
  // Double precision settles every value that is not within a hair of a bin edge, at a fraction
  // of the cost; values next to an edge are decided in extended precision, so the bins are the
  // same as with extended arithmetic throughout.
  // The floor of the logarithms (0) sits exactly on the lower edge of log detectors.
  if (static_cast<double>(Value) == Minimum) return 0;
  const double Quick = (static_cast<double>(Value) - Minimum) / BinWidth;
  // Below 1e15 the cast to int64_t cannot overflow.
  if (std::fabs(Quick) < 1e15) {
    // Truncation through an integer: std::floor is a library call on the baseline instruction set.
    double Floor = static_cast<double>(static_cast<int64_t>(Quick));
    // The cast truncates toward zero, so a negative position such as -0.5 first gives 0, and
    // subtracting 1 turns it into the floor, -1.
    if (Floor > Quick) Floor -= 1;
    const double Margin = 1e-9 * std::max(1.0, std::fabs(Quick));
    // The double answer is taken only when Quick lies more than the margin from both neighbouring
    // integers; a value on or near an edge falls through to the extended path.
    if (Quick - Floor > Margin && Floor + 1 - Quick > Margin) {
      if (Floor >= BinCount) return BinCount - 1;
      // Bin 0 takes everything below Minimum + BinWidth, including values below the range. With
      // Minimum 0 and width 0.02, a value of 0.05 goes to bin 2 and -3 goes to bin 0.
      if (Floor < 1) return 0;
      return static_cast<int32_t>(Floor);
    }
  }
  // Infinities also arrive here: +inf fails Position < BinCount and goes to the last bin, and -inf
  // goes to bin 0.
  const Extended Position = (Extended(Value) - Minimum) / BinWidth;
  if (!(Position < BinCount)) return BinCount - 1;
  if (Position < 1) return 0;
  return static_cast<int32_t>(Position);
}

void TDetector::AddSeries(const std::string& Name, TSglArray Values, int32_t Color) {
  // Everything is built first, so a failure adds no half series.
  TSeriesSummary Summary = Summarise(Values);
  // Values is summarised before this move, which leaves it empty.
  SeriesValues.push_back(std::move(Values));
  PushSeries(Name, Color, std::move(Summary));
}

TDetector::TSeriesSummary TDetector::Summarise(const TSglArray& Values) {
  TSeriesSummary Summary;
  bool AllFinite = true;
  for (float V : Values)
    if (!std::isfinite(V)) {
      AllFinite = false;
      break;
    }
  // When every value is finite, the statistics read the array directly and no filtered copy is
  // made.
  if (AllFinite) {
    DescriptiveStatistics(Values, {}, Summary.Statistics);
  } else {
    TSglArray Finite;
    for (float V : Values)
      if (std::isfinite(V)) Finite.push_back(V);
    DescriptiveStatistics(Finite, {}, Summary.Statistics);
  }
  Summary.Bins.assign(BinCount, 0);
  // Bins are counted over all values, infinities included, in the end bins; only NaNs are skipped.
  if (BinWidth > 0) CountBins(Values.data(), Values.size(), Summary.Bins);
  // Values below the range pile up in bin 0; showing bin 1's count there hides the pile.
  if (BinCount > 1) Summary.Bins[0] = Summary.Bins[1];
  return Summary;
}

TDetector::TSummaryBuilder::TSummaryBuilder(TDetector& Detector)
    : FDetector(&Detector), FBins(static_cast<size_t>(Detector.BinCount), 0) {}

const float* TDetector::TSummaryBuilder::Finite(const float* Values, size_t Count, size_t& Kept) {
  size_t i = 0;
  while (i < Count && std::isfinite(Values[i])) ++i;
  Kept = Count;
  if (i == Count) return Values;
  // FFinite is overwritten on each call, so the returned pointer holds only until the next piece.
  // For example, [1, inf, 2] gives FFinite [1, 2] and Kept 2.
  FFinite.assign(Values, Values + i);
  for (; i < Count; ++i)
    if (std::isfinite(Values[i])) FFinite.push_back(Values[i]);
  Kept = FFinite.size();
  return FFinite.data();
}

void TDetector::TSummaryBuilder::Add(const float* Values, size_t Count) {
  // Only the first pass bins the values; the sum and deviation passes below feed the statistics
  // alone, so every value is counted once.
  if (FDetector->BinWidth > 0) FDetector->CountBins(Values, Count, FBins);
  size_t Kept = 0;
  const float* Taken = Finite(Values, Count, Kept);
  FMoments.Add(Taken, Kept);
}

void TDetector::TSummaryBuilder::AddToSum(const float* Values, size_t Count) {
  size_t Kept = 0;
  const float* Taken = Finite(Values, Count, Kept);
  FMoments.AddToSum(Taken, Kept);
}

void TDetector::TSummaryBuilder::AddDeviations(const float* Values, size_t Count) {
  size_t Kept = 0;
  const float* Taken = Finite(Values, Count, Kept);
  FMoments.AddDeviations(Taken, Kept);
}

TDetector::TSeriesSummary TDetector::TSummaryBuilder::Result() const {
  TSeriesSummary Summary{FMoments.Result(), FBins};
  // This is the same bin 0 substitution as in Summarise, so both paths give equal results.
  if (Summary.Bins.size() > 1) Summary.Bins[0] = Summary.Bins[1];
  return Summary;
}

void TDetector::PushSeries(const std::string& Name, int32_t Color, TSeriesSummary Summary) {
  SeriesNames.push_back(Name);
  SeriesColors.push_back(Color);
  Statistics.push_back(Summary.Statistics);
  Fits.emplace_back();
  Curves.emplace_back();
  Shapes.emplace_back();
  // An empty curve and a chi of -1 mark the new series as unfitted.
  Chi.push_back(-1.0f);
  ChiP.push_back(-1.0f);
  Counts.push_back(std::move(Summary.Bins));
  ++SeriesCount;
}

void TDetector::AddSourceSeries(const std::string& Name, int32_t Color,
                                std::shared_ptr<const TEventSeriesSource> Source, size_t Column, int32_t Selection,
                                TSeriesSummary Summary) {
  SeriesValues.push_back(std::move(Source), Column, Selection);
  PushSeries(Name, Color, std::move(Summary));
}

void TDetector::AddSeriesCopy(const std::string& Name, int32_t Color, int32_t Series) {
  // The range check comes first, so a bad index pushes nothing.
  if (!InRange(Series, SeriesCount)) throw RangeCheckError();
  TSeriesSummary Summary{Statistics[Series], Counts[Series]};
  SeriesValues.PushCopy(static_cast<size_t>(Series));
  PushSeries(Name, Color, std::move(Summary));
}

namespace {

// Floats in the order of their values as unsigned integers (-0 just below +0), NaNs aside.
uint32_t FloatOrder(float V) {
  const uint32_t Bits = std::bit_cast<uint32_t>(V);
  // Negative floats have the sign bit set; inverting all bits reverses their order and puts them
  // below the positives, which gain the sign bit. For example, -0.0 (0x80000000) maps to
  // 0x7fffffff and +0.0 maps to 0x80000000, one step above.
  return (Bits & 0x80000000u) ? ~Bits : Bits | 0x80000000u;
}
float FloatOfOrder(uint32_t Order) {
  // Reverses FloatOrder: orders with the top bit set are non-negative floats, and the rest are
  // inverted back to negatives.
  return std::bit_cast<float>((Order & 0x80000000u) ? Order & 0x7fffffffu : ~Order);
}

}  // namespace

void TDetector::CountBins(const float* Values, size_t N, TIntArray& Bins) {
  // The starts are built on the first count, or whenever their size differs from BinCount.
  if (BinStarts.size() != static_cast<size_t>(BinCount)) {
    // BinStarts[b] is the least float of bin b or above, by bisection over the ordered floats
    // from -infinity (bin 0) to +infinity (the last bin).
    TSglArray Starts(static_cast<size_t>(BinCount), -INFINITY);
    const uint32_t Lowest = FloatOrder(-INFINITY), Highest = FloatOrder(INFINITY);
    for (int32_t b = 1; b < BinCount; ++b) {
      uint32_t Low = Lowest, High = Highest;  // BinOf(Low) < b <= BinOf(High)
      // About 32 halvings find each start, keeping BinOf(Low) below b and BinOf(High) at least b.
      // Starts[0] stays at -infinity.
      while (High - Low > 1) {
        const uint32_t Mid = Low + (High - Low) / 2;
        if (BinOf(FloatOfOrder(Mid)) >= b)
          High = Mid;
        else
          Low = Mid;
      }
      Starts[b] = FloatOfOrder(High);
    }
    BinStarts = std::move(Starts);
  }
  // A first guess from float arithmetic, moved to the bin whose start is the last not above the
  // value; four partial counts keep repeated bins from waiting on each other.
  const float* Start = BinStarts.data();
  const int32_t Last = BinCount - 1;
  const float Low = static_cast<float>(Minimum);
  // The float guess can miss by a bin near an edge; the two walks below move it until Start[Bin]
  // <= V < Start[Bin + 1].
  const float Scale = static_cast<float>(1.0 / BinWidth);
  std::vector<int32_t> Partial(4 * static_cast<size_t>(BinCount), 0);
  for (size_t i = 0; i < N; ++i) {
    const float V = Values[i];
    if (std::isnan(V)) continue;
    const float Guess = (V - Low) * Scale;
    // The guess is clamped to 0..Last, so an infinite or far out-of-range value starts at an end
    // bin.
    int32_t Bin = Guess >= 0 ? (Guess < static_cast<float>(Last) ? static_cast<int32_t>(Guess) : Last) : 0;
    while (Bin < Last && V >= Start[Bin + 1]) ++Bin;
    while (Bin > 0 && V < Start[Bin]) --Bin;
    // Consecutive values go to four separate count rows.
    ++Partial[(i & 3) * static_cast<size_t>(BinCount) + static_cast<size_t>(Bin)];
  }
  for (int32_t b = 0; b < BinCount; ++b)
    Bins[b] += Partial[b] + Partial[BinCount + b] + Partial[2 * BinCount + b] + Partial[3 * BinCount + b];
}

void TDetector::Clear() {
  // Every per-series array is emptied together with SeriesCount, keeping them equal in length.
  SeriesNames.clear();
  SeriesColors.clear();
  Statistics.clear();
  Fits.clear();
  Curves.clear();
  Shapes.clear();
  Chi.clear();
  ChiP.clear();
  Counts.clear();
  SeriesValues.clear();
  SeriesCount = 0;
  LastFitted = -1;
}

float TDetector::GetChi(int32_t I) const { return InRange(I, SeriesCount) ? Chi[I] : 0.0f; }
float TDetector::GetChiP(int32_t I) const { return InRange(I, SeriesCount) ? ChiP[I] : 0.0f; }

void TDetector::GetFitResult(int32_t I, TGaussianFit& Fit) const {
  if (InRange(I, SeriesCount)) Fit = Fits[I];
}

std::string TDetector::GetSeriesName(int32_t I) const { return InRange(I, SeriesCount) ? SeriesNames[I] : ""; }

std::string TDetector::GaussianReport() const {
  std::string Text;
  Text += std::string("Summary of Gaussian data") + CRLF;
  Text += CRLF;
  Text += std::string("Series\t\t Mean \t\tLog(Mean)\t\tDeviation") + CRLF;
  Text += std::string("---------\t\t-------\t\t-----------") + CRLF;
  for (size_t i = 0; i < Fits.size(); ++i) {
    const TGaussianFit& F = Fits[i];
    // The first column is 10 to the power of the fitted mean; the second is the fitted mean
    // itself, under Log(Mean).
    Text += SeriesNames[i] + "\t\t" + FormatFloat("#0.000000", fp::Finite(std::pow(10.0L, Extended(F.Mean)))) +
            "\t\t" + FormatFloat("#0.000000", F.Mean) + "\t\t" + FormatFloat("#0.000000", F.Deviation) + CRLF;
  }
  return Text;
}

std::vector<std::string> TDetector::HistogramCSV() const {
  std::vector<std::string> Lines;
  try {
    std::string Names;
    for (int32_t s = 0; s < SeriesCount; ++s) Names += ",\"" + SeriesNames[s] + "\"";
    // The names appear twice: first for the count columns, then, after an empty column, for the
    // curve columns.
    Lines.push_back("Bin" + Names + "," + Names);
    for (int32_t i = 0; i < BinCount; ++i) {
      std::string Line = FormatFloatByMagnitude("0.00e-", "0.00", 0.01, BinEdges[i]);
      for (int32_t s = 0; s < SeriesCount; ++s) Line += "," + IntToStr(Counts[s][i]);
      Line += ",";
      for (int32_t s = 0; s < SeriesCount; ++s)
        Line += Curves[s].empty() ? std::string(",x") : "," + FormatFloat("#####0.0", Curves[s][i]);
      Lines.push_back(std::move(Line));
    }
  } catch (const std::exception&) {
    // The lines complete so far are the export.
  }
  return Lines;
}

std::string TDetector::DrawChart(ChartData& Chart, const THistogramView& View) const {
  Chart.Title.clear();
  Chart.Series.clear();
  if (SeriesCount < 1) return "";

  std::vector<std::string> Lines;
  // Lines[0] holds the series names, Lines[1] the column identifiers, and Lines[j + 1] the values
  // of bin j for j from 1.
  Lines.push_back(SeriesNames[0] + ",");
  Lines.push_back("Value,");
  for (int32_t j = 1; j < BinCount; ++j) Lines.push_back(FormatFloat("#########0.00", AxisValues[j]) + ",");

  std::vector<std::string> Labels;
  for (int32_t j = 1; j < BinCount; ++j)
    Labels.push_back(FormatFloat(AxisValues[j] > 10 ? "#########0" : "#########0.0", AxisValues[j]));
  // Every guide is as tall as the starting height of the series fitted last, or 0 when no series
  // is fitted.
  const double GuideHeight = InRange(LastFitted, SeriesCount) ? Fits[LastFitted].StartHeight : 0.0;

  for (int32_t s = 0; s < SeriesCount; ++s) {
    // Show covers only series 0 to 3; a later series is drawn only with ShowAll.
    if (!(View.ShowAll || (s < 4 && View.Show[s]))) continue;
    ChartSeries Bars;
    Bars.Kind = ChartSeries::TKind::Bar;
    Bars.Name = SeriesNames[s];
    Bars.Color = static_cast<uint32_t>(SeriesColors[s]);
    Bars.Labels = Labels;
    Lines[0] += SeriesNames[s] + ",";
    Lines[1] += "Series_" + IntToStr(s) + ",";
    for (int32_t j = 1; j < BinCount; ++j) Bars.Points.emplace_back(j, Counts[s][j]);
    const bool HasCurve = !Curves[s].empty();
    if (HasCurve) {
      Lines[0] += SeriesNames[s] + ",";
      Lines[1] += "Gaussian_" + IntToStr(s) + ",";
    }
    for (int32_t j = 1; j < BinCount; ++j) {
      Lines[j + 1] += IntToStr(Counts[s][j]) + ",";
      if (HasCurve) Lines[j + 1] += FormatFloat("#########0.0", Curves[s][j]) + ",";
    }
    Chart.Series.push_back(std::move(Bars));
    if (!HasCurve) continue;

    ChartSeries Gaussian;
    Gaussian.Kind = ChartSeries::TKind::Line;
    Gaussian.Name = SeriesNames[s];
    Gaussian.Color = 0xFF0000;
    Gaussian.Width = 2;
    for (int32_t j = 1; j < BinCount; ++j) Gaussian.Points.emplace_back(j, Curves[s][j]);
    Chart.Series.push_back(std::move(Gaussian));
    // Each guide stands at the first bin whose lower edge lies beyond it.
    for (int32_t k = 0; k < 4; ++k) {
      ChartSeries Guide;
      Guide.Kind = ChartSeries::TKind::Line;
      // The first two guides are drawn in 0xFF0000 and the last two in 255.
      Guide.Color = k < 2 ? 0xFF0000 : 255;
      Guide.Width = 1;
      // A guide with no bin edge beyond it gets no points but is still added.
      for (int32_t j = 1; j < BinCount; ++j)
        if (BinEdges[j] > View.Guides[k]) {
          Guide.Points.emplace_back(j, 0.0);
          Guide.Points.emplace_back(j, GuideHeight);
          break;
        }
      Chart.Series.push_back(std::move(Guide));
    }
  }

  std::string Text;
  for (const std::string& Line : Lines) Text += Line + CRLF;
  return Text;
}

}  // namespace qv
