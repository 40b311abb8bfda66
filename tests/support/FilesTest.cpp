/*
 * Tests the file helpers: names split only at '/', deletion and sizes, temporary file names and
 * their cleanup, WriteFileSafely, zlib packing and unpacking, and the refusal of paths that are
 * not regular files. WriteFileSafely is checked to keep the old file on any failure, to keep
 * permissions, links and read-only refusals, to leave no FCS_Temp file behind and to remove only
 * stale leftovers of its own pattern. Pack and unpack are checked for default names, in-place
 * work, record sizes and damaged input.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>

#include <fstream>
#include <functional>
#include <iterator>

#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "NotFiles.h"
#include "Streams.h"
#include "TestFolders.h"
#include "ThrownMessage.h"

using namespace qv;
using qv::test::TempFolder;
using qv::test::ThrownMessage;

namespace {

// Binary mode keeps the bytes as given; an existing file is truncated.
void WriteText(const std::string& Name, const std::string& Text) {
  std::ofstream(Name, std::ios::binary) << Text;
}

std::string ReadText(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  // Reads the whole file; a missing one gives an empty string.
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string Sample(size_t Size) {
  std::string Text;
  // Deterministic text from a 16-character alphabet, so packed results repeat between runs.
  for (size_t i = 0; i < Size; ++i) Text += static_cast<char>("ACGT,0123456789\n"[(i * 7 + i / 13) % 16]);
  return Text;
}

TEST(FileNames, BaseNameAndExtension) {
  // The folder and everything from the name's first dot go, so "A12.run.fcs" gives "A12".
  EXPECT_EQ(FileBaseName("/data/A12.run.fcs"), "A12");
  EXPECT_EQ(FileBaseName("c:\\data\\A12.run.fcs"), "c:\\data\\A12");  // one name: only '/' separates
  EXPECT_EQ(FileBaseName("plain"), "plain");
  EXPECT_EQ(EnsureExtension("report", "rtf"), "report.rtf");
  EXPECT_EQ(EnsureExtension("report.txt", "rtf"), "report.txt");
  // A dot in a folder is no extension.
  EXPECT_EQ(EnsureExtension("/a.b/report", "rtf"), "/a.b/report.rtf");
  EXPECT_EQ(ExtractFilePath("/a/b.txt"), "/a/");
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
}

TEST(Files, DeleteAndSize) {
  TempFolder Dir;
  // A file that is already missing counts as deleted.
  EXPECT_TRUE(DeleteFileIfExists(Dir / "none"));
  WriteText(Dir / "x", "12345");
  EXPECT_EQ(FileSize64(Dir / "x"), 5);
  // A missing file has size 0.
  EXPECT_EQ(FileSize64(Dir / "none"), 0);
  EXPECT_TRUE(DeleteFileIfExists(Dir / "x"));
  EXPECT_FALSE(FileExists(Dir / "x"));
}

TEST(TempFiles, NamedInTheFolderAndDeletedAtStart) {
  TempFolder Dir;
  const std::string Old = ProgramDir;
  // Temporary files follow ProgramDir, so pointing it at the folder keeps them there until it is
  // restored.
  ProgramDir = Dir.Path();
  const std::string Name = TempFileName("dat");
  EXPECT_EQ(Name.rfind(Dir.Path() + "FCS_Temp", 0), 0u);
  EXPECT_EQ(Name.substr(Name.size() - 4), ".dat");
  // The stamp is a day count with eight decimals: today is past day 46000.
  const std::string Stamp = Name.substr(Dir.Path().size() + 8, Name.size() - Dir.Path().size() - 12);
  EXPECT_GT(std::stod(Stamp), 46000.0);
  EXPECT_EQ(Stamp.size() - Stamp.find('.') - 1, 8u);
  WriteText(Name, "x");
  WriteText(Dir / "FCS_Tempother", "x");
  WriteText(Dir / "keep.fcs", "x");
  // Every FCS_Temp file in the folder goes, whatever follows the prefix; keep.fcs stays.
  DeleteTempFiles();
  EXPECT_FALSE(FileExists(Name));
  EXPECT_FALSE(FileExists(Dir / "FCS_Tempother"));
  EXPECT_TRUE(FileExists(Dir / "keep.fcs"));
  ProgramDir = Old;
}

TEST(SafeWrite, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempFolder Dir;
  WriteText(Dir / "p.protocol", "old");
  // The writer fails after 4 bytes; the old text stays and no FCS_Temp file is left.
  EXPECT_THROW(WriteFileSafely(Dir / "p.protocol",
                               [](TStream& S) {
                                 WriteInt32(S, 1);
                                 throw EInOutError("disk full");
                               }),
               EInOutError);
  EXPECT_EQ(ReadText(Dir / "p.protocol"), "old");
  EXPECT_EQ(FindFiles(Dir.Path(), "FCS_Temp*").size(), 0u);
  WriteFileSafely(Dir / "p.protocol", [](TStream& S) { WriteStreamString("new", S); });
  // A stream string is a little-endian int32 length, 3, then its bytes: 7 in all.
  EXPECT_EQ(ReadText(Dir / "p.protocol"), std::string("\3\0\0\0new", 7));
}

// A save removes what cut-off saves left in its folder, and nothing else: only files of its own
// pattern, owned by the user, an hour old and locked by no running save (one of this process on
// another thread included); a save into another folder leaves this one alone.
TEST(SafeWrite, NextSaveRemovesItsOwnLeftovers) {
  TempFolder Dir, Other;
  enum class TKind { File, Locked, Folder, Link };
  // Each case differs from the leftover in one respect: held by a lock, too young, a
  // seven-character suffix, a folder, a link or another pattern.
  const struct {
    const char* Name;
    TKind Kind;
    int64_t Age;  // seconds
  } Cases[] = {
      {"FCS_Tempsave-a1B2c3", TKind::File, SaveLeftoverAge + 60},  // the one leftover
      {"FCS_Tempsave-held00", TKind::Locked, SaveLeftoverAge + 60},
      {"FCS_Tempsave-fresh0", TKind::File, SaveLeftoverAge - 60},
      {"FCS_Tempsave-toolong", TKind::File, 2 * SaveLeftoverAge},
      {"FCS_Tempsave-dir000", TKind::Folder, 2 * SaveLeftoverAge},
      {"FCS_Tempsave-link00", TKind::Link, 2 * SaveLeftoverAge},
      {"run1.Quorvenal", TKind::File, 2 * SaveLeftoverAge},
  };
  std::vector<int> Held;
  for (const auto& Case : Cases) {
    const std::string Path = Dir / Case.Name;
    if (Case.Kind == TKind::Folder)
      std::filesystem::create_directory(Path);
    else if (Case.Kind == TKind::Link)
      std::filesystem::create_symlink(Dir / "run1.Quorvenal", Path);
    else
      WriteText(Path, "part of a save");
    if (Case.Kind == TKind::Locked) {
      // The lock stays held through the open descriptor until the end.
      ASSERT_EQ(flock(Held.emplace_back(open(Path.c_str(), O_RDONLY)), LOCK_EX), 0);
    }
    // Only the modification time is set, to now minus the case's age; AT_SYMLINK_NOFOLLOW dates
    // the link itself rather than its target.
    const timespec Times[2] = {{0, UTIME_OMIT}, {time(nullptr) - Case.Age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW), 0);
  }
  const auto Left = [&] {
    size_t Count = 0;
    // symlink_status counts the link as present without following it.
    for (const auto& Case : Cases) Count += std::filesystem::exists(std::filesystem::symlink_status(Dir / Case.Name));
    return Count;
  };
  WriteFileSafely(Other / "elsewhere.txt", [](TStream& S) { WriteInt32(S, 1); });
  EXPECT_EQ(Left(), std::size(Cases));
  // The running save holds its own file while it writes.
  WriteFileSafely(Dir / "out.txt", [&](TStream& S) {
    WriteInt32(S, 2);
    size_t Running = 0;
    // Six-character suffixes match the pattern; a failed non-blocking lock marks one that a save
    // is holding.
    for (const std::string& Name : FindFiles(Dir.Path(), "FCS_Tempsave-??????")) {
      const int Fd = open((Dir / Name).c_str(), O_RDONLY);
      Running += flock(Fd, LOCK_EX | LOCK_NB) != 0;
      close(Fd);
    }
    EXPECT_EQ(Running, 2u);  // with the one held here
  });
  EXPECT_EQ(Left(), std::size(Cases) - 1);
  EXPECT_FALSE(FileExists(Dir / Cases[0].Name));
  for (const int Fd : Held) close(Fd);
}

TEST(FileNames, OnlySlashSeparatesFolders) {
  // ':' separates nothing, so the whole "colon:name.fcs" is the file name.
  EXPECT_EQ(ExtractFileName("/runs/colon:name.fcs"), "colon:name.fcs");
  EXPECT_EQ(ExtractFilePath("/runs/colon:name.fcs"), "/runs/");
  EXPECT_EQ(ExtractFilePath("run:1.dat"), "");
  EXPECT_EQ(ExtractFileName("a\\b.fcs"), "a\\b.fcs");
  EXPECT_EQ(EnsureExtension("/x/run:1", "dat"), "/x/run:1.dat");
  // Saved where asked, not into a folder "run:".
  TempFolder Dir;
  WriteFileSafely(Dir / "run:1.dat", [](TStream& S) { WriteInt32(S, 7); });
  EXPECT_TRUE(FileExists(Dir / "run:1.dat"));
  EXPECT_FALSE(DirectoryExists(Dir / "run:"));
  // PackFile also takes names with a colon.
  ASSERT_TRUE(PackFile(Dir / "run:1.dat", Dir / "packed:1.zlib", false));
  EXPECT_TRUE(FileExists(Dir / "packed:1.zlib"));
}

// Saving replaces a file's contents, never its permissions, its links or a refusal to be written.
class SafeWriteKeeps : public ::testing::Test {
 protected:
  void Save(const std::string& Name, const std::string& Text) {
    WriteFileSafely(Name, [&](TStream& S) { S.Write(Text.data(), Text.size()); });
  }
  static mode_t Mode(const std::string& Name) {
    struct stat St;
    // Permission bits only; 0 if stat fails.
    return stat(Name.c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
  }
  TempFolder Dir;
};

TEST_F(SafeWriteKeeps, PermissionsOfReplacedFilesAndTheUmaskForNewOnes) {
  WriteText(Dir / "settings.ini", "old");
  chmod((Dir / "settings.ini").c_str(), 0644);
  WriteText(Dir / "shared.protocol", "old");
  chmod((Dir / "shared.protocol").c_str(), 0664);
  Save(Dir / "settings.ini", "new");
  Save(Dir / "shared.protocol", "new");
  // Replaced files keep their own modes, 0644 and 0664.
  EXPECT_EQ(Mode(Dir / "settings.ini"), 0644u);
  EXPECT_EQ(Mode(Dir / "shared.protocol"), 0664u);
  EXPECT_EQ(ReadText(Dir / "settings.ini"), "new");
  const mode_t Old = umask(022);
  Save(Dir / "fresh.txt", "x");
  umask(027);
  Save(Dir / "private.txt", "x");
  umask(Old);
  // New files get 0666 less the umask: 022 leaves 0644, 027 leaves 0640.
  EXPECT_EQ(Mode(Dir / "fresh.txt"), 0644u);
  EXPECT_EQ(Mode(Dir / "private.txt"), 0640u);
}

TEST_F(SafeWriteKeeps, SymbolicLinksAndTheirTargets) {
  CreateFolder(Dir / "real");
  WriteText(Dir / "real/p.protocol", "old");
  ASSERT_EQ(symlink("real/p.protocol", (Dir / "link.protocol").c_str()), 0);
  // Writing through a link replaces the target's contents and leaves the link a link.
  Save(Dir / "link.protocol", "new");
  struct stat St;
  ASSERT_EQ(lstat((Dir / "link.protocol").c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
  EXPECT_EQ(ReadText(Dir / "real/p.protocol"), "new");
  EXPECT_EQ(FindFiles(Dir / "real", "FCS_Temp*").size(), 0u);
  // A link to a file not yet there creates it and stays a link.
  ASSERT_EQ(symlink((Dir / "real/later.dat").c_str(), (Dir / "later.dat").c_str()), 0);
  Save(Dir / "later.dat", "first");
  EXPECT_EQ(ReadText(Dir / "real/later.dat"), "first");
  ASSERT_EQ(lstat((Dir / "later.dat").c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
}

TEST_F(SafeWriteKeeps, ReadOnlyFilesUnchanged) {
  WriteText(Dir / "locked.protocol", "old");
  chmod((Dir / "locked.protocol").c_str(), 0444);
  // A read-only file is refused with "<path> is read-only", its contents and mode untouched.
  EXPECT_EQ(ThrownMessage([&] { Save(Dir / "locked.protocol", "new"); }), Dir / "locked.protocol" + " is read-only");
  EXPECT_EQ(ReadText(Dir / "locked.protocol"), "old");
  EXPECT_EQ(Mode(Dir / "locked.protocol"), 0444u);
  EXPECT_EQ(FindFiles(Dir.Path(), "FCS_Temp*").size(), 0u);
}

// Every save error names the file asked for and the system's reason, never the temporary file.
TEST(SafeWrite, ErrorsNameTheFileAndTheReason) {
  TempFolder Dir;
  const std::string Missing = Dir / "no folder/p.protocol";
  // The message carries the system's text for a missing folder.
  EXPECT_EQ(ThrownMessage([&] { WriteFileSafely(Missing, [](TStream& S) { WriteInt32(S, 1); }); }),
            "Error writing file \"" + Missing + "\". No such file or directory");
  // A file-size limit stands in for a full disk: the write itself fails with the system's reason.
  WriteText(Dir / "big.dat", "old");
  struct rlimit Old;
  getrlimit(RLIMIT_FSIZE, &Old);
  // Ignoring SIGXFSZ turns a write past the limit into a failed write instead of a killed process;
  // the 4096-byte limit is far below the 65536 bytes written.
  const auto OldSignal = signal(SIGXFSZ, SIG_IGN);
  struct rlimit Small = Old;
  Small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &Small);
  const std::string Message = ThrownMessage([&] {
    WriteFileSafely(Dir / "big.dat", [](TStream& S) {
      const std::string Block(1 << 16, 'x');
      S.Write(Block.data(), Block.size());
    });
  });
  // Both the limit and the signal handling are restored before the checks, so a failing check
  // cannot leave them set.
  setrlimit(RLIMIT_FSIZE, &Old);
  signal(SIGXFSZ, OldSignal);
  EXPECT_EQ(Message, "Error writing file \"" + Dir / "big.dat" + "\". File too large");
  EXPECT_EQ(ReadText(Dir / "big.dat"), "old");
  EXPECT_EQ(FindFiles(Dir.Path(), "FCS_Temp*").size(), 0u);
}

TEST(Packing, RoundTripWithDefaultNames) {
  TempFolder Dir;
  const std::string Text = Sample(3 << 20);  // more than one chunk
  WriteText(Dir / "x.dat", Text);
  // An empty target name means the source name plus ".zlib"; false keeps the source.
  ASSERT_TRUE(PackFile(Dir / "x.dat", "", false));
  EXPECT_TRUE(FileExists(Dir / "x.dat"));
  const std::string Packed = ReadText(Dir / "x.dat.zlib");
  ASSERT_GE(Packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(Packed[0]), 0x78);  // zlib header, 32K window
  EXPECT_EQ(static_cast<unsigned char>(Packed[1]), 0xDA);  // level 9
  DeleteFileIfExists(Dir / "x.dat");
  // Unpacking with no name drops the ".zlib" again.
  ASSERT_TRUE(UnpackFile(Dir / "x.dat.zlib", "", false, 0));
  EXPECT_EQ(ReadText(Dir / "x.dat"), Text);
  ASSERT_TRUE(PackFile(Dir / "x.dat", Dir / "y", false));
  ASSERT_TRUE(UnpackFile(Dir / "y", "", false, 0));
  // A packed file whose name does not end in ".zlib" unpacks by default to its name plus ".bilz".
  EXPECT_EQ(ReadText(Dir / "y.bilz"), Text);
}

TEST(Packing, InPlaceNeedsDeleteSource) {
  TempFolder Dir;
  WriteText(Dir / "s", "payload");
  // Packing a file onto itself is refused unless the source may be deleted, and the refusal leaves
  // it untouched.
  EXPECT_FALSE(PackFile(Dir / "s", Dir / "s", false));
  EXPECT_EQ(ReadText(Dir / "s"), "payload");
  ASSERT_TRUE(PackFile(Dir / "s", Dir / "s", true));
  EXPECT_NE(ReadText(Dir / "s"), "payload");
  EXPECT_FALSE(UnpackFile(Dir / "s", Dir / "s", false, 0));
  ASSERT_TRUE(UnpackFile(Dir / "s", Dir / "s", true, 0));
  EXPECT_EQ(ReadText(Dir / "s"), "payload");
  EXPECT_EQ(FindFiles(Dir.Path(), "FCS_Temp*").size(), 0u);
}

TEST(Packing, DeleteSourceAfterPackingToAnotherName) {
  TempFolder Dir;
  WriteText(Dir / "a", "abc");
  ASSERT_TRUE(PackFile(Dir / "a", Dir / "sub/b", true));  // creates one folder level
  EXPECT_FALSE(FileExists(Dir / "a"));
  // Unpacking with deletion removes the packed file too.
  ASSERT_TRUE(UnpackFile(Dir / "sub/b", Dir / "a", true, 0));
  EXPECT_FALSE(FileExists(Dir / "sub/b"));
  EXPECT_EQ(ReadText(Dir / "a"), "abc");
}

TEST(Packing, RefusesWhatItCannotReadWithoutCreatingAnything) {
  TempFolder Dir;
  // An empty name and a missing file are both refused.
  EXPECT_FALSE(PackFile("", "", false));
  EXPECT_FALSE(PackFile(Dir / "missing", "", false));
  WriteText(Dir / "empty.zlib", "");
  EXPECT_FALSE(UnpackFile(Dir / "empty.zlib", "", false, 0));
  EXPECT_FALSE(FileExists(Dir / "empty"));
}

TEST(ReadableFiles, OnlyRegularFilesAreOpenedForReading) {
  TempFolder Dir;
  WriteText(Dir / "plain", "x");
  ASSERT_EQ(symlink((Dir / "plain").c_str(), (Dir / "link").c_str()), 0);
  EXPECT_EQ(NotAFileReason(Dir / "plain"), "");
  EXPECT_EQ(NotAFileReason(Dir / "link"), "") << "a link to a file reads as the file";
  // A missing path gets its own reason, with a closing period.
  EXPECT_EQ(NotAFileReason(Dir / "missing"), "it does not exist.");
  EXPECT_FALSE(PathExists(Dir / "missing"));
  EXPECT_FALSE(PathExists(""));
  for (const auto& [Path, Reason] : test::MakeNotFiles(Dir, "bin")) {
    EXPECT_TRUE(PathExists(Path)) << Path;
    EXPECT_EQ(NotAFileReason(Path), Reason) << Path;
    // Every stream reader is covered, even one that did not ask first; nothing is unpacked.
    test::WithoutBlocking(Path, [&] {
      // Opening a TFileStream on any of them throws with the path and the same reason.
      EXPECT_EQ(ThrownMessage([&] { TFileStream In(Path, TFileStream::TMode::OpenRead); }),
                "Cannot open file \"" + Path + "\": " + Reason);
      EXPECT_FALSE(UnpackFile(Path, Dir / "out", false, 0));
      EXPECT_FALSE(PackFile(Path, Dir / "out.zlib", false));
    });
  }
  // No refused call created an output.
  EXPECT_FALSE(PathExists(Dir / "out"));
  EXPECT_FALSE(PathExists(Dir / "out.zlib"));
  EXPECT_EQ(ReadRefusal("protocol file", "a", "b"), "Error reading protocol file \"a\": b");
}

TEST(Packing, TruncatedOrCorruptPackedFileIsAnErrorAndKeepsTheOldTarget) {
  TempFolder Dir;
  WriteText(Dir / "x", Sample(100000));
  ASSERT_TRUE(PackFile(Dir / "x", Dir / "x.zlib", false));
  const std::string Packed = ReadText(Dir / "x.zlib");
  // Half of the packed bytes make a cut file.
  WriteText(Dir / "cut.zlib", Packed.substr(0, Packed.size() / 2));
  WriteText(Dir / "cut", "previous");
  EXPECT_FALSE(UnpackFile(Dir / "cut.zlib", "", false, 0));
  // The failed unpack leaves the file already at the default target as it was.
  EXPECT_EQ(ReadText(Dir / "cut"), "previous");
  std::string Damaged = Packed;
  // XOR with 0x55 changes bits in the middle of the packed data.
  Damaged[Damaged.size() / 2] ^= 0x55;
  WriteText(Dir / "bad.zlib", Damaged);
  EXPECT_FALSE(UnpackFile(Dir / "bad.zlib", "", false, 0));
  EXPECT_FALSE(FileExists(Dir / "bad"));
  WriteText(Dir / "text.zlib", "not packed at all");
  // Text that is not zlib data fails, and the source stays even with deletion asked for.
  EXPECT_FALSE(UnpackFile(Dir / "text.zlib", "", true, 0));
  EXPECT_TRUE(FileExists(Dir / "text.zlib"));
  EXPECT_EQ(FindFiles(Dir.Path(), "FCS_Temp*").size(), 0u);
}

TEST(Packing, RecordSizeMustDivideTheUnpackedSize) {
  TempFolder Dir;
  WriteText(Dir / "r120", std::string(120, 'a'));
  WriteText(Dir / "r121", std::string(121, 'a'));
  ASSERT_TRUE(PackFile(Dir / "r120", "", false));
  ASSERT_TRUE(PackFile(Dir / "r121", "", false));
  // 120 bytes make ten records of 12; 121 leave one byte over, and that unpack fails without
  // writing.
  EXPECT_TRUE(UnpackFile(Dir / "r120.zlib", Dir / "o120", false, 12));
  EXPECT_FALSE(UnpackFile(Dir / "r121.zlib", Dir / "o121", false, 12));
  EXPECT_FALSE(FileExists(Dir / "o121"));
}

}  // namespace
