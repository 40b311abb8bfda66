// Fitness calculator: reading the four data files, the Z-limit overrides, the class counts of
// every result set and the calculation of strain, genotype and fluorophore fitness.
#include "fitness/FitnessCalculator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "LinearAlgebra.h"
#include "NumberFormat.h"
#include "Threads.h"
#include "analysis/MultinomialReplicate.h"
#include "fitness/FitnessShared.h"

namespace qv {

namespace {

// Counts below this are raised to it: a class that all but vanished still has a finite W.
constexpr int32_t MinimumCount = 5;

// Takes e to the power X in Extended precision and throws unless the result fits a float. The
// negated test also catches NaN. For example, X = 89 gives about 4.5e38, which is above the float
// maximum of about 3.4e38, so it throws.
float ExpOf(float X) {
  const Extended V = std::exp(static_cast<Extended>(X));
  if (!(V <= static_cast<Extended>(std::numeric_limits<float>::max()))) throw EArithmetic("Floating point overflow");
  return static_cast<float>(V);
}

// Hides the memo on every exit path.
class MemoShown {
 public:
  // A null memo is allowed: nothing is shown and nothing is hidden.
  explicit MemoShown(ProgressMemo* Memo) : FMemo(Memo) {
    if (FMemo) FMemo->Show();
  }
  ~MemoShown() {
    if (FMemo) FMemo->Hide();
  }
  MemoShown(const MemoShown&) = delete;
  MemoShown& operator=(const MemoShown&) = delete;

