/*
 * Implements TProtocol, which owns its channels, gates, genotype set and channel filters, each
 * pointing back to it through Owner. AddChannel rebuilds ClassNames from Y/N patterns and the
 * channels' letters, so names always follow the channel list. Compensation runs from each
 * channel's Comp pairs, held in percent, into SpilloverMatrix, whose inverse becomes
 * CompensationMatrix. CompensateDynamic repeats that build with perturbed pairs and keeps the
 * product with the smallest EventResidual. CreateCopy makes a fresh protocol and copies every
 * owned object with the copy as owner, so a copy never points back at its source.
 */
#include "protocol/Protocol.h"

#include "ClassPatterns.h"
#include "Errors.h"
#include "Files.h"
#include "FloatStores.h"
#include "LinearAlgebra.h"
#include "NumberFormat.h"
#include "Statistics.h"
#include "TextUtils.h"

namespace qv {

// The genotype and filter caps are stated on the channels a protocol may have.
static_assert(TGenotype::MaxComponents == TProtocol::MaxChannels);
static_assert(TChannelFilters::MaxFilters == TProtocol::MaxChannels * TChannelFilters::MaxFiltersPerChannel);

TProtocol::TProtocol(const std::string& AFileName)
    : FileName(AFileName),
      Genotypes(std::make_unique<TGenotypeSet>(this)),
      Filters(std::make_unique<TChannelFilters>()) {
  // Genotypes and Filters exist before LoadFromFile runs, so the protocol has both objects even
  // when the file is missing or refused; LoadFromFile's result is not used here.
  if (!AFileName.empty()) LoadFromFile(AFileName);
}

TProtocol::~TProtocol() { PostRefresh(); }

std::unique_ptr<TProtocol> TProtocol::CreateCopy(const TProtocol& Source) {
  auto P = std::make_unique<TProtocol>();
  P->FileName = Source.FileName;
  // Gates and channels go straight into the vectors rather than through AddGate and AddChannel, so
  // the caps are not checked again and ClassNames is copied below instead of being rebuilt.
  for (const auto& G : Source.Gates) P->Gates.push_back(TGlobalGate::CreateCopy(*G, P.get()));
  for (const auto& C : Source.Channels) P->Channels.push_back(TChannel::CreateCopy(*C, P.get()));
  P->Notes = Source.Notes;
  P->SpilloverMatrix = Source.SpilloverMatrix;
  P->CompensationMatrix = Source.CompensationMatrix;
  P->ClassNames = Source.ClassNames;
  P->ScoreSingles = Source.ScoreSingles;
  P->ScoreDoubles = Source.ScoreDoubles;
  P->LikelihoodThreshold = Source.LikelihoodThreshold;
  // The genotype set is copied with P as owner, like the gates and channels above; FileVersion
  // stays 0.
  P->Genotypes = TGenotypeSet::CreateCopy(*Source.Genotypes, P.get());
  P->Filters = TChannelFilters::CreateCopy(*Source.Filters);
  return P;
}

// ---------------------------------------------------------------------------------------------
// Channels, gates and genotypes

int32_t TProtocol::AddChannel(std::unique_ptr<TChannel> Channel) {
  // The cap is checked before ownership is taken; on the throw, the unique_ptr parameter destroys
  // the channel.
  if (ChannelCount() >= MaxChannels)
    throw ERangeError("A protocol holds at most " + IntToStr(MaxChannels) + " channels");
  Channel->Owner = this;
  Channels.push_back(std::move(Channel));
  // Class names depend on the number of channels and their letters, so every add rebuilds them.
  RebuildClassNames();
  // The new count is also the 1-based position of the added channel: adding a third channel
  // answers 3.
  return ChannelCount();
}

void TProtocol::AddGate(std::unique_ptr<TGlobalGate> Gate) {
  if (GateCount() >= MaxGates) throw ERangeError("A protocol holds at most " + IntToStr(MaxGates) + " gates");
  Gate->Owner = this;
  Gates.push_back(std::move(Gate));
}

TChannel* TProtocol::GetChannel(int32_t Index) const {
  // An index out of range gives null rather than throwing; GetChannelName and GetChannelColor turn
  // that into an empty name or colour 0.
  return (Index >= 0 && Index < ChannelCount()) ? Channels[Index].get() : nullptr;
}

TGlobalGate* TProtocol::GetGate(int32_t Index) const {
  return (Index >= 0 && Index < GateCount()) ? Gates[Index].get() : nullptr;
}

void TProtocol::GetChannelName(int32_t Index, std::string& Name) const {
  const TChannel* C = GetChannel(Index);
  Name = C ? C->ChannelName : std::string();
}

int32_t TProtocol::GetChannelColor(int32_t Index) const {
  const TChannel* C = GetChannel(Index);
  return C ? C->Color : 0;
}

void TProtocol::GetChannelTags(std::string& Text) const {
  Text.clear();
  for (const auto& C : Channels) Text += C->ChannelTag;
}

std::string TProtocol::ChannelLetters() const {
  std::string Letters;
  // A '?' for an empty tag keeps one letter per channel, so letter i always belongs to channel i,
  // as BuildClassNames needs.
  for (const auto& C : Channels) Letters += C->ChannelTag.empty() ? '?' : C->ChannelTag[0];
  return Letters;
}

// The first gate marked Cull, or -1 when none is.
int32_t TProtocol::FirstCullGate() const {
  for (int32_t i = 0; i < GateCount(); ++i)
    if (Gates[i]->Cull) return i;
  return -1;
}

int32_t TProtocol::AddGenotype(const std::string& Name, int32_t ChannelIndex, int32_t PeakIndex) {
  return Genotypes->Add(Name, ChannelIndex, PeakIndex);
}

void TProtocol::EnsureGenotypes() {
  // Any existing genotype, even a single one, keeps the set as it is.
  if (Genotypes->Count() > 0) return;
  // Each channel with a Genotype name gets one genotype on its own index with peak 0; with at most
  // 15 channels, Add's cap of 256 is never reached here.
  for (int32_t i = 0; i < ChannelCount(); ++i)
    if (!Channels[i]->Genotype.empty()) Genotypes->Add(Channels[i]->Genotype, i, 0);
}

void TProtocol::GenotypeNameTexts(std::string& Names, std::string& ChannelNames) const {
  Names = JoinLines(Genotypes->NameList());
  ChannelNames = JoinLines(Genotypes->ChannelNamesList());
}

// ---------------------------------------------------------------------------------------------
// Channel settings in bulk

void TProtocol::SetChannelsForceMean(bool Value) {
  for (auto& C : Channels) C->ForceMean = Value;
}

template <typename F>
bool TProtocol::SetOnChannels(float Value, F Field) {
  bool Changed = false;
  // Channels are walked last to first; only fields that differ are written, and Changed reports
  // whether any did.
  for (int32_t i = ChannelCount() - 1; i >= 0; --i) {
    float& Target = Field(*Channels[i]);
    if (Target != Value) {
      Target = Value;
      Changed = true;
    }
  }
  return Changed;
}

bool TProtocol::SetChannelsMinimumValueThreshold(float Value) {
  return SetOnChannels(Value, [](TChannel& C) -> float& { return C.Minimum_Value_Threshold; });
}
bool TProtocol::SetChannelsMaximumValueThreshold(float Value) {
  return SetOnChannels(Value, [](TChannel& C) -> float& { return C.Maximum_Value_Threshold; });
}
bool TProtocol::SetChannelsMinimumValueZScore(float Value) {
  return SetOnChannels(Value, [](TChannel& C) -> float& { return C.Minimum_Value_ZScore; });
}
bool TProtocol::SetChannelsMaximumValueZScore(float Value) {
  return SetOnChannels(Value, [](TChannel& C) -> float& { return C.MaximumValue_ZScore; });
}
bool TProtocol::SetChannelsMinimumZ(float Value) {
  return SetOnChannels(Value, [](TChannel& C) -> float& { return C.Minimum_Z; });
}
bool TProtocol::SetChannelsMaximumZ(float Value) {
  return SetOnChannels(Value, [](TChannel& C) -> float& { return C.Maximum_Z; });
}

void TProtocol::GetBaselines(TSglArray& Values) const {
  Values.resize(Channels.size());
  for (size_t i = 0; i < Channels.size(); ++i) Values[i] = Channels[i]->Baseline;
}

void TProtocol::SetBaselines(const TSglArray& Values) {
  // The size is checked before any write, so a mismatch leaves every baseline as it was.
  if (Values.size() != Channels.size()) throw RangeCheckError();
  for (size_t i = 0; i < Channels.size(); ++i) Channels[i]->Baseline = Values[i];
}

void TProtocol::SetGateStatistics(int32_t Index, float Mean, float Deviation) {
  // An unknown gate index is ignored without error.
  if (TGlobalGate* G = GetGate(Index)) {
    G->Mean = Mean;
    G->Deviation = Deviation;
  }
}

void TProtocol::SetCompPairColumn(int32_t SourceIndex, const TCompensationArray& Pairs, bool IsComp) {
  if (SourceIndex < 0 || Pairs.size() != Channels.size()) throw RangeCheckError();
  // Pairs[k] becomes channel k's pair for source SourceIndex, so one call fills one column across
  // all channels.
  for (size_t k = 0; k < Channels.size(); ++k) Channels[k]->SetCompPair(SourceIndex, Pairs[k], IsComp);
}

void TProtocol::SetCompPairMatrix(const TFullCompensationArray& Pairs, bool IsComp) {
  // Checked whole first, so a bad column never leaves the matrix half written.
  for (const auto& Column : Pairs)
    if (Column.size() != Channels.size()) throw RangeCheckError();
  // Column i is passed as source i; since every column's size was checked above, no call here
  // throws on size.
  for (int32_t i = static_cast<int32_t>(Pairs.size()) - 1; i >= 0; --i) SetCompPairColumn(i, Pairs[i], IsComp);
}

bool TProtocol::SetCompensationMatrix(const TMatrix& Matrix) {
  const size_t N = Channels.size();
  // Shape and range are checked before anything is written; a NaN entry fails the range test too,
  // so the answer is false and no pair changes.
  if (Matrix.size() != N) return false;
  for (const auto& Row : Matrix) {
    if (Row.size() != N) return false;
    for (float V : Row)
      if (!(V >= 0 && V <= 100)) return false;
  }
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < N; ++j) {
      TCompensationPair Pair;
      // The existing pair is read first, so only its Mean is replaced and its other fields are
      // kept; row i is channel i, and column j is the source.
      Channels[i]->GetCompPair(static_cast<int32_t>(j), true, Pair);
      Pair.Mean = Matrix[i][j];
      Channels[i]->SetCompPair(static_cast<int32_t>(j), Pair, true);
    }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Matrices and dynamic compensation

bool TProtocol::BuildCompensationMatrix(bool Perturb, const TInversionOptions& Inversion) {
  const int32_t N = ChannelCount();
  // Rebuilt from zero: a pair a channel lacks counts as no spill-over.
  ZeroMatrix(N, N, SpilloverMatrix);
  for (int32_t i = N - 1; i >= 0; --i) {
    const TChannel& C = *Channels[i];
    for (int32_t j = C.CompCount() - 1; j >= 0; --j) {
      // Pairs past the current channel count are skipped, leaving their cells at zero.
      if (j >= N) continue;  // a pair for a channel the protocol no longer has
      const TCompensationPair& P = C.Comp[j];
      Extended M = P.Mean;
      // With Perturb, each mean moves by one Gaussian draw times the pair's Deviation.
      if (Perturb) M = M + static_cast<Extended>(GaussRandom()) * P.Deviation;
      // Means are percentages: a Mean of 12.5 becomes 0.125 in the spill-over matrix.
      SpilloverMatrix[i][j] = fp::Single(M / 100.0L);
    }
  }
  // The closed forms answer a singular matrix with zeros, which is never a true inverse.
  bool Failed = N == 0 || InvertMatrix(SpilloverMatrix, CompensationMatrix, Inversion) != MxOk;
  if (!Failed) {
    // Even after MxOk, Failed stays true only when every entry of the inverse is zero; any nonzero
    // entry clears it.
    Failed = true;
    for (const auto& Row : CompensationMatrix)
      for (float V : Row) Failed = Failed && V == 0;
  }
  // On failure only the compensation matrix is emptied; SpilloverMatrix keeps the matrix just
  // built.
  if (Failed) CompensationMatrix.clear();
  return !Failed;
}

float TProtocol::EventResidual(const TMatrix& Values) const {
  TSglArray Column(Values.size());
  // The first value of each row is taken, which is the n x 1 layout that MultiplyMatrix gives
  // CompensateDynamic; an empty row counts as 0.
  for (size_t i = 0; i < Values.size(); ++i) Column[i] = Values[i].empty() ? 0.0f : Values[i][0];
  return EventResidual(Column);
}

float TProtocol::EventResidual(std::span<const float> Values) const {
  const int32_t N = static_cast<int32_t>(Values.size());
  if (N == 0) return 0;
  auto V = [&](int32_t i) { return Values[static_cast<size_t>(i)]; };
  // Scanning downward with a strict comparison, the highest index wins among tied largest values.
  int32_t Largest = N - 1;
  for (int32_t i = N - 2; i >= 0; --i)
    if (V(i) > V(Largest)) Largest = i;
  // With ScoreSingles off, the second largest value is left out of the sum too; with one channel,
  // Second stays -1.
  int32_t Second = -1;
  if (!ScoreSingles) {
    float SecondValue = -2147483648.0f;
    for (int32_t i = N - 1; i >= 0; --i)
      if (i != Largest && V(i) > SecondValue) {
        SecondValue = V(i);
        Second = i;
      }
  }
  // Each step in double where that gives the extended step's float: V - 1, its square and the
  // sum of two terms that are not negative round once each (the quotient once), so the double
  // lies within four units in its last place of the exact value and the extended one far
  // closer; both round to the same float unless the double is near a point halfway between two
  // floats (or beyond the floats, where the extended step raises).
  const auto Settled = [](double Value) {
    return Value == 0 || (!fp::NearFloatMidpoint(Value, 8) && Value < 0x1.ffffffp127);
  };
  // The sum of (v - 1)^2 over the channels left, divided by the largest value. For values 10, 3
  // and 2 with ScoreSingles off, channels 0 and 1 drop out: Sum = (2 - 1)^2 = 1, result 0.1. With
  // ScoreSingles on, Sum = 4 + 1 = 5, result 0.5.
  float Sum = 0;
  for (int32_t i = N - 1; i >= 0; --i) {
    if (i == Largest || i == Second) continue;
    const double DD = static_cast<double>(V(i)) - 1;
    if (const double Step = Sum + DD * DD; Settled(Step)) {
      Sum = static_cast<float>(Step);
      continue;
    }
    // The step the double path could not settle is redone in Extended and rounded once to float.
    const Extended D = static_cast<Extended>(V(i)) - 1;
    Sum = fp::Single(Sum + D * D);
  }
  const float Max = V(Largest);
  // Zero, negative and NaN maxima all give 0.
  if (!(Max > 0)) return 0.0f;
  if (const double Quotient = Sum / static_cast<double>(Max); Settled(Quotient)) return static_cast<float>(Quotient);
  return fp::Single(Sum / static_cast<Extended>(Max));
}

void TProtocol::CompensateDynamic(const TMatrix& Raw, TMatrix& Compensated, int32_t Tries,
                                  const TInversionOptions& Inversion) {
  // If no try builds, multiplies and beats this start, Compensated keeps what the caller passed
  // in.
  float Best = 2147483648.0f;
  TMatrix Product;
  for (int32_t t = 0; t < Tries; ++t) {
    // Each try rebuilds CompensationMatrix, so after the loop it holds the last try's matrix, or
    // none if that try failed, and not the one behind Compensated.
    if (!BuildCompensationMatrix(true, Inversion)) continue;
    if (MultiplyMatrix(CompensationMatrix, Raw, Product) != MxOk) continue;
    const float R = EventResidual(Product);
    // A strict comparison keeps the earliest of equal residuals.
    if (R < Best) {
      Best = R;
      Compensated = Product;
    }
  }
}

void TProtocol::BuildClassNames(TStringArray& List) const {
  const std::string Letters = ChannelLetters();
  // In each pattern N becomes '-', and a Y at position i becomes channel i's letter: with letters
  // "GR", "YN" becomes "G-". A Y past the channel count stays as it is.
  for (std::string& Line : List) {
    for (char& C : Line)
      if (C == 'N') C = '-';
    for (int32_t i = static_cast<int32_t>(Letters.size()) - 1; i >= 0; --i)
      if (i < static_cast<int32_t>(Line.size()) && Line[i] == 'Y') Line[i] = Letters[i];
  }
}

void TProtocol::RebuildClassNames() {
  // The names are rebuilt from nothing, so names set earlier are lost.
  ClassNames = SplitLines(YNPatternList(ChannelCount(), 2));
  BuildClassNames(ClassNames);
}

void TProtocol::ShowNotes(TProtocolNotesView& View) const {
  View.Notes = Notes;
  View.NamePanel = " " + ExtractFileName(FileName);
}

void TProtocol::FillChannelHeaderRow(StringTable& Grid) const {
  // The grid needs exactly one column per channel plus the label column, and a row 0; otherwise
  // nothing is written.
  if (Grid.ColCount() != ChannelCount() + 1 || Grid.RowCount() < 1) return;
  for (int32_t i = 0; i < ChannelCount(); ++i) Grid.SetCell(i + 1, 0, Channels[i]->ChannelName);
}

}  // namespace qv
