/*
 * Holds a protocol's ordered genotypes and classifies an event by comparing their likelihoods.
 * PrepareAll prepares each genotype, resizes Likelihoods and calls ShareScores. ShareScores groups
 * components with identical cached statistics into Sources, so Classify scores each distinct
 * component once per event and hands those scores to every genotype's Likelihood. Classify then
 * picks the most likely genotype and rejects the event when an above-limit channel is left
 * unexplained or the best is not far enough ahead of the runner-up. Otherwise it writes that
 * genotype's 1-based index into the class triple.
 */
#include "protocol/GenotypeSet.h"

#include <array>
#include <bit>
#include <cmath>
#include <map>

#include "Errors.h"
#include "NumberFormat.h"
#include "TextUtils.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

namespace qv {

namespace {

constexpr float NoZ = TGenotype::NoZ;

}  // namespace

// Owner is set before loading, and each loaded genotype gets this set as its owner. Nothing is
// prepared.
TGenotypeSet::TGenotypeSet(TStream& Stream, TProtocol* AOwner) : Owner(AOwner) { LoadFromStream(Stream); }

// The copy keeps the source order, but its genotypes are unprepared and Sources is empty until
// PrepareAll.
std::unique_ptr<TGenotypeSet> TGenotypeSet::CreateCopy(const TGenotypeSet& Source, TProtocol* AOwner) {
  auto Set = std::make_unique<TGenotypeSet>(AOwner);
  for (const auto& G : Source.Items) Set->Items.push_back(TGenotype::CreateCopy(*G, Set.get()));
  Set->Likelihoods.assign(Set->Items.size(), 0);
  return Set;
}

int32_t TGenotypeSet::Add(const std::string& Name, int32_t ChannelIndex, int32_t PeakIndex) {
  if (Count() >= MaxGenotypes) throw ERangeError("A protocol holds at most " + IntToStr(MaxGenotypes) + " genotypes");
  Items.push_back(std::make_unique<TGenotype>(Name, this, ChannelIndex, PeakIndex));
  return Count() - 1;
}

void TGenotypeSet::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  Items.erase(Items.begin() + Index);
}

TGenotype* TGenotypeSet::GetGenotype(int32_t Index) const {
  return (Index >= 0 && Index < Count()) ? Items[Index].get() : nullptr;
}

// Moves wrap around: the first moving up swaps with the last, and the last moving down swaps with
// the first. Classes follow positions, so a move changes which class number a genotype gives.
void TGenotypeSet::Move(int32_t Index, bool Up) {
  if (Index < 0 || Index >= Count()) return;
  const int32_t Other = Up ? (Index == 0 ? Count() - 1 : Index - 1) : (Index == Count() - 1 ? 0 : Index + 1);
  std::swap(Items[Index], Items[Other]);
}

void TGenotypeSet::FixPeaks() {
  if (!Owner) return;
  for (int32_t i = Count() - 1; i >= 0; --i) Items[i]->FixPeaks(*Owner);
}

// Genotypes are prepared last to first, and each problem is inserted at the front, so the message
// lists them in set order.
bool TGenotypeSet::PrepareAll() {
  bool Result = true;
  std::vector<std::string> Problems;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    std::string Problem;
    if (!Owner || !Items[i]->Prepare(*Owner, &Problem)) {
      Result = false;
      Problems.insert(Problems.begin(), "Genotype " + Items[i]->Name + ": " + (Owner ? Problem : "no protocol"));
    }
  }
  // Likelihoods and shared scores are rebuilt even when some genotypes fail. Failed genotypes get
  // no Source and return 0 from Likelihood.
  Likelihoods.assign(Items.size(), 0);
  ShareScores();
  if (!Problems.empty())
    HostMessages().Error("These genotypes cannot be scored and take no part in classification:\r\n" +
                         JoinLines(Problems));
  return Result;
}

