// The fitness report: tab-separated sections of result sets. The correlation reads saved reports
// back, so numbers are always written with "." whatever the process-wide separator.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

#include "Files.h"
#include "Globals.h"
#include "NumberFormat.h"
#include "fitness/FitnessCalculator.h"
#include "fitness/FitnessShared.h"

namespace qv {

namespace {

// Written on its own line directly above and directly below the bootstrap heading.
const std::string Stars(63, '*');

// Numbers with "." whatever the process-wide separator, appended in place.
class TNumbers {
 public:
  template <class T>
  void Append(std::string& Text, T Value) const {
    // Only text from At onward is rewritten, so a separator character already in Text, such as a
    // comma in a name written earlier, is left alone.
    const size_t At = Text.size();
    FFormat.AppendTo(Text, Value);
    // With a comma separator, a value appended as "1,2500" becomes "1.2500"; with "." nothing is
    // scanned.
    if (const char Sep = DecimalSeparator(); Sep != '.')
      std::replace(Text.begin() + static_cast<ptrdiff_t>(At), Text.end(), Sep, '.');
  }

 private:
  // Every number in the report goes through this one mask.
  TFixedFormat FFormat{"0.0000"};
};

// Appends the pieces of one line, each followed by TAB when Tabbed; the line ends CR LF.
class TLineWriter {
 public:
  explicit TLineWriter(std::string& Text) : FText(Text) {}
  TLineWriter& operator<<(std::string_view Piece) {
    FText += Piece;
    return *this;
  }
  TLineWriter& operator<<(char C) {
    FText += C;
    return *this;
  }
  // Only floating-point values come through here; counts go through Int, so they carry no
  // decimals.
  template <class T>
    requires std::is_floating_point_v<T>
  TLineWriter& Num(T Value) {
    Numbers().Append(FText, Value);
    return *this;
  }
  TLineWriter& Int(int64_t Value) {
    // 24 bytes hold any int64_t in decimal (at most 19 digits and a sign), so to_chars cannot run
    // short and its ptr always marks the end.
    char Buffer[24];
    const auto End = std::to_chars(Buffer, Buffer + sizeof Buffer, Value).ptr;
    FText.append(Buffer, End);
    return *this;
  }
  // Every line, blank ones included, ends with CR LF rather than a bare LF.
  void End() { FText += "\r\n"; }

