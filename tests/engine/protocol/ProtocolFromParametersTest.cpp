/*
 * Tests TParameterSet::BuildProtocol, which turns the parameters marked as gates or channels into
 * a protocol. Marked parameters are taken last first, so the last marked parameter becomes gate 0
 * or channel 0. Each channel gets a unit compensation row, a default peak and a genotype of its
 * own, named GType_ followed by its position. Two tests classify real or generated data files with
 * the built protocol. One also checks that it saves and reloads to identical bytes and the same
 * classes. Over-full sets and multibyte names are checked too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FcsWriter.h"
#include "RecordingMessages.h"
#include "Streams.h"
#include "TestFolders.h"
#include "dataset/FCSData.h"
#include "fcs/FCSFile.h"
#include "fcs/ParameterSet.h"
#include "protocol/GenotypeSet.h"
#include "protocol/Protocol.h"

using namespace qv;

namespace {

TParameter Param(const std::string& LongName, const std::string& ShortName, int32_t Range = 1024, float Decades = 0) {
  TParameter P;
  P.LongName = LongName;
  P.ShortName = ShortName;
  P.Range = Range;
  P.Decades = Decades;
  // A parameter counts as logarithmic exactly when it has decades.
  P.IsLog = Decades > 0;
  return P;
}

TEST(BuildProtocol, ChannelsAndGatesFromTheMarksLastFirst) {
  TParameterSet Set;
  Set.Items = {Param("", "FSC-H"), Param("FITC-A GFP", "FL1", 262144), Param("SSC", "", 1024, 4),
               Param("PE Red", "FL2", 0)};
  Set.Items[0].UseAsGate = true;
  Set.Items[2].UseAsGate = true;
  Set.Items[1].UseAsChannel = true;
  Set.Items[3].UseAsChannel = true;
  const auto P = Set.BuildProtocol();
  ASSERT_TRUE(P);
  EXPECT_TRUE(P->FileName.empty());

  ASSERT_EQ(P->GateCount(), 2);
  const TGlobalGate& G0 = *P->GetGate(0);
  // Gate 0 comes from item 2, the last gate marked. Its name falls back to the long name, because
  // the short name is empty.
  EXPECT_EQ(G0.Name, "SSC");
  EXPECT_TRUE(G0.Active);
  EXPECT_TRUE(G0.ExactFCSName);
  EXPECT_FALSE(G0.ExactFCSLabel);
  EXPECT_EQ(G0.Scale, 0);
  EXPECT_EQ(G0.DisplayMaximum, 4.0f);
  EXPECT_EQ(G0.MaximumValue, 1024.0f);
  // Gate 0's four decades set its display maximum. Its range of 1024 becomes the maximum value.
  EXPECT_EQ(G0.ClipHigh, 1.5f);
  EXPECT_EQ(G0.Minimum_Z, -1.5f);
  const TGlobalGate& G1 = *P->GetGate(1);
  // Item 0 has no long name, so its short name is used.
  EXPECT_EQ(G1.Name, "FSC-H");
  EXPECT_EQ(G1.Scale, 1);
  EXPECT_EQ(G1.DisplayMaximum, 1024.0f);

  // Marking parameters 1 and 3 builds channel 0 from parameter 3.
  ASSERT_EQ(P->ChannelCount(), 2);
  const TChannel& C0 = *P->GetChannel(0);
  // The channel name joins the long and short names with an underscore.
  EXPECT_EQ(C0.ChannelName, "PE Red_FL2");
  EXPECT_EQ(C0.Genotype, "GType_1");
  EXPECT_EQ(C0.Color, 0x0000FF);
  EXPECT_EQ(C0.DisplayMaximum, 4.0f);  // no range
  const TChannel& C1 = *P->GetChannel(1);
  EXPECT_EQ(C1.ChannelName, "FITC-A GFP_FL1");
  EXPECT_EQ(C1.ChannelTag, "F");
  EXPECT_EQ(C1.Color, 0x00FF00);
  EXPECT_EQ(C1.Genotype, "GType_2");
  EXPECT_EQ(C1.Scale, 0);
  // log10(262144) = 18·log10 2 = 5.41854, so a linear channel's display maximum comes from its
  // range.
  EXPECT_FLOAT_EQ(C1.DisplayMaximum, 5.4185395f);
  EXPECT_EQ(C1.MaximumValue_ZScore, 262144.0f);
  EXPECT_EQ(C1.Maximum_Value_Threshold, 262144.0f);

  // Unit compensation rows; the default peak with its clips.
  for (int32_t c = 0; c < 2; ++c) {
    const TChannel& C = *P->GetChannel(c);
    ASSERT_EQ(C.Comp.size(), 2u);
    ASSERT_EQ(C.Base.size(), 2u);
    for (int32_t j = 0; j < 2; ++j) {
      // A percentage of 100 on the diagonal and 0 elsewhere. The matrix built from it holds 1.0 on
      // the diagonal.
      EXPECT_EQ(C.Comp[j], (TCompensationPair{j == c ? 100.0f : 0.0f, 0.0f}));
      EXPECT_EQ(C.Base[j], C.Comp[j]);
    }
    ASSERT_EQ(C.PeakCount(), 1);
    EXPECT_EQ(C.Peaks[0].Mean, 2.5f);
    EXPECT_EQ(C.Peaks[0].Dev, 0.25f);
    EXPECT_EQ(C.Peaks[0].ClipHigh, 2.0f);
    EXPECT_EQ(C.Peaks[0].ClipLow, -2.0f);
  }
  EXPECT_TRUE(P->BuildCompensationMatrix(false));
  EXPECT_EQ(P->CompensationMatrix[1][1], 1.0f);
}

// The protocol built from a file's parameters has a Z-score minimum value of 0: no lower bound,
// so its genotypes (once loaded from its file) score that very file.
TEST(BuildProtocol, ProtocolOfAnInstrumentFileClassifiesItByZ) {
  if (test::SamplesDir().empty()) GTEST_SKIP() << "../shared/fcs-samples is missing";
  const TFCSFile File(test::SampleFile("facscan-fcs2-int16-le.fcs"));
  TParameterSet Set = File.Parameters;
  ASSERT_EQ(Set.Count(), 4);  // FSC-H, SSC-H, FL1-H, FL2-H
  Set.Items[0].UseAsGate = Set.Items[1].UseAsGate = true;
  Set.Items[2].UseAsChannel = Set.Items[3].UseAsChannel = true;
  const auto P = Set.BuildProtocol();
  ASSERT_TRUE(P);
  // A Z-score minimum of 0 means no lower bound, and the file's events can still be classified.
  ASSERT_EQ(P->GetChannel(0)->Minimum_Value_ZScore, 0.0f);
  P->EnsureGenotypes();
  // One genotype per channel.
  ASSERT_EQ(P->Genotypes->Count(), 2);

  test::RecordingMessages Messages;
  const auto D = TFCSData::Create(File, 0, false, nullptr, P.get());
  ASSERT_TRUE(D);
  EXPECT_TRUE(Messages.Errors.empty()) << (Messages.Errors.empty() ? "" : Messages.Errors[0]);
  ASSERT_EQ(D->Events.size(), 94569u);
  int64_t Relaxed = 0, Rigorous = 0;
  for (size_t i = 0; i < D->Events.size(); ++i) {
    const TFCSLine E = D->Events[i];
    Relaxed += E.Classes()[1] > 0;
    Rigorous += E.Classes()[2] > 0;
    ASSERT_FALSE(std::isnan(E.MaxZ()) || std::isnan(E.SecondZ())) << i;
  }
  EXPECT_GT(Rigorous, 1000);
  // Every event classified at level 2 is also classified at level 1 in this file, so the level-1
  // count is never smaller.
  EXPECT_GE(Relaxed, Rigorous);

  // A maximum of 0 still cannot be scored.
  P->GetChannel(1)->MaximumValue_ZScore = 0;
  // Even with no lower bound, a maximum of 0 still makes preparation fail with one error.
  EXPECT_FALSE(P->Genotypes->PrepareAll());
  ASSERT_EQ(Messages.Errors.size(), 1u);
  EXPECT_NE(Messages.Errors[0].find("has a Z-score value limit of 0 or below"), std::string::npos);
}

// The protocol built from a file's marks is the one its file holds: a genotype per channel, the
// same bytes written, and every event of the file (green and red populations) in the same classes.
TEST(BuildProtocol, BuiltAndSavedProtocolsWriteAndClassifyAlike) {
  test::TempFolder Folder;
  test::FcsFileSpec Spec;
  Spec.DataType = test::FcsDataType::Int16;
  Spec.Parameters = {test::LinearParameter("FSC-H"), test::LinearParameter("SSC-H"),
                     test::LogParameter("FL1-H", 4, 1024, "GFP"), test::LogParameter("FL2-H", 4, 1024, "RFP")};
  Spec.EventCount = 20000;
  Spec.Value = [](int64_t E, int32_t P) {
    // Spread runs over -50..50. For example, event 0 has spread -50. Gate values sit at 300 ± 50.
    // FL1 is high on even events and FL2 on odd ones, at 640 ± 50, and the other channel sits at
    // 120 ± 25. That splits the 20000 events into two populations of 10000.
    const double Spread = static_cast<double>((E * 37) % 101) - 50;
    return P < 2 ? 300.0 + Spread : (P == 2) == (E % 2 == 0) ? 640.0 + Spread : 120.0 + Spread / 2;
  };
  test::WriteFcs(Folder / "two.fcs", Spec);
  const TFCSFile File(Folder / "two.fcs");
  TParameterSet Set = File.Parameters;
  Set.Items[0].UseAsGate = Set.Items[1].UseAsGate = true;
  Set.Items[2].UseAsChannel = Set.Items[3].UseAsChannel = true;
  const auto Built = Set.BuildProtocol();
  EXPECT_EQ(Built->Genotypes->NameList(), (TStringArray{"GType_1", "GType_2"}));
  Built->SaveToFile(Folder / "two.protocol");
  const auto Loaded = TProtocol::OpenFile(Folder / "two.protocol");
  TMemoryStream BuiltBytes, LoadedBytes;
  Built->SaveToStream(BuiltBytes);
  Loaded->SaveToStream(LoadedBytes);
  // Saving the built protocol and the reloaded one gives identical bytes.
  EXPECT_EQ(BuiltBytes.Bytes(), LoadedBytes.Bytes());
  std::vector<std::vector<TClassTriple>> Classes(2);
  std::vector<int64_t> Relaxed(3);
  for (int k = 0; k < 2; ++k) {
    const auto D = TFCSData::Create(File, 0, false, nullptr, k ? Loaded.get() : Built.get());
    for (size_t i = 0; i < D->Events.size(); ++i) Classes[k].push_back(D->Events[i].Classes());
  }
  // Both protocols give every event the same classes.
  EXPECT_EQ(Classes[0], Classes[1]);
  // at() throws if a class falls outside 0..2.
  for (const TClassTriple& C : Classes[0]) ++Relaxed.at(static_cast<size_t>(C[1]));
  // Z scoring is on: the two populations are told apart, not all left in "--".
  EXPECT_GT(Relaxed[1], 1000);
  EXPECT_GT(Relaxed[2], 1000);
}

TEST(BuildProtocol, MoreChannelsThanAProtocolHoldsBuildNothing) {
  TParameterSet Set;
  for (int i = 0; i < 16; ++i) {
    Set.Items.push_back(Param("P" + std::to_string(i), ""));
    Set.Items.back().UseAsChannel = true;
  }
  test::RecordingMessages Messages;
  EXPECT_EQ(Set.BuildProtocol(), nullptr);
  ASSERT_EQ(Messages.Errors.size(), 1u);
  // Sixteen marked channels exceed the limit, so nothing is built. The single error names the 15
  // that a protocol holds.
  EXPECT_NE(Messages.Errors[0].find("15"), std::string::npos);

  Set.Items.pop_back();
  const auto P = Set.BuildProtocol();
  ASSERT_TRUE(P);
  EXPECT_EQ(P->ChannelCount(), 15);
}

TEST(BuildProtocol, TagIsTheWholeFirstCharacterOfTheName) {
  TParameterSet Set;
  Set.Items = {Param("\xC3\x89" "cran", "FL1"), Param("", "\xE2\x82\xAC" "-A")};
  Set.Items[0].UseAsChannel = Set.Items[1].UseAsChannel = true;
  const auto P = Set.BuildProtocol();
  ASSERT_TRUE(P);
  // Channel 0 comes from item 1, the last marked, through its short name. Its tag is the whole
  // three-byte UTF-8 character, not just its first byte.
  EXPECT_EQ(P->GetChannel(0)->ChannelTag, "\xE2\x82\xAC");
  // The two-byte UTF-8 lead character of item 0's long name is kept whole.
  EXPECT_EQ(P->GetChannel(1)->ChannelTag, "\xC3\x89");
}

}  // namespace
