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
#include "TestFolders.h"
#include "TextUtils.h"
#include "analysis/Detector.h"
#include "analysis/DynamicCompensation.h"
#include "batch/Variability.h"
#include "fcs/ParameterSet.h"
#include "protocol/GenotypeFile.h"
#include "protocol/Records.h"

namespace qv {
namespace {

using test::ByteWriter;
using test::CapsProtocol;
using test::TCapsShape;

// The message of what Step throws, or of the protocol record refused; empty when neither.
std::string Refusal(const std::function<void()>& Step) {
  try {
    Step();
  } catch (const Exception& E) {
    return E.what();
  }
  return "";
}

std::vector<uint8_t> Written(TProtocol& P) {
  TMemoryStream S;
  P.WriteToStream(S, false);
  return S.Bytes();
}

// Bytes with the first run of Old replaced by New.
std::vector<uint8_t> Patched(std::vector<uint8_t> Bytes, const ByteWriter& Old, const ByteWriter& New) {
  const auto At = std::search(Bytes.begin(), Bytes.end(), Old.Bytes().begin(), Old.Bytes().end());
  EXPECT_NE(At, Bytes.end());
  Bytes.insert(Bytes.erase(At, At + static_cast<std::ptrdiff_t>(Old.Size())), New.Bytes().begin(), New.Bytes().end());
  return Bytes;
}

std::string RecordRefusal(const std::vector<uint8_t>& Bytes) {
  TMemoryStream S(Bytes);
  TProtocol P;
  EXPECT_FALSE(P.LoadFromStream(S, true));
  return P.LastRefusal();
}

TCapsShape Shape(int32_t Channels, int32_t Filters, int32_t Genotypes, int32_t Components) {
  TCapsShape S;
  S.Channels = Channels;
  S.Gates = 0;
  S.NameLength = 8;
  S.FiltersPerChannel = Filters;
  S.Genotypes = Genotypes;
  S.Components = Components;
  return S;
}

TEST(BoundedSteps, EachShapeIsRefusedByItsCapOrCostsABoundedAllocation) {
  test::RecordingMessages Messages;
  const std::string Long(TChannel::MaxNameLength, 'N');
  // Each gives the refusal, or what it made and whether it passed the allocation it is held to.
  const struct {
    const char* Shape;
    std::function<std::string()> Run;
    const char* Expected;
  } Cases[] = {
      {"a channel named past the cap, in the editor",
       [&] {
         TChannelInfo Info;
         Info.ChannelName = Long + "N";
         return Refusal([&] { TChannel C(Info, nullptr); });
       },
       "A channel name holds at most 256 bytes; this one has 257"},
      {"a channel named past the cap, in a protocol record",
       [&] {
         auto P = CapsProtocol(Shape(1, 0, 0, 0));
         P->GetChannel(0)->ChannelName = Long;
         return RecordRefusal(Patched(Written(*P), ByteWriter().String(Long), ByteWriter().String(Long + "N")));
       },
       "it names a channel with 257 bytes; a channel name holds at most 256"},
      {"a channel built from a $PnN past the cap is cut to it and reads back",
       [&] {
         TParameterSet Set;
         Set.Items.resize(1);
         Set.Items[0].LongName = Long + Long;
         Set.Items[0].UseAsChannel = true;
         auto P = Set.BuildProtocol();
         TMemoryStream S(Written(*P));
         TProtocol Back;
         if (!Back.LoadFromStream(S, true)) return "refused: " + Back.LastRefusal();
         return std::to_string(P->GetChannel(0)->ChannelName.size()) + " " +
                std::to_string(Back.GetChannel(0)->ChannelName.size());
       },
       "256 256"},
      {"a data set whose channel is named past the cap is not saved",
       [&] {
         auto P = CapsProtocol(Shape(1, 0, 0, 0));
         auto D = test::CapsSet(*P, 1, 1, 1);
         D->ChannelNames[0] = Long + "N";
         test::TempFolder Folder;
         Messages.Errors.clear();
         D->SaveToFile(Folder / "long.Quorvenal", *P);
         return JoinLines(Messages.Errors);
       },
       "A channel of this data set is named with more than 256 bytes, the most a channel name holds; it cannot be "
       "saved."},
      {"a genotype given a second component on one channel",
       [] { return Refusal([] { CapsProtocol(Shape(3, 0, 1, 2))->GetGenotype(0)->AddComponent(1); }); },
       "Genotype G0: two of its components lie on channel 1; a genotype names each channel once"},
      {"a genotype record with two components on one channel",
       [] {
         auto P = CapsProtocol(Shape(3, 0, 1, 2));
         P->GetGenotype(0)->Components[1].PeakIndex = 12345;
         return RecordRefusal(
             Patched(Written(*P), ByteWriter().Int32(1).Int32(12345), ByteWriter().Int32(0).Int32(12345)));
       },
       "genotype G0: two of its components lie on channel 0; a genotype names each channel once"},
      {"a genotype file line naming a channel twice",
       [] { return Refusal([] { ParseGenotypeFile("A,1,2,1\n", 3); }); },
       "Line 1 of the genotype file: channel 1 twice; a genotype names each channel once"},
      {"the genotype editor naming a channel twice",
       [] {
         auto P = CapsProtocol(Shape(3, 0, 1, 2));
         TGenotypeEditor Editor;
         P->GetGenotype(0)->ShowInEditor(Editor, *P);
         Editor.Components.SetCell(1, 2, "0");
         return Refusal([&] { P->GetGenotype(0)->ReadFromEditor(Editor, *P); });
       },
       "Genotype G0: two of its components lie on channel 0; a genotype names each channel once"},
      {"a ratio filter past the cap of its channel",
       [] {
         auto P = CapsProtocol(Shape(2, TChannelFilters::MaxFiltersPerChannel, 0, 0));
         return Refusal([&] { P->Filters->Add(TChannelFilterInfo{0, "one more", 1, 0, 1, 0, 0}); });
       },
       "Channel 1 holds at most 64 filters"},
      {"a filter record past the cap of a channel",
       [] {
         ByteWriter W;
         W.Int32(TChannelFilters::RecordVersion).Int32(TChannelFilters::MaxFiltersPerChannel + 1);
         for (int f = 0; f <= TChannelFilters::MaxFiltersPerChannel; ++f)
           W.String("").Int32(3).Int32(1).Single(1).Single(0.5f).Single(0);
         TMemoryStream S(W.Bytes());
         return Refusal([&] { TChannelFilters().LoadFromStream(S); });
       },
       "it declares more than 64 filters of channel 3; a channel holds at most 64"},
      {"a filter record past the cap of a list",
       [] {
         TMemoryStream S(ByteWriter().Int32(1).Int32(TChannelFilters::MaxFilters + 1).Bytes());
         return Refusal([&] { TChannelFilters().LoadFromStream(S); });
       },
       "it declares 961 filters; a protocol holds at most 960"},
      {"every genotype's channel names at every cap, built once",
       [] {
         auto P = CapsProtocol();
         test::TAllocationCap Cap(size_t{4} << 20);
         P->Genotypes->PrepareAll();
         return std::to_string(Cap.Reached()) + " " + std::to_string(P->GetGenotype(0)->ChannelNames.size());
       },
       "0 3854"},
      {"the custom detector on ratio filters walks the events without a copy of each",
       [] {
         auto P = CapsProtocol(Shape(TProtocol::MaxChannels, TChannelFilters::MaxFiltersPerChannel, 0, 0));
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
       [] {
         auto P = CapsProtocol(Shape(1, 0, 0, 0));
         auto D = test::CapsSet(*P, TFCSData::MaxDataSetFiles, TFCSData::MaxDataSetFiles, 1);
         D->Compensate(*P, nullptr, 0);
         test::TAllocationCap Cap(size_t{4} << 20);
         TVariability V;
         V.Run(*P, D->Events, TVariability::MaxBins);
         std::string Text;
         V.Report('\t', Text);
         return std::to_string(Cap.Reached()) + " " + std::to_string(V.Plates.size()) + " " + SplitLines(Text)[2];
       },
       "0 0 Rows per file are listed for at most 384 files; this set has 65536 files"},
      {"variability's tables by file hold the files with events",
       [] {
         auto P = CapsProtocol(Shape(1, 0, 0, 0));
         auto D = test::CapsSet(*P, 2, 1, 1);
         D->Events[1].SetFileIndex(TVariability::MaxPlatesWithRows - 1);
         D->Compensate(*P, nullptr, 0);
         TVariability V;
         V.Run(*P, D->Events, 3);
         std::string Text;
         V.Report('\t', Text);
         return std::to_string(V.Plates.size()) + " " + std::to_string(V.CountsByPlate[0][0].size()) + " " +
                std::to_string(SplitLines(Text).size());
       },
       "2 2 1163"},
      {"variability past its bins", [] {
         auto P = CapsProtocol(Shape(1, 0, 0, 0));
         return Refusal([&] { TVariability().Run(*P, TFCSLineArray(), TVariability::MaxBins + 1); });
       },
       "Variability takes at most 100 bins per channel"},
      {"dynamic compensation of many trials over more events than blocks in flight",
       [] {
         auto P = CapsProtocol(Shape(2, 0, 0, 0));
         auto D = test::CapsSet(*P, 40, 1, 1);
         P->BuildCompensationMatrix(false);
         TDynamicCompensationOptions Options;
         Options.Tries = 2000;
         Options.Threads = 8;
         Options.BlockEvents = 1;
         Options.MaxDrawBytes = 300 << 10;
         test::TAllocationCap Cap(size_t{2} << 20);
         CompensateDynamicEvents(D->Events, *P, P->CompensationMatrix, true, Options, nullptr);
         return std::to_string(Cap.Reached()) + " " + std::to_string(D->Events[0].HasCompValues());
       },
       "0 1"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Shape);
    EXPECT_EQ(Case.Run(), Case.Expected);
  }
}

}  // namespace
}  // namespace qv