 private:
  // Constructed on first use and shared by every writer, so the formatter is built once per
  // process rather than once per line.
  static const TNumbers& Numbers() {
    static const TNumbers Made;
    return Made;
  }
  // The writer owns nothing, and the string must outlive it; several temporary writers can append
  // to the same string in turn, as ReportAll does.
  std::string& FText;
};

}  // namespace

// Replaces Text with one section; AppendReport does the writing.
void TFitnessCalculator::Report(const TFitnessData& Data, bool WithTitle, std::string& Text) const {
  Text.clear();
  AppendReport(Data, WithTitle, Text);
}

void TFitnessCalculator::AppendReport(const TFitnessData& Data, bool WithTitle, std::string& Text) const {
  TLineWriter W(Text);
  const char Tab = '\t';
  if (WithTitle) (W << "Quorvenal Fitness Report").End();
  // Clamped so the name arrays are indexed in range: any nonzero DeconvolutionMode picks entry 1,
  // and a CountKind outside 0..2 falls back to 1.
  const int32_t Mode = DeconvolutionMode == 0 ? 0 : 1;
  const int32_t Kind = CountKind >= 0 && CountKind <= 2 ? CountKind : 1;
  (W << "Fitness Calculation using " << DeconvolutionNames[Mode] << " in " << ClassifyModeNames[Kind]).End();
  W.End();
  // Each pass lists one set's expected file and then its observed file, set 1 before set 2.
  for (int32_t t = 0; t < 2; ++t) {
    (W << "Expected ").Int(t + 1) << " : " << FileBaseName(FileSet.Expected[t]);
    W.End();
    (W << "Observed ").Int(t + 1) << " : " << FileBaseName(FileSet.Observed[t]);
    W.End();
  }
  W.End();
  // A failed calculation still gets the header and file names, but no table.
  if (!Data.Valid) {
    W << "Fitness calculation failed";
    if (!Data.FailReason.empty()) W << ": " << Data.FailReason;
    W.End();
    return;
  }
  const int32_t n = Data.ClassCount;
  const auto& G1 = Data.GenotypeNames[0];
  const auto& G2 = Data.GenotypeNames[1];

  (W << "Strain Fitness Values" << Tab).Int(n).End();
  (W << "---\t1\t1\t1\t1\t1\t1\t1\t2\t2\t2\t2\t2\t2\t2\t").End();
  (W << "Fluor\tGtype\tExp#\tObs#\tExp%\tObs%\tW\tlnW\tGtype\tExp#\tObs#\tExp%\tObs%\tW\tlnW\t").End();
  // Classes are listed from the highest index down; count arrays are read one slot higher than the
  // other arrays, so class k's counts sit at k + 1.
  for (int32_t k = n - 1; k >= 0; --k) {
    W << Data.FluorNames[k] << Tab;
    for (int32_t t = 0; t < 2; ++t) {
      W << Data.GenotypeNames[t][k] << Tab;
      W.Int(Data.ExpectedCounts[t][k + 1]) << Tab;
      W.Int(Data.ObservedCounts[t][k + 1]) << Tab;
      W.Num(Data.ExpectedFractions[t][k]) << Tab;
      W.Num(Data.ObservedFractions[t][k]) << Tab;
      W.Num(Data.W[t][k]) << Tab;
      W.Num(Data.LnW[t][k]) << Tab;
    }
    W.End();
  }
  W.End();

  (W << "Genotype Fitness Values").End();
  // Each set-1 genotype heads two columns, its LnW and its Wfinal, in the same descending order
  // the body loop uses for s.
  W << "----\t----\t----\t";
  for (int32_t s = n - 1; s >= 0; --s) W << G1[s] << Tab << G1[s] << Tab;
  W.End();
  W << "Mix_GType\tDlnW\tGType\t";
  for (int32_t s = 0; s < n; ++s) W << "LnW\tWfinal\t";
  (W << "GType\tAvgW").End();
  for (int32_t k = n - 1; k >= 0; --k) {
    W << G1[k] << '-' << G2[k] << Tab;
    W.Num(Data.DlnW[k][0]) << Tab << G1[k] << Tab;
    // Row k gets one LnW and Wfinal pair per reference s, so n = 3 gives six value columns per
    // row.
    for (int32_t s = n - 1; s >= 0; --s) {
      W.Num(Data.LogFitness[s][k][0]) << Tab;
      W.Num(Data.Wfinal[s][k]) << Tab;
    }
    (W << G1[k] << Tab).Num(Data.AvgW[k]).End();
  }
  W.End();

  (W << "Fluor Fitness Values").End();
  (W << "Fluor\tAvgW1\tAvgW2\tMeanW").End();
  for (int32_t k = n - 1; k >= 0; --k) {
    (W << Data.FluorNames[k] << Tab).Num(Data.AvgW1[k]) << Tab;
    W.Num(Data.AvgW2[k]) << Tab;
    W.Num(Data.MeanW[k]).End();
  }

  // Only the merged set, recognised by address, gets the bootstrap part; single plates and plate
  // pairs never do, even with Resample on.
  if (!Resample || &Data != Merged.get()) return;
  const size_t N = static_cast<size_t>(n);
  // Every statistics array must hold one entry per class; if any is short, the section reports how
  // many iterations were usable instead of reading past its end.
  const bool HaveStats = Data.GenotypeStats.size() == N && Data.FluorStats.size() == N &&
                         Data.StrainStats[0].size() == N && Data.StrainStats[1].size() == N;
  W.End();
  if (!HaveStats) {
    (W << "Bootstrap variance not calculated: ").Int(UsedIterations) << " of ";
    (W.Int(Iterations) << " iterations could be calculated, and at least 2 are needed").End();
    return;
  }
  (W << Stars).End();
  (W << "Bootstrap variance calculation using ").Int(Iterations) << " iterations";
  W.End();
  (W << Stars).End();
  W.End();
  (W << "Strain1\tFitness\tMean\tDeviation\tStrain2\tFitness\tMean\tDeviation").End();
  for (int32_t k = n - 1; k >= 0; --k) {
    for (int32_t t = 0; t < 2; ++t) {
      const TMoment& S = Data.StrainStats[t][k];
      // A tab separates the two halves of a row; the row itself has no trailing tab.
      if (t) W << Tab;
      W << Data.GenotypeNames[t][k] << '/' << Data.FluorNames[k] << Tab;
      W.Num(Data.W[t][k]) << Tab;
      W.Num(S.Mean) << Tab;
      W.Num(S.SD);
    }
    W.End();
  }
  W.End();
  (W << "Genotype\tFitness\tMean\tDeviation\tFlour\tFitness\tMean\tDeviation").End();
  for (int32_t k = n - 1; k >= 0; --k) {
    const TMoment& Gs = Data.GenotypeStats[k];
    const TMoment& Fs = Data.FluorStats[k];
    // The mean of the two averages, summed in Extended; for example, AvgW1 1.2 and AvgW2 0.8 give
    // 1.0.
    const Extended Fluor = (static_cast<Extended>(Data.AvgW1[k]) + Data.AvgW2[k]) / 2;
    (W << G1[k] << Tab).Num(Data.AvgW[k]) << Tab;
    W.Num(Gs.Mean) << Tab;
    W.Num(Gs.SD) << Tab << Data.FluorNames[k] << Tab;
    W.Num(Fluor) << Tab;
    W.Num(Fs.Mean) << Tab;
    W.Num(Fs.SD).End();
  }
}

// Empty when the files were not read. Otherwise the merged set comes first with its title, then
// single plates, then plate pairs, each highest index first.
void TFitnessCalculator::ReportAll(bool WithSingles, bool WithPairs, std::string& Text) const {
  Text.clear();
  if (!FilesRead) return;
  AppendReport(*Merged, true, Text);
  // Every further section is about as long as the first: room for them all is made once.
  size_t Sections = 0;
  if (WithSingles) Sections += SinglePlates[0].size() + SinglePlates[1].size();
  if (WithPairs)
    for (const auto& Row : PlatePairs) Sections += Row.size();
  bool Sized = false;
  // Each section opens with a CR LF and has no title; that CR LF also ends the heading line
  // written just before it.
  const auto Section = [&](const TFitnessData& Data) {
    const size_t Start = Text.size();
    Text += "\r\n";
    AppendReport(Data, false, Text);
    if (!Sized) {
      Sized = true;
      // The first section's size plus 64 bytes of slack: a 10,000-byte first section with Sections
      // = 5 reserves 50,320 bytes beyond the current length.
      const size_t Each = Text.size() - Start + 64;
      // Dividing the free room by Sections keeps Sections * Each from overflowing; a lone section
      // needs no reservation.
      if (Sections > 1 && Each <= (Text.max_size() - Text.size()) / Sections)
        Text.reserve(Text.size() + Sections * Each);
    }
  };
  if (WithSingles)
    for (int32_t t = 0; t < 2; ++t)
      for (size_t i = SinglePlates[t].size(); i-- > 0;) {
        TLineWriter(Text) << "\r\nSingle plate #";
        (TLineWriter(Text).Int(static_cast<int64_t>(i)) << " within set ").Int(t + 1)
            << " holding other set as a merged constant";
        Section(*SinglePlates[t][i]);
      }
  // Written once, before any pair section, when the pairs exceed the cap.
  if (WithPairs && !PairsWithinCap()) (TLineWriter(Text) << "\r\n" << PairsRefusal()).End();
  if (WithPairs)
    for (size_t i = PlatePairs.size(); i-- > 0;)
      for (size_t j = PlatePairs[i].size(); j-- > 0;) {
        (TLineWriter(Text) << "\r\nSingle data : plate #").Int(static_cast<int64_t>(i)) << " in set 1 and plate #";
        TLineWriter(Text).Int(static_cast<int64_t>(j)) << " in set 2";
        Section(*PlatePairs[i][j]);
      }
}

}  // namespace qv
