/*
 * Tests the saving and loading of packed data files, checking recorded error text word for word.
 * Covered are round trips of merged sets, optional storage of fitted peaks, the byte layout at the
 * head of the unpacked stream, and one-message refusal of corrupt, cut-short, zero-padded and
 * over-claiming files. Also covered are refusal of paths that are not files, of saves that could
 * not read back, and the appending of saved files to an open set. HandStream writes an unpacked
 * stream field by field as a StreamSpec directs. WritePacked packs such a stream through PackFile,
 * WritePackedWithZeros deflates it with zlib followed by any number of zeros, and Unpacked turns a
 * saved file back into its plain bytes through UnpackFile.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "AllocationCap.h"
#include "Errors.h"
#include "FitnessFixtures.h"
#include "Files.h"
#include "Globals.h"
#include "NotFiles.h"
#include "RecordingMessages.h"
#include "ScopedValue.h"
#include "Streams.h"
#include "analysis/Detector.h"
#include "analysis/GaussianFit.h"
#include "dataset/FCSData.h"

namespace qv {
namespace {

using test::AssayProtocol;
using test::AssaySet;
using test::RecordingMessages;
using test::SettingsGuard;
using test::TempFolder;

// Returns the plain bytes of a packed file by unpacking it into plain.bin in the folder, which
// each call overwrites.
std::vector<uint8_t> Unpacked(const TempFolder& Folder, const std::string& FileName) {
  const std::string Plain = Folder / "plain.bin";
  EXPECT_TRUE(UnpackFile(FileName, Plain, false, 0));
  TFileStream In(Plain, TFileStream::TMode::OpenRead);
  std::vector<uint8_t> Bytes(static_cast<size_t>(In.Size()));
  In.ReadBuffer(Bytes.data(), Bytes.size());
  return Bytes;
}

// Writes Plain to stream.bin and packs that into FileName; the failing ASSERT returns only from
// this helper, so the calling test goes on.
void WritePacked(const TempFolder& Folder, const std::string& FileName, const std::vector<uint8_t>& Plain) {
  const std::string Source = Folder / "stream.bin";
  {
    // The stream lives in its own scope and is closed before PackFile reads the same file back.
    TFileStream Out(Source, TFileStream::TMode::Create);
    Out.Write(Plain.data(), Plain.size());
    Out.Close();
  }
  ASSERT_TRUE(PackFile(Source, FileName, true));
}

// The knobs of a hand-written unpacked stream, each breaking one rule of the reader.
struct StreamSpec {
  // Each field defaults to the sound stream that loads; a case changes one field to break one
  // rule.
  std::string Magic = TFCSData::DataFileMagic;
  bool BadProtocol = false;
  // Added to the gate-plus-channel count written as the value count.
  int32_t ValueCountDelta = 0;
  // Changes how many channel names are written, not the protocol's channel count.
  int32_t NameCountDelta = 0;
  // Records actually written; DeclaredDelta moves only the count the stream declares, so the two
  // can disagree.
  int32_t EventCount = 2;
  int32_t DeclaredDelta = 0;
  // Every written event gets this file index; the default of 1 lies inside the two default file
  // names.
  int32_t FileIndex = 1;
  std::string FileNames = "a.fcs\r\nb.fcs\r\n";
  float Value = 100;
  // Zero bytes written after the last record.
  int32_t ExtraBytes = 0;
};

// Layout: magic, version 2, protocol record, protocol name, source name, file names, value count,
// name count, names, declared event count, then each event as an int32 file index, every gate as
// 500 and every channel as Value, then the extra bytes.
std::vector<uint8_t> HandStream(TProtocol& P, const StreamSpec& S) {
  TMemoryStream M;
  WriteStreamString(S.Magic, M);
  WriteInt32(M, 2);
  if (S.BadProtocol)
    WriteStreamString("Not a protocol", M);
  else
    P.SaveToStream(M);
  WriteStreamString("proto", M);
  WriteStreamString("source", M);
  WriteStreamString(S.FileNames, M);
  WriteInt32(M, P.GateCount() + P.ChannelCount() + S.ValueCountDelta);
  const int32_t Names = P.ChannelCount() + S.NameCountDelta;
  WriteInt32(M, Names);
  // Names run from the highest index down and are not the protocol's channel names; the sound
  // stream built this way still loads.
  for (int32_t i = Names - 1; i >= 0; --i) WriteStreamString("C" + std::to_string(i), M);
  // With DeclaredDelta at INT32_MAX - 2 and two events, this writes 2 + 2147483645 = 2147483647,
  // the largest int32, without overflow.
  WriteInt32(M, S.EventCount + S.DeclaredDelta);
  for (int32_t e = 0; e < S.EventCount; ++e) {
    WriteInt32(M, S.FileIndex);
    for (int32_t g = 0; g < P.GateCount(); ++g) WriteSingle(M, 500);
    for (int32_t c = 0; c < P.ChannelCount(); ++c) WriteSingle(M, S.Value);
  }
  for (int32_t b = 0; b < S.ExtraBytes; ++b) WriteByte(M, 0);
  return M.Bytes();
}

// Packs Plain followed by Zeros zero bytes into FileName, a piece at a time.
void WritePackedWithZeros(const std::string& FileName, const std::vector<uint8_t>& Plain, size_t Zeros) {
  z_stream Z{};
  ASSERT_EQ(deflateInit(&Z, Z_BEST_COMPRESSION), Z_OK);
  std::vector<uint8_t> Packed, Out(1 << 16);
  // One shared megabyte of zeros; 64 << 20 zeros take 64 whole pieces, and a remainder would take
  // a shorter last piece.
  const std::vector<uint8_t> Piece(1 << 20, 0);
  // Each feed drains deflate into Out until a call leaves room in Out, since a full buffer may
  // mean more output is pending.
  const auto Feed = [&](const uint8_t* Data, size_t Size, int Flush) {
    Z.next_in = const_cast<Bytef*>(Data);
    Z.avail_in = static_cast<uInt>(Size);
    do {
      Z.next_out = Out.data();
      Z.avail_out = static_cast<uInt>(Out.size());
      deflate(&Z, Flush);
      Packed.insert(Packed.end(), Out.data(), Out.data() + (Out.size() - Z.avail_out));
    } while (Z.avail_out == 0);
  };
  Feed(Plain.data(), Plain.size(), Z_NO_FLUSH);
  for (size_t Done = 0; Done < Zeros; Done += Piece.size())
    Feed(Piece.data(), std::min(Piece.size(), Zeros - Done), Z_NO_FLUSH);
  // Z_FINISH with no input flushes what deflate holds and closes the stream.
  Feed(nullptr, 0, Z_FINISH);
  deflateEnd(&Z);
  // The raw zlib stream is the whole file, with no header of its own.
  TFileStream File(FileName, TFileStream::TMode::Create);
  File.Write(Packed.data(), Packed.size());
  File.Close();
}

class DataFile : public ::testing::Test {
 protected:
  SettingsGuard Guard;
  TempFolder Folder;
  RecordingMessages Messages;
  // Load options with compensation, detectors-and-classify and curve fitting off, so a load reads
  // the records and does no analysis.
  TDataLoadOptions Bare() const {
    TDataLoadOptions O;
    O.Compensate = O.DetectorsAndClassify = O.FitCurves = false;
    return O;
  }
};

TEST_F(DataFile, MergedSetRoundTripsItsUnfilteredEventsInOrder) {
  MinimumRawScore = 2;
  auto P = AssayProtocol({"A", "B"}, {"GFP", "YFP"}, 1);
  // Two files of 1+2+1 = 4 and 0+1+2 = 3 events give the 7 stored events and the first-event
  // indices {0, 4} checked below.
  auto D = AssaySet(*P, {{1, 2, 1}, {0, 1, 2}}, true);
  // A filtered event (every channel below the minimum raw score) is not stored.
  const float Row[] = {400, 1, 1};
  // Row holds the gate value first and then the two channel values; both channel values are 1,
  // below the minimum raw score of 2.
  const int32_t Gates[] = {0}, Channels[] = {1, 2};
  TFCSLine F = D->Events.Append();
  F.Create(Row, Gates, Channels);
  F.SetFileIndex(1);
  ASSERT_TRUE(F.Filtered());
  // The saved count must come from the records written, so this value must not reach the file.
  D->UnfilteredCount = 999;  // stale: the records written decide the count
  D->ProtocolName = "assay.protocol";
  ASSERT_TRUE(D->SaveToFile(Folder / "set.Quorvenal", *P));
  // The save stores a copy whose channels force the mean (see Loaded below), leaving the caller's
  // protocol untouched.
  EXPECT_FALSE(P->GetChannel(0)->ForceMean) << "the caller's protocol is not changed";
  // A temporary file left behind by the save would make this count exceed one.
  EXPECT_EQ(FindFiles(Folder.Path(), "*").size(), 1u) << "nothing beside the saved file";

  std::unique_ptr<TProtocol> Loaded;
  auto L = TFCSData::CreateFromDataFile(Folder / "set.Quorvenal", Bare(), Loaded);
  ASSERT_TRUE(Loaded);
  EXPECT_TRUE(Messages.Errors.empty());
  EXPECT_EQ(L->DataFileName, Folder / "set.Quorvenal");
  EXPECT_EQ(L->SourceName, "Merged Files");
  EXPECT_EQ(L->FileNames, "plate0.fcs\r\nplate1.fcs\r\n");
  EXPECT_EQ(L->ProtocolName, "assay.protocol");
  EXPECT_EQ(L->ChannelNames, (TStringArray{"GFP", "YFP"}));
  EXPECT_EQ(L->ValueCount, 3);
  EXPECT_EQ(L->FileCount, 2);
  // The filtered event was appended last, so the 7 loaded events line up one for one with D's
  // first 7.
  EXPECT_EQ(L->FirstEvent, (TIntArray{0, 4}));
  ASSERT_EQ(L->Events.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(L->Events[i].FileIndex(), D->Events[i].FileIndex());
    EXPECT_EQ(L->Events[i].GateValues()[0], D->Events[i].GateValues()[0]);
    EXPECT_EQ(L->Events[i].RawValues()[0], D->Events[i].RawValues()[0]);
    EXPECT_EQ(L->Events[i].RawValues()[1], D->Events[i].RawValues()[1]);
  }
  // Each loaded channel has ForceMean set, as written by the save and unlike the caller's
  // protocol.
  for (int32_t c = 0; c < Loaded->ChannelCount(); ++c) EXPECT_TRUE(Loaded->GetChannel(c)->ForceMean);
  EXPECT_EQ(Loaded->GenotypeCount(), 2);
  // A protocol read out of a data file carries this name in place of a path.
  EXPECT_EQ(Loaded->FileName, "FileStream");
}

TEST_F(DataFile, FittedPeaksAreStoredOnlyWhenAsked) {
  auto P = AssayProtocol({"A"}, {"GFP"});
  auto D = AssaySet(*P, {{50, 400}}, true);
  D->Compensate(*P, nullptr, 0);
  D->SetDetectors(*P, nullptr, true);
  ASSERT_FALSE(D->PeakDetectors.empty());
  ASSERT_GE(D->PeakDetectors[0]->LastFitted, 0) << "the fixture's peak should be fitted";
  // Saves with SaveMeansToProtocol set for the call only, then loads just the protocol: with
  // LoadEvents off the set has no events and no files, yet the protocol's last peak of channel 0
  // is returned.
  const auto StoredPeak = [&](bool Store) {
    test::ScopedValue<bool> Save(SaveMeansToProtocol, Store);
    D->SaveToFile(Folder / "p.Quorvenal", *P);
    std::unique_ptr<TProtocol> Loaded;
    TDataLoadOptions O = Bare();
    O.LoadEvents = false;
    auto L = TFCSData::CreateFromDataFile(Folder / "p.Quorvenal", O, Loaded);
    EXPECT_TRUE(L->Events.empty());
    EXPECT_EQ(L->FileCount, 0);
    return Loaded->GetChannel(0)->Peaks.back();
  };
  // Copied before any save, so it holds the protocol's own peak.
  const TPeak Own = P->GetChannel(0)->Peaks.back();
  const TPeak Kept = StoredPeak(false);
  EXPECT_EQ(Kept.Mean, Own.Mean);
  EXPECT_EQ(Kept.Dev, Own.Dev);
  // With the flag set, the saved peak is the detector's last fit, narrowed from double to float.
  const TPeak Fitted = StoredPeak(true);
  TGaussianFit Fit;
  D->PeakDetectors[0]->GetFitResult(D->PeakDetectors[0]->LastFitted, Fit);
  EXPECT_EQ(Fitted.Mean, static_cast<float>(Fit.Mean));
  EXPECT_EQ(Fitted.Dev, static_cast<float>(Fit.Deviation));
  // The fitted and own deviations differ, so the two cases above cannot pass by chance.
  EXPECT_NE(Fitted.Dev, Own.Dev);
}

TEST_F(DataFile, UnpackedStreamBeginsWithMagicVersionAndProtocol) {
  auto P = AssayProtocol({"A"}, {"GFP"});
  ASSERT_TRUE(AssaySet(*P, {{1, 1}})->SaveToFile(Folder / "h.Quorvenal", *P));
  const auto Bytes = Unpacked(Folder, Folder / "h.Quorvenal");
  // A string is stored as a four-byte little-endian length and its bytes: 0x13 is the 19 bytes of
  // "Quorvenal Data File", which fill offsets 4 to 22.
  const std::vector<uint8_t> Head{0x13, 0, 0, 0};
  ASSERT_GT(Bytes.size(), 27u);
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 4), Head);
  EXPECT_EQ(std::string(Bytes.begin() + 4, Bytes.begin() + 23), "Quorvenal Data File");
  // The version int32 sits at offsets 23 to 26, so the protocol record starts at 27 = 4 + 19 + 4.
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin() + 23, Bytes.begin() + 27), (std::vector<uint8_t>{2, 0, 0, 0}));
  // The bytes written are those of a copy whose channels force the mean, not those of P itself.
  auto Copy = TProtocol::CreateCopy(*P);
  Copy->SetChannelsForceMean(true);
  TMemoryStream Record;
  Copy->SaveToStream(Record);
  // By the same rule "Merged Files" takes 4 + 12 = 16 bytes and "GFP" takes 4 + 3 = 7.
  ASSERT_GE(Bytes.size(), 27 + Record.Bytes().size());
  EXPECT_TRUE(std::equal(Record.Bytes().begin(), Record.Bytes().end(), Bytes.begin() + 27));
  // Names ("", "Merged Files", one file line), value and name counts, "GFP", the event count and
  // two events of a file index and one value.
  EXPECT_EQ(Bytes.size() - 27 - Record.Bytes().size(), 4 + 16 + 16 + 4 + 4 + 7 + 4 + 2 * 8u);
}

TEST_F(DataFile, EveryCorruptFileGivesOneMessageAndKeepsTheCallersProtocol) {
  auto P = AssayProtocol({"A", "B"}, {"GFP", "YFP"}, 1);
  struct Case {
    const char* Name;
    StreamSpec Spec;
    std::string Reason;
  };
  const std::string NamesDiffer = "its channel names do not match the gates and channels of its protocol.";
  const std::string OutsideTwo = "an event's file number lies outside the 2 files it names.";
  const std::string CutShort = "it ends before its records do: the file was cut short.";
  // Every case below keeps the default spec except one field, so exactly one rule breaks.
  std::vector<Case> Cases(11);
  Cases[0].Name = "wrong magic";
  Cases[0].Spec.Magic = "Quorvenal Data Filf";
  Cases[0].Reason = "it is not a Quorvenal data file.";
  Cases[1].Name = "fewer names than channels";
  Cases[1].Spec.NameCountDelta = -1;
  Cases[1].Reason = NamesDiffer;
  Cases[2].Name = "value count off";
  Cases[2].Spec.ValueCountDelta = 1;
  Cases[2].Reason = NamesDiffer;
  // 65536 is outside the two names, so the message is the file-count one.
  Cases[3].Name = "file index beyond 65535";
  Cases[3].Spec.FileIndex = 65536;
  Cases[3].Reason = OutsideTwo;
  Cases[4].Name = "negative file index";
  Cases[4].Spec.FileIndex = -1;
  Cases[4].Reason = OutsideTwo;
  Cases[5].Name = "value not finite";
  Cases[5].Spec.Value = std::numeric_limits<float>::quiet_NaN();
  Cases[5].Reason = "an event holds a value that is not a number.";
  Cases[6].Name = "bytes after the last record";
  Cases[6].Spec.ExtraBytes = 4;
  Cases[6].Reason = "it holds more than its records declare.";
  Cases[7].Name = "count beyond the bytes left";
  Cases[7].Spec.DeclaredDelta = 1000000;
  Cases[7].Reason = CutShort;
  Cases[8].Name = "huge count";
  // The declared count becomes INT32_MAX; it must be refused as cut short, not used to size
  // anything.
  Cases[8].Spec.DeclaredDelta = std::numeric_limits<int32_t>::max() - 2;
  Cases[8].Reason = CutShort;
  // The files of a set are named: two names hold files 0 and 1 only.
  Cases[9].Name = "file index beyond the file names";
  Cases[9].Spec.FileIndex = 2;
  Cases[9].Reason = OutsideTwo;
  Cases[10].Name = "file index without file names";
  Cases[10].Spec.FileIndex = 0;
  Cases[10].Spec.FileNames = "";
  // With no names, even index 0 is outside, and the message counts 0 files.
  Cases[10].Reason = "an event's file number lies outside the 0 files it names.";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Messages.Errors.clear();
    WritePacked(Folder, Folder / "bad.Quorvenal", HandStream(*P, C.Spec));
    auto Mine = AssayProtocol({"Mine"}, {"RFP"});
    TProtocol* Before = Mine.get();
    // The caller's protocol is passed in and must survive the failure as the same object.
    auto D = TFCSData::CreateFromDataFile(Folder / "bad.Quorvenal", TDataLoadOptions(), Mine);
    EXPECT_EQ(Messages.Errors,
              (std::vector<std::string>{"Invalid Quorvenal File \"" + (Folder / "bad.Quorvenal") + "\": " + C.Reason}));
    EXPECT_EQ(Mine.get(), Before);
    EXPECT_TRUE(D->Events.empty());
  }
  // The sound stream the cases were made from loads.
  Messages.Errors.clear();
  WritePacked(Folder, Folder / "good.Quorvenal", HandStream(*P, StreamSpec()));
  std::unique_ptr<TProtocol> Mine;
  auto D = TFCSData::CreateFromDataFile(Folder / "good.Quorvenal", Bare(), Mine);
  EXPECT_TRUE(Messages.Errors.empty());
  EXPECT_EQ(D->Events.size(), 2u);
  // Both default events carry file index 1, which becomes the smallest file index of the set.
  EXPECT_EQ(D->MinFileIndex, 1);

  // A protocol record that does not read: the protocol reader's message alone.
  Messages.Errors.clear();
  StreamSpec Bad;
  Bad.BadProtocol = true;
  WritePacked(Folder, Folder / "proto.Quorvenal", HandStream(*P, Bad));
  auto Mine2 = AssayProtocol({"Mine"}, {"RFP"});
  TProtocol* Before = Mine2.get();
  TFCSData::CreateFromDataFile(Folder / "proto.Quorvenal", TDataLoadOptions(), Mine2);
  // The protocol reader's own message, with no file name.
  EXPECT_EQ(Messages.Errors, (std::vector<std::string>{"Not a Valid Protocol File"}));
  EXPECT_EQ(Mine2.get(), Before);

  // A protocol record that fails inside a channel, or declares more channels than a protocol
  // holds: still one message, not what the record readers would say as well.
  auto Channel = AssayProtocol({"A"}, {"GFP"});
  TMemoryStream Record;
  Channel->SaveToStream(Record);
  const std::vector<uint8_t> Whole = Record.Bytes();
  TMemoryStream Sixteen;
  WriteStreamString("Quorvenal Protocol", Sixteen);
  // Bytes after the magic of a protocol record; the reader reports the 16 as a channel count, one
  // past the cap of 15.
  for (const int32_t V : {9, 16, 0, 0, 0}) WriteInt32(Sixteen, V);
  for (int i = 0; i < 200; ++i) WriteInt32(Sixteen, 0);
  for (const std::vector<uint8_t>& Protocol :
       {std::vector<uint8_t>(Whole.begin(), Whole.begin() + 60), Sixteen.Bytes()}) {
    Messages.Errors.clear();
    TMemoryStream M;
    // The stream ends right after the protocol, so each case fails while reading the protocol.
    WriteStreamString(TFCSData::DataFileMagic, M);
    WriteInt32(M, 2);
    M.Write(Protocol.data(), Protocol.size());
    WritePacked(Folder, Folder / "record.Quorvenal", M.Bytes());
    auto Kept = AssayProtocol({"Mine"}, {"RFP"});
    TProtocol* Was = Kept.get();
    TFCSData::CreateFromDataFile(Folder / "record.Quorvenal", TDataLoadOptions(), Kept);
    // A count past its cap is named, with the file that holds it.
    EXPECT_EQ(Messages.Errors,
              (std::vector<std::string>{Protocol.size() == 60
                                            ? "Invalid Quorvenal File \"" + (Folder / "record.Quorvenal") +
                                                  "\": it ends inside its protocol: the file was cut short."
                                            : "Not a Valid Protocol File in \"" + (Folder / "record.Quorvenal") +
                                                  "\": it declares 16 channels; a protocol holds at most 15."}));
    EXPECT_EQ(Kept.get(), Was);
  }

  // Not packed at all, or packed but cut short.
  for (const std::string Name : {"plain.Quorvenal", "cut.Quorvenal"}) {
    SCOPED_TRACE(Name);
    Messages.Errors.clear();
    std::vector<uint8_t> Bytes;
    // The cut file is the first half of a sound packed file; the plain file is 100 bytes of 'x',
    // not a zlib stream.
    if (Name == "cut.Quorvenal") {
      WritePacked(Folder, Folder / "whole.Quorvenal", HandStream(*P, StreamSpec()));
      TFileStream In(Folder / "whole.Quorvenal", TFileStream::TMode::OpenRead);
      Bytes.resize(static_cast<size_t>(In.Size()) / 2);
      In.ReadBuffer(Bytes.data(), Bytes.size());
    } else {
      Bytes.assign(100, 'x');
    }
    {
      TFileStream Out(Folder / Name, TFileStream::TMode::Create);
      Out.Write(Bytes.data(), Bytes.size());
      Out.Close();
    }
    std::unique_ptr<TProtocol> None;
    auto E = TFCSData::CreateFromDataFile(Folder / Name, TDataLoadOptions(), None);
    EXPECT_EQ(Messages.Errors, (std::vector<std::string>{TFCSData::InvalidDataFileMessage(
                                   Folder / Name, Name == "cut.Quorvenal"
                                                      ? "it ends before its records do: the file was cut short."
                                                      : "it is not a packed Quorvenal data file.")}));
    // A failed load creates no protocol for the caller.
    EXPECT_FALSE(None);
  }

  // A missing file: an empty set, no message.
  Messages.Errors.clear();
  std::unique_ptr<TProtocol> None;
  // The factory still returns a set, empty, for a file that does not exist.
  auto E = TFCSData::CreateFromDataFile(Folder / "missing.Quorvenal", TDataLoadOptions(), None);
  EXPECT_TRUE(Messages.Errors.empty());
  EXPECT_TRUE(E->Events.empty());
}

// Packed zeros unpack about a thousand to one: a file is unpacked only as far as it is read, the
// magic is checked on its first bytes, and unpacking stops as soon as it passes what the records
// declare, so no case below asks for the 64 MB the zeros unpack to or the gigabytes a count claims.
TEST_F(DataFile, PackedZerosAreRefusedAsSoonAsTheyPassWhatTheRecordsDeclare) {
  auto P = AssayProtocol({"A", "B"}, {"GFP", "YFP"}, 1);
  const size_t Zeros = 64 << 20;
  // Zeros alone fail the magic check on the first bytes unpacked.
  WritePackedWithZeros(Folder / "zeros.Quorvenal", {}, Zeros);
  // A sound stream followed by 64 MB of zeros is refused as holding more than declared.
  WritePackedWithZeros(Folder / "trailing.Quorvenal", HandStream(*P, StreamSpec()), Zeros);
  // An event count that claims gigabytes the file does not hold sizes nothing either.
  StreamSpec Claims;
  Claims.DeclaredDelta = std::numeric_limits<int32_t>::max() - 2;
  WritePackedWithZeros(Folder / "claims.Quorvenal", HandStream(*P, Claims), 0);
  for (const std::string Name : {"zeros.Quorvenal", "trailing.Quorvenal", "claims.Quorvenal"}) {
    SCOPED_TRACE(Name);
    Messages.Errors.clear();
    std::unique_ptr<TProtocol> None;
    bool Reached = false;
    {
      // Reached is read while the cap is alive and before the set is destroyed in this scope.
      test::TAllocationCap Cap(8 << 20);
      auto D = TFCSData::CreateFromDataFile(Folder / Name, Bare(), None);
      Reached = Cap.Reached();
      EXPECT_TRUE(D->Events.empty());
    }
    EXPECT_FALSE(Reached);
    const std::string Reason = Name == "claims.Quorvenal" ? "it ends before its records do: the file was cut short."
                               : Name == "zeros.Quorvenal" ? "it is not a Quorvenal data file."
                                                           : "it holds more than its records declare.";
    EXPECT_EQ(Messages.Errors, (std::vector<std::string>{TFCSData::InvalidDataFileMessage(Folder / Name, Reason)}));
    EXPECT_FALSE(None);
  }
  // The same records without the zeros load.
  Messages.Errors.clear();
  WritePackedWithZeros(Folder / "sound.Quorvenal", HandStream(*P, StreamSpec()), 0);
  std::unique_ptr<TProtocol> Mine;
  auto D = TFCSData::CreateFromDataFile(Folder / "sound.Quorvenal", Bare(), Mine);
  EXPECT_TRUE(Messages.Errors.empty());
  EXPECT_EQ(D->Events.size(), 2u);
}

// A protocol record inside a data file may claim far more than the file packs. What a count or
// a length claims is unpacked (to check that it is there) only within the 16 MB allowed before
// the events, and a genotype count is held to its cap first: notes claiming 60 MB, whether the
// zeros are there or not, and 4,000,000 genotypes over 64 MB of zeros are refused at little cost.
TEST_F(DataFile, ProtocolClaimsPastTheHeadAreRefusedUnsized) {
  auto P = AssayProtocol({"A", "B"}, {"GFP", "YFP"}, 1);
  P->Notes = "the notes";
  const std::vector<uint8_t> Whole = HandStream(*P, StreamSpec());
  // Offset of the notes' text; its length prefix starts four bytes earlier.
  const auto Notes = std::search(Whole.begin(), Whole.end(), P->Notes.begin(), P->Notes.end()) - Whole.begin();
  // Cut at the notes' length, or at the genotype count after the genotype set's version.
  const auto Claim = [&](std::ptrdiff_t At, int32_t Count) {
    TMemoryStream M;
    M.Write(Whole.data(), static_cast<size_t>(At));
    WriteInt32(M, Count);
    return M.Bytes();
  };
  const auto Genotypes = static_cast<std::ptrdiff_t>(Notes + P->Notes.size() + 4);
  const struct {
    const char* Name;
    std::vector<uint8_t> Plain;
    size_t Zeros;
  } Cases[] = {{"notes.Quorvenal", Claim(Notes - 4, 60 << 20), size_t{60} << 20},
               {"missing.Quorvenal", Claim(Notes - 4, 60 << 20), 0},
               {"genotypes.Quorvenal", Claim(Genotypes, 4000000), size_t{64} << 20}};
  // Each case clears the messages first, so after the loop Errors holds only the genotype case's
  // message.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Messages.Errors.clear();
    WritePackedWithZeros(Folder / Case.Name, Case.Plain, Case.Zeros);
    std::unique_ptr<TProtocol> None;
    bool Reached = false;
    {
      test::TAllocationCap Cap(8 << 20);
      auto D = TFCSData::CreateFromDataFile(Folder / Case.Name, Bare(), None);
      Reached = Cap.Reached();
      EXPECT_TRUE(D->Events.empty());
    }
    EXPECT_FALSE(Reached);
    EXPECT_EQ(Messages.Errors.size(), 1u);
    EXPECT_FALSE(None);
  }
  EXPECT_NE(Messages.Errors[0].find("it declares 4000000 genotypes; a protocol holds at most 256"),
            std::string::npos);
}

TEST_F(DataFile, FoldersPipesAndDanglingLinksAreRefusedBeforeOpening) {
  // Each path comes with the reason its refusal must name.
  for (const auto& [Path, Reason] : test::MakeNotFiles(Folder, "Quorvenal")) {
    SCOPED_TRACE(Path);
    Messages.Errors.clear();
    auto Mine = AssayProtocol({"Mine"}, {"RFP"});
    TProtocol* Before = Mine.get();
    std::unique_ptr<TFCSData> D;
    TFCSData Direct;
    // The factory and a direct LoadFromFile each refuse the path, hence two identical messages
    // below.
    test::WithoutBlocking(Path, [&] {
      D = TFCSData::CreateFromDataFile(Path, TDataLoadOptions(), Mine);
      EXPECT_FALSE(Direct.LoadFromFile(Path, Mine, nullptr, true));
    });
    const std::string Refusal = "Error reading Quorvenal file \"" + Path + "\": " + Reason;
    EXPECT_EQ(Messages.Errors, (std::vector<std::string>{Refusal, Refusal}));
    EXPECT_EQ(Mine.get(), Before);
    ASSERT_TRUE(D);
    EXPECT_TRUE(D->Events.empty());
  }
}

TEST_F(DataFile, SetsThatCouldNotBeReadBackAreRefusedAndNothingWritten) {
  auto P = AssayProtocol({"A"}, {"GFP"});
  auto D = AssaySet(*P, {{1, 3}});
  // Under a protocol of another channel count the records would never read back.
  auto Wider = AssayProtocol({"A"}, {"GFP", "YFP"});
  // The set has one channel; a protocol of two channels would not read these records back.
  EXPECT_FALSE(D->SaveToFile(Folder / "c.Quorvenal", *Wider));
  // Compact events have lost their values.
  D->BuildShortLines();
  // After BuildShortLines the full events are gone, so there is nothing whole to write.
  EXPECT_FALSE(D->SaveToFile(Folder / "c.Quorvenal", *P));
  EXPECT_EQ(Messages.Errors.size(), 2u);
  // Both refusals happen before any file is created.
  EXPECT_FALSE(FileExists(Folder / "c.Quorvenal"));
}

TEST_F(DataFile, LoadingAnalysesAsAskedAndCompactsLast) {
  auto P = AssayProtocol({"A", "B"}, {"GFP", "YFP"});
  ASSERT_TRUE(AssaySet(*P, {{2, 3, 4}})->SaveToFile(Folder / "a.Quorvenal", *P));
  TDataLoadOptions O;
  O.DetectorsAndClassify = false;
  O.BuildShortLines = true;
  std::unique_ptr<TProtocol> Loaded;
  auto D = TFCSData::CreateFromDataFile(Folder / "a.Quorvenal", O, Loaded);
  // 2 + 3 + 4 = 9 events, compacted after loading, leaving no full events.
  ASSERT_EQ(D->ShortLines.size(), 9u);
  EXPECT_TRUE(D->Events.empty());
  D->Classify(*Loaded);
  TIntArray Counts;
  // The counts per class match the numbers the set was built with.
  D->CountClasses(3, 2, Counts);
  EXPECT_EQ(Counts, (TIntArray{2, 3, 4}));
}

TEST_F(DataFile, AppendedFileBecomesFurtherFilesOfTheSet) {
  auto P = AssayProtocol({"A", "B"}, {"GFP", "YFP"}, 1);
  // The saved set holds two files of 2 events each.
  ASSERT_TRUE(AssaySet(*P, {{1, 1, 0}, {0, 1, 1}})->SaveToFile(Folder / "more.Quorvenal", *P));
  auto D = AssaySet(*P, {{2, 0, 0}, {0, 0, 1}, {1, 0, 0}});
  const size_t Own = D->Events.size();
  // The open set has files 0 to 2, so the appended files become 3 and 4.
  ASSERT_TRUE(D->AppendDataFile(Folder / "more.Quorvenal"));
  ASSERT_EQ(D->Events.size(), Own + 4);
  // The first two appended events belong to file 3 and the last two to file 4.
  EXPECT_EQ(D->Events[Own].FileIndex(), 3);
  EXPECT_EQ(D->Events[Own + 3].FileIndex(), 4);
  EXPECT_EQ(D->MaxFileIndex, 4);

  // A missing file appends nothing and says nothing.
  EXPECT_FALSE(D->AppendDataFile(Folder / "absent.Quorvenal"));
  EXPECT_EQ(D->Events.size(), Own + 4);
  EXPECT_TRUE(Messages.Errors.empty());
}

TEST_F(DataFile, AppendingSeveralFilesAppendsAllOrNone) {
  auto P = AssayProtocol({"A", "B"}, {"GFP", "YFP"}, 1);
  ASSERT_TRUE(AssaySet(*P, {{1, 1, 0}})->SaveToFile(Folder / "one.Quorvenal", *P));
  ASSERT_TRUE(AssaySet(*P, {{0, 1, 0}, {0, 0, 2}})->SaveToFile(Folder / "two.Quorvenal", *P));
  // Of the set's shape, but an event among the records is not a number.
  StreamSpec Damage;
  Damage.Value = std::numeric_limits<float>::quiet_NaN();
  WritePacked(Folder, Folder / "bad.Quorvenal", HandStream(*P, Damage));
  const struct {
    std::vector<std::string> Files;
    // Own files 0 and 1; "one" adds 2 events as file 2, and "two" adds 1 event as file 3 and 2 as
    // file 4.
    std::vector<int32_t> FileIndices;  // of the events appended; none when the set is kept
    int32_t Shift = 0;                 // of the set's own file indices
  } Cases[] = {
      {{"one", "two"}, {2, 2, 3, 4, 4}},
      {{"one", "bad"}, {}},
      // The second file's indices would pass the largest number.
      {{"one", "two"}, {}, std::numeric_limits<int32_t>::max() - 3},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Files.back() + (C.Shift ? " near the largest file number" : ""));
    Messages.Errors.clear();
    auto D = AssaySet(*P, {{1, 0, 0}, {0, 0, 1}});
    const auto FileIndices = [&] {
      std::vector<int32_t> All;
      for (size_t i = 0; i < D->Events.size(); ++i) All.push_back(D->Events[i].FileIndex());
      return All;
    };
    for (size_t i = 0; i < D->Events.size(); ++i) D->Events[i].SetFileIndex(D->Events[i].FileIndex() + C.Shift);
    D->FileRange();
    // Counts set by hand; a refused append must leave them at 7.
    D->TotalCount = D->UnfilteredCount = D->GatedInCount = 7;  // a set kept is not recounted
    std::vector<int32_t> Indices = FileIndices();
    Indices.insert(Indices.end(), C.FileIndices.begin(), C.FileIndices.end());
    const std::string OwnNames = D->FileNames;
    std::vector<std::string> Names;
    for (const auto& F : C.Files) Names.push_back(Folder / (F + ".Quorvenal"));
    const bool Appends = !C.FileIndices.empty();
    if (C.Shift) {
      // The overflow throws and leaves the set's indices, counts and names as they were.
      EXPECT_THROW(D->AppendDataFiles(Names), ERangeError);
    } else {
      EXPECT_EQ(D->AppendDataFiles(Names), Appends);
      EXPECT_EQ(Messages.Errors.size(), Appends ? 0u : 1u);
    }
    EXPECT_EQ(FileIndices(), Indices);
    EXPECT_EQ(D->TotalCount, Appends ? static_cast<int32_t>(Indices.size()) : 7);
    EXPECT_EQ(D->GatedInCount, D->TotalCount);
    // A refused append keeps the largest index the shift gave, 1 + Shift.
    EXPECT_EQ(D->MaxFileIndex, Appends ? 4 : 1 + C.Shift);
    // The appended files' names follow the set's own: one name from "one" and two from "two".
    EXPECT_EQ(D->FileNames, Appends ? OwnNames + "plate0.fcs\r\nplate0.fcs\r\nplate1.fcs\r\n" : OwnNames);
  }
}

}  // namespace
}  // namespace qv
