/*
 * Models a genotype as a list of components, each a peak on one protocol channel, and turns an
 * event's log10 values into a likelihood under it. Prepare must run first: it copies each peak's
 * mean and deviation and the channel's value and Z limits into the component, and Likelihood
 * returns 0 until it has succeeded. Likelihood either scores each component itself through
 * TComponentScore or reads the score a genotype set found at the component's Source index. Adding,
 * editor input, saving and loading all pass the component list through ComponentsProblem, which
 * caps its size and allows one component per channel.
 */
#include "protocol/Genotype.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "ClassPatterns.h"
#include "Errors.h"
#include "FloatStores.h"
#include "Globals.h"
#include "NumberFormat.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "Statistics.h"
#include "TextUtils.h"

namespace qv {

namespace {

// A whole number from a grid cell, as the editor's integer cells are read.
bool CellInt(const StringTable& Grid, int32_t Col, int32_t Row, int32_t& Value) {
  return TryStrToInt(Grid.Cell(Col, Row), Value);
}

// NormalTwoTailProbability (a series of some dozens of extended divisions) remembered by the
// bits of Z on each thread: genotypes that share a peak score an event with the same Z, and
// instruments' whole-number values give the same Z over and over.
double RememberedTwoTail(float Z) {
  // One slot holds the float bits of the Z it was computed for and that Z's two-tail probability.
  struct TEntry {
    uint32_t Bits;
    double Probability;
  };
  // A NaN's bits: no Z scored is one.
  constexpr uint32_t Empty = 0x7FC00001u;
  // There is one table per thread, so threads scoring at once never write the same slot. Every
  // slot starts as Empty, so the first lookup of any scored Z computes.
  thread_local std::array<TEntry, 4096> Remembered = [] {
    std::array<TEntry, 4096> Entries;
    Entries.fill({Empty, 0});
    return Entries;
  }();
  const uint32_t Bits = std::bit_cast<uint32_t>(Z);
  // The top 12 bits of the 32-bit product (32 - 20 = 12, and 2^12 = 4096) pick one of the 4096
  // slots.
  TEntry& Entry = Remembered[(Bits * 2654435761u) >> 20];
  // A collision overwrites the slot. Bits are compared in full, so a miss costs one fresh
  // computation but never yields another Z's probability.
  if (Entry.Bits != Bits) Entry = {Bits, NormalTwoTailProbability(Z)};
  return Entry.Probability;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TGenotype

TGenotype::TGenotype(const std::string& AName, TGenotypeSet* AOwner, int32_t ChannelIndex, int32_t PeakIndex)
    : Owner(AOwner), Name(AName) {
  // Every genotype starts with one component, with no cached statistics and Prepared false.
  TFluor F;
  F.ChannelIndex = ChannelIndex;
  F.PeakIndex = PeakIndex;
  Components.push_back(F);
}

std::unique_ptr<TGenotype> TGenotype::CreateFromStream(TStream& Stream, TGenotypeSet* AOwner) {
  // The constructor's placeholder component is dropped before loading. If LoadFromStream throws,
  // the exception leaves this function and unique_ptr frees the half-built genotype.
  auto G = std::make_unique<TGenotype>("", AOwner, 0, 0);
  G->Components.clear();
  G->LoadFromStream(Stream);
  return G;
}

std::unique_ptr<TGenotype> TGenotype::CreateCopy(const TGenotype& Source, TGenotypeSet* AOwner) {
  auto G = std::make_unique<TGenotype>(Source.Name, AOwner, 0, 0);
  G->Version = Source.Version;
  // Data files store protocol copies, so the notes travel with the copy.
  G->Notes = Source.Notes;
  // Only channel and peak indices are copied. Cached statistics and Source stay at their defaults
  // and Prepared is false, so the copy scores nothing until it is prepared.
  G->Components.clear();
  for (const TFluor& F : Source.Components) {
    TFluor C;
    C.ChannelIndex = F.ChannelIndex;
    C.PeakIndex = F.PeakIndex;
    G->Components.push_back(C);
  }
  return G;
}

// The size is checked first, then each pair is compared once (j < i). Example: channels {0, 2, 0}
// match at i = 2, j = 0 and report channel 0.
std::string TGenotype::ComponentsProblem(const TFluorArray& Components) {
  if (static_cast<int64_t>(Components.size()) > MaxComponents)
    return "it declares " + IntToStr(static_cast<int64_t>(Components.size())) +
           " components; a genotype holds at most " + IntToStr(MaxComponents);
  for (size_t i = 0; i < Components.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (Components[i].ChannelIndex == Components[j].ChannelIndex)
        return "two of its components lie on channel " + IntToStr(Components[i].ChannelIndex) +
               "; a genotype names each channel once";
  return std::string();
}

// A grown copy is checked, so a rejected channel leaves Components unchanged. The new component
// has peak 0 and no cached statistics until the next Prepare.
void TGenotype::AddComponent(int32_t ChannelIndex) {
  TFluorArray Grown = Components;
  Grown.push_back(TFluor{});
  Grown.back().ChannelIndex = ChannelIndex;
  if (const std::string Problem = ComponentsProblem(Grown); !Problem.empty())
    throw ERangeError("Genotype " + Name + ": " + Problem);
  Components = std::move(Grown);
}

void TGenotype::DeleteComponent(int32_t Index) {
  // The Count() <= 1 guard keeps at least one component. Out-of-range indices are ignored.
  if (Index < 0 || Index >= Count() || Count() <= 1) return;
  Components.erase(Components.begin() + Index);
}

void TGenotype::GetComponent(int32_t Index, TFluor& Component) const {
  if (Index >= 0 && Index < Count()) Component = Components[Index];
}

// Each component writes its own channel's letter at its channel's position. Example: letters
// "ABCD" with components on channels 2 and 0 give "A-C-". A channel outside the letters throws
// RangeCheckError.
std::string TGenotype::ClassCode(const std::string& ChannelLetters) const {
  std::string Code(ChannelLetters.size(), '-');
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const int32_t C = Components[i].ChannelIndex;
    if (C < 0 || C >= static_cast<int32_t>(ChannelLetters.size())) throw RangeCheckError();
    Code[C] = ChannelLetters[C];
  }
  return Code;
}

bool TGenotype::Prepare(const TProtocol& Protocol, std::string* Problem) {
  ChannelNames.clear();
  // Scores shared with a set are found again by the set once its genotypes are prepared.
  for (TFluor& F : Components) F.Source = -1;
  bool Result = true;
  // Fail keeps only the first problem met but lets the loop continue. With the downward loop, that
  // is the highest-index failing component, and every valid component still gets its cache.
  auto Fail = [&](const std::string& Text) {
    if (Result && Problem) *Problem = Text;
    Result = false;
  };
  // Walking from the last component makes ChannelNames list the last component's channel first.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TFluor& F = Components[i];
    const TChannel* Channel = Protocol.GetChannel(F.ChannelIndex);
    if (!Channel) {
      Fail("channel " + IntToStr(F.ChannelIndex) + " does not exist");
      continue;
    }
    // Appended in place: a text rebuilt for every component would cost its length each time.
    if (!ChannelNames.empty()) ChannelNames += '&';
    ChannelNames += Channel->ChannelName;
    if (F.PeakIndex < 0 || F.PeakIndex >= Channel->PeakCount()) {
      Fail("channel " + Channel->ChannelName + " has no peak " + IntToStr(F.PeakIndex));
      continue;
    }
    const TPeak& Peak = Channel->Peaks[F.PeakIndex];
    if (Peak.Dev != 0 && !fp::DeviationFits(Peak.Dev)) {
      Fail("peak " + IntToStr(F.PeakIndex) + " of channel " + Channel->ChannelName + " has a deviation of " +
           FloatToStr(Peak.Dev) + ", too small or too large to score");
      continue;
    }
    F.Mean = Peak.Mean;
    F.Deviation = Peak.Dev;
    F.PeakFlag = Peak.Raw;
    // A zero deviation uses 1 as the inverse, so Z becomes the plain difference X - Mean instead
    // of a division by zero.
    F.InverseDeviation = Peak.Dev != 0 ? fp::Single(1.0L / Peak.Dev) : 1.0f;
    // Written as !(x > 0) so that a NaN limit fails too; every comparison with NaN is false.
    if (!(Channel->MaximumValue_ZScore > 0)) {
      Fail("channel " + Channel->ChannelName + " has a Z-score value limit of 0 or below");
      continue;
    }
    // A minimum of 0 or below is no lower bound (protocols built from a file's parameters
    // have 0): every positive value passes it.
    F.LogValueMinimum =
        Channel->Minimum_Value_ZScore > 0
            ? static_cast<float>(std::log10(static_cast<Extended>(Channel->Minimum_Value_ZScore)))
            : -std::numeric_limits<float>::infinity();
    // Score compares log10 values against these limits, so they are stored as log10. For example,
    // a maximum of 100 is stored as 2.
    F.LogValueMaximum = static_cast<float>(std::log10(static_cast<Extended>(Channel->MaximumValue_ZScore)));
    F.MinimumZ = Channel->Minimum_Z;
    F.MaximumZ = Channel->Maximum_Z;
  }
  // A single failing component disables the whole genotype, and Likelihood then returns 0 for it.
  Prepared = Result;
  return Result;
}

// Channels 0 to 63 become bits for a constant-time Names. Names falls back to NamesChannel for
// other channels.
TNamedChannels::TNamedChannels(const TGenotype& Genotype) : FGenotype(Genotype) {
  for (const TFluor& F : Genotype.Components)
    if (F.ChannelIndex >= 0 && F.ChannelIndex < 64) FBits |= uint64_t{1} << F.ChannelIndex;
}

bool TGenotype::NamesChannel(int32_t Channel) const {
  for (const TFluor& F : Components)
    if (F.ChannelIndex == Channel) return true;
  return false;
}

// The settings are copied once, so a caller can pass the same options to many Likelihood calls.
TLikelihoodOptions TLikelihoodOptions::FromSettings() {
  TLikelihoodOptions Options;
  Options.OverrideMean = qv::OverrideMean;
  Options.OverrideExcess = qv::OverrideExcess;
  return Options;
}

// Example: X = 2.5, Mean = 2.0 and InverseDeviation = 4 give Z = 2. InZ also needs X within the
// log limits and MinimumZ <= 2 <= MaximumZ. The subtraction runs in Extended before narrowing to
// float.
void TComponentScore::Score(float X, const TFluor& F) {
  Z = static_cast<float>((static_cast<Extended>(X) - F.Mean) * F.InverseDeviation);
  AboveLimit = X > F.LogValueMaximum || Z > F.MaximumZ;
  InValue = F.LogValueMinimum <= X && X <= F.LogValueMaximum;
  InZ = InValue && F.MinimumZ <= Z && Z <= F.MaximumZ;
  InWindow = InValue && -5 < Z && Z < 5;
  // Clearing the flag stops a new score from reusing the previous event's probability.
  FHaveProbability = false;
}

// The probability is computed lazily, so it is found only for scores that a likelihood multiplies
// in, and then once per event however many genotypes share the score.
double TComponentScore::Probability() {
  if (!FHaveProbability) {
    FProbability = RememberedTwoTail(Z);
    FHaveProbability = true;
  }
  return FProbability;
}

Extended TGenotype::Likelihood(const TSglArray& Values, float& MaxZ, int32_t& MaxZChannel,
                               const TLikelihoodOptions& Options, TComponentScore* Shared,
                               const TFluorArray* Sources) {
  Extended L = 1.0L;
  AboveLimit = false;
  MaxZ = NoZ;
  ClassFlags[1] = false;
  ClassFlags[2] = false;
  // The outputs are reset before the Prepared test, so an unprepared genotype returns 0 without
  // carrying flags from an earlier event.
  if (!Prepared) return 0;
  bool AnyActive = false;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TFluor& F = Components[i];
    F.AboveLimit = false;
    if (F.PeakFlag) continue;
    if (F.ChannelIndex < 0 || F.ChannelIndex >= static_cast<int32_t>(Values.size())) continue;
    AnyActive = true;
    // A component whose channel changed since its set was prepared scores on its own.
    TComponentScore Own;
    // A shared score is used only when Shared is given, Source lies inside Sources, and that
    // source is still on this component's channel. Otherwise the component scores itself into Own.
    const bool IsShared = Shared && F.Source >= 0 && static_cast<size_t>(F.Source) < Sources->size() &&
                          (*Sources)[F.Source].ChannelIndex == F.ChannelIndex;
    if (!IsShared) Own.Score(Values[F.ChannelIndex], F);
    TComponentScore& S = IsShared ? Shared[F.Source] : Own;
    F.AboveLimit = S.AboveLimit;
    AboveLimit = AboveLimit || F.AboveLimit;
    // Each active component overwrites the class flags, so after the downward loop they hold those
    // of the lowest-index active component.
    ClassFlags[1] = S.InValue;
    ClassFlags[2] = S.InZ;
    // A likelihood already 0 stays 0 (the probability is finite and not negative).
    if (S.InWindow) {
      // Skipping the multiply once L is 0 also skips computing a probability that cannot change
      // the result.
      if (L != 0) L = L * static_cast<Extended>(S.Probability());
    } else {
      L = 0;
    }
    if (S.Z > MaxZ) {
      MaxZ = S.Z;
      MaxZChannel = F.ChannelIndex;
    }
  }
  // A genotype with nothing to score explains no event.
  if (!AnyActive) return 0;
  // A genotype is dim when any component mean is below OverrideMean. A dim genotype is ruled out
  // by a value above OverrideExcess on a channel it does not name. Example: means 0.5 and 3 with
  // OverrideMean 1 make it dim, and a value 4 on an unnamed channel with OverrideExcess 3 sets L
  // to 0.
  if (L > 0) {
    bool Dim = false;
    for (const TFluor& F : Components) Dim = Dim || F.Mean < Options.OverrideMean;
    if (Dim) {
      const TNamedChannels Named(*this);
      for (int32_t j = static_cast<int32_t>(Values.size()) - 1; j >= 0; --j)
        if (Values[j] > Options.OverrideExcess && !Named.Names(j)) L = 0;
    }
  }
  return L;
}

// With one component, it is pointed at its channel's last peak, which is -1 if the channel has no
// peaks. With two, each takes the last peak of its channel whose Filter equals the partner's
// channel, and keeps its index when none matches. Larger genotypes are left alone.
void TGenotype::FixPeaks(const TProtocol& Protocol) {
  if (Count() == 1) {
    const TChannel* Channel = Protocol.GetChannel(Components[0].ChannelIndex);
    if (Channel) Components[0].PeakIndex = Channel->PeakCount() - 1;
  } else if (Count() == 2) {
    const int32_t ChannelA = Components[0].ChannelIndex;
    const int32_t ChannelB = Components[1].ChannelIndex;
    auto LastPeakFiltered = [&](int32_t Channel, int32_t Partner, int32_t& Index) {
      const TChannel* C = Protocol.GetChannel(Channel);
      if (!C) return;
      for (int32_t p = C->PeakCount() - 1; p >= 0; --p)
        if (C->Peaks[p].Filter == Partner) {
          Index = p;
          return;
        }
    };
    LastPeakFiltered(ChannelA, ChannelB, Components[0].PeakIndex);
    LastPeakFiltered(ChannelB, ChannelA, Components[1].PeakIndex);
  }
}

std::string TGenotype::ComponentReportHeader() {
  return "Genotype\tChannelIDx\tChannel\tPeakIdx\tMean\tDeviation\tChi\tChiP";
}

std::string TGenotype::ComponentReport(const TProtocol& Protocol) const {
  std::vector<std::string> Lines;
  for (const TFluor& F : Components) {
    const TChannel* Channel = Protocol.GetChannel(F.ChannelIndex);
    TPeak Peak;  // zeros for a peak the channel does not have
    std::string ChannelName;
    if (Channel) {
      ChannelName = Channel->ChannelName;
      Channel->GetPeak(F.PeakIndex, Peak);
    }
    Lines.push_back(Name + "\t" + IntToStr(F.ChannelIndex) + "\t" + ChannelName + "\t" + IntToStr(F.PeakIndex) +
                    "\t" + FormatFloat("#0.0000", Peak.Mean) + "\t" + FormatFloat("#0.0000", Peak.Dev) + "\t" +
                    FormatFloat("####0.0", Peak.Chi) + "\t" +
                    FormatFloatByMagnitude("0.00e-", "0.00", 0.01, Peak.ChiP));
  }
  return JoinLines(Lines);
}

// Row 0 is the header, row i+1 shows component i, and column 0 holds a Fluor_n label.
// ReadFromEditor reads channels from column 1 and peaks from column 3 of the same layout.
void TGenotype::ShowInEditor(TGenotypeEditor& Editor, const TProtocol& Protocol) const {
  Editor.Name = Name;
  Editor.Notes = Notes;
  Editor.Threshold = FormatFloat("###0.000", Protocol.LikelihoodThreshold);
  StringTable& Grid = Editor.Components;
  Grid.SetSize(4, Count() + 1);
  Grid.SetCell(1, 0, "Idx");
  Grid.SetCell(2, 0, "Channel");
  Grid.SetCell(3, 0, "Peak");
  for (int32_t i = 0; i < Count(); ++i) {
    const TFluor& F = Components[i];
    std::string ChannelName;
    Protocol.GetChannelName(F.ChannelIndex, ChannelName);
    Grid.SetCell(0, i + 1, "Fluor_" + IntToStr(i + 1));
    Grid.SetCell(1, i + 1, IntToStr(F.ChannelIndex));
    Grid.SetCell(2, i + 1, ChannelName);
    Grid.SetCell(3, i + 1, IntToStr(F.PeakIndex));
  }
}

// Everything is parsed and checked into locals first. A bad threshold throws from StrToFloat, and
// a components problem throws, before name, notes, threshold or components change.
void TGenotype::ReadFromEditor(const TGenotypeEditor& Editor, TProtocol& Protocol) {
  const float Threshold = fp::Single(StrToFloat(Editor.Threshold));
  const StringTable& Grid = Editor.Components;
  TFluorArray Read = Components;
  // The rows below the header set the component count. Existing components are kept for rows still
  // present, and new rows start as default components on channel 0, peak 0.
  Read.resize(static_cast<size_t>(std::max(Grid.RowCount() - 1, 0)));
  for (int32_t Row = Grid.RowCount() - 1; Row >= 1; --Row) {
    TFluor& F = Read[Row - 1];
    int32_t Channel = 0, Peak = 0;
    // A row whose channel cell is not a whole number keeps the channel and peak it had. A bad peak
    // cell keeps only the peak.
    if (!CellInt(Grid, 1, Row, Channel)) continue;
    F.ChannelIndex = Channel;
    if (CellInt(Grid, 3, Row, Peak)) F.PeakIndex = Peak;
  }
  if (const std::string Problem = ComponentsProblem(Read); !Problem.empty())
    throw ERangeError("Genotype " + Editor.Name + ": " + Problem);
  Name = Editor.Name;
  Notes = Editor.Notes;
  Protocol.LikelihoodThreshold = Threshold;
  Components = std::move(Read);
  // The components may have changed, so the genotype scores nothing until it is prepared again.
  Prepared = false;
}

// Record layout: version, name, count, then channel and peak pairs from the last component back to
// the first, then notes. LoadFromStream fills its list from the back too, so component order
// round-trips.
void TGenotype::SaveToStream(TStream& Stream) const {
  if (const std::string Problem = ComponentsProblem(Components); !Problem.empty())
    throw ERangeError("Genotype " + Name + ": " + Problem);
  WriteInt32(Stream, RecordVersion);
  WriteStreamString(Name, Stream);
  WriteInt32(Stream, Count());
  for (int32_t i = Count() - 1; i >= 0; --i) {
    WriteInt32(Stream, Components[i].ChannelIndex);
    WriteInt32(Stream, Components[i].PeakIndex);
  }
  WriteStreamString(Notes, Stream);
}

void TGenotype::LoadFromStream(TStream& Stream) {
  // Read into locals first: a failed read leaves the genotype as it was.
  const int32_t V = ReadInt32(Stream);
  std::string N = ReadStreamString(Stream);
  const int32_t C = ReadCount(Stream, 8);
  CheckCount(C, MaxComponents, "components", "a genotype");
  TFluorArray List(static_cast<size_t>(C));
  // The list is filled from the back to match SaveToStream's order.
  for (int32_t i = C - 1; i >= 0; --i) {
    List[i].ChannelIndex = ReadInt32(Stream);
    List[i].PeakIndex = ReadInt32(Stream);
  }
  if (const std::string Problem = ComponentsProblem(List); !Problem.empty())
    throw ECountCap("genotype " + N + ": " + Problem);
  std::string NewNotes = Notes;
  // Version 1 records carry no notes, so the genotype keeps its current ones.
  if (V > 1) NewNotes = ReadStreamString(Stream);
  Version = V;
  Name = std::move(N);
  Components = std::move(List);
  Notes = std::move(NewNotes);
  Prepared = false;
}

}  // namespace qv
