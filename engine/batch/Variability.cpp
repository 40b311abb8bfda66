/*
 * Bins each channel's compensated log values into equal-width bins between the base-10 logarithms
 * of its Z-scoring limits, counting them pooled and per plate (file index), then turns the counts
 * into fractions and writes them out with a chi-square per plate. Run calls SetSize, Prepare and
 * Accumulate in that order. SetSize sizes the pooled tables and leaves the per-plate tables with
 * no columns. Accumulate sizes the per-plate tables once it knows which plates hold events, and
 * PlateColumns maps a file index to its column. Report only reads the public tables those steps
 * fill.
 */
#include "batch/Variability.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dataset/Event.h"
#include "Errors.h"
#include "Host.h"
#include "NumberFormat.h"
#include "Threads.h"
#include "protocol/Protocol.h"

namespace qv {

TVariability::~TVariability() {
  SetSize(0, 0, 0);
  PostRefresh();
}

int32_t TVariability::PlateCountOf(const TFCSLineArray& Events) {
  int32_t Highest = 0;
  // Highest starts at 0, so no events give 1 and negative indexes never lower it; indexes 0, 3 and
  // 2 give 4.
  for (size_t i = 0; i < Events.size(); ++i) Highest = std::max(Highest, Events[i].FileIndex());
  // A count must fit 32 bits: an event of the highest index is refused by Accumulate.
  return Highest < INT32_MAX ? Highest + 1 : INT32_MAX;
}

void TVariability::SetSize(int32_t AChannelCount, int32_t ABinCount, int32_t APlateCount) {
  // The bin cap is checked before any table changes.
  if (ABinCount > MaxBins)
    throw ERangeError("Variability takes at most " + IntToStr(MaxBins) + " bins per channel");
  ChannelCount = std::max(AChannelCount, 0);
  BinCount = std::max(ABinCount, 0);
  PlateCount = std::max(APlateCount, 0);
  const size_t C = static_cast<size_t>(ChannelCount), B = static_cast<size_t>(BinCount);
  BinLowerLimits.assign(C, TSglArray(B, 0.0f));
  Counts.assign(C, TIntArray(B, 0));
  ChannelNames.assign(C, std::string());
  LogLow.assign(C, 0.0f);
  LogHigh.assign(C, 0.0f);
  BinWidth.assign(C, 0.0f);
  BelowCount.assign(C, 0);
  AboveCount.assign(C, 0);
  Fractions.assign(C, TSglArray(B, 0.0f));
  BelowFraction.assign(C, 0.0f);
  AboveFraction.assign(C, 0.0f);
  // No plate columns yet: Accumulate learns which plates hold events only after checking them.
  SizePlateTables({});
}

void TVariability::SizePlateTables(TIntArray APlates) {
  Plates = std::move(APlates);
  const size_t C = static_cast<size_t>(ChannelCount), B = static_cast<size_t>(BinCount), P = Plates.size();
  // Per-plate tables are indexed [channel][bin][column], with one column per entry of Plates.
  CountsByPlate.assign(C, T2IntArray(B, TIntArray(P, 0)));
  PlateTotals.assign(C, TIntArray(P, 0));
  BelowByPlate.assign(C, TIntArray(P, 0));
  AboveByPlate.assign(C, TIntArray(P, 0));
  FractionsByPlate.assign(C, T2SglArray(B, TSglArray(P, 0.0f)));
  BelowFractionByPlate.assign(C, TSglArray(P, 0.0f));
  AboveFractionByPlate.assign(C, TSglArray(P, 0.0f));
}

TIntArray TVariability::PlateColumns() const {
  // Above the cap the map is empty, so Report lists no file rows. Otherwise, Plates {0, 2} with
  // PlateCount 3 give {0, -1, 1}; Plates only holds indexes below PlateCount.
  TIntArray Columns(PlateCount <= MaxPlatesWithRows ? static_cast<size_t>(PlateCount) : 0, -1);
  for (size_t k = 0; k < Plates.size(); ++k) Columns[static_cast<size_t>(Plates[k])] = static_cast<int32_t>(k);
  return Columns;
}

void TVariability::Run(const TProtocol& Protocol, const TFCSLineArray& Events, int32_t ABinCount, Progress* Gauge) {
  try {
    // SetSize must come first because Prepare writes into the arrays it sizes, and Accumulate bins
    // with the LogLow and BinWidth that Prepare sets.
    SetSize(Protocol.ChannelCount(), ABinCount, PlateCountOf(Events));
    Prepare(Protocol);
    Accumulate(Events, Gauge);
  } catch (...) {
    // A failed run leaves no half-filled table behind.
    SetSize(0, 0, 0);
    // The tables are already emptied when the exception leaves.
    throw;
  }
}

void TVariability::Prepare(const TProtocol& Protocol) {
  // SetSize accepts 0 bins, so the lower bound is enforced here.
  if (BinCount < 1) throw ERangeError("Variability needs at least one bin per channel");
  for (int32_t c = ChannelCount - 1; c >= 0; --c) {
    const TChannel& Channel = *Protocol.GetChannel(c);
    const float Min = Channel.Minimum_Value_ZScore, Max = Channel.MaximumValue_ZScore;
    const auto Refuse = [&] {
      throw EArithmetic("Channel " + Channel.ChannelName + ": its Z-scoring value window " + FloatToStr(Min) +
                        " .. " + FloatToStr(Max) + " cannot be binned; both limits must be above 0 and the " +
                        "maximum above the minimum");
    };
    if (!(Min > 0) || !(Max > 0) || !(Max > Min)) Refuse();
    const float Lo = static_cast<float>(std::log10(static_cast<Extended>(Min)));
    const float Hi = static_cast<float>(std::log10(static_cast<Extended>(Max)));
    // The width comes from the float logarithms: Min 10, Max 10000 and 3 bins give Lo 1, Hi 4,
    // Width 1 and lower limits 1, 2, 3 in log space.
    const float Width = static_cast<float>((static_cast<Extended>(Hi) - Lo) / BinCount);
    // Limits a hair apart give one float logarithm and no width to divide by.
    if (!(Width > 0)) Refuse();
    ChannelNames[c] = Channel.ChannelName;
    LogLow[c] = Lo;
    LogHigh[c] = Hi;
    BinWidth[c] = Width;
    for (int32_t k = 0; k < BinCount; ++k)
      BinLowerLimits[c][k] = static_cast<float>(static_cast<Extended>(k) * Width + Lo);
  }
}

void TVariability::Accumulate(const TFCSLineArray& Events, Progress* Gauge) {
  // Each event's LogCompValues is indexed by every channel up to ChannelCount.
  if (Events.ChannelCount() < ChannelCount) throw RangeCheckError();
  // Checked before anything is counted, so an unusable set leaves every count at 0.
  const bool ByPlate = PlateCount <= MaxPlatesWithRows;
  std::vector<char> Held(ByPlate ? static_cast<size_t>(PlateCount) : 0, 0);
  for (size_t i = 0; i < Events.size(); ++i) {
    const TFCSLine E = Events[i];
    // This pass only validates and marks plates; nothing is counted until every event passes.
    if (E.FileIndex() < 0 || E.FileIndex() >= PlateCount) throw RangeCheckError();
    if (!E.HasCompValues())
      throw ERangeError("Variability needs compensated values; the data set has events without them");
    if (ByPlate) Held[static_cast<size_t>(E.FileIndex())] = 1;
  }
  TIntArray HeldPlates;
  for (size_t p = 0; p < Held.size(); ++p)
    if (Held[p]) HeldPlates.push_back(static_cast<int32_t>(p));
  // Columns follow ascending file index because Held is scanned upward.
  SizePlateTables(std::move(HeldPlates));
  const TIntArray Columns = PlateColumns();
  // Each channel's counts are its own: the channels are counted on the workers, one each.
  RunTasksTicking(
      static_cast<size_t>(ChannelCount), ThreadCount(),
      [&](size_t Channel) {
        const int32_t c = static_cast<int32_t>(Channel);
        for (size_t i = Events.size(); i-- > 0;) {
          const TFCSLine E = Events[i];
          const int32_t Column = ByPlate ? Columns[static_cast<size_t>(E.FileIndex())] : -1;
          // The column is clamped to 0 only to keep p a valid index; it is used only when Column
          // >= 0.
          const size_t p = static_cast<size_t>(std::max(Column, 0));
          // The bin is decided before it becomes an integer, so far-off values cannot overflow it.
          const Extended Q = (static_cast<Extended>(E.LogCompValues()[c]) - LogLow[c]) / BinWidth[c];
          // Only Q <= -1 counts as below: a Q between -1 and 0 truncates to bin 0, and Q of
          // BinCount - 0.01 lands in the last bin.
          if (Q <= -1) {
            ++BelowCount[c];
            if (Column >= 0) ++BelowByPlate[c][p];
          } else if (Q >= BinCount) {
            ++AboveCount[c];
            if (Column >= 0) ++AboveByPlate[c][p];
          } else {
            const int32_t Bin = static_cast<int32_t>(Q);
            ++Counts[c][Bin];
            if (Column >= 0) ++CountsByPlate[c][Bin][p];
          }
        }
      },
      [Gauge] { PumpMessages(Gauge); }, std::chrono::milliseconds(20));
  // Fractions are computed after every worker has finished counting.
  for (int32_t c = ChannelCount - 1; c >= 0; --c) {
    int64_t Total = 0;
    // Total covers binned events only, so BelowFraction and AboveFraction are relative to them: 10
    // binned and 20 below give a BelowFraction of 2.
    for (int32_t k = 0; k < BinCount; ++k) Total += Counts[c][k];
    const auto Fraction = [](int64_t Count, int64_t Of) {
      return static_cast<float>(static_cast<Extended>(Count) / static_cast<Extended>(Of));
    };
    // With nothing binned, the fractions keep the zeros set by SetSize.
    if (Total >= 1) {
      for (int32_t k = 0; k < BinCount; ++k) Fractions[c][k] = Fraction(Counts[c][k], Total);
      BelowFraction[c] = Fraction(BelowCount[c], Total);
      AboveFraction[c] = Fraction(AboveCount[c], Total);
    }
    for (int32_t p = static_cast<int32_t>(Plates.size()) - 1; p >= 0; --p) {
      int64_t G = 0;
      for (int32_t k = 0; k < BinCount; ++k) G += CountsByPlate[c][k][p];
      // A plate total likewise counts only binned events and feeds the expected counts in Report.
      PlateTotals[c][p] = static_cast<int32_t>(G);
      if (G < 1) continue;
      for (int32_t k = 0; k < BinCount; ++k) FractionsByPlate[c][k][p] = Fraction(CountsByPlate[c][k][p], G);
      BelowFractionByPlate[c][p] = Fraction(BelowByPlate[c][p], G);
      AboveFractionByPlate[c][p] = Fraction(AboveByPlate[c][p], G);
    }
  }
}

void TVariability::Report(char Separator, std::string& Text) const {
  const std::string S(1, Separator);
  const TFixedFormat Limit("###0.0"), Share("##0.000"), ChiSq("###0.00");
  std::vector<std::string> Lines;
  const auto BinHeadings = [&] {
    std::string H;
    for (int32_t k = 1; k <= BinCount; ++k) H += "Bin_" + IntToStr(k) + S;
    return H;
  };
  // The plates listed: every one up to the cap; a plate without events has no column.
  const TIntArray Columns = PlateColumns();
  // Listed is PlateCount up to the cap and 0 beyond it, so every file index gets a row even
  // without events.
  const int32_t Listed = static_cast<int32_t>(Columns.size());
  Lines.push_back("****** Channel Counts of Compensated Values ******");
  Lines.emplace_back();
  if (PlateCount > MaxPlatesWithRows) {
    Lines.push_back("Rows per file are listed for at most " + IntToStr(MaxPlatesWithRows) + " files; this set has " +
                    IntToStr(PlateCount) + " files");
    Lines.emplace_back();
  }
  for (int32_t c = ChannelCount - 1; c >= 0; --c) {
    // Min and Max are rebuilt as 10 raised to the float logarithms, so they can differ slightly
    // from the window limits.
    const std::string Limits = Limit(std::pow(10.0L, static_cast<Extended>(LogLow[c]))) + S +
                               Limit(std::pow(10.0L, static_cast<Extended>(LogHigh[c]))) + S;
    Lines.push_back("Name" + S + "File" + S + "Min" + S + "Max" + S + "Low" + S + BinHeadings() + "High");
    std::string Row = ChannelNames[c] + S + "ALL" + S + Limits + IntToStr(BelowCount[c]) + S;
    for (int32_t k = 0; k < BinCount; ++k) Row += IntToStr(Counts[c][k]) + S;
    Lines.push_back(Row + IntToStr(AboveCount[c]));
    for (int32_t p = 0; p < Listed; ++p) {
      const int32_t q = Columns[p];
      // A plate without events (column -1) prints zeros.
      const auto Count = [&](const TIntArray& ByPlate) { return IntToStr(q < 0 ? 0 : ByPlate[q]); };
      Row = ChannelNames[c] + S + "File_" + IntToStr(p) + S + Limits + Count(BelowByPlate[c]) + S;
      for (int32_t k = 0; k < BinCount; ++k) Row += Count(CountsByPlate[c][k]) + S;
      Lines.push_back(Row + Count(AboveByPlate[c]));
    }
    Lines.emplace_back();
  }
  Lines.push_back("****** Channel Fractions of Compensated Values ******");
  Lines.emplace_back();
  std::vector<double> PlateChi(static_cast<size_t>(Listed), 0.0);
  for (int32_t c = ChannelCount - 1; c >= 0; --c) {
    Lines.push_back("Name" + S + "Plate" + S + "Low" + S + BinHeadings() + "High" + S + "Chi-Sq");
    std::string Row = ChannelNames[c] + S + "ALL" + S + Share(BelowFraction[c]) + S;
    for (int32_t k = 0; k < BinCount; ++k) Row += Share(Fractions[c][k]) + S;
    Lines.push_back(Row + Share(AboveFraction[c]));
    for (int32_t p = 0; p < Listed; ++p) {
      const int32_t q = Columns[p];
      const auto Fraction = [&](const TSglArray& ByPlate) { return Share(q < 0 ? 0.0f : ByPlate[q]); };
      Row = ChannelNames[c] + S + "File_" + IntToStr(p) + S + Fraction(BelowFractionByPlate[c]) + S;
      double Chi = 0;
      for (int32_t k = 0; k < BinCount; ++k) {
        Row += Fraction(FractionsByPlate[c][k]) + S;
        if (q < 0) continue;
        // The expected count is the plate's binned total times the pooled fraction: a total of 50
        // and a fraction of 0.2 give 10, and an observed 14 adds 16/10 = 1.6.
        const double Expected = static_cast<double>(PlateTotals[c][q]) * static_cast<double>(Fractions[c][k]);
        // Bins with no pooled events are skipped, so there is no division by zero.
        if (Expected != 0) {
          const double Diff = CountsByPlate[c][k][q] - Expected;
          Chi += Diff * Diff / Expected;
        }
      }
      // PlateChi sums each plate's chi-square over all channels for the closing totals.
      PlateChi[p] += Chi;
      Lines.push_back(Row + Fraction(AboveFractionByPlate[c]) + S + ChiSq(Chi));
    }
    Lines.emplace_back();
  }
  // Beyond the cap no plate rows exist, so the totals block is left out.
  if (PlateCount <= MaxPlatesWithRows) {
    Lines.push_back("Total Chi-Sq");
    for (int32_t p = 0; p < Listed; ++p) Lines.push_back("File_" + IntToStr(p) + S + ChiSq(PlateChi[p]));
  }
  Text.clear();
  // Every line ends with CR LF, the last one included.
  for (const std::string& Line : Lines) Text += Line + "\r\n";
}

}  // namespace qv
