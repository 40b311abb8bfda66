/*
 * Covers the helpers the record readers share: version checks, float and count reading, byte
 * skipping, count narrowing, the finiteness check and TParameterMatch's field order. Each refuses
 * what it cannot read by throwing, and the messages checked through ThrownMessage name the record
 * kind or owner.
 */
#include "protocol/Records.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ByteWriter.h"
#include "ThrownMessage.h"
#include "Errors.h"
#include "protocol/ParameterMatch.h"

namespace qv {
namespace {

using test::ByteWriter;
using test::ThrownMessage;

TEST(RecordRules, VersionsNumbersAndSkipsRefuseWhatTheyCannotRead) {
  TMemoryStream Versions(ByteWriter().Int32(3).Int32(0).Int32(14).Bytes());
  // Versions 1 to 13 pass for this range; 0 and 14 throw, naming the record kind.
  EXPECT_EQ(ReadRecordVersion(Versions, 1, 13, "channel"), 3);
  EXPECT_EQ(ThrownMessage([&] { ReadRecordVersion(Versions, 1, 13, "channel"); }), "Unknown channel record version 0");
  EXPECT_EQ(ThrownMessage([&] { ReadRecordVersion(Versions, 1, 13, "gate"); }), "Unknown gate record version 14");

  TMemoryStream Numbers(ByteWriter().Single(1.5f).Single(std::numeric_limits<float>::quiet_NaN())
                            .Single(std::numeric_limits<float>::infinity()).Bytes());
  // NaN and infinity are refused as they are read.
  EXPECT_EQ(ReadNumber(Numbers), 1.5f);
  EXPECT_THROW(ReadNumber(Numbers), EReadError);
  EXPECT_THROW(ReadNumber(Numbers), EReadError);

  TMemoryStream Skipped(ByteWriter().Fill(6).Int32(7).Bytes());
  // A negative skip moves nothing: after -3 and 6, the next int32 is the 7 written after six
  // filler bytes.
  SkipBytes(Skipped, -3);
  SkipBytes(Skipped, 6);
  EXPECT_EQ(ReadInt32(Skipped), 7);
  SkipBytes(Skipped, 0);
  EXPECT_THROW(SkipBytes(Skipped, 1), EReadError);
}

TEST(RecordRules, CountsAreCheckedAgainstTheBytesLeft) {
  TMemoryStream Fits(ByteWriter().Int32(2).Fill(8).Bytes());
  // Two items of 4 bytes fit the 8 left; three need 12 and throw, as does a negative count.
  EXPECT_EQ(ReadItemCount(Fits, 4), 2);
  TMemoryStream TooMany(ByteWriter().Int32(3).Fill(8).Bytes());
  EXPECT_THROW(ReadItemCount(TooMany, 4), EReadError);
  TMemoryStream Negative(ByteWriter().Int32(-1).Fill(8).Bytes());
  EXPECT_THROW(ReadItemCount(Negative, 4), EReadError);

  EXPECT_EQ(CheckedCount(5), 5);
  // 2^31 does not fit an int32.
  EXPECT_THROW(CheckedCount(size_t{1} << 31), ERangeError);
  EXPECT_NO_THROW(RequireFinite({1, 2}, "Gate", "FSC"));
  EXPECT_EQ(ThrownMessage([] { RequireFinite({1, std::numeric_limits<float>::infinity()}, "Gate", "FSC"); }),
            "Gate FSC holds a value that is not a number");
}

TEST(RecordRules, ParameterMatchRoundTripsInRecordOrder) {
  TParameterMatch M;
  M.FCSLabel = "FL1-H";
  M.FCSName = "GFP";
  M.ExactFCSLabel = true;
  M.ParameterIndex = 4;
  TMemoryStream Stream;
  M.WriteMatch(Stream);
  // ExactFCSName is written, as false, but ParameterIndex is not, so it reads back as -1.
  EXPECT_EQ(Stream.Bytes(), ByteWriter().String("FL1-H").String("GFP").Bool(true).Bool(false).Bytes());
  Stream.Seek(0);
  TParameterMatch Read;
  Read.ReadMatch(Stream);
  EXPECT_EQ(Read.FCSLabel, "FL1-H");
  EXPECT_EQ(Read.FCSName, "GFP");
  EXPECT_TRUE(Read.ExactFCSLabel);
  EXPECT_FALSE(Read.ExactFCSName);
  EXPECT_EQ(Read.ParameterIndex, -1);
}

}  // namespace
}  // namespace qv
