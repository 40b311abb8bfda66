/*
 * Tests the fitness calculator on small in-memory assays built by InMemoryCalculator from an
 * AssaySpec: counts go in, the merged set, the single plates and the plate pairs come out, and the
 * tab-separated report is checked line by line. Each test calls Calculate or Bootstrap first and
 * only then reads Merged, SinglePlates, PlatePairs or a report, since those hold what the latest
 * run left. Results are checked against hand-traced numbers, against invariants such as a zero log
 * fitness for each reference genotype, and across thread counts. The fixture restores the
 * process-wide decimal separator after every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "FitnessTestSupport.h"
#include "NumberFormat.h"
#include "Random.h"
#include "RecordingMessages.h"
#include "ScopedThreads.h"
#include "TextUtils.h"

namespace qv {
namespace {

using test::AssaySpec;
using test::Example;
using test::InMemoryCalculator;
using test::RecordingMemo;

// The Z count kind and deconvolution mode as Calculate takes them: kinds 1 (Relaxed) and 2
// (Strict) are accepted, 0 and 3 refused, and mode 2 is refused.
constexpr int32_t Relaxed = 1;
constexpr int32_t MatrixMode = 0;
constexpr int32_t CascadeMode = 1;

// Starts with one empty field, so a line without tabs gives one field and a line ending in a tab,
// as every report table row does, gives a trailing empty field.
TStringArray SplitFields(const std::string& Line) {
  TStringArray Fields(1);
  for (char Ch : Line) {
    if (Ch == '\t')
      Fields.emplace_back();
    else
      Fields.back() += Ch;
  }
  return Fields;
}

TStringArray ReportLines(const TFitnessCalculator& C, const TFitnessData& D, bool Title = true) {
  std::string Text;
  C.Report(D, Title, Text);
  EXPECT_TRUE(Text.size() >= 2 && Text.substr(Text.size() - 2) == "\r\n") << "every line ends CR LF";
  return SplitLines(Text);
}

class FitnessCalculation : public ::testing::Test {
 protected:
  // Tests switch the separator to ',' process-wide; without this reset later tests would see it
  // too.
  void TearDown() override { SetDecimalSeparator('.'); }
  test::RecordingMessages Messages;
};

TEST_F(FitnessCalculation, TwoGenotypeCascadeValuesAndReport) {
  auto C = InMemoryCalculator(Example());
  RecordingMemo Memo;
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, false, false, &Memo));
  const TFitnessData& M = *C->Merged;
  // Each W is Obs% over Exp%: GFP/A in set 1 is 0.75 / 0.5 = 1.5 and YFP/B in set 1 is 0.25 / 0.5
  // = 0.5.
  EXPECT_NEAR(M.W[0][0], 1.5, 1e-6);
  EXPECT_NEAR(M.W[0][1], 0.5, 1e-6);
  EXPECT_NEAR(M.W[1][0], 0.6, 1e-6);
  EXPECT_NEAR(M.W[1][1], 1.4, 1e-6);
  // DlnW follows the rows of the strain table: 0.4055 - (-0.5108) = 0.9163 for A over B, and
  // -0.6931 - 0.3365 = -1.0296 for B over A.
  EXPECT_NEAR(M.DlnW[0][0], 0.9163, 5e-5);
  EXPECT_NEAR(M.DlnW[1][0], -1.0296, 5e-5);
  EXPECT_NEAR(M.AvgW[0], 1.8229, 5e-5);
  EXPECT_NEAR(M.AvgW[1], 0.6890, 5e-5);
  EXPECT_NEAR(M.MeanW[0], 0.8469, 5e-5);
  EXPECT_NEAR(M.MeanW[1], 0.7469, 5e-5);
  EXPECT_EQ(M.Wfinal[0][0], 1.0f);
  EXPECT_EQ(Memo.Lines, (std::vector<std::string>{"Calculating strain fractions", "Calculating raw fitness values",
                                                  "Assigning average genotype fitness values",
                                                  "Assigning average fluor fitness values"}));
  // The memo is shown and hidden the same number of times, so a run leaves it as it found it.
  EXPECT_EQ(Memo.Shown, Memo.Hidden);

  // The correlation reads the numbers back: "." whatever the process-wide separator.
  SetDecimalSeparator(',');
  // Every number is written with '.', although the separator was just set to ','.
  const TStringArray Expected{
      "Quorvenal Fitness Report",
      "Fitness Calculation using Cascade deconvolution in Relaxed Z Mode",
      "",
      "Expected 1 : e1",
      "Observed 1 : o1",
      "Expected 2 : e2",
      "Observed 2 : o2",
      "",
      "Strain Fitness Values\t2",
      "---\t1\t1\t1\t1\t1\t1\t1\t2\t2\t2\t2\t2\t2\t2\t",
      "Fluor\tGtype\tExp#\tObs#\tExp%\tObs%\tW\tlnW\tGtype\tExp#\tObs#\tExp%\tObs%\tW\tlnW\t",
      "YFP\tB\t100\t50\t0.5000\t0.2500\t0.5000\t-0.6931\tA\t100\t140\t0.5000\t0.7000\t1.4000\t0.3365\t",
      "GFP\tA\t100\t150\t0.5000\t0.7500\t1.5000\t0.4055\tB\t100\t60\t0.5000\t0.3000\t0.6000\t-0.5108\t",
      "",
      "Genotype Fitness Values",
      "----\t----\t----\tB\tB\tA\tA\t",
      "Mix_GType\tDlnW\tGType\tLnW\tWfinal\tLnW\tWfinal\tGType\tAvgW",
      "B-A\t-1.0296\tB\t0.0000\t1.0000\t-0.9730\t0.3780\tB\t0.6890",
      "A-B\t0.9163\tA\t0.9730\t2.6458\t0.0000\t1.0000\tA\t1.8229",
      "",
      "Fluor Fitness Values",
      "Fluor\tAvgW1\tAvgW2\tMeanW",
      "YFP\t0.7257\t0.7680\t0.7469",
      "GFP\t0.8229\t0.8708\t0.8469",
  };
  const TStringArray Lines = ReportLines(*C, M);
  ASSERT_EQ(Lines.size(), Expected.size());
  for (size_t i = 0; i < Lines.size(); ++i) EXPECT_EQ(Lines[i], Expected[i]) << "line " << i + 1;
  // Without the title the first line is the method line, Expected[1].
  EXPECT_EQ(ReportLines(*C, M, false).front(), Expected[1]);
}

TEST_F(FitnessCalculation, TwoGenotypeMatrixKeepsTheUncentredChange) {
  auto C = InMemoryCalculator(Example());
  ASSERT_TRUE(C->Calculate(Relaxed, MatrixMode, false, false, false, nullptr));
  const TFitnessData& M = *C->Merged;
  EXPECT_NEAR(M.AvgW[0], 1.6964, 5e-5);
  EXPECT_NEAR(M.AvgW[1], 0.6250, 5e-5);
  EXPECT_NEAR(M.MeanW[0], 0.9221, 5e-5);
  EXPECT_NEAR(M.MeanW[1], 0.8126, 5e-5);
  // Reference A: genotype A at DlnW[0] + DlnW[1], B at DlnW[1].
  EXPECT_NEAR(M.LogFitness[0][0][0], M.DlnW[0][0] + M.DlnW[1][0], 1e-6);
  EXPECT_NEAR(M.LogFitness[0][1][0], M.DlnW[1][0], 1e-6);
  // The design of reference A: the row of A carries 1 and -1, the row of B only 1.
  EXPECT_EQ(M.DesignMatrices[0], (TMatrix{{1, -1}, {0, 1}}));
  EXPECT_EQ(ReportLines(*C, M)[1], "Fitness Calculation using Matrix deconvolution in Relaxed Z Mode");
}

TEST_F(FitnessCalculation, SmallCountsAreRaisedToFive) {
  AssaySpec S = Example();
  // Index 0 of each count array is left out of the strain rows; GFP's genotype gets 3 expected and
  // 4 observed.
  S.Expected[0] = {0, 3, 200};
  S.Observed[0] = {{0, 4, 100}};
  auto C = InMemoryCalculator(S);
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, false, false, nullptr));
  const TStringArray Fields = SplitFields(ReportLines(*C, *C->Merged)[12]);
  ASSERT_GE(Fields.size(), 8u);
  EXPECT_EQ(Fields[0], "GFP");
  EXPECT_EQ(TStringArray(Fields.begin() + 2, Fields.begin() + 8),
            (TStringArray{"5", "5", "0.0244", "0.0476", "1.9524", "0.6690"}));
}

TEST_F(FitnessCalculation, CascadeRecoversGenotypeEffectsOfARotation) {
  // ln W = fluorophore effect + genotype effect, genotypes rotated between the sets.
  const std::map<std::string, double> Genotype{{"A", 0.0}, {"B", 0.3}, {"C", -0.2}};
  const double Fluor[] = {0.0, 0.1, -0.1};
  AssaySpec S;
  S.Genotypes1 = {"A", "B", "C"};
  S.Genotypes2 = {"B", "C", "A"};
  S.Fluors = {"GFP", "YFP", "RFP"};
  for (int t = 0; t < 2; ++t) {
    S.Expected[t] = {0, 20000, 20000, 20000};
    TIntArray Obs{0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const std::string& G = (t == 0 ? S.Genotypes1 : S.Genotypes2)[k];
      // Each observed count is the expected 20000 scaled by exp(fluor + genotype), so ln W of a
      // strain is exactly that sum up to rounding to a whole count.
      Obs[k + 1] = static_cast<int32_t>(std::lround(20000 * std::exp(Fluor[k] + Genotype.at(G))));
    }
    S.Observed[t] = {Obs};
  }
  auto C = InMemoryCalculator(S);
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, false, false, nullptr));
  const TFitnessData& M = *C->Merged;
  // The fluor effects cancel in the cascade, so reference s and genotype k give genotype(k) -
  // genotype(s); with reference A and genotype B that is 0.3 - 0 = 0.3. The 5e-4 tolerance covers
  // the rounding of the counts.
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(M.LogFitness[s][k][0], Genotype.at(S.Genotypes1[k]) - Genotype.at(S.Genotypes1[s]), 5e-4)
          << "reference " << s << " genotype " << k;
  // The matrix deconvolution of a single cycle gives the same genotype fitness up to the mean change.
  ASSERT_TRUE(C->Calculate(Relaxed, MatrixMode, false, false, false, nullptr));
  EXPECT_TRUE(C->Merged->Valid);
}

// Every result set of a calculation shares one inversion per reference; the shared inverses
// follow the genotype names, so a calculator whose names changed gives what a fresh one gives.
// Only the merged set keeps copies of the design matrices.
TEST_F(FitnessCalculation, SharedDesignsFollowTheGenotypeNames) {
  AssaySpec S;
  S.Genotypes1 = {"A", "B", "C", "D"};
  S.Genotypes2 = {"B", "C", "D", "A"};
  S.Fluors = {"GFP", "YFP", "RFP", "CFP"};
  S.Expected = {TIntArray{0, 100, 100, 100, 100}, TIntArray{0, 100, 100, 100, 100}};
  // Set 1 has two plates and set 2 one, so single plates and plate pairs exist besides the merged
  // set.
  S.Observed = {std::vector<TIntArray>{{0, 150, 80, 120, 90}, {0, 140, 85, 110, 95}},
                std::vector<TIntArray>{{0, 90, 130, 70, 110}}};
  const auto Report = [](TFitnessCalculator& C) {
    EXPECT_TRUE(C.Calculate(Relaxed, MatrixMode, false, true, true, nullptr));
    std::string Text;
    C.ReportAll(true, true, Text);
    return Text;
  };
  auto C = InMemoryCalculator(S);
  const std::string First = Report(*C);
  // Only the merged set holds the 4 x 4 design of reference D; the single plate and the pair leave
  // theirs empty while still valid.
  EXPECT_EQ(C->Merged->DesignMatrices[3].size(), 4u);
  EXPECT_TRUE(C->SinglePlates[0][1]->Valid);
  EXPECT_TRUE(C->SinglePlates[0][1]->DesignMatrices[3].empty());
  EXPECT_TRUE(C->PlatePairs[1][0]->DesignMatrices[3].empty());

  S.Genotypes2 = {"D", "A", "B", "C"};
  // Renames in place the genotypes of the calculator's second expected protocol, without building
  // a new calculator.
  for (int32_t i = 0; i < 4; ++i) C->ExpectedProtocol[1]->Genotypes->GetGenotype(i)->Name = S.Genotypes2[i];
  const std::string Renamed = Report(*C);
  EXPECT_NE(Renamed, First);
  // Equal to a fresh calculator on the new names, so no inverse shared under the old names is
  // reused.
  EXPECT_EQ(Renamed, Report(*InMemoryCalculator(S)));
}

TEST_F(FitnessCalculation, GenotypeKeepingItsFluorophoreLeavesTheReferenceAtZero) {
  AssaySpec S;
  S.Genotypes1 = {"A", "B", "C"};
  S.Genotypes2 = {"B", "A", "C"};
  S.Fluors = {"GFP", "YFP", "RFP"};
  S.Expected = {TIntArray{0, 100, 100, 100}, TIntArray{0, 100, 100, 100}};
  S.Observed = {std::vector<TIntArray>{{0, 150, 80, 120}}, std::vector<TIntArray>{{0, 90, 130, 70}}};
  auto C = InMemoryCalculator(S);
  // In matrix mode C's row has -1 on the diagonal; the design of reference C cannot be solved.
  EXPECT_FALSE(C->Calculate(Relaxed, MatrixMode, false, false, false, nullptr));
  EXPECT_EQ(C->Merged->DesignMatrices[2], (TMatrix{{1, -1, 0}, {-1, 1, 0}, {0, 0, 1}}));
  // Values an earlier calculation left must not survive the walk.
  C->Merged->LogFitness.assign(3, TMatrix(3, TSglArray(1, 7.0f)));
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, false, false, nullptr));
  const TFitnessData& M = *C->Merged;
  for (int s = 0; s < 3; ++s) {
    // Each reference is zero against itself and so has a final W of 1.
    EXPECT_EQ(M.LogFitness[s][s][0], 0.0f) << "reference " << s;
    EXPECT_EQ(M.Wfinal[s][s], 1.0f);
  }
  // C is outside the A-B cycle and A, B outside C's: unreached entries are 0.
  EXPECT_EQ(M.LogFitness[0][2][0], 0.0f);
  EXPECT_EQ(M.LogFitness[2][0][0], 0.0f);
  EXPECT_EQ(M.LogFitness[2][1][0], 0.0f);
  EXPECT_NE(M.LogFitness[0][1][0], 0.0f);
}

TEST_F(FitnessCalculation, SingularDesignGivesAnInvalidSetAndTheFailureLine) {
  AssaySpec S;
  S.Genotypes1 = {"A", "B", "C", "D"};
  S.Genotypes2 = {"B", "A", "D", "C"};
  S.Fluors = {"F1", "F2", "F3", "F4"};
  S.Expected = {TIntArray{0, 100, 100, 100, 100}, TIntArray{0, 100, 100, 100, 100}};
  S.Observed = {std::vector<TIntArray>{{0, 150, 80, 120, 90}}, std::vector<TIntArray>{{0, 90, 130, 70, 100}}};
  auto C = InMemoryCalculator(S);
  // A-B and C-D are two separate 2-cycles, which makes the matrix design singular.
  EXPECT_FALSE(C->Calculate(Relaxed, MatrixMode, false, false, false, nullptr));
  EXPECT_FALSE(C->Merged->Valid);
  const TStringArray Lines = ReportLines(*C, *C->Merged);
  // The header, method and file lines come out as usual, then the failure line replaces every
  // table: nine lines in all.
  ASSERT_EQ(Lines.size(), 9u);
  EXPECT_EQ(Lines[3], "Expected 1 : e1");
  EXPECT_EQ(Lines[8].rfind("Fitness calculation failed", 0), 0u) << Lines[8];
  // The cascade of the same design is well defined.
  EXPECT_TRUE(C->Calculate(Relaxed, CascadeMode, false, false, false, nullptr));
}

TEST_F(FitnessCalculation, OnlyZCountKindsAndKnownModesAreCalculated) {
  auto C = InMemoryCalculator(Example());
  EXPECT_FALSE(C->Calculate(0, CascadeMode, false, false, false, nullptr));
  EXPECT_FALSE(C->Calculate(3, CascadeMode, false, false, false, nullptr));
  EXPECT_FALSE(C->Calculate(Relaxed, 2, false, false, false, nullptr));
  // A refused kind or mode also leaves the merged set marked invalid.
  EXPECT_FALSE(C->Merged->Valid);
  EXPECT_TRUE(C->Calculate(2, CascadeMode, false, false, false, nullptr));
  EXPECT_EQ(ReportLines(*C, *C->Merged)[1], "Fitness Calculation using Cascade deconvolution in Strict Z Mode");
}

TEST_F(FitnessCalculation, PlatesAreTheFilesOfTheObservedSets) {
  AssaySpec S = Example();
  S.Observed[0] = {{1, 100, 20}, {2, 50, 30}};  // files 4 and 5
  S.Observed[1] = {{3, 30, 60}, {0, 0, 0}, {4, 30, 80}};
  S.FirstObservedFile = 4;
  auto C = InMemoryCalculator(S);
  // The plate counts are the numbers of observed count arrays of each set: two in set 1, three in
  // set 2.
  ASSERT_EQ(C->PlateCount1, 2);
  ASSERT_EQ(C->PlateCount2, 3);
  RecordingMemo Memo;
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, true, true, &Memo));
  // The merged set sums the plates of set 1 entry by entry, index 0 included: 1 + 2 = 3, 100 + 50
  // = 150, 20 + 30 = 50.
  EXPECT_EQ(C->Merged->ObservedCounts[0], (TIntArray{3, 150, 50}));
  const TFitnessData& Single = *C->SinglePlates[0][1];
  // The single plate [0][1] takes only plate 1 of set 1 and the merged counts of set 2, and shares
  // the merged expected counts.
  EXPECT_EQ(Single.ObservedCounts[0], (TIntArray{2, 50, 30}));
  EXPECT_EQ(Single.ObservedCounts[1], C->Merged->ObservedCounts[1]);
  EXPECT_EQ(Single.ExpectedCounts[0], C->Merged->ExpectedCounts[0]);
  // The pair [0][2] takes plate 0 of set 1 with plate 2 of set 2.
  const TFitnessData& Pair = *C->PlatePairs[0][2];
  EXPECT_EQ(Pair.ObservedCounts[0], (TIntArray{1, 100, 20}));
  EXPECT_EQ(Pair.ObservedCounts[1], (TIntArray{4, 30, 80}));
  EXPECT_TRUE(Pair.Valid);
  // An empty plate still computes (its counts are raised to 5).
  EXPECT_TRUE(C->SinglePlates[1][1]->Valid);
  EXPECT_NE(std::find(Memo.Lines.begin(), Memo.Lines.end(), "** Processing single plate set 2"), Memo.Lines.end());
  EXPECT_NE(std::find(Memo.Lines.begin(), Memo.Lines.end(), "** Processing single plate pairs for plate 0"),
            Memo.Lines.end());

  std::string Text;
  C->ReportAll(true, true, Text);
  const TStringArray Lines = SplitLines(Text);
  // ReportAll writes the report title once, not once per set.
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "Quorvenal Fitness Report"), 1);
  const auto Heading =
      std::find(Lines.begin(), Lines.end(), "Single plate #1 within set 1 holding other set as a merged constant");
  ASSERT_NE(Heading, Lines.end());
  EXPECT_EQ(*(Heading - 1), "");
  EXPECT_EQ(*(Heading + 1), "Fitness Calculation using Cascade deconvolution in Relaxed Z Mode");
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "Single data : plate #1 in set 1 and plate #2 in set 2"),
            Lines.end());

  // Sets not calculated in this run keep their header and say so, never stale tables.
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, false, false, nullptr));
  C->ReportAll(true, false, Text);
  const TStringArray After = SplitLines(Text);
  const auto Single1 =
      std::find(After.begin(), After.end(), "Single plate #0 within set 2 holding other set as a merged constant");
  ASSERT_NE(Single1, After.end());
  ASSERT_LT(Single1 + 8, After.end());
  EXPECT_EQ((Single1 + 8)->rfind("Fitness calculation failed", 0), 0u);
}

// Single plates and plate pairs are calculated on the worker pool: the report, the name maps and
// the memo lines (each heading, then each set's steps, cut short where a set fails) are those of
// the sequential order on any thread count, counts drawn afresh included.
TEST_F(FitnessCalculation, SetsOnThePoolMatchTheSequentialOrder) {
  AssaySpec Swapped = Example();
  AssaySpec TwoCycles;  // singular designs: the matrix mode fails each set at its deconvolution
  TwoCycles.Genotypes1 = {"A", "B", "C", "D"};
  TwoCycles.Genotypes2 = {"B", "A", "D", "C"};
  TwoCycles.Fluors = {"F1", "F2", "F3", "F4"};
  TwoCycles.Expected = {TIntArray{0, 100, 100, 100, 100}, TIntArray{0, 100, 100, 100, 100}};
  for (AssaySpec* S : {&Swapped, &TwoCycles})
    for (int t = 0; t < 2; ++t) {
      // Set 1 gets 9 plates and set 2 gets 11, each a copy of the expected counts with 7 times its
      // plate number added to index 1, so every plate differs.
      S->Observed[t].assign(static_cast<size_t>(9 + 2 * t), S->Expected[t]);
      for (size_t p = 0; p < S->Observed[t].size(); ++p) S->Observed[t][p][1] += static_cast<int32_t>(7 * p);
    }
  const std::vector<std::string> Steps{"Calculating strain fractions", "Calculating raw fitness values",
                                       "Deconvoluting genotype and fluor fitness values",
                                       "Assigning average genotype fitness values",
                                       "Assigning average fluor fitness values"};
  const struct {
    const char* Name;
    const AssaySpec& Spec;
    int32_t Mode;
    bool Resample;
    // Indices into Steps that each calculated set writes to the memo: the cascade has no
    // deconvolution line, and a singular design stops after its deconvolution line.
    std::vector<size_t> StepsShown;  // of Steps, for every set
  } Cases[] = {{"matrix", Swapped, MatrixMode, false, {0, 1, 2, 3, 4}},
               {"resampled cascade", Swapped, CascadeMode, true, {0, 1, 3, 4}},
               {"singular matrix", TwoCycles, MatrixMode, false, {0, 1, 2}}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<std::string> Expected;
    const auto Sets = [&](int32_t Count) {
      for (int32_t i = 0; i < Count; ++i)
        for (size_t Step : Case.StepsShown) Expected.push_back(Steps[Step]);
    };
    // Memo order: the merged set, then a heading per single-plate set with 9 and 11 sets, then one
    // heading per plate of set 1 from 8 down to 0, each followed by its 11 pairs.
    Sets(1);
    for (int t = 1; t <= 2; ++t) {
      Expected.push_back("** Processing single plate set " + std::to_string(t));
      Sets(7 + 2 * t);
    }
    for (int32_t i = 8; i >= 0; --i) {
      Expected.push_back("** Processing single plate pairs for plate " + std::to_string(i));
      Sets(11);
    }
    std::vector<std::string> Reports;
    std::vector<TIntArray> Maps;
    for (const char* Threads : {"1", "8"}) {
      test::ScopedThreads Scope(Threads);
      auto C = InMemoryCalculator(Case.Spec);
      RecordingMemo Memo;
      // Seeded afresh before each thread count, so the resampled counts drawn on 1 and 8 threads
      // can match.
      Randomize(7);
      C->Calculate(Relaxed, Case.Mode, Case.Resample, true, true, &Memo);
      EXPECT_EQ(Memo.Lines, Expected) << Threads;
      C->ReportAll(true, true, Reports.emplace_back());
      Maps.push_back(C->NameMap2);
    }
    EXPECT_EQ(Reports[0], Reports[1]);
    EXPECT_EQ(Maps[0], Maps[1]);
  }
}

// Pairs past MaxFitnessPairValues (724 x 724 pairs of 2 genotypes are within it) are refused
// alone, by name: the merged set and the single plates are still calculated, and the report says
// why it has no pair sections.
TEST_F(FitnessCalculation, PlatePairsPastTheirCapAreRefusedAlone) {
  AssaySpec S = Example();
  for (int t = 0; t < 2; ++t) S.Observed[t].assign(725, S.Observed[t][0]);
  auto C = InMemoryCalculator(S);
  // The pairs are refused when the calculator is built, so no pair set exists at all.
  EXPECT_TRUE(C->PlatePairs.empty());
  const std::string Refusal =
      "Single plate pairs not calculated: 725 x 725 plate pairs of 2 genotypes hold 2102500 fitness values, and "
      "plate pairs are calculated up to 2097152 (plate pairs x genotypes x genotypes).";
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, true, true, nullptr));
  EXPECT_EQ(Messages.Errors, (std::vector<std::string>{Refusal}));
  // The last single plate of set 2 (index 724) is still calculated.
  EXPECT_TRUE(C->SinglePlates[1][724]->Valid);
  std::string Text;
  C->ReportAll(true, true, Text);
  EXPECT_NE(Text.find("\r\n\r\n" + Refusal + "\r\n"), std::string::npos);
  EXPECT_EQ(Text.find("Single data : plate"), std::string::npos);
  // Counts of 724 bring the product under the cap.
  C->PlateCount1 = C->PlateCount2 = 724;
  EXPECT_TRUE(C->PairsWithinCap());
}

TEST_F(FitnessCalculation, BootstrapSpreadMatchesTheDeltaMethod) {
  auto C = InMemoryCalculator(Example());
  Randomize(2024);
  test::RecordingMemo Memo;
  Progress Gauge;
  ASSERT_TRUE(C->Bootstrap(Relaxed, CascadeMode, 2000, false, &Gauge, &Memo));
  const TFitnessData& M = *C->Merged;
  ASSERT_EQ(M.StrainStats[0].size(), 2u);
  const TMoment& W1A = M.StrainStats[0][0];
  EXPECT_EQ(W1A.Count, 2000);
  // The spread must lie within 10% of 0.122, and the mean of the 2000 draws within four standard
  // errors of the point value: 4 x 0.122 / sqrt(2000) is about 0.011.
  EXPECT_NEAR(W1A.SD, 0.122, 0.0122);
  EXPECT_NEAR(W1A.Mean, 1.5, 4 * 0.122 / std::sqrt(2000.0));
  // One gauge step per iteration, ending at the iteration count.
  EXPECT_EQ(Gauge.Max(), 2000);
  EXPECT_EQ(Gauge.Position(), 2000);
  EXPECT_TRUE(Memo.Lines.empty()) << "no lines during the loop";
  // The point estimates are those of the real counts.
  EXPECT_NEAR(M.W[0][0], 1.5, 1e-6);

  std::string Text;
  C->ReportAll(false, false, Text);
  const TStringArray Lines = SplitLines(Text);
  const auto Title = std::find(Lines.begin(), Lines.end(), "Bootstrap variance calculation using 2000 iterations");
  ASSERT_NE(Title, Lines.end());
  // The bootstrap section opens after a line of 63 asterisks.
  EXPECT_EQ(*(Title - 1), std::string(63, '*'));
  ASSERT_LT(Title + 9, Lines.end());
  EXPECT_EQ(*(Title + 3), "Strain1\tFitness\tMean\tDeviation\tStrain2\tFitness\tMean\tDeviation");
  // Row 5 below the title begins with the strain's point estimate, 1.5000 for A in GFP.
  EXPECT_EQ((Title + 5)->rfind("A/GFP\t1.5000\t", 0), 0u) << *(Title + 5);
  EXPECT_EQ(*(Title + 7), "Genotype\tFitness\tMean\tDeviation\tFlour\tFitness\tMean\tDeviation");

  // A plain calculation afterwards drops the bootstrap part.
  ASSERT_TRUE(C->Calculate(Relaxed, CascadeMode, false, false, false, nullptr));
  C->ReportAll(false, false, Text);
  EXPECT_EQ(Text.find("Bootstrap"), std::string::npos);
}

TEST_F(FitnessCalculation, BootstrapWithTooFewUsableIterations) {
  auto C = InMemoryCalculator(Example());
  EXPECT_FALSE(C->Bootstrap(Relaxed, CascadeMode, 1, false, nullptr, nullptr));
  // The single iteration is counted as used, yet the report says the variance was not calculated,
  // so one usable iteration is too few.
  EXPECT_EQ(C->UsedIterations, 1);
  std::string Text;
  C->ReportAll(false, false, Text);
  EXPECT_EQ(Text.find("Bootstrap variance calculation"), std::string::npos);
  EXPECT_NE(Text.find("Bootstrap variance not calculated: 1 of 1 iterations could be calculated"), std::string::npos);

  // Every iteration of a singular design fails: none is counted.
  AssaySpec S;
  S.Genotypes1 = {"A", "B", "C", "D"};
  S.Genotypes2 = {"B", "A", "D", "C"};
  S.Fluors = {"F1", "F2", "F3", "F4"};
  S.Expected = {TIntArray{0, 100, 100, 100, 100}, TIntArray{0, 100, 100, 100, 100}};
  // The observed counts equal the expected ones; the two 2-cycles still make every matrix
  // iteration fail.
  S.Observed = {std::vector<TIntArray>{S.Expected[0]}, std::vector<TIntArray>{S.Expected[1]}};
  auto D = InMemoryCalculator(S);
  EXPECT_FALSE(D->Bootstrap(Relaxed, MatrixMode, 20, false, nullptr, nullptr));
  EXPECT_EQ(D->UsedIterations, 0);
  // With no usable iteration, the merged set gets no genotype statistics.
  EXPECT_TRUE(D->Merged->GenotypeStats.empty());
}

}  // namespace
}  // namespace qv