 private:
  ProgressMemo* FMemo;
};

}  // namespace

// The order matters. The files are read first, and on failure the error is reported and
// construction stops with FilesRead false, leaving the plate counts and result sets untouched.
// Otherwise the Z overrides are applied and the events are classified again only when the
// overrides report a change. The plate counts are then taken from the observed files, and they
// must be set before SizeResultSets uses them.
TFitnessCalculator::TFitnessCalculator(const TFitnessFileSet& AFileSet, ProgressMemo* AMemo) {
  Resample = false;
  FileSet = AFileSet;
  FilesRead = ReadFiles(AFileSet, AMemo);
  if (!FilesRead) {
    HostMessages().Error(ReadError);
    return;
  }
  if (ApplyOverrides(AFileSet)) Reclassify();
  PlateCount1 = Observed[0]->FileCount;
  PlateCount2 = Observed[1]->FileCount;
  SizeResultSets();
}

TFitnessCalculator::~TFitnessCalculator() = default;

// Without a memo there is no line to add and no gauge to pump. With a memo but no text, the gauge
// is still pumped.
void TFitnessCalculator::StepStart(const char* Text) const {
  if (!Memo) return;
  if (Text) Memo->Add(Text);
  if (FileSet.Gauge) FileSet.Gauge->Pump();
}

// ---------------------------------------------------------------------------------------------
// Inputs

bool TFitnessCalculator::GenotypesAgree() {
  // The names are tallied with weights: each appearance in set 1 adds 1 and each appearance in set
  // 2 adds 1000, so only a count of 1001 means exactly once in each set. For example, a name twice
  // in set 1 and missing from set 2 tallies 2, and a name once in set 1 and twice in set 2 tallies
  // 2001.
  const TStringArray Names1 = ExpectedProtocol[0]->Genotypes->NameList();
  const TStringArray Names2 = ExpectedProtocol[1]->Genotypes->NameList();
  // Both deconvolutions pair the genotypes by name: each must stand exactly once in both sets.
  std::map<std::string, int32_t> Tally;
  for (const auto& N : Names1) Tally[N] += 1;
  for (const auto& N : Names2) Tally[N] += 1000;
  std::string Unpaired;
  for (const auto& [Name, Count] : Tally)
    if (Count != 1001) Unpaired += (Unpaired.empty() ? "" : ", ") + ("\"" + Name + "\"");
  if (!Unpaired.empty()) {
    HostMessages().Error("The genotypes of the two sets do not pair by name: " + Unpaired +
                         ". Each genotype must stand once in both expected files.");
    return false;
  }
  // Class k is one fluorophore in both sets; its channels should say so.
  const TStringArray Fluors1 = ExpectedProtocol[0]->Genotypes->ChannelNamesList();
  const TStringArray Fluors2 = ExpectedProtocol[1]->Genotypes->ChannelNamesList();
  std::string Differ;
  // The channel names are compared by position, up to the shorter list. A difference is only
  // reported as information and does not make the check fail.
  for (size_t k = 0; k < Fluors1.size() && k < Fluors2.size(); ++k)
    if (Fluors1[k] != Fluors2[k])
      Differ += "\r\nclass " + IntToStr(static_cast<int64_t>(k) + 1) + ": \"" + Fluors1[k] + "\" in set 1, \"" +
                Fluors2[k] + "\" in set 2";
  if (!Differ.empty())
    HostMessages().Info(
        "The genotype classes name different channels in the two sets; the fitness values "
        "treat each class as one fluorophore:" +
        Differ);
  return true;
}

bool TFitnessCalculator::ReadFiles(const TFitnessFileSet& AFileSet, ProgressMemo* AMemo) {
  Memo = AMemo;
  FileSet = AFileSet;
  MemoShown Shown(AMemo);
  PostRefresh();
  std::vector<TFitnessFile> Files;
  // The entries are ordered observed 1, observed 2, expected 1, expected 2. Each entry points at
  // the member slots the read fills.
  for (int32_t t = 0; t < 2; ++t)
    Files.push_back({"Reading Observed file " + IntToStr(t + 1), AFileSet.ObservedPath(t), &Observed[t],
                     &ObservedProtocol[t]});
  for (int32_t t = 0; t < 2; ++t)
    Files.push_back({"Reading Expected file " + IntToStr(t + 1), AFileSet.ExpectedPath(t), &Expected[t],
                     &ExpectedProtocol[t]});
  // The caps are checked only when every read succeeded.
  bool OK = ReadFitnessFiles(Files, AFileSet.Gauge, AMemo) && WithinFitnessCaps(Files);
  if (OK) {
    ScoreSingles = ExpectedProtocol[0]->ScoreSingles;
    GenotypeCount = ExpectedProtocol[0]->GenotypeCount();
    // All four protocols must agree with expected set 1 on ScoreSingles and on the genotype count.
    for (const auto* P : {ExpectedProtocol[1].get(), ObservedProtocol[0].get(), ObservedProtocol[1].get()})
      OK = OK && P->ScoreSingles == ScoreSingles && P->GenotypeCount() == GenotypeCount;
    OK = OK && GenotypesAgree();
  }
  if (!OK) {
    // Nothing half-read stays behind for a later call to touch.
    for (int32_t t = 0; t < 2; ++t) {
      Expected[t].reset();
      Observed[t].reset();
      ExpectedProtocol[t].reset();
      ObservedProtocol[t].reset();
    }
    GenotypeCount = 0;
  }
  // Class counts cached from any earlier data are dropped so they are never replayed against these
  // files.
  FSources = {};
  return OK;
}

bool TFitnessCalculator::ApplyOverrides(const TFitnessFileSet& AFileSet) {
  if (!FilesRead) return false;
  // The protocols are passed in the order expected 1, observed 1, expected 2, observed 2. The
  // result is whatever ApplyZOverrides returns, and it is false when no files were read.
  const std::array<TProtocol*, 4> Protocols{ExpectedProtocol[0].get(), ObservedProtocol[0].get(),
                                            ExpectedProtocol[1].get(), ObservedProtocol[1].get()};
  return ApplyZOverrides(AFileSet, Protocols);
}

// Each data set is classified with its own protocol. The cached count sources are cleared because
// the classes they counted may have changed.
void TFitnessCalculator::Reclassify() {
  if (!FilesRead) return;
  for (int32_t t = 0; t < 2; ++t) {
    Expected[t]->Classify(*ExpectedProtocol[t]);
    Observed[t]->Classify(*ObservedProtocol[t]);
  }
  FSources = {};
}

bool TFitnessCalculator::FileSetChanged(const TFitnessFileSet& AFileSet) const {
  return FileSetFilesDiffer(AFileSet, FileSet);
}

// The merged set and the single-plate sets are always made. The plate pairs are made only within
// the cap; past it PlatePairs stays empty, so every later loop over it does nothing.
void TFitnessCalculator::SizeResultSets() {
  Merged = std::make_unique<TFitnessData>();
  const auto Fill = [](std::vector<std::unique_ptr<TFitnessData>>& List, int32_t Count) {
    List.clear();
    for (int32_t i = 0; i < Count; ++i) List.push_back(std::make_unique<TFitnessData>());
  };
  Fill(SinglePlates[0], PlateCount1);
  Fill(SinglePlates[1], PlateCount2);
  PlatePairs.clear();
  if (!PairsWithinCap()) return;
  PlatePairs.resize(static_cast<size_t>(std::max(PlateCount1, 0)));
  for (auto& Row : PlatePairs) Fill(Row, PlateCount2);
}

namespace {

// Negative plate counts count as zero. For example, 10 x 12 plates with 20 genotypes give 10 * 12
// * 20 * 20 = 48000 values.
int64_t PairValues(int64_t Plates1, int64_t Plates2, int64_t Genotypes) {
  return std::max<int64_t>(Plates1, 0) * std::max<int64_t>(Plates2, 0) * Genotypes * Genotypes;
}

}  // namespace

bool TFitnessCalculator::PairsWithinCap() const {
  return PairValues(PlateCount1, PlateCount2, GenotypeCount) <= MaxFitnessPairValues;
}

std::string TFitnessCalculator::PairsRefusal() const {
  return "Single plate pairs not calculated: " + IntToStr(PlateCount1) + " x " + IntToStr(PlateCount2) +
         " plate pairs of " + IntToStr(GenotypeCount) + " genotypes hold " +
         IntToStr(PairValues(PlateCount1, PlateCount2, GenotypeCount)) + " fitness values, and plate pairs are " +
         "calculated up to " + IntToStr(MaxFitnessPairValues) + " (plate pairs x genotypes x genotypes).";
}

// ---------------------------------------------------------------------------------------------
// Class counts

const TFitnessCalculator::TCountSource& TFitnessCalculator::CountSource(int32_t Set, bool IsObserved) {
  // The cache holds one source per set and per observed/expected, and it is valid for one count
  // kind only. Changing CountKind discards every source. A source holds the whole-set counts, the
  // counts of each file (file f counted as MinFileIndex + f) and the number of draws.
  if (FSourceKind != CountKind) {
    FSources = {};
    FSourceKind = CountKind;
  }
  auto& Slot = FSources[static_cast<size_t>(Set)][IsObserved ? 1 : 0];
  if (!Slot) {
    const TFCSData& Data = IsObserved ? *Observed[Set] : *Expected[Set];
    const TProtocol& Protocol = IsObserved ? *ObservedProtocol[Set] : *ExpectedProtocol[Set];
    const int32_t N = TFCSData::ClassCount(Protocol);
    auto Source = std::make_unique<TCountSource>();
    Data.CountClasses(N, CountKind, Source->Whole);
    Source->Files.resize(static_cast<size_t>(std::max(Data.FileCount, 0)));
    for (int32_t f = 0; f < Data.FileCount; ++f)
      Data.CountClassesOfFile(N, CountKind, Source->Files[f], Data.MinFileIndex + f);
    Source->Draws = RecordCount(Data);
    Slot = std::move(Source);
  }
  return *Slot;
}

// A plate of -1 means the whole set; any other plate is a file offset from MinFileIndex. The
// result is resized to GenotypeCount + 1: missing classes are padded with 0 and extra ones
// dropped, so indices 1..GenotypeCount are what the fraction step reads.
void TFitnessCalculator::Counts(int32_t Set, bool IsObserved, int32_t Plate, TIntArray& Result) {
  const TFCSData& Data = IsObserved ? *Observed[Set] : *Expected[Set];
  if (Resample) {
    // A replicate has the distribution of resampling the events: as many draws as the whole set
    // has records, from the class fractions of the set or of the one file.
    const TCountSource& Source = CountSource(Set, IsObserved);
    // at() throws for a plate outside the files counted.
    MultinomialReplicate(Plate < 0 ? Source.Whole : Source.Files.at(static_cast<size_t>(Plate)), Source.Draws, Result);
  } else {
    const TProtocol& Protocol = IsObserved ? *ObservedProtocol[Set] : *ExpectedProtocol[Set];
    const int32_t N = TFCSData::ClassCount(Protocol);
    if (Plate < 0)
      Data.CountClasses(N, CountKind, Result);
    else
      Data.CountClassesOfFile(N, CountKind, Result, Data.MinFileIndex + Plate);
  }
  Result.resize(static_cast<size_t>(GenotypeCount) + 1, 0);
}

// The merged counts of both sets are taken first, because every single-plate and pair set starts
// from a copy of them. Each then replaces only the observed counts of the set or sets its plates
// come from.
void TFitnessCalculator::Prepare(bool DoSingles, bool DoPairs) {
  if (!FilesRead) return;
  const int32_t n = GenotypeCount;
  Merged->SetSize(n);
  for (int32_t t = 0; t < 2; ++t) {
    Counts(t, false, -1, Merged->ExpectedCounts[t]);
    Counts(t, true, -1, Merged->ObservedCounts[t]);
  }
  // Unless drawn afresh, a plate's counts are the same in every set that takes them: a plate is
  // counted once, not once per plate pair.
  std::array<std::vector<TIntArray>, 2> Counted;
  const auto PlateCounts = [&](int32_t Set, int32_t Plate, TIntArray& Result) {
    // When resampling, each call draws a fresh replicate, so the counts are deliberately not
    // cached. The per-set cache is otherwise filled lazily, once, on the first plate asked for.
    if (Resample) return Counts(Set, true, Plate, Result);
    std::vector<TIntArray>& Plates = Counted[static_cast<size_t>(Set)];
    if (Plates.empty()) {
      Plates.resize(static_cast<size_t>(Set == 0 ? PlateCount1 : PlateCount2));
      for (size_t p = 0; p < Plates.size(); ++p) Counts(Set, true, static_cast<int32_t>(p), Plates[p]);
    }
    Result = Plates.at(static_cast<size_t>(Plate));
  };
  if (DoSingles) {
    for (int32_t i = PlateCount1 - 1; i >= 0; --i) {
      TFitnessData& D = *SinglePlates[0][i];
      D.CopyCounts(*Merged, n, true, true, false, true);
      PlateCounts(0, i, D.ObservedCounts[0]);
    }
    for (int32_t i = PlateCount2 - 1; i >= 0; --i) {
      TFitnessData& D = *SinglePlates[1][i];
      D.CopyCounts(*Merged, n, true, true, true, false);
      PlateCounts(1, i, D.ObservedCounts[1]);
    }
  }
  // No pairs are held past their cap.
  if (DoPairs) {
    // The set in row i, column j takes its set-1 observed counts from plate i and its set-2
    // observed counts from plate j.
    for (size_t i = PlatePairs.size(); i-- > 0;)
      for (size_t j = PlatePairs[i].size(); j-- > 0;) {
        TFitnessData& D = *PlatePairs[i][j];
        D.CopyCounts(*Merged, n, true, true, false, false);
        PlateCounts(0, static_cast<int32_t>(i), D.ObservedCounts[0]);
        PlateCounts(1, static_cast<int32_t>(j), D.ObservedCounts[1]);
      }
  }
}

// ---------------------------------------------------------------------------------------------
// Calculation
//
// The steps work on one result set and what every set of a calculation shares (the class names,
// the designs, the cascade's name maps); each hands its progress line to Step before it starts.

namespace {

template <class TStep>
void StrainFractionsOf(TFitnessData& Data, TStep&& Step) {
  Step("Calculating strain fractions");
  const int32_t n = Data.ClassCount;
  for (int32_t t = 0; t < 2; ++t) {
    // Both count vectors must reach index n, since classes 1..n are read and index 0 is skipped.
    if (static_cast<int32_t>(Data.ExpectedCounts[t].size()) <= n ||
        static_cast<int32_t>(Data.ObservedCounts[t].size()) <= n)
      throw RangeCheckError();
    // Every class count below MinimumCount is raised to it before the totals are taken. For
    // example, counts 0, 3 and 100 for classes 1 to 3 become 5, 5 and 100, with a total of 110, so
    // class 1's fraction is 5/110, about 0.045.
    for (int32_t i = n; i >= 1; --i) {
      Data.ObservedCounts[t][i] = std::max(Data.ObservedCounts[t][i], MinimumCount);
      Data.ExpectedCounts[t][i] = std::max(Data.ExpectedCounts[t][i], MinimumCount);
    }
    int64_t Observed = 0, Expected = 0;
    for (int32_t i = 1; i <= n; ++i) {
      Observed += Data.ObservedCounts[t][i];
      Expected += Data.ExpectedCounts[t][i];
    }
    // The totals are summed in 64 bits so that an overflow can be detected before they are stored
    // as int32.
    if (Observed > std::numeric_limits<int32_t>::max() || Expected > std::numeric_limits<int32_t>::max())
      throw EArithmetic("Integer overflow");
    Data.ObservedTotals[t] = static_cast<int32_t>(Observed);
    Data.ExpectedTotals[t] = static_cast<int32_t>(Expected);
    // Fraction k is taken from count k + 1, so the fractions are indexed from 0.
    for (int32_t k = 0; k < n; ++k) {
      Data.ExpectedFractions[t][k] =
          Expected > 0 ? static_cast<float>(static_cast<Extended>(Data.ExpectedCounts[t][k + 1]) / Expected) : 0.0f;
      Data.ObservedFractions[t][k] =
          Observed > 0 ? static_cast<float>(static_cast<Extended>(Data.ObservedCounts[t][k + 1]) / Observed) : 0.0f;
    }
  }
}

template <class TStep>
void RawFitnessOf(TFitnessData& Data, TStep&& Step) {
  Step("Calculating raw fitness values");
  for (int32_t t = 0; t < 2; ++t)
    for (int32_t k = Data.ClassCount - 1; k >= 0; --k) {
      const float Exp = Data.ExpectedFractions[t][k];
      // W is the observed fraction over the expected fraction, and it is 0 when the expected
      // fraction is 0. ln W is likewise 0 for a W of 0. For example, 0.2 over 0.1 gives a W of 2
      // and a ln W of about 0.693.
      const float W = Exp > 0 ? static_cast<float>(static_cast<Extended>(Data.ObservedFractions[t][k]) / Exp) : 0.0f;
      Data.W[t][k] = W;
      Data.LnW[t][k] = W > 0 ? static_cast<float>(std::log(static_cast<Extended>(W))) : 0.0f;
    }
}

// DlnW[k] is ln W of set 1 minus ln W of set 2, and the centred values subtract their mean. For
// example, 0.3, -0.1 and 0.1 have a mean of 0.1 and centre to 0.2, -0.2 and 0. DlnW is written in
// place, so it must already hold n rows.
void DeltaLnWOf(TFitnessData& Data) {
  const int32_t n = Data.ClassCount;
  if (n <= 0) throw EArithmetic("Division by zero");
  Data.CentredDlnW.assign(static_cast<size_t>(n), TSglArray(1, 0.0f));
  float Sum = 0;
  for (int32_t k = n - 1; k >= 0; --k) {
    Data.DlnW[k][0] = static_cast<float>(static_cast<Extended>(Data.LnW[0][k]) - Data.LnW[1][k]);
    Sum = static_cast<float>(static_cast<Extended>(Sum) + Data.DlnW[k][0]);
  }
  const float Mean = static_cast<float>(static_cast<Extended>(Sum) / n);
  for (int32_t k = n - 1; k >= 0; --k)
    Data.CentredDlnW[k][0] = static_cast<float>(static_cast<Extended>(Data.DlnW[k][0]) - Mean);
}

// DesignOf(s) gives reference s's design: Matrix, Inverted, Inverse. KeepDesigns: the set keeps a
// copy of each design matrix.
template <class TStep, class TDesignOf>
void DeconvoluteWith(TFitnessData& Data, TStep&& Step, TDesignOf&& DesignOf, bool KeepDesigns) {
  // For each reference s, the log fitness is the design's inverse times the uncentred DlnW, and
  // Wfinal is its exponential. The design is copied before its invertibility is checked, so a kept
  // copy exists even for a singular design.
  Step("Deconvoluting genotype and fluor fitness values");
  const int32_t n = Data.ClassCount;
  const auto& G1 = Data.GenotypeNames[0];
  if (static_cast<int32_t>(G1.size()) < n || static_cast<int32_t>(Data.GenotypeNames[1].size()) < n)
    throw RangeCheckError();
  for (int32_t s = n - 1; s >= 0; --s) {
    const auto& Design = DesignOf(s);
    if (KeepDesigns) Data.DesignMatrices[s] = Design.Matrix;
    if (!Design.Inverted) throw EArithmetic("The design matrix of reference " + G1[s] + " cannot be inverted");
    Data.LogFitness[s].assign(static_cast<size_t>(n), TSglArray(1, 0.0f));
    if (MultiplyMatrix(Design.Inverse, Data.DlnW, Data.LogFitness[s]) != MxOk)
      throw EArithmetic("Invalid floating point operation");
    for (int32_t k = n - 1; k >= 0; --k) Data.Wfinal[s][k] = ExpOf(Data.LogFitness[s][k][0]);
  }
}

// NameMap1[i] is the set-2 index holding set 1's name i, and NameMap2[i] is the set-1 index
// holding set 2's name i. Because j runs downwards, the lowest matching index wins. resize keeps
// any entries already held, so a name without a partner keeps its previous value, or 0 where the
// map grew.
void NameMapsOf(const TFitnessData& Data, TIntArray& NameMap1, TIntArray& NameMap2) {
  const int32_t n = Data.ClassCount;
  NameMap1.resize(static_cast<size_t>(n), 0);
  NameMap2.resize(static_cast<size_t>(n), 0);
  const auto& G1 = Data.GenotypeNames[0];
  const auto& G2 = Data.GenotypeNames[1];
  for (int32_t i = n - 1; i >= 0; --i)
    for (int32_t j = n - 1; j >= 0; --j) {
      if (G1[i] == G2[j]) NameMap1[i] = j;
      if (G2[i] == G1[j]) NameMap2[i] = j;
    }
}

// The reference s starts at 0, and each step sets L[Next] to L[Cur] minus centred DlnW[Cur], with
// Next = NameMap2[Cur]. For example, with n = 3, s = 0, NameMap2 of 1, 2, 0 and centred values
// 0.2, -0.2, 0, the walk sets L[1] to -0.2 and then L[2] to 0, giving Wfinal of 1, about 0.819,
// and 1.
void ChainFitnessOf(TFitnessData& Data, const TIntArray& NameMap2) {
  const int32_t n = Data.ClassCount;
  if (static_cast<int32_t>(NameMap2.size()) < n) throw RangeCheckError();
  for (int32_t s = n - 1; s >= 0; --s) {
    // Genotypes the walk does not reach read 0, never a value of an earlier calculation.
    TMatrix& L = Data.LogFitness[s];
    L.assign(static_cast<size_t>(n), TSglArray(1, 0.0f));
    int32_t Cur = s;
    for (int32_t Step = 0; Step < n - 1; ++Step) {
      const float V = static_cast<float>(static_cast<Extended>(L[Cur][0]) - Data.CentredDlnW[Cur][0]);
      const int32_t Next = NameMap2[Cur];
      // Back at the reference: its cycle is closed and its 0 stays.
      if (Next == s) break;
      L[Next][0] = V;
      Cur = Next;
    }
    for (int32_t k = 0; k < n; ++k) Data.Wfinal[s][k] = ExpOf(L[k][0]);
  }
}

template <class TStep>
void GenotypeFitnessOf(TFitnessData& Data, TStep&& Step) {
  // AvgW[k] is the mean of Wfinal[s][k] over all n references.
  Step("Assigning average genotype fitness values");
  const int32_t n = Data.ClassCount;
  for (int32_t k = 0; k < n; ++k) {
    Extended Sum = 0;
    for (int32_t s = 0; s < n; ++s) Sum += Data.Wfinal[s][k];
    Data.AvgW[k] = static_cast<float>(Sum / n);
  }
}

template <class TStep>
void FluorFitnessOf(TFitnessData& Data, TStep&& Step) {
  // AvgW1[k] divides set 1's raw W by AvgW[k]. For set 2, the raw W at the position holding the
  // same genotype name is divided by the same AvgW[k]. MeanW then averages the two by position k,
  // one fluorophore class, and a zero AvgW throws.
  Step("Assigning average fluor fitness values");
  const int32_t n = Data.ClassCount;
  std::fill(Data.AvgW1.begin(), Data.AvgW1.end(), 0.0f);
  std::fill(Data.AvgW2.begin(), Data.AvgW2.end(), 0.0f);
  for (int32_t k = n - 1; k >= 0; --k) {
    if (Data.AvgW[k] == 0) throw EArithmetic("Division by zero");
    const Extended Avg = Data.AvgW[k];
    Data.AvgW1[k] = static_cast<float>(Data.W[0][k] / Avg);
    for (int32_t j = 0; j < n; ++j)
      if (Data.GenotypeNames[1][j] == Data.GenotypeNames[0][k]) Data.AvgW2[j] = static_cast<float>(Data.W[1][j] / Avg);
  }
  for (int32_t k = 0; k < n; ++k)
    Data.MeanW[k] = static_cast<float>((static_cast<Extended>(Data.AvgW1[k]) + Data.AvgW2[k]) / 2);
}

// Sets of single plates and plate pairs calculated at a time on a worker.
constexpr size_t SetsPerPiece = 64;
// This is how often the calling thread shows finished sets' lines while the workers run.
constexpr auto TickInterval = std::chrono::milliseconds(25);

}  // namespace

// The fluor names come from expected set 1, and the genotype names from both expected sets.
TFitnessCalculator::TClassNames TFitnessCalculator::ClassNames() const {
  if (!ExpectedProtocol[0] || !ExpectedProtocol[1]) throw EAssertionFailed("No expected protocols to name the classes");
  return {ExpectedProtocol[0]->Genotypes->ChannelNamesList(), ExpectedProtocol[0]->Genotypes->NameList(),
          ExpectedProtocol[1]->Genotypes->NameList()};
}

// The name arrays of Data are written by index, so they must already hold ClassCount entries.
void TFitnessCalculator::LoadNames(TFitnessData& Data, const TClassNames& Names) {
  const size_t n = static_cast<size_t>(Data.ClassCount);
  if (Names.Fluors.size() < n || Names.Names1.size() < n || Names.Names2.size() < n)
    throw ERangeError("Fewer genotypes than classes");
  for (size_t k = n; k-- > 0;) {
    Data.FluorNames[k] = Names.Fluors[k];
    Data.GenotypeNames[0][k] = Names.Names1[k];
    Data.GenotypeNames[1][k] = Names.Names2[k];
  }
}

bool TFitnessCalculator::Calculate(int32_t ACountKind, int32_t ADeconvolutionMode, bool AResample, bool DoSingles,
                                   bool DoPairs, ProgressMemo* AMemo) {
  if (!FilesRead) return false;
  // The compact events hold no threshold classes, and the report names only two deconvolutions.
  if (ACountKind < 1 || ACountKind > 2 || ADeconvolutionMode < 0 || ADeconvolutionMode > 1) return false;
  Resample = AResample;
  CountKind = ACountKind;
  DeconvolutionMode = ADeconvolutionMode;
  Memo = AMemo;
  // The refusal is only reported. Past the cap PlatePairs was left empty, so the pair loops below
  // find nothing.
  if (DoPairs && !PairsWithinCap()) HostMessages().Error(PairsRefusal());
  MemoShown Shown(AMemo);
  Prepare(DoSingles, DoPairs);
  // The merged set is computed first on this thread, and its success alone is the result. In mode
  // 0 this also fills the design cache, and otherwise the name maps, which the queued sets then
  // reuse.
  const bool Result = ComputeOne(*Merged);
  // The further sets in the order the sequential calculation takes them, each heading first.
  std::vector<TQueued> Queue;
  const auto NotAsked = [](std::unique_ptr<TFitnessData>& D) {
    D->Valid = false;
    D->FailReason = "not calculated in this run";
  };
  for (int32_t t = 0; t < 2; ++t) {
    if (DoSingles) Queue.push_back({"** Processing single plate set " + IntToStr(t + 1), nullptr});
    for (size_t i = SinglePlates[t].size(); i-- > 0;) {
      if (DoSingles)
        Queue.push_back({std::string(), SinglePlates[t][i].get()});
      else
        NotAsked(SinglePlates[t][i]);
    }
  }
  for (size_t i = PlatePairs.size(); i-- > 0;) {
    if (DoPairs)
      Queue.push_back({"** Processing single plate pairs for plate " + IntToStr(static_cast<int64_t>(i)), nullptr});
    for (size_t j = PlatePairs[i].size(); j-- > 0;) {
      if (DoPairs)
        Queue.push_back({std::string(), PlatePairs[i][j].get()});
      else
        NotAsked(PlatePairs[i][j]);
    }
  }
  ComputeQueued(Queue);
  return Result;
}

void TFitnessCalculator::ComputeQueued(const std::vector<TQueued>& Queue) {
  // Every bootstrap draw asks for no further sets.
  if (Queue.empty()) return;
  // What every set shares is made here, so that the workers only read it.
  TClassNames Names;
  std::string NamesFailure;
  try {
    Names = ClassNames();
  } catch (const std::exception& E) {
    NamesFailure = E.what();
  }
  const int32_t n = GenotypeCount;
  const bool Named = NamesFailure.empty() && Names.Names1.size() >= static_cast<size_t>(std::max(n, 0)) &&
                     Names.Names2.size() >= static_cast<size_t>(std::max(n, 0));
  const TInversionOptions Inversion = TInversionOptions::FromSettings();
  // All designs are built here, so the workers only read FDesigns.References through at().
  if (Named && DeconvolutionMode == 0)
    for (int32_t s = n - 1; s >= 0; --s)
      DesignOf(Names.Names1, Names.Names2, n, s, Inversion.SmallQuadrants, Inversion.AlternateInversion);
  // Every set has the same names, so the maps the cascade builds for one it builds for all.
  TIntArray Map1 = NameMap1, Map2 = NameMap2;
  // One scratch set loaded with the shared names builds the maps that every set would build.
  if (Named && DeconvolutionMode != 0 && n > 0) {
    TFitnessData Probe;
    Probe.SetSize(n);
    LoadNames(Probe, Names);
    NameMapsOf(Probe, Map1, Map2);
  }

  // Lines[q]: how many progress lines set q showed before it ended.
  std::vector<uint8_t> Lines(Queue.size(), 0);
  std::vector<uint8_t> ReachedMaps(Queue.size(), 0);
  // These are the same steps as ComputeOne, but with the shared names, designs and maps. Step only
  // counts lines, so the workers never touch the memo. A throw leaves the set invalid with its
  // reason.
  const auto ComputeSet = [&](size_t q) {
    TFitnessData& Data = *Queue[q].Data;
    Data.Valid = false;
    try {
      if (!NamesFailure.empty()) throw EAssertionFailed(NamesFailure);
      LoadNames(Data, Names);
      const auto Step = [&](const char*) { ++Lines[q]; };
      StrainFractionsOf(Data, Step);
      RawFitnessOf(Data, Step);
      DeltaLnWOf(Data);
      if (DeconvolutionMode == 0) {
        const auto& References = FDesigns.References;
        DeconvoluteWith(
            Data, Step, [&](int32_t s) -> const TDesign& { return References.at(static_cast<size_t>(s)); }, false);
      } else {
        ReachedMaps[q] = 1;
        ChainFitnessOf(Data, Map2);
      }
      GenotypeFitnessOf(Data, Step);
      FluorFitnessOf(Data, Step);
    } catch (const std::exception& E) {
      Data.FailReason = E.what();
      return;
    }
    Data.Valid = true;
    Data.FailReason.clear();
  };
  // These lines must list, in order, the Step calls ComputeSet makes in each mode. The cascade has
  // no deconvolution line.
  const std::vector<const char*> StepLines =
      DeconvolutionMode == 0
          ? std::vector<const char*>{"Calculating strain fractions", "Calculating raw fitness values",
                                     "Deconvoluting genotype and fluor fitness values",
                                     "Assigning average genotype fitness values",
                                     "Assigning average fluor fitness values"}
          : std::vector<const char*>{"Calculating strain fractions", "Calculating raw fitness values",
                                     "Assigning average genotype fitness values",
                                     "Assigning average fluor fitness values"};
  // The lines of the sets calculated so far, in their order, shown by the calling thread.
  const size_t Pieces = (Queue.size() + SetsPerPiece - 1) / SetsPerPiece;
  // Release on a piece's flag and acquire in ShowLines make that piece's Lines counts visible
  // before they are read.
  std::vector<std::atomic<bool>> Done(Pieces);
  size_t Shown = 0;
  const auto ShowLines = [&] {
    if (!Memo) return;
    bool Added = false;
    // Lines are shown in queue order and stop at the first unfinished piece. For example, with 150
    // sets there are 3 pieces of 64, and if piece 1 finishes before piece 0, nothing is shown
    // until piece 0 is done.
    while (Shown < Queue.size() && Done[Shown / SetsPerPiece].load(std::memory_order_acquire)) {
      const TQueued& Entry = Queue[Shown];
      if (!Entry.Data) Memo->Add(Entry.Heading);
      for (uint8_t l = 0; Entry.Data && l < Lines[Shown]; ++l) Memo->Add(StepLines.at(l));
      Added = true;
      ++Shown;
    }
    if (Added && FileSet.Gauge) FileSet.Gauge->Pump();
  };
  const auto Piece = [&](size_t p) {
    for (size_t q = p * SetsPerPiece; q < std::min(Queue.size(), (p + 1) * SetsPerPiece); ++q)
      if (Queue[q].Data) ComputeSet(q);
    // The flag is set only after every set of the piece is finished.
    Done[p].store(true, std::memory_order_release);
  };
  if (Memo)
    RunTasksTicking(Pieces, ThreadCount(), Piece, ShowLines, TickInterval);
  else
    RunTasks(Pieces, ThreadCount(), Piece);
  // A final pass shows whatever finished after the last tick.
  ShowLines();
  if (std::find(ReachedMaps.begin(), ReachedMaps.end(), 1) != ReachedMaps.end()) {
    NameMap1 = std::move(Map1);
    NameMap2 = std::move(Map2);
  }
}

// This is the sequential path. Each step writes its line straight to the memo, and the cascade
// builds the member name maps.
bool TFitnessCalculator::ComputeOne(TFitnessData& Data) {
  Data.Valid = false;
  try {
    LoadClassNames(Data);
    StrainFractions(Data);
    RawFitness(Data);
    DeltaLnW(Data);
    if (DeconvolutionMode == 0) {
      Deconvolute(Data);
    } else {
      BuildNameMaps(Data);
      ChainFitness(Data);
    }
    AssignGenotypeFitness(Data);
    AssignFluorFitness(Data);
  } catch (const std::exception& E) {
    Data.FailReason = E.what();
    return false;
  }
  Data.Valid = true;
  Data.FailReason.clear();
  return true;
}

void TFitnessCalculator::LoadClassNames(TFitnessData& Data) { LoadNames(Data, ClassNames()); }

void TFitnessCalculator::StrainFractions(TFitnessData& Data) {
  StrainFractionsOf(Data, [this](const char* L) { StepStart(L); });
}

void TFitnessCalculator::RawFitness(TFitnessData& Data) {
  RawFitnessOf(Data, [this](const char* L) { StepStart(L); });
}

void TFitnessCalculator::DeltaLnW(TFitnessData& Data) { DeltaLnWOf(Data); }

// The cache is keyed by the first n names of both sets and by the two inversion options, and any
// change clears every reference. Each design starts as the identity, with -1 at (r, c) where set
// 1's name c is set 2's name r, except for the reference's own name. For example, names A, B and
// B, A with s = 0 give rows 1, -1 and 0, 1, whose inverse is 1, 1 and 0, 1.
const TFitnessCalculator::TDesign& TFitnessCalculator::DesignOf(const TStringArray& Names1, const TStringArray& Names2,
                                                                int32_t n, int32_t s, bool SmallQuadrants,
                                                                bool AlternateInversion) {
  TDesigns& Ds = FDesigns;
  const auto Same = [n](const TStringArray& Held, const TStringArray& Names) {
    return Held.size() == static_cast<size_t>(n) && std::equal(Held.begin(), Held.end(), Names.begin());
  };
  if (!Same(Ds.Names1, Names1) || !Same(Ds.Names2, Names2) || Ds.SmallQuadrants != SmallQuadrants ||
      Ds.AlternateInversion != AlternateInversion) {
    Ds.References.clear();
    Ds.Names1.assign(Names1.begin(), Names1.begin() + n);
    Ds.Names2.assign(Names2.begin(), Names2.begin() + n);
    Ds.SmallQuadrants = SmallQuadrants;
    Ds.AlternateInversion = AlternateInversion;
  }
  // On a cache hit, resizing keeps the designs already made.
  Ds.References.resize(static_cast<size_t>(n));
  TDesign& Design = Ds.References.at(static_cast<size_t>(s));
  if (Design.Made) return Design;
  TMatrix& D = Design.Matrix;
  IdentityMatrix(n, D);
  for (int32_t r = n - 1; r >= 0; --r)
    for (int32_t c = n - 1; c >= 0; --c)
      if (Names1[c] == Names2[r] && Names2[r] != Names1[s]) D[r][c] = -1.0f;
  TMatrix Product;
  // The closed forms answer a singular matrix with zeros and success: check the product too.
  bool Inverted = InvertMatrix(D, Design.Inverse, {SmallQuadrants, AlternateInversion}) == MxOk &&
                  MultiplyMatrix(D, Design.Inverse, Product) == MxOk;
  // Every entry of the product must be within 1e-4 of the identity. A design that fails is still
  // marked Made with no inverse, so it is not tried again, and DeconvoluteWith throws on it.
  for (int32_t r = 0; Inverted && r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      if (std::fabs(Product[r][c] - (r == c ? 1.0f : 0.0f)) > 1e-4f) Inverted = false;
  if (!Inverted) Design.Inverse.clear();
  Design.Inverted = Inverted;
  Design.Made = true;
  return Design;
}

void TFitnessCalculator::Deconvolute(TFitnessData& Data) {
  const TInversionOptions Inversion = TInversionOptions::FromSettings();
  const auto& G1 = Data.GenotypeNames[0];
  const auto& G2 = Data.GenotypeNames[1];
  const int32_t n = Data.ClassCount;
  // Every set of the assay has the same design matrices: only the merged set keeps copies, since
  // each set of a plate pair would hold n x n x n values.
  DeconvoluteWith(
      Data, [this](const char* L) { StepStart(L); },
      [&](int32_t s) -> const TDesign& {
        return DesignOf(G1, G2, n, s, Inversion.SmallQuadrants, Inversion.AlternateInversion);
      },
      &Data == Merged.get());
}

// The maps are written into the members, where ComputeQueued starts its own copies from.
void TFitnessCalculator::BuildNameMaps(const TFitnessData& Data) { NameMapsOf(Data, NameMap1, NameMap2); }

void TFitnessCalculator::ChainFitness(TFitnessData& Data) { ChainFitnessOf(Data, NameMap2); }

void TFitnessCalculator::AssignGenotypeFitness(TFitnessData& Data) {
  GenotypeFitnessOf(Data, [this](const char* L) { StepStart(L); });
}

void TFitnessCalculator::AssignFluorFitness(TFitnessData& Data) {
  FluorFitnessOf(Data, [this](const char* L) { StepStart(L); });
}

}  // namespace qv
