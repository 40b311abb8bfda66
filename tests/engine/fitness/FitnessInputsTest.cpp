/*
 * Tests how the fitness models read an assay of four data files, with an expected and an observed
 * file for each of two sets, and then classify, calculate, bootstrap and report from them. They
 * also test how the models refuse bad or oversized inputs. The fixture writes the example files
 * into a temporary folder and returns the file set that names them. Building a TFitnessCalculator
 * or TSimpleFitness from that set reads every file, and FilesRead says whether reading succeeded.
 * RecordingMessages collects the error and info messages raised during a test, and a RecordingMemo
 * collects the progress lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Files.h"
#include "FitnessTestSupport.h"
#include "NotFiles.h"
#include "RecordingMessages.h"
#include "ScopedThreads.h"
#include "TextUtils.h"
#include "fitness/SimpleFitness.h"

namespace qv {
namespace {

using test::AssayProtocol;
using test::RecordingMemo;
using test::RecordingMessages;
using test::SaveAssayFile;
using test::ScopedThreads;
using test::TempFolder;

// A gauge that notes every thread that moves or pumps it.
class ThreadGauge : public Progress {
 public:
  void SetMax(int64_t Max) override {
    Note();
    Progress::SetMax(Max);
  }
  void SetPosition(int64_t Position) override {
    Note();
    Progress::SetPosition(Position);
  }
  void Pump() override {
    Note();
    ++Pumps;
  }
  int Pumps = 0;
  bool OtherThread = false;

 private:
  // OtherThread only ever turns on. It records whether any call came from a thread other than the
  // one that built the gauge, because FOwner is taken at construction.
  void Note() { OtherThread = OtherThread || std::this_thread::get_id() != FOwner; }
  std::thread::id FOwner = std::this_thread::get_id();
};

class FitnessInputs : public ::testing::Test {
 protected:
  // The example's counts in four files; set 1's observed file holds two plates.
  TFitnessFileSet WriteExample(const std::vector<std::string>& Genotypes2 = {"B", "A"},
                               const std::vector<std::string>& Fluors2 = {"GFP", "YFP"}) {
    // Set 2's genotype and fluor order can be swapped through the parameters, so tests can build
    // sets that pair differently. Each plate triple gives counts whose last two entries are the
    // two classes.
    auto P1 = AssayProtocol({"A", "B"}, {"GFP", "YFP"});
    auto P2 = AssayProtocol(Genotypes2, Fluors2);
    SaveAssayFile(Folder / "e1.Quorvenal", *P1, {{10, 100, 100}});
    SaveAssayFile(Folder / "o1.Quorvenal", *P1, {{1, 100, 20}, {2, 50, 30}});
    SaveAssayFile(Folder / "e2.Quorvenal", *P2, {{0, 100, 100}});
    SaveAssayFile(Folder / "o2.Quorvenal", *P2, {{7, 60, 140}});
    TFitnessFileSet Set;
    // Tests below rely on this exact string: adding "/" back to Folder makes FileSetChanged report
    // a change.
    Set.Folder = Folder.Path().substr(0, Folder.Path().size() - 1);  // no trailing separator
    Set.Expected = {"e1.Quorvenal", "e2.Quorvenal"};
    Set.Observed = {"o1.Quorvenal", "o2.Quorvenal"};
    return Set;
  }
  TempFolder Folder;
  RecordingMessages Messages;
};

TEST_F(FitnessInputs, ReadsClassifiesAndCalculatesFromDataFiles) {
  const TFitnessFileSet Set = WriteExample();
  RecordingMemo Memo;
  TFitnessCalculator C(Set, &Memo);
  ASSERT_TRUE(C.FilesRead);
  EXPECT_TRUE(Messages.Errors.empty());
  EXPECT_TRUE(Messages.Infos.empty());
  // Observed files are read before expected files, each set in order.
  EXPECT_EQ(Memo.Lines, (std::vector<std::string>{"Reading Observed file 1", "Reading Observed file 2",
                                                  "Reading Expected file 1", "Reading Expected file 2"}));
  // Every memo line that was shown was hidden again.
  EXPECT_EQ(Memo.Shown, Memo.Hidden);
  EXPECT_EQ(C.GenotypeCount, 2);
  EXPECT_EQ(C.PlateCount1, 2);
  EXPECT_EQ(C.PlateCount2, 1);
  EXPECT_EQ(C.SinglePlates[0].size(), 2u);
  EXPECT_EQ(C.PlatePairs.size(), 2u);
  EXPECT_EQ(C.PlatePairs[0].size(), 1u);
  EXPECT_TRUE(C.Observed[0]->Events.empty()) << "compact events only";
  // One compact line per counted event: the two plates' counts sum to 1+100+20 + 2+50+30 = 203.
  EXPECT_EQ(C.Observed[0]->ShortLines.size(), 203u);

  ASSERT_TRUE(C.Calculate(1, 1, false, true, true, nullptr));
  // The merged observed counts are the plate sums: {1+2, 100+50, 20+30}.
  EXPECT_EQ(C.Merged->ObservedCounts[0], (TIntArray{3, 150, 50}));
  EXPECT_EQ(C.SinglePlates[0][1]->ObservedCounts[0], (TIntArray{2, 50, 30}));
  std::string Text;
  C.ReportAll(false, false, Text);
  const TStringArray Lines = SplitLines(Text);
  ASSERT_GT(Lines.size(), 12u);
  EXPECT_EQ(Lines[3], "Expected 1 : e1");
  // Traced from the counts: for A, the expected proportion is 100/(100+100) = 0.5 and the observed
  // is 150/(150+50) = 0.75. Their ratio is 1.5 and ln 1.5 = 0.4055. B's columns come from set 2:
  // 100/200 = 0.5 and 60/(60+140) = 0.3, a ratio of 0.6, and ln 0.6 = -0.5108. The first entry of
  // each triple enters neither proportion.
  EXPECT_EQ(Lines[12],
            "GFP\tA\t100\t150\t0.5000\t0.7500\t1.5000\t0.4055\tB\t100\t60\t0.5000\t0.3000\t0.6000\t-0.5108\t");

  // Bootstrap draws from the compact events' counts.
  ASSERT_TRUE(C.Bootstrap(2, 0, 10, true, nullptr, nullptr));
  // The merged genotype count equals the bootstrap's third argument, 10.
  EXPECT_EQ(C.Merged->GenotypeStats[0].Count, 10);
  EXPECT_TRUE(C.SinglePlates[0][0]->Valid) << "the final calculation fills the single plates";
  EXPECT_TRUE(C.SinglePlates[0][0]->GenotypeStats.empty());
}

TEST_F(FitnessInputs, MissingFileGivesOneMessageAndEveryLaterCallIsHarmless) {
  TFitnessFileSet Set = WriteExample();
  Set.Observed[1] = "absent.Quorvenal";
  TFitnessCalculator C(Set, nullptr);
  EXPECT_FALSE(C.FilesRead);
  // A missing file gives only the general message, with no per-file line.
  EXPECT_EQ(Messages.Errors, (std::vector<std::string>{"Error reading files"}));
  EXPECT_EQ(C.Merged->ClassCount, 0);
  // No file or protocol of either set is kept after a failed read.
  for (int t = 0; t < 2; ++t) {
    EXPECT_FALSE(C.Observed[t]);
    EXPECT_FALSE(C.ExpectedProtocol[t]);
  }
  // Every call after a failed read returns false or does nothing, and none adds a message.
  // ReportAll clears its text rather than leaving "x", and the error count stays at one.
  TFitnessFileSet Overrides = Set;
  Overrides.ReassignMaxZ = true;
  Overrides.MaxZ = 2;
  EXPECT_FALSE(C.ApplyOverrides(Overrides));
  C.Reclassify();
  EXPECT_FALSE(C.Calculate(1, 1, false, true, true, nullptr));
  EXPECT_FALSE(C.Bootstrap(1, 1, 10, true, nullptr, nullptr));
  std::string Text = "x";
  C.ReportAll(true, true, Text);
  EXPECT_TRUE(Text.empty());
  TFitnessData D;
  D.SetSize(2);
  EXPECT_FALSE(C.ComputeOne(D));
  EXPECT_EQ(Messages.Errors.size(), 1u);
}

TEST_F(FitnessInputs, FolderOrPipeAsADataFileIsRefusedByName) {
  TFitnessFileSet Set = WriteExample();
  for (const auto& [Path, Reason] : test::MakeNotFiles(Folder, "Quorvenal")) {
    // The set names files relative to its own folder, so paths made elsewhere cannot be put in a
    // slot.
    if (Path.rfind(Folder.Path(), 0) != 0) continue;  // the slots name files of the set's folder
    SCOPED_TRACE(Path);
    Messages.Errors.clear();
    Set.Observed[1] = ExtractFileName(Path);
    std::unique_ptr<TFitnessCalculator> C;
    test::WithoutBlocking(Path, [&] { C = std::make_unique<TFitnessCalculator>(Set, nullptr); });
    EXPECT_FALSE(C->FilesRead);
    // The per-file message quotes the full path and the reason, and the general message follows
    // it.
    EXPECT_EQ(Messages.Errors, (std::vector<std::string>{"Error reading Quorvenal file \"" + Path + "\": " + Reason,
                                                         "Error reading files"}));
    // Observed file 1 reads fine, but it is dropped all the same once file 2 fails.
    EXPECT_FALSE(C->Observed[0]);
  }
}

TEST_F(FitnessInputs, GenotypesThatDoNotPairAreRefused) {
  const TFitnessFileSet Set = WriteExample({"B", "X"});
  TFitnessCalculator C(Set, nullptr);
  EXPECT_FALSE(C.FilesRead);
  ASSERT_EQ(Messages.Errors.size(), 2u);
  // Set 1 has A and B, set 2 has B and X. Only the unpaired names A and X appear in the message;
  // the paired B does not.
  EXPECT_NE(Messages.Errors[0].find("\"A\""), std::string::npos) << Messages.Errors[0];
  EXPECT_NE(Messages.Errors[0].find("\"X\""), std::string::npos);
  EXPECT_EQ(Messages.Errors[0].find("\"B\""), std::string::npos);
  EXPECT_EQ(Messages.Errors[1], "Error reading files");
}

TEST_F(FitnessInputs, ClassesNamingOtherChannelsAreComputedAfterOneWarning) {
  const TFitnessFileSet Set = WriteExample({"B", "A"}, {"YFP", "GFP"});
  TFitnessCalculator C(Set, nullptr);
  ASSERT_TRUE(C.FilesRead);
  EXPECT_TRUE(Messages.Errors.empty());
  ASSERT_EQ(Messages.Infos.size(), 1u);
  // With the fluors swapped in set 2, class 1 names GFP in one set and YFP in the other. That
  // gives a single info message rather than an error, and the calculation still runs.
  EXPECT_NE(Messages.Infos[0].find("class 1: \"GFP\" in set 1, \"YFP\" in set 2"), std::string::npos)
      << Messages.Infos[0];
  EXPECT_TRUE(C.Calculate(1, 1, false, false, false, nullptr));
}

TEST_F(FitnessInputs, ProtocolsThatDisagreeOnScoreSinglesAreRefused) {
  TFitnessFileSet Set = WriteExample();
  auto P = AssayProtocol({"B", "A"}, {"GFP", "YFP"});
  P->ScoreSingles = true;
  // Only o2's protocol scores singles, so the two sets disagree and nothing is read.
  SaveAssayFile(Folder / "o2.Quorvenal", *P, {{7, 60, 140}});
  TFitnessCalculator C(Set, nullptr);
  EXPECT_FALSE(C.FilesRead);
  EXPECT_EQ(Messages.Errors, (std::vector<std::string>{"Error reading files"}));
}

TEST_F(FitnessInputs, OverridesReachAllFourProtocolsAndFileSetChanges) {
  TFitnessFileSet Set = WriteExample();
  TFitnessCalculator C(Set, nullptr);
  ASSERT_TRUE(C.FilesRead);
  Set.ReassignMaxZ = true;
  Set.MaxZ = 2.5f;
  Set.ReassignMinZGate = true;
  Set.MinZGate = 3;
  // The first application changes every channel of all four protocols and returns true. Applying
  // the same values again changes nothing, so it returns false.
  EXPECT_TRUE(C.ApplyOverrides(Set));
  for (const auto* P : {C.ExpectedProtocol[0].get(), C.ObservedProtocol[0].get(), C.ExpectedProtocol[1].get(),
                        C.ObservedProtocol[1].get()})
    for (int32_t c = 0; c < P->ChannelCount(); ++c) {
      EXPECT_EQ(P->GetChannel(c)->Maximum_Z, 2.5f);
      EXPECT_EQ(P->GetChannel(c)->Minimum_Value_ZScore, 3.0f);
    }
  EXPECT_FALSE(C.ApplyOverrides(Set));

  EXPECT_FALSE(C.FileSetChanged(Set));
  TFitnessFileSet Other = Set;
  Other.Observed[0] = "O1.Quorvenal";
  // A file name that differs only in letter case still counts as a change, and so does a trailing
  // separator on the folder.
  EXPECT_TRUE(C.FileSetChanged(Other));
  Other = Set;
  Other.Folder += "/";
  EXPECT_TRUE(C.FileSetChanged(Other));
}

// Files read side by side show what the sequential reading shows: the messages of the first file
// that fails and nothing of those after it, with the memo lines up to it, for both models; the
// gauge is moved and pumped only on the calling thread.
TEST_F(FitnessInputs, BadFilesGiveTheSequentialMessagesOnEveryThreadCount) {
  TFitnessFileSet Set = WriteExample();
  // Two of the four files are overwritten with text that is not a packed data file.
  for (const char* Name : {"o2.Quorvenal", "e1.Quorvenal"}) std::ofstream(Folder / Name) << "not packed";
  const std::string NotPacked =
      TFCSData::InvalidDataFileMessage(Set.ObservedPath(1), "it is not a packed Quorvenal data file.");
  for (const char* Threads : {"1", "2", "8"}) {
    SCOPED_TRACE(Threads);
    ScopedThreads Scope(Threads);
    ThreadGauge Gauge;
    Set.Gauge = &Gauge;
    RecordingMemo Memo;
    Messages.Errors.clear();
    TFitnessCalculator C(Set, &Memo);
    EXPECT_FALSE(C.FilesRead);
    // Reading order is o1, o2, e1, e2, so o2 fails first. The e1 error must never show up,
    // whichever thread count is used.
    EXPECT_EQ(Messages.Errors, (std::vector<std::string>{NotPacked, "Error reading files"}));
    EXPECT_EQ(Memo.Lines, (std::vector<std::string>{"Reading Observed file 1", "Reading Observed file 2"}));
    EXPECT_FALSE(C.Observed[0]) << "nothing read is kept";
    EXPECT_GT(Gauge.Pumps, 0);
    EXPECT_FALSE(Gauge.OtherThread);

    Messages.Errors.clear();
    RecordingMemo SimpleMemo;
    TSimpleFitness S(Set, &SimpleMemo);
    EXPECT_FALSE(S.FilesRead);
    EXPECT_EQ(Messages.Errors, (std::vector<std::string>{NotPacked, "Error reading files"}));
    // The simple model labels its memo lines differently but stops after the same failing file.
    EXPECT_EQ(SimpleMemo.Lines,
              (std::vector<std::string>{"Reading Stop Point File 1", "Reading Stop Point File 2"}));
    EXPECT_FALSE(Gauge.OtherThread);
  }
}

// An assay beyond a cap is refused by both models, naming the file and the cap, before any
// result set is sized: the deconvolution grows with the cube of the genotypes, and the compact
// events of every file, expected or observed, number at most 256 plates.
TEST_F(FitnessInputs, AssaysBeyondTheCapsAreRefusedByName) {
  const TFitnessFileSet Set = WriteExample();
  const std::vector<std::string> Fluors{"GFP", "YFP"};
  const auto Many = [&](const std::vector<std::string>& Swap) {
    auto P = AssayProtocol({}, Fluors);
    for (int32_t i = 0; i < 2; ++i) P->AddGenotype(Swap[i], i, 0);
    // The two swapped names plus G2 through G{MaxFitnessGenotypes} give MaxFitnessGenotypes + 1
    // genotypes, which is the 33 in the message. The other names alternate between the two
    // channels.
    for (int32_t i = 2; i <= MaxFitnessGenotypes; ++i) P->AddGenotype("G" + std::to_string(i), i % 2, 0);
    P->Genotypes->PrepareAll();
    return P;
  };
  // MaxFitnessPlates + 1 plates, which is the 257 in the message, for the observed and the
  // expected case alike.
  const std::vector<std::vector<int32_t>> Plates(MaxFitnessPlates + 1, std::vector<int32_t>{0, 1, 1});
  const std::string TooManyGenotypes = "its protocol defines 33 genotypes; a fitness assay takes at most 32.";
  const std::string TooManyPlates = "it merges 257 plates; a fitness assay takes at most 256 per file.";
  const struct {
    const char* File;
    std::unique_ptr<TProtocol> Protocol;
    std::vector<std::vector<int32_t>> Plates;
    std::string Reason;
  } Cases[] = {
      {"e2.Quorvenal", Many({"B", "A"}), {{0, 10, 10}}, TooManyGenotypes},
      {"o1.Quorvenal", AssayProtocol({"A", "B"}, Fluors), Plates, TooManyPlates},
      {"e1.Quorvenal", AssayProtocol({"A", "B"}, Fluors), Plates, TooManyPlates},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    TempFolder Own;
    TFitnessFileSet Assay = Set;
    Assay.Folder = Own.Path();
    // Each case reads from its own folder: the three untouched files are copied, and only the
    // case's file is rewritten.
    for (const char* Name : {"e1.Quorvenal", "e2.Quorvenal", "o1.Quorvenal", "o2.Quorvenal"})
      if (Name != std::string(Case.File)) std::filesystem::copy_file(Folder / Name, Own / Name);
    SaveAssayFile(Own / Case.File, *Case.Protocol, Case.Plates);
    const std::vector<std::string> Refused{
        "Error reading fitness data file \"" + Assay.PathOf(Case.File) + "\": " + Case.Reason, "Error reading files"};
    Messages.Errors.clear();
    TFitnessCalculator C(Assay, nullptr);
    EXPECT_FALSE(C.FilesRead);
    EXPECT_EQ(Messages.Errors, Refused);
    // Refusal comes before any result set is sized, so there are no plate pairs, no expected file
    // of set 2 and no simple-model rows.
    EXPECT_TRUE(C.PlatePairs.empty());
    EXPECT_FALSE(C.Expected[1]);
    Messages.Errors.clear();
    TSimpleFitness S(Assay, nullptr);
    EXPECT_FALSE(S.FilesRead);
    EXPECT_EQ(Messages.Errors, Refused);
    EXPECT_TRUE(S.FitnessRows.empty());
  }
}

}  // namespace
}  // namespace qv
