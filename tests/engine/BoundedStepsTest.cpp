// The steps after reading keep cost following size: each shape that once multiplied what the
// caps left open, built small, is refused naming its cap or costs a bounded allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AllocationCap.h"
#include "ByteWriter.h"
#include "CapsFixtures.h"
#include "Errors.h"
#include "RecordingMessages.h"
#include "TextUtils.h"
#include "ThrownMessage.h"
#include "analysis/Detector.h"
#include "analysis/DynamicCompensation.h"
#include "batch/Variability.h"
#include "fcs/ParameterSet.h"
#include "protocol/GenotypeFile.h"

namespace qv {
namespace {

using test::ByteWriter;
using test::CapsProtocol;
using test::ThrownMessage;

// Why the protocol record of P's bytes, with the first run of Old replaced by New, is refused.
std::string RecordRefusal(TProtocol& P, const ByteWriter& Old, const ByteWriter& New) {
  // Saves P as the reader would see it, so the bytes edited below are exactly what LoadFromStream
  // parses.
  TMemoryStream Out;
  P.SaveToStream(Out);
  std::vector<uint8_t> Bytes = Out.Bytes();
  // Only the first match is replaced, so Old must be bytes whose first occurrence is the spot the
  // case means to edit.
  const auto At = std::search(Bytes.begin(), Bytes.end(), Old.Bytes().begin(), Old.Bytes().end());
  EXPECT_NE(At, Bytes.end());
  // Old and New may differ in length, as a string one byte longer does, so the run is erased and
  // New inserted where erase leaves off rather than overwritten in place.
  Bytes.insert(Bytes.erase(At, At + static_cast<std::ptrdiff_t>(Old.Size())), New.Bytes().begin(), New.Bytes().end());
  TMemoryStream S(Bytes);
  TProtocol Read;
  EXPECT_FALSE(Read.LoadFromStream(S, true));
  // The refusal text is what each case compares against its expected message.
  return Read.LastRefusal();
}

std::unique_ptr<TProtocol> Caps(int32_t Channels, int32_t Filters, int32_t Genotypes, int32_t Components) {
  // Only the channel, filter, genotype and component counts vary; the other two shape fields stay
  // at 0 and 8 for every caller here.
  return CapsProtocol({Channels, 0, 8, Filters, Genotypes, Components});
}

// Variability of one channel over events in the files given, at Bins, under an allocation cap:
// whether it was reached, the columns by file, and the report's lines.
std::string Variability(const std::vector<int32_t>& Files, int32_t Bins, size_t Bytes, TStringArray& Lines) {
  auto P = Caps(1, 0, 0, 0);
  auto D = test::CapsSet(*P, static_cast<int64_t>(Files.size()), 1, 1);
  // Event i gets Files[i] as its file index, so Files lists one file number per event.
  for (size_t i = 0; i < Files.size(); ++i) D->Events[i].SetFileIndex(Files[i]);
  D->Compensate(*P, nullptr, 0);
  // Made after the set is built and compensated, so only the variability run, its report and the
  // split are held to it.
  test::TAllocationCap Cap(Bytes);
  TVariability V;
  V.Run(*P, D->Events, Bins);
  std::string Text;
  V.Report('\t', Text);
  Lines = SplitLines(Text);
  // Prints the reached flag as 0 or 1 and the column count of the first table, for example "0 2"
  // for two files.
  return std::to_string(Cap.Reached()) + " " + std::to_string(V.CountsByPlate[0][0].size());
}

TEST(BoundedSteps, EachShapeIsRefusedByItsCapOrCostsABoundedAllocation) {
  test::RecordingMessages Messages;
  // Exactly MaxNameLength bytes, the longest name allowed; cases add to it to step just past the
  // cap, as 256 becomes 257.
  const std::string Long(TChannel::MaxNameLength, 'N');
  TStringArray Lines;
  // Each gives the refusal, or what it made and whether it passed the allocation it is held to.
  const struct {
    const char* Shape;
    std::function<std::string()> Run;
    const char* Expected;
  } Cases[] = {
      {"a channel named past the cap, in a protocol record",
       [&] {
         auto P = Caps(1, 0, 0, 0);
         P->GetChannel(0)->ChannelName = Long;
         // The record holds the name at the cap; swapping its encoding for one with an extra N
         // gives a 257-byte name that the reader must refuse.
         return RecordRefusal(*P, ByteWriter().String(Long), ByteWriter().String(Long + "N"));
       },
       "it names a channel with 257 bytes; a channel name holds at most 256"},
      {"a channel built from a $PnN past the cap is cut to it, and reads back",
       [&] {
         TParameterSet Set;
         Set.Items.resize(1);
         // Twice the cap, 512 bytes, so the expected 256 shows that BuildProtocol cut the name
         // rather than the reader refusing it.
         Set.Items[0].LongName = Long + Long;
         Set.Items[0].UseAsChannel = true;
         TMemoryStream S;
         Set.BuildProtocol()->SaveToStream(S);
         TProtocol Back;
         if (!Back.LoadFromStream(S, true)) return Back.LastRefusal();
         return std::to_string(Back.GetChannel(0)->ChannelName.size());
       },
       "256"},
      {"a genotype given a second component on one channel",
       [] { return ThrownMessage([] { Caps(3, 0, 1, 2)->GetGenotype(0)->AddComponent(1); }); },
       "Genotype G0: two of its components lie on channel 1; a genotype names each channel once"},
      {"a genotype record with two components on one channel",
       [] {
         auto P = Caps(3, 0, 1, 2);
         // A distinctive peak value makes the pair channel 1, peak 12345 findable in the saved
         // bytes; rewriting it to channel 0 puts two components on one channel.
         P->GetGenotype(0)->Components[1].PeakIndex = 12345;
         return RecordRefusal(*P, ByteWriter().Int32(1).Int32(12345), ByteWriter().Int32(0).Int32(12345));
       },
       "genotype G0: two of its components lie on channel 0; a genotype names each channel once"},
      {"a genotype file line naming a channel twice", [] { return ThrownMessage([] { ParseGenotypeFile("A,1,2,1", 3); }); },
       "Line 1 of the genotype file: channel 1 twice; a genotype names each channel once"},
      {"every genotype's channel names at every cap, built once",
       [] {
         auto P = CapsProtocol();
         // The cap must hold while every genotype's names are prepared at the default shape, and
         // the expected 0 confirms it was never reached.
         test::TAllocationCap Cap(size_t{4} << 20);
         P->Genotypes->PrepareAll();
         return std::to_string(Cap.Reached()) + " " + std::to_string(P->GetGenotype(0)->ChannelNames.size());
       },
       "0 3854"},
      {"a filter record past the cap of a channel",
       [] {
         ByteWriter W;
         W.Int32(TChannelFilters::RecordVersion).Int32(TChannelFilters::MaxFiltersPerChannel + 1);
         // One entry per filter, 65 in all; the 3 is the channel the expected message names.
         for (int f = 0; f <= TChannelFilters::MaxFiltersPerChannel; ++f) W.String("").Int32(3).Int32(1).Fill(12, 0);
         TMemoryStream S(W.Bytes());
         return ThrownMessage([&] { TChannelFilters().LoadFromStream(S); });
       },
       "it declares more than 64 filters of channel 3; a channel holds at most 64"},
      {"the custom detector on ratio filters walks the events without a copy of each",
       [] {
         // The largest protocol shape with 20,000 events; the expected 0 shows the fit stays under
         // 1 MB, and the count shows every event was seen.
         auto P = Caps(TProtocol::MaxChannels, TChannelFilters::MaxFiltersPerChannel, 0, 0);
         auto D = test::CapsSet(*P, 20000, 1, 1);
         D->Compensate(*P, nullptr, 0);
         D->CreateDetectors(*P);
         TCustomDetectorOptions Options;
         Options.FilterChannel = 1;
         Options.FilterMinimum = -1;
         Options.FilterMaximum = Options.OtherMaximum = 40;
         Options.UseRatioFilters = true;
         test::TAllocationCap Cap(size_t{1} << 20);
         D->FitCustomDetector(*P, Options);
         return std::to_string(Cap.Reached()) + " " + std::to_string(D->CustomDetector->Statistics.back().Count);
       },
       "0 20000"},
      {"variability of a set of more files than it lists",
       [&] {
         // One event per file index from 0 to 65535, more than the 384 files whose rows the report
         // lists.
         std::vector<int32_t> Files(TFCSData::MaxDataSetFiles);
         for (size_t f = 0; f < Files.size(); ++f) Files[f] = static_cast<int32_t>(f);
         const std::string Made = Variability(Files, TVariability::MaxBins, size_t{4} << 20, Lines);
         // Lines[2] is the report line that says why rows by file were left out.
         return Made + " " + Lines[2];
       },
       "0 0 Rows per file are listed for at most 384 files; this set has 65536 files"},
      {"variability's tables by file hold the files with events, its report every file listed",
       [&] {
         // Only the first and last listable file numbers hold events, so the tables by file keep
         // two columns while the report lists every file up to 383.
         const std::string Made = Variability({0, TVariability::MaxPlatesWithRows - 1}, 3, size_t{1} << 20, Lines);
         return Made + " " + std::to_string(Lines.size());
       },
       "0 2 1163"},
      {"variability past its bins",
       [&] { return ThrownMessage([&] { Variability({0}, TVariability::MaxBins + 1, size_t{1} << 20, Lines); }); },
       "Variability takes at most 100 bins per channel"},
      {"dynamic compensation of many trials over more events than blocks in flight",
       [] {
         auto P = Caps(2, 0, 0, 0);
         auto D = test::CapsSet(*P, 40, 1, 1);
         P->BuildCompensationMatrix(false);
         TDynamicCompensationOptions Options{2000, 8, 1, 0, 300 << 10};
         // The expected 1 shows the first event ends up holding compensated values without the cap
         // being reached.
         test::TAllocationCap Cap(size_t{2} << 20);
         CompensateDynamicEvents(D->Events, *P, P->CompensationMatrix, true, Options, nullptr);
         return std::to_string(Cap.Reached()) + " " + std::to_string(D->Events[0].HasCompValues());
       },
       "0 1"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Shape);
    // Run is called inside the trace, so a failure is labelled with its shape.
    EXPECT_EQ(Case.Run(), Case.Expected);
  }
}

}  // namespace
}  // namespace qv
