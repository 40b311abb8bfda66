// Every cap a reader holds one of the program's own files to, walked at its edge: at the cap the
// file is written and read back whole; one past it nothing is written, and the message names the
// cap. So nothing the program writes is refused when it reads it back. A row is a cap and the
// write and read back at a distance (0 or 1) past it.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Files.h"
#include "CapsFixtures.h"
#include "FitnessFixtures.h"
#include "ProfileFile.h"
#include "RecordingMessages.h"
#include "ScopedValue.h"
#include "Streams.h"
#include "ThrownMessage.h"
#include "dataset/FCSData.h"
#include "protocol/GenotypeSet.h"

namespace qv {
namespace {

class CapsRoundTrip : public ::testing::Test {
 protected:
  test::TempFolder Folder;
  test::RecordingMessages Messages;
  test::ScopedValue<bool> NoFits{SaveMeansToProtocol, false};
  const std::string Data = Folder / "cap.Quorvenal";

  // "" when D saves and loads back the same names and values, else what was shown.
  std::string SaveAndLoad(TFCSData& D, const TProtocol& P) {
    Messages.Errors = {"nothing said"};
    if (!D.SaveToFile(Data, P)) return Messages.Errors.back() + (FileExists(Data) ? " (written)" : "");
    std::unique_ptr<TProtocol> Read;
    const auto L = TFCSData::CreateFromDataFile(Data, TDataLoadOptions(), Read);
    if (!Read) return Messages.Errors.back();
    const bool Same = L->SourceName == D.SourceName && L->FileNames == D.FileNames &&
                      L->Events.size() == D.Events.size() && L->Events[0].RawValues()[0] == D.Events[0].RawValues()[0];
    return Same ? "" : "read back otherwise";
  }
  // "" when P is written to a protocol file and reads back writing the same bytes.
  std::string SaveAndOpen(TProtocol& P) {
    P.SaveToFile(Folder / "cap.protocol");
    const auto Read = TProtocol::OpenFile(Folder / "cap.protocol");
    TMemoryStream Written, Again;
    P.SaveToStream(Written);
    if (Read) Read->SaveToStream(Again);
    return Written.Bytes() == Again.Bytes() ? "" : "read back otherwise";
  }
  // "" when a settings file holding Text, LoadDir set to Value, is written and reads it back.
  std::string SaveAndReadSettings(const std::string& Text, const std::string& Value) {
    TProfileFile Ini;
    Ini.SetText(Text);
    Ini.WriteString("S", "LoadDir", Value);
    Ini.SaveToFile(Folder / "FCS.INI");
    return TProfileFile(Folder / "FCS.INI").ReadString("S", "LoadDir", "") == Value ? "" : "read back otherwise";
  }
};

template <class TDef>
std::vector<TDef> Numbered(int32_t Count) {
  std::vector<TDef> Defs;
  for (int32_t i = 0; i < Count; ++i) Defs.emplace_back("N" + std::to_string(i), "P" + std::to_string(i));
  return Defs;
}

TEST_F(CapsRoundTrip, WhatIsWrittenAtEachCapReadsBackAndPastItIsRefusedByName) {
  const auto P = test::AssayProtocol({"A"}, {"GFP"}, 1);
  const auto Set = [&] { return test::AssaySet(*P, {{1, 2}, {0, 1}}); };
  const struct {
    const char* Cap;
    std::function<std::string(int32_t Past)> WriteAndRead;
    std::string Refused;  // what the message past the cap says
  } Rows[] = {
      {"bytes before the events",
       [&](int32_t Past) {
         auto D = Set();
         D->SourceName.clear();
         D->SaveToFile(Data, *P);
         UnpackFile(Data, Data + ".raw", false, 0);
         const size_t Record = TFCSLine::RecordBytes(1, 1, TFCSLine::CurrentRecordVersion);
         const int64_t Head = FileSize64(Data + ".raw") - static_cast<int64_t>(D->Events.size() * Record);
         D->SourceName.assign(static_cast<size_t>(TFCSData::MaxBytesBeforeEvents - Head + Past), 's');
         return SaveAndLoad(*D, *P);
       },
       "and a Quorvenal file holds at most 16 MB (16777216 bytes) before its events."},
      {"files a set names",
       [&](int32_t Past) {
         auto D = Set();
         D->FileNames.clear();
         for (int32_t f = 0; f < TFCSData::MaxDataSetFiles + Past; ++f) D->FileNames += "f\r\n";
         return SaveAndLoad(*D, *P);
       },
       "names more than 65536 files, the most a data file may hold"},
      {"file index below the files named",
       [&](int32_t Past) {
         auto D = Set();
         D->Events[0].SetFileIndex(1 + Past);
         return SaveAndLoad(*D, *P);
       },
       "its events come from files numbered 0 to 2, and it names 2 files."},
      {"finite values",
       [&](int32_t Past) {
         auto D = Set();
         using Limits = std::numeric_limits<float>;
         D->Events[0].RawValues()[0] = Past ? Limits::infinity() : Limits::max();
         return SaveAndLoad(*D, *P);
       },
       "an event holds a value that is not a number."},
      {"channels of a protocol",
       [&](int32_t Past) {
         return SaveAndOpen(*test::MakeProtocol({}, Numbered<test::ChannelDef>(TProtocol::MaxChannels + Past)));
       },
       "A protocol holds at most 15 channels"},
      {"gates of a protocol",
       [&](int32_t Past) {
         return SaveAndOpen(*test::MakeProtocol(Numbered<test::GateDef>(TProtocol::MaxGates + Past), {{"C", "P"}}));
       },
       "A protocol holds at most 99 gates"},
      {"genotypes of a protocol",
       [&](int32_t Past) {
         auto G = test::AssayProtocol({}, {"GFP", "YFP"});
         for (int32_t k = 0; k < TGenotypeSet::MaxGenotypes + Past; ++k)
           G->AddGenotype("G" + std::to_string(k), k % 2, 0);
         return SaveAndOpen(*G);
       },
       "A protocol holds at most 256 genotypes"},
      {"every cap of a protocol at once, and a channel name past its length",
       [&](int32_t Past) {
         test::TCapsShape Shape;
         Shape.NameLength += Past;
         return SaveAndOpen(*test::CapsProtocol(Shape));
       },
       "A channel name holds at most 256 bytes"},
      {"ratio filters of a channel",
       [&](int32_t Past) {
         return SaveAndOpen(*test::CapsProtocol({2, 0, 8, TChannelFilters::MaxFiltersPerChannel + Past, 0, 0}));
       },
       "holds at most 64 filters"},
      {"components of a genotype",
       [&](int32_t Past) {
         auto G = test::CapsProtocol({TProtocol::MaxChannels, 0, 8, 0, 1, TGenotype::MaxComponents});
         if (Past) G->GetGenotype(0)->AddComponent(0);
         return SaveAndOpen(*G);
       },
       "a genotype holds at most 15"},
      {"length of a settings value",
       [&](int32_t Past) { return SaveAndReadSettings("", std::string(TProfileFile::MaxValueLength + Past, 'd')); },
       "and a settings value is read back up to 4095 bytes"},
      {"size of the settings file",
       [&](int32_t Past) {
         // Lines of a kilobyte up to 9 bytes short of the cap, which "LoadDir=", Past bytes and a
         // line break then fill.
         std::string Text = "[S]\n";
         while (Text.size() < static_cast<size_t>(TProfileFile::MaxFileSize))
           Text += "K=" + std::string(1021, 'v') + "\n";
         Text.resize(static_cast<size_t>(TProfileFile::MaxFileSize) - 10);
         return SaveAndReadSettings(Text + "\n", std::string(static_cast<size_t>(Past), 'd'));
       },
       "it is larger than 16 MB, the most a settings file may hold"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Cap);
    for (const int32_t Past : {0, 1}) {
      std::string Shown;
      const std::string Thrown = test::ThrownMessage([&] { Shown = Row.WriteAndRead(Past); });
      const std::string Refusal = Thrown.empty() ? Shown : Thrown;
      if (Past)
        EXPECT_NE(Refusal.find(Row.Refused), std::string::npos) << Refusal;
      else
        EXPECT_EQ(Refusal, "");
    }
  }
}

}  // namespace
}  // namespace qv
