// Every cap a reader holds one of the program's own files to, walked at its edge: at the cap the
// file is written and read back whole; one past it nothing is written, and the message names the
// cap. So nothing the program writes is refused when it reads it back. A row is a cap and the
// write and read back at a distance (0 or 1) past it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "Files.h"
#include "FitnessFixtures.h"
#include "ProfileFile.h"
#include "RecordingMessages.h"
#include "ScopedValue.h"
#include "Streams.h"
#include "TestFolders.h"
#include "ThrownMessage.h"
#include "dataset/FCSData.h"
#include "protocol/GenotypeSet.h"
#include "protocol/Protocol.h"

namespace qv {
namespace {

using test::AssayProtocol;
using test::AssaySet;

class CapsRoundTrip : public ::testing::Test {
 protected:
  test::TempFolder Folder;
  test::RecordingMessages Messages;
  test::ScopedValue<bool> NoFits{SaveMeansToProtocol, false};

  // "" when D saves and loads back with the same names and events, else what was shown.
  std::string SaveAndLoad(TFCSData& D, const TProtocol& P) {
    Messages.Errors.clear();
    const std::string Name = Folder / "cap.Quorvenal";
    DeleteFileIfExists(Name);
    if (!D.SaveToFile(Name, P)) return Shown("nothing shown") + (FileExists(Name) ? " and a file written" : "");
    std::unique_ptr<TProtocol> Read;
    TDataLoadOptions Bare;
    Bare.Compensate = Bare.DetectorsAndClassify = false;
    const auto L = TFCSData::CreateFromDataFile(Name, Bare, Read);
    if (!Read) return Shown("not read back");
    bool Same = L->SourceName == D.SourceName && L->FileNames == D.FileNames && L->Events.size() == D.Events.size();
    for (size_t i = 0; Same && i < D.Events.size(); ++i)
      Same = L->Events[i].FileIndex() == D.Events[i].FileIndex() &&
             L->Events[i].RawValues()[0] == D.Events[i].RawValues()[0];
    return Same ? "" : "read back otherwise";
  }
  // "" when P is written to a protocol file and reads back writing the same bytes.
  std::string SaveAndOpen(TProtocol& P) {
    Messages.Errors.clear();
    P.SaveToFile(Folder / "cap.protocol");
    const auto Read = TProtocol::OpenFile(Folder / "cap.protocol");
    if (!Read) return Shown("not read back");
    TMemoryStream Written, Again;
    P.SaveToStream(Written);
    Read->SaveToStream(Again);
    return Written.Bytes() == Again.Bytes() ? "" : "read back otherwise";
  }
  // "" when Ini is written and reads back the value of Key.
  std::string SaveAndReadSettings(const TProfileFile& Ini, const std::string& Key) {
    const std::string Name = Folder / "FCS.INI";
    DeleteFileIfExists(Name);
    Ini.SaveToFile(Name);
    return TProfileFile(Name).ReadString("S", Key, "") == Ini.ReadString("S", Key, "") ? "" : "read back otherwise";
  }
  std::string Shown(const std::string& Otherwise) const {
    return Messages.Errors.empty() ? Otherwise : Messages.Errors.back();
  }
  // Bytes before the events of D's file.
  int64_t HeadBytes(TFCSData& D, const TProtocol& P) {
    const std::string Name = Folder / "head.Quorvenal";
    EXPECT_TRUE(D.SaveToFile(Name, P));
    EXPECT_TRUE(UnpackFile(Name, Name + ".raw", false, 0));
    const size_t Record = TFCSLine::RecordBytes(P.GateCount(), P.ChannelCount(), TFCSLine::CurrentRecordVersion);
    return FileSize64(Name + ".raw") - static_cast<int64_t>(D.Events.size() * Record);
  }
};

// What Action shows or throws, "" when nothing.
std::string Refusal(const std::function<std::string()>& Action) {
  std::string Shown;
  const std::string Thrown = test::ThrownMessage([&] { Shown = Action(); });
  return Thrown.empty() ? Shown : Thrown;
}

// Count gate or channel definitions of their own names and parameters.
template <class TDef>
std::vector<TDef> Numbered(int32_t Count) {
  std::vector<TDef> Defs;
  for (int32_t i = 0; i < Count; ++i) Defs.emplace_back("N" + std::to_string(i), "P" + std::to_string(i));
  return Defs;
}

TEST_F(CapsRoundTrip, WhatIsWrittenAtEachCapReadsBackAndPastItIsRefusedByName) {
  const auto P = AssayProtocol({"A"}, {"GFP"}, 1);
  const auto Set = [&] { return AssaySet(*P, {{1, 2}, {0, 1}}); };
  struct TRow {
    const char* Cap;
    std::function<std::string(int32_t Past)> WriteAndRead;
    std::string Refused;  // what the message past the cap says
  };
  const std::vector<TRow> Rows{
      {"bytes before the events",
       [&](int32_t Past) {
         auto D = Set();
         D->SourceName.clear();
         const int64_t Base = HeadBytes(*D, *P);
         D->SourceName.assign(static_cast<size_t>(TFCSData::MaxBytesBeforeEvents - Base + Past), 's');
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
         D->FileNames = "one.fcs\r\ntwo.fcs\r\n";
         D->Events[0].SetFileIndex(1 + Past);
         return SaveAndLoad(*D, *P);
       },
       "its events come from files numbered 0 to 2, and it names 2 files."},
      {"finite values",
       [&](int32_t Past) {
         auto D = Set();
         D->Events[0].RawValues()[0] =
             Past ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
         return SaveAndLoad(*D, *P);
       },
       "an event holds a value that is not a number."},
      {"channels of a protocol",
       [&](int32_t Past) {
         return Refusal([&] {
           return SaveAndOpen(*test::MakeProtocol({}, Numbered<test::ChannelDef>(TProtocol::MaxChannels + Past)));
         });
       },
       "A protocol holds at most 15 channels"},
      {"gates of a protocol",
       [&](int32_t Past) {
         return Refusal([&] {
           const auto Gates = Numbered<test::GateDef>(TProtocol::MaxGates + Past);
           return SaveAndOpen(*test::MakeProtocol(Gates, {{"GFP", "P0"}}));
         });
       },
       "A protocol holds at most 1000 gates"},
      {"genotypes of a protocol",
       [&](int32_t Past) {
         return Refusal([&] {
           auto G = AssayProtocol({}, {"GFP", "YFP"});
           for (int32_t k = 0; k < TGenotypeSet::MaxGenotypes + Past; ++k)
             G->AddGenotype("G" + std::to_string(k), k % 2, 0);
           return SaveAndOpen(*G);
         });
       },
       "A protocol holds at most 256 genotypes"},
      {"length of a settings value",
       [&](int32_t Past) {
         return Refusal([&] {
           TProfileFile Ini;
           Ini.WriteString("S", "LoadDir", std::string(TProfileFile::MaxValueLength + Past, 'd'));
           return SaveAndReadSettings(Ini, "LoadDir");
         });
       },
       "and a settings value is read back up to 4095 bytes"},
      {"size of the settings file",
       [&](int32_t Past) {
         return Refusal([&] {
           // Lines of a kilobyte up to 9 bytes short of the cap; "LoadDir=" and its line break
           // then fill it, and a value of Past bytes passes it.
           const std::string Line = "K=" + std::string(1021, 'v') + "\n";
           std::string Text = "[S]\n";
           while (Text.size() < static_cast<size_t>(TProfileFile::MaxFileSize)) Text += Line;
           Text.resize(static_cast<size_t>(TProfileFile::MaxFileSize) - 10);
           Text += "\n";
           TProfileFile Ini;
           Ini.SetText(Text);
           Ini.WriteString("S", "LoadDir", std::string(static_cast<size_t>(Past), 'd'));
           return SaveAndReadSettings(Ini, "K");
         });
       },
       "it is larger than 16 MB, the most a settings file may hold"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Cap);
    EXPECT_EQ(Row.WriteAndRead(0), "");
    const std::string Past = Row.WriteAndRead(1);
    EXPECT_NE(Past.find(Row.Refused), std::string::npos) << Past;
  }
}

}  // namespace
}  // namespace qv
