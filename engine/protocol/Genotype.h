#pragma once
// Genotypes: how a strain shows up in the cytometer, as components on the protocol's channels
// and peaks, and the likelihood of an event under each.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "Host.h"
#include "Streams.h"
#include "Types.h"

namespace qv {

class TProtocol;
class TGenotypeSet;

// One component: a peak of one channel, with the statistics Prepare caches from it.
struct TFluor {
  int32_t ChannelIndex = 0;
  int32_t PeakIndex = 0;
  float Mean = 0;
  float Deviation = 0;
  float InverseDeviation = 0;
  float LogValueMinimum = 0;
  float LogValueMaximum = 0;
  float MinimumZ = 0;
  float MaximumZ = 0;
  bool PeakFlag = false;  // the peak came from the raw detector: no part in the likelihood
  bool AboveLimit = false;
  int32_t Source = -1;  // its score in the genotype set's shared scores; -1: its own
};
using TFluorArray = std::vector<TFluor>;

// What a component makes of an event's value. Components of one channel and peak, whatever
// their genotype, make the same, so a genotype set finds it once an event for all of them.
struct TComponentScore {
  float Z = 0;
  bool AboveLimit = false;
  bool InValue = false;
  bool InZ = false;
  bool InWindow = false;  // in the value window and -5 < Z < 5
  void Score(float X, const TFluor& F);
  // NormalTwoTailProbability(Z), found once.
  double Probability();

 private:
  bool FHaveProbability = false;
  double FProbability = 0;
};

// The genotype editor's controls as plain values.
struct TGenotypeEditor {
  std::string Name;
  std::string Notes;
  std::string Threshold;   // the protocol's likelihood threshold, as text
  StringTable Components;  // rows: header, then one per component; columns: label, channel, name, peak
};

// Class triple of an event: 0 simple threshold, 1 relaxed Z, 2 rigorous Z.
using TClassTriple = std::array<int16_t, 3>;
// A column of the class triple; any other is a range error.
inline void CheckClassColumn(int32_t Column) {
  if (Column < 0 || Column > 2) throw RangeCheckError();
}

// The settings a likelihood reads: a genotype with a component mean below OverrideMean explains
// no event with a value above OverrideExcess on a channel it does not name.
struct TLikelihoodOptions {
  float OverrideMean = 0;
  float OverrideExcess = 0;
  // The process-wide settings, read once.
  static TLikelihoodOptions FromSettings();
};

class TGenotype {
 public:
  static constexpr int32_t RecordVersion = 2;
  // A component names one of the protocol's channels, each channel once, and a protocol has at
  // most 15 (TProtocol::MaxChannels): the editor, a genotype file and a record alike hold a
  // genotype to that, so that weighing an event costs no more than the protocol's channels.
  static constexpr int32_t MaxComponents = 15;
  // The z of no component evaluated.
  static constexpr float NoZ = -2147483648.0f;

  TGenotype(const std::string& AName, TGenotypeSet* AOwner, int32_t ChannelIndex, int32_t PeakIndex);
  // Throws EReadError when the record cannot be read.
  static std::unique_ptr<TGenotype> CreateFromStream(TStream& Stream, TGenotypeSet* AOwner);
  // Copies the name, notes, version and the components' channel and peak indices.
  static std::unique_ptr<TGenotype> CreateCopy(const TGenotype& Source, TGenotypeSet* AOwner);

  TGenotypeSet* Owner = nullptr;
  int32_t Version = 0;
  std::string Name;
  std::string ChannelNames;  // component channels joined by "&", last component first
  std::string Notes;
  TFluorArray Components;
  std::array<bool, 3> ClassFlags{};  // [1] in the value window, [2] in the Z window
  bool AboveLimit = false;
  // False after Prepare failed: the genotype then takes no part in classification.
  bool Prepared = false;

  int32_t Count() const { return static_cast<int32_t>(Components.size()); }
  bool InValueWindow() const { return ClassFlags[1]; }
  bool InZWindow() const { return ClassFlags[2]; }

  // ERangeError past MaxComponents or on a channel a component names already.
  void AddComponent(int32_t ChannelIndex);
  // Never removes the last component.
  void DeleteComponent(int32_t Index);
  // Leaves Component untouched when Index is outside the list.
  void GetComponent(int32_t Index, TFluor& Component) const;

  // "-" per channel, with each component's channel letter from ChannelLetters (one letter per
  // channel) at its position; a component on a channel beyond the letters is an ERangeError.
  std::string ClassCode(const std::string& ChannelLetters) const;

  // Fills ChannelNames and every component's cache. On failure returns false and describes the
  // first failing component in Problem.
  bool Prepare(const TProtocol& Protocol, std::string* Problem = nullptr);
  // Likelihood of an event given its log10 compensated values; MaxZ and MaxZChannel take the
  // largest z of the components evaluated (MaxZChannel only when MaxZ changes). Shared holds
  // the scores of the event that components' Source name (a set's, made for these values).
  Extended Likelihood(const TSglArray& Values, float& MaxZ, int32_t& MaxZChannel,
                      const TLikelihoodOptions& Options = TLikelihoodOptions::FromSettings(),
                      TComponentScore* Shared = nullptr, const TFluorArray* Sources = nullptr);
  void FixPeaks(const TProtocol& Protocol);

  static std::string ComponentReportHeader();
  std::string ComponentReport(const TProtocol& Protocol) const;

  void ShowInEditor(TGenotypeEditor& Editor, const TProtocol& Protocol) const;
  // Throws EConvertError for a threshold that is not a number, and ERangeError for components
  // past MaxComponents or two on one channel, before anything changes.
  void ReadFromEditor(const TGenotypeEditor& Editor, TProtocol& Protocol);

  void SaveToStream(TStream& Stream) const;
  void LoadFromStream(TStream& Stream);

  // Whether a component lies on Channel.
  bool NamesChannel(int32_t Channel) const;
  // Why Components cannot be a genotype's (past MaxComponents, or two on one channel); empty
  // when they can.
  static std::string ComponentsProblem(const TFluorArray& Components);
};

// The channels a genotype names, found once where many channels are asked about.
class TNamedChannels {
 public:
  explicit TNamedChannels(const TGenotype& Genotype);
  bool Names(int32_t Channel) const {
    return Channel >= 0 && Channel < 64 ? (FBits >> Channel & 1) != 0 : FGenotype.NamesChannel(Channel);
  }

 private:
  const TGenotype& FGenotype;
  uint64_t FBits = 0;  // channels 0 to 63, one bit each
};

}  // namespace qv