void TGenotypeSet::ShareScores() {
  Sources.clear();
  std::map<std::array<uint32_t, 7>, int32_t> Found;
  for (const auto& G : Items)
    for (TFluor& F : G->Components) {
      F.Source = -1;
      if (!G->Prepared || F.PeakFlag) continue;
      // The key is the channel plus the bits of every float that Score reads. Two components
      // therefore share a score only when Score would give them identical results. Deviation is
      // left out because Score uses only its inverse.
      const std::array<uint32_t, 7> Key{static_cast<uint32_t>(F.ChannelIndex),
                                        std::bit_cast<uint32_t>(F.Mean),
                                        std::bit_cast<uint32_t>(F.InverseDeviation),
                                        std::bit_cast<uint32_t>(F.LogValueMinimum),
                                        std::bit_cast<uint32_t>(F.LogValueMaximum),
                                        std::bit_cast<uint32_t>(F.MinimumZ),
                                        std::bit_cast<uint32_t>(F.MaximumZ)};
      const auto [At, New] = Found.emplace(Key, static_cast<int32_t>(Sources.size()));
      // The first component with a key is copied as the source, and later matches only point at
      // its index.
      if (New) Sources.push_back(F);
      F.Source = At->second;
    }
  Scores.assign(Sources.size(), TComponentScore{});
}

void TGenotypeSet::Classify(const TSglArray& Values, TClassTriple& Classes, float& MaxZ, float& SecondZ,
                            const TLikelihoodOptions& Options) {
  if (Count() < 1 || static_cast<int32_t>(Likelihoods.size()) < Count()) throw RangeCheckError();
  Scores.resize(Sources.size());
  // Each distinct source is scored once here, and components then read these scores through
  // Likelihood.
  for (size_t s = 0; s < Sources.size(); ++s) {
    const int32_t Channel = Sources[s].ChannelIndex;
    // Components of a channel the values lack are not scored.
    if (Channel >= 0 && Channel < static_cast<int32_t>(Values.size())) Scores[s].Score(Values[Channel], Sources[s]);
  }
  MaxZ = NoZ;
  SecondZ = NoZ;
  int32_t MaxChannel = -1, SecondChannel = -1;
  for (int32_t g = Count() - 1; g >= 0; --g) {
    float Z = NoZ;
    int32_t Channel = -1;
    Likelihoods[g] = Items[g]->Likelihood(Values, Z, Channel, Options, Scores.data(), &Sources);
    // Tracks the two largest per-genotype maximum Zs. A Z replaces the maximum only when its
    // channel differs from the current maximum's, and a second must differ from both recorded
    // channels.
    if (Z > MaxZ && Channel != MaxChannel) {
      SecondZ = MaxZ;
      SecondChannel = MaxChannel;
      MaxZ = Z;
      MaxChannel = Channel;
    } else if (Z > SecondZ && Channel != SecondChannel && Channel != MaxChannel) {
      SecondZ = Z;
      SecondChannel = Channel;
    }
  }
  // Best and Second are seeded from the last two genotypes. Only a strictly greater likelihood
  // takes over, so a tie keeps the higher index as best.
  const int32_t Last = Count() - 1;
  Extended Best = Likelihoods[Last], Second = 0;
  int32_t BestIndex = Last;
  if (Count() > 1) {
    const Extended Next = Likelihoods[Last - 1];
    if (Next > Best) {
      Second = Best;
      Best = Next;
      BestIndex = Last - 1;
    } else {
      Second = Next;
    }
    for (int32_t g = Last - 2; g >= 0; --g) {
      if (Likelihoods[g] > Best) {
        Second = Best;
        Best = Likelihoods[g];
        BestIndex = g;
      } else if (Likelihoods[g] > Second) {
        Second = Likelihoods[g];
      }
    }
  }
  // No genotype explains the event, so classes 1 and 2 become 0. Classes[0] is never written by
  // this method.
  if (Best <= 0) {
    Classes[1] = 0;
    Classes[2] = 0;
    return;
  }
  const TGenotype& B = *Items[BestIndex];
  const TNamedChannels Explained(B);
  // Rejects the event when any genotype had a component above its limit on a channel the best
  // genotype does not name.
  bool Reject = false;
  for (int32_t g = Last; g >= 0 && !Reject; --g) {
    const TGenotype& G = *Items[g];
    if (!G.AboveLimit) continue;
    for (int32_t c = G.Count() - 1; c >= 0; --c)
      if (G.Components[c].AboveLimit && !Explained.Names(G.Components[c].ChannelIndex)) Reject = true;
  }
  if (!Reject && Second > 0) {
    // Likelihood-ratio test. Example: Best 0.2 and Second 0.05 give -2 ln 0.25 ≈ 2.77, rejected
    // under a threshold of 3 and kept under 2.5. With no owner the threshold is 0, which the
    // statistic (never negative, as Second <= Best) always reaches.
    const Extended Statistic = -2.0L * std::log(Second / Best);
    Reject = Statistic < (Owner ? Owner->LikelihoodThreshold : 0.0f);
  }
  if (Reject) {
    Classes[1] = 0;
    Classes[2] = 0;
    return;
  }
  // Classes are 1-based, so 0 means unclassified. The check keeps the class within int16.
  if (BestIndex + 1 > INT16_MAX) throw RangeCheckError();
  const int16_t Class = static_cast<int16_t>(BestIndex + 1);
  // Column 1 takes the class only if the best genotype's value-window flag holds, and column 2
  // only if its Z-window flag holds.
  Classes[1] = B.InValueWindow() ? Class : 0;
  Classes[2] = B.InZWindow() ? Class : 0;
}

