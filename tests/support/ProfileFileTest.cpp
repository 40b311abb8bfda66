/*
 * Tests an in-memory INI-style profile store. Text comes in through SetText or a file path. It is
 * read with ReadString, ReadInteger, ValueExists and SectionExists, changed in place with
 * WriteString and WriteInteger, and read back with Text or SaveToFile. The tests fix the lookup
 * rules (case-insensitive names, first match wins, values kept verbatim after '='), the limits on
 * value length and file size, and that a write changes only the line it targets.
 */
#include "ProfileFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AllocationCap.h"
#include "Errors.h"
#include "TestFolders.h"

namespace {

using qv::TProfileFile;

// Builds a store from a literal with no file behind it, so each test states its whole input in one
// string.
TProfileFile FromText(const std::string& Text) {
  TProfileFile Ini;
  Ini.SetText(Text);
  return Ini;
}

// The spaces inside '[ misc ]' and around the key do not stop MISC from matching it. The second
// ReleaseCode and the later [Misc] section are never consulted because the first match wins. A key
// that comes before any section header belongs to no section.
TEST(ProfileFile, FindsSectionsAndKeysWithoutRegardToCaseFirstMatchWinning) {
  TProfileFile Ini = FromText(
      "Orphan=before any section\n"
      "[ misc ]\n"
      "  releasecode = quib\n"
      "ReleaseCode=second\n"
      "; TabWidth=9\n"
      "[Misc]\n"
      "TabWidth=77\n");
  EXPECT_EQ(Ini.ReadString("MISC", "ReleaseCode", "d"), " quib");  // value verbatim after '='
  EXPECT_EQ(Ini.ReadInteger("Misc", "TabWidth", 55), 55);         // commented out; later section unused
  EXPECT_FALSE(Ini.ValueExists("Misc", "Orphan"));
  EXPECT_TRUE(Ini.SectionExists("mIsC"));
}

// Only the first '=' splits key from value, so Path keeps its second '=' and its trailing space.
// An empty value counts as present; the default comes back only for a missing key or section.
TEST(ProfileFile, ValuesStayVerbatimAndEmptyIsNotAbsent) {
  TProfileFile Ini = FromText("[D]\nPath=/a b/c=d \nEmpty=\n");
  EXPECT_EQ(Ini.ReadString("D", "Path", ""), "/a b/c=d ");
  EXPECT_EQ(Ini.ReadString("D", "Empty", "default"), "");
  EXPECT_EQ(Ini.ReadString("D", "Missing", "default"), "default");
  EXPECT_EQ(Ini.ReadString("Nope", "Path", "default"), "default");
}

TEST(ProfileFile, AtMostMaxValueLengthBytesOfAValueAreReadBackNeverHalfACharacter) {
  const size_t Max = TProfileFile::MaxValueLength;
  const std::string Long(Max + 953, 'x');
  // "\xC3\xA9" (e acute) straddles the last byte read: the value stops before it.
  const std::string Straddling = std::string(Max - 1, 'y') + "\xC3\xA9" + "z";
  TProfileFile Ini = FromText("[D]\nLong=" + Long + "\nStraddling=" + Straddling + "\nExact=" +
                              std::string(Max, 'w') + "\n");
  EXPECT_EQ(Ini.ReadString("D", "Long", ""), std::string(Max, 'x'));
  // Max - 1 'y' bytes put the character's two bytes at positions Max and Max + 1. Cutting at Max
  // would split the character, so both bytes are dropped and Max - 1 bytes come back.
  EXPECT_EQ(Ini.ReadString("D", "Straddling", ""), std::string(Max - 1, 'y'));
  EXPECT_EQ(Ini.ReadString("D", "Exact", ""), std::string(Max, 'w'));
  // The rest of the line stays in the file as it was.
  EXPECT_NE(Ini.Text().find("Long=" + Long + "\n"), std::string::npos);
}

// Whole decimal or 0x text converts. Empty text, trailing junk, a fraction, a missing key, or a
// number the result cannot hold (F) all give the default.
TEST(ProfileFile, IntegersDecimalOrHexElseDefault) {
  TProfileFile Ini = FromText("[I]\nA=42\nB=0x2\nC= -7 \nD=\nE=12abc\nF=99999999999\nG=1.5\n");
  EXPECT_EQ(Ini.ReadInteger("I", "A", 0), 42);
  EXPECT_EQ(Ini.ReadInteger("I", "B", 0), 2);
  // Spaces around the number are tolerated, unlike junk after it.
  EXPECT_EQ(Ini.ReadInteger("I", "C", 0), -7);
  EXPECT_EQ(Ini.ReadInteger("I", "D", 5), 5);
  EXPECT_EQ(Ini.ReadInteger("I", "E", 5), 5);
  EXPECT_EQ(Ini.ReadInteger("I", "F", 5), 5);
  EXPECT_EQ(Ini.ReadInteger("I", "G", 5), 5);
  EXPECT_EQ(Ini.ReadInteger("I", "H", 5), 5);
}

// A write finds the key without regard to case and replaces only the text after '=', so
// 'histogrambincount ' keeps its spelling and space. A new key goes after the last key line of its
// section, before the blank line. A new section goes at the end after a blank line, using the
// existing CR LF ending.
TEST(ProfileFile, WritesInPlaceAndKeepsEverythingElse) {
  TProfileFile Ini = FromText(
      "; settings\r\n"
      "[Peaks]\r\n"
      "histogrambincount = 10\r\n"
      "Unknown=keep me\r\n"
      "\r\n"
      "[Other]\r\n"
      "X=1\r\n");
  Ini.WriteInteger("PEAKS", "HistogramBinCount", 256);
  Ini.WriteString("Peaks", "OverrideMean", "1.8");
  // An empty value still creates both the section and the key.
  Ini.WriteString("Misc", "ReleaseCode", "");
  EXPECT_EQ(Ini.Text(),
            "; settings\r\n"
            "[Peaks]\r\n"
            "histogrambincount =256\r\n"
            "Unknown=keep me\r\n"
            "OverrideMean=1.8\r\n"
            "\r\n"
            "[Other]\r\n"
            "X=1\r\n"
            "\r\n"
            "[Misc]\r\n"
            "ReleaseCode=\r\n");
}

// With no existing line ending to copy, a fresh text uses LF and one blank line between sections.
TEST(ProfileFile, NewFileUsesLineFeeds) {
  TProfileFile Ini;
  Ini.WriteInteger("A", "K", 1);
  Ini.WriteInteger("B", "K", 2);
  EXPECT_EQ(Ini.Text(), "[A]\nK=1\n\n[B]\nK=2\n");
}

// A line break in a value throws an input/output error, while '=' in a key or brackets in a
// section name throws an assertion failure. Either way nothing is written.
TEST(ProfileFile, RefusesValuesThatWouldBreakTheFile) {
  TProfileFile Ini;
  EXPECT_THROW(Ini.WriteString("A", "K", "two\nlines"), qv::EInOutError);
  EXPECT_THROW(Ini.WriteString("A", "K=", "v"), qv::EAssertionFailed);
  EXPECT_THROW(Ini.WriteString("[A]", "K", "v"), qv::EAssertionFailed);
  EXPECT_EQ(Ini.Text(), "");
}

// A missing file loads as empty text rather than throwing. The saved bytes are compared exactly,
// leading and trailing spaces included.
TEST(ProfileFile, FileRoundTripAndUnreadableFiles) {
  qv::test::TempFolder Folder;
  TProfileFile Missing(Folder / "none.ini");
  EXPECT_EQ(Missing.Text(), "");

  const std::string Name = Folder / "a.ini";
  Missing.WriteString("S", "Path", " /x y ");
  Missing.SaveToFile(Name);
  TProfileFile Back(Name);
  EXPECT_EQ(Back.ReadString("s", "path", ""), " /x y ");
  std::ifstream In(Name, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Bytes, "[S]\nPath= /x y \n");

  std::filesystem::create_directory(Folder / "dir.ini");
  // A directory under the file's name cannot be read and throws, unlike a missing file.
  EXPECT_THROW(TProfileFile(Folder / "dir.ini"), qv::EInOutError);

  const std::string Huge = Folder / "huge.ini";
  { std::ofstream Create(Huge); }
  // One byte past MaxFileSize is enough to be refused, and the message must name both the file and
  // the limit.
  std::filesystem::resize_file(Huge, TProfileFile::MaxFileSize + 1);
  try {
    TProfileFile{Huge};
    ADD_FAILURE() << "a file past the cap is read";
  } catch (const qv::EInOutError& E) {
    EXPECT_NE(std::string(E.what()).find(Huge), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("larger than 16 MB"), std::string::npos) << E.what();
  }
}

// A file of many sections is split once and indexed: each read or write costs the name it looks
// for, so reading and writing every setting allocates a few times the file, not once per line
// per look-up. The first section of a name and the first key in it still win.
TEST(ProfileFile, ManySectionsAreReadAndWrittenInBoundedMemory) {
  // Each section takes about 60 bytes, so the text passes 2 MB and a copy of it per lookup would
  // hit the allocation cap.
  std::string Text;
  for (int i = 0; i < 40000; ++i)
    Text += "[Section of other programs " + std::to_string(i) + "]\nSome longer key name=value\n\n";
  // TabWidth appears twice in the first Misc section and again in a later MISC section, so reads
  // must give 77 and must not see the later ReleaseCode.
  Text += "[Misc]\nTabWidth=77\ntabwidth=1\n\n[MISC]\nTabWidth=5\nReleaseCode=later\n";
  ASSERT_GT(Text.size(), 2000000u);
  const char* const Keys[] = {"ProtocolFile", "BrowseDir", "ProcessDir", "SaveDir", "LoadDir", "SaveProtocol",
                              "LoadProtocol", "OverrideSaveDir", "ShowFileType", "ForceByteOrder",
                              "ForceSwap", "LogScale", "SaveMeansToProtocol"};
  std::string Written;
  {
    // The cap is eight times the text size; Reached at the end tells whether any allocation in
    // this block hit it.
    qv::test::TAllocationCap Cap(8 * Text.size());
    TProfileFile Ini;
    Ini.SetText(Text);
    for (int Round = 0; Round < 2; ++Round)
      for (const char* Key : Keys) {
        // The first round reads Directories before it exists and then adds keys one by one. The
        // second round must see every written value, so the index stays correct after each
        // insertion.
        EXPECT_EQ(Ini.ReadString("Directories", Key, "d"), Round == 0 ? "d" : "v");
        EXPECT_EQ(Ini.ReadInteger("Misc", "TabWidth", 55), 77);
        EXPECT_EQ(Ini.ReadString("Misc", "ReleaseCode", "none"), "none");
        if (Round == 0) Ini.WriteString("Directories", Key, "v");
      }
    // Lowercase names still update the first TabWidth of the first Misc section, leaving
    // tabwidth=1 and the MISC section as they were.
    Ini.WriteInteger("misc", "tabwidth", 12);
    Written = Ini.Text();
    EXPECT_FALSE(Cap.Reached());
  }
  EXPECT_NE(Written.find("[Misc]\nTabWidth=12\ntabwidth=1\n"), std::string::npos);
  // Directories, created by the first write, is appended after the last existing section.
  EXPECT_NE(Written.find("[MISC]\nTabWidth=5\nReleaseCode=later\n\n[Directories]\nProtocolFile=v\n"),
            std::string::npos);
}

}  // namespace