std::string TGenotypeSet::ClassCodeTable() const {
  const std::string Letters = Owner ? Owner->ChannelLetters() : std::string();
  // A header of dashes, then one code per genotype in set order. With no owner the letters are
  // empty, so any genotype with a component throws from ClassCode.
  std::string Text = std::string(Letters.size(), '-') + "\r\n";
  for (const auto& G : Items) Text += G->ClassCode(Letters) + "\r\n";
  return Text;
}

StringTable TGenotypeSet::FillGrid() const {
  StringTable Grid;
  Grid.SetSize(1, Count() + 1);
  // The header row is fixed only when at least one genotype row lies beneath it.
  Grid.FixedRows = Count() > 0 ? 1 : 0;
  Grid.SetCell(0, 0, "Genotypes");
  for (int32_t i = 0; i < Count(); ++i) Grid.SetCell(0, i + 1, Items[i]->Name);
  return Grid;
}

TStringArray TGenotypeSet::NameList() const {
  TStringArray Names;
  for (const auto& G : Items) Names.push_back(G->Name);
  return Names;
}

TStringArray TGenotypeSet::ChannelNamesList() const {
  TStringArray Names;
  for (const auto& G : Items) Names.push_back(G->ChannelNames);
  return Names;
}

void TGenotypeSet::SaveToStream(TStream& Stream) const {
  WriteInt32(Stream, RecordVersion);
  WriteInt32(Stream, Count());
  // Genotypes are written last to first, and LoadFromStream fills its list last to first, so set
  // order round-trips.
  for (int32_t i = Count() - 1; i >= 0; --i) Items[i]->SaveToStream(Stream);
}

void TGenotypeSet::LoadFromStream(TStream& Stream) {
  Items.clear();
  Likelihoods.clear();
  try {
    // The set's record version is read and not used.
    ReadInt32(Stream);
    // Each genotype record takes at least 16 bytes.
    const int32_t N = ReadItemCount(Stream, 16, MaxGenotypes, "genotypes");
    std::vector<std::unique_ptr<TGenotype>> List(static_cast<size_t>(N));
    for (int32_t i = N - 1; i >= 0; --i) List[i] = TGenotype::CreateFromStream(Stream, this);
    Items = std::move(List);
  } catch (const Exception&) {
    Items.clear();
    throw;
  }
}

}  // namespace qv
