/*
 * Splits INI text into one buffer plus a table of line slices, groups the lines into sections, and
 * indexes section names by a case-folded hash kept in a sorted vector. Reads go FindSection, then
 * FindKey, which asks SectionKeys for the section's key index; SectionKeys builds that index on
 * the first look-up and caches it in the mutable FKeys. Edits never shift line numbers: a changed
 * read line gets its new text appended to FText and its slice moved there, while new keys and
 * sections go into FAdded under their section. Text() splices each section's added lines between
 * its last non-blank line and its trailing blank lines. SetText replaces all of this state,
 * dropping earlier added lines and cached indexes.
 */
#include "ProfileFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "Errors.h"
#include "Files.h"
#include "NumberFormat.h"
#include "Streams.h"
#include "TextUtils.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

// Any byte up to 32 counts as blank, so control characters are trimmed too; the unsigned cast
// keeps bytes of 128 and above from counting as blank.
bool Blank(char C) { return static_cast<unsigned char>(C) <= ' '; }
// Folds ASCII letters only, so NameHash hashes every other byte unchanged.
char Upper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

std::string_view TrimView(std::string_view Text) {
  size_t First = 0, Last = Text.size();
  while (First < Last && Blank(Text[First])) ++First;
  while (Last > First && Blank(Text[Last - 1])) --Last;
  return Text.substr(First, Last - First);
}

bool IsBlankLine(std::string_view Line) { return TrimView(Line).empty(); }

// Name of a section header line ("[ Name ]" gives "Name"); false when the line is no header.
bool SectionName(std::string_view Line, std::string_view& Name) {
  const std::string_view T = TrimView(Line);
  if (T.empty() || T.front() != '[') return false;
  const size_t Close = T.find(']');
  // Text after ']' is ignored, and a header without ']' takes the rest of the line: "[ A ]x" gives
  // "A", and "[ Net" gives "Net".
  Name = TrimView(T.substr(1, Close == std::string_view::npos ? std::string_view::npos : Close - 1));
  return true;
}

// Position of the '=' of a key line, npos for blank lines, comments and lines without one.
size_t KeySeparator(std::string_view Line) {
  size_t First = 0;
  while (First < Line.size() && Blank(Line[First])) ++First;
  // Only leading blanks are skipped before the comment test, so "  ;x=1" is a comment while
  // "a;b=1" is a key named "a;b".
  if (First == Line.size() || Line[First] == ';' || Line[First] == '#') return std::string_view::npos;
  return Line.find('=');
}

std::string_view KeyName(std::string_view Line) { return TrimView(Line.substr(0, KeySeparator(Line))); }

// FNV-1a of the name in upper case, so that names equal without regard to case hash alike.
uint64_t NameHash(std::string_view Name) {
  // The FNV-1a 64-bit offset basis and prime.
  uint64_t H = 14695981039346656037ull;
  for (const char C : Name) {
    H ^= static_cast<unsigned char>(Upper(C));
    H *= 1099511628211ull;
  }
  return H;
}

bool HasLineBreak(std::string_view Text) { return Text.find_first_of("\r\n") != std::string_view::npos; }

void CheckName(std::string_view Name, const char* What) {
  // '=', '[' and ']' are refused because a name holding them would parse back as a different key
  // or as a header.
  if (Trim(Name).empty() || HasLineBreak(Name) || Name.find_first_of("=[]") != std::string_view::npos)
    throw EAssertionFailed(std::string("ProfileFile: invalid ") + What + " name \"" + std::string(Name) + "\"");
}

std::string TooLarge() {
  // The 16 MiB cap divided by 1 MiB gives the 16 in the message.
  return "it is larger than " + IntToStr(TProfileFile::MaxFileSize / (1024 * 1024)) +
         " MB, the most a settings file may hold";
}

// Inserts (Hash, Value) after the entries of equal hash, keeping Index sorted.
template <class TIndex>
void InsertSorted(TIndex& Index, uint64_t Hash, uint32_t Value) {
  // upper_bound places the pair after every entry with an equal hash and a smaller value. Callers
  // pass the largest index so far, so equal hashes stay in file order and the first match still
  // wins.
  const auto At = std::upper_bound(Index.begin(), Index.end(), std::make_pair(Hash, Value));
  Index.insert(At, {Hash, Value});
}

}  // namespace

TProfileFile::TProfileFile(const std::string& FileName) {
  std::error_code Ec;
  fs::file_status Status = fs::status(FileName, Ec);
  // With an error_code, a missing file reports not_found rather than throwing, so this test runs
  // before Ec is checked and the object stays empty.
  if (Status.type() == fs::file_type::not_found) return;
  if (Ec) throw EInOutError("Cannot read " + FileName + ": " + Ec.message());
  if (Status.type() != fs::file_type::regular)
    throw EInOutError("Cannot read " + FileName + ": not a file");
  auto Size = fs::file_size(FileName, Ec);
  if (Ec) throw EInOutError("Cannot read " + FileName + ": " + Ec.message());
  if (Size > static_cast<uintmax_t>(MaxFileSize)) throw EInOutError("Cannot read " + FileName + ": " + TooLarge());

  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EInOutError("Cannot read " + FileName + ": access denied or file locked");
  // Read in steps of the size measured, so that a file that grew since is read whole or refused.
  std::string Text;
  // Step is the measured size + 1. For an unchanged file of 100 bytes, the first read asks for
  // 101, gets 100 and hits the end, which ends the loop. A file that grew keeps being read until
  // it ends or passes MaxFileSize.
  const size_t Step = static_cast<size_t>(Size) + 1;
  while (In && Text.size() <= static_cast<size_t>(MaxFileSize)) {
    const size_t Had = Text.size();
    Text.resize(Had + Step);
    In.read(Text.data() + Had, static_cast<std::streamsize>(Step));
    Text.resize(Had + static_cast<size_t>(In.gcount()));
  }
  // Only bad() marks a real error, because the short final read always sets failbit.
  if (In.bad()) throw EInOutError("Cannot read " + FileName + ": read error");
  if (Text.size() > static_cast<size_t>(MaxFileSize)) throw EInOutError("Cannot read " + FileName + ": " + TooLarge());
  SetText(Text);
}

void TProfileFile::SetText(std::string_view Text) {
  // The cap also keeps every offset and length within the uint32_t fields of TLine.
  if (Text.size() > static_cast<size_t>(MaxFileSize)) throw EInOutError("Cannot take the settings text: " + TooLarge());
  // Counted first, so the line table is allocated once at its size.
  size_t Count = 0;
  for (size_t i = 0; i < Text.size(); ++i)
    if (Text[i] == '\r' || Text[i] == '\n') {
      ++Count;
      // CR LF counts as one break, and a lone CR or LF as one each. "a\r\nb\rc" gives 2 breaks
      // plus 1 unterminated last line, so 3 lines.
      if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    }
  if (!Text.empty() && Text.back() != '\r' && Text.back() != '\n') ++Count;

  // Everything is built in locals and moved into the members only at the end, so a throw while
  // building leaves the old contents in place.
  std::string NewText(Text);
  std::vector<TLine> Lines;
  Lines.reserve(Count);
  size_t Start = 0;
  for (size_t i = 0; i < Text.size(); ++i)
    if (Text[i] == '\r' || Text[i] == '\n') {
      // A line's slice excludes its break characters; Text() adds FLineBreak back on output.
      Lines.push_back({static_cast<uint32_t>(Start), static_cast<uint32_t>(i - Start)});
      if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      Start = i + 1;
    }
  if (Start < Text.size()) Lines.push_back({static_cast<uint32_t>(Start), static_cast<uint32_t>(Text.size() - Start)});

  // Sections: a header line starts one; a section's body ends after its last non-blank line.
  std::vector<TSection> Sections(1);
  THashIndex Index;
  std::string_view Name;
  for (uint32_t i = 0; i < Lines.size(); ++i) {
    const std::string_view Line = std::string_view(NewText).substr(Lines[i].Offset, Lines[i].Length);
    if (SectionName(Line, Name)) {
      // A header closes the previous section and starts one with Body = End = i + 1. For "[A]",
      // "x=1", "", "[B]", section A gets Begin 0, Body 2, End 3.
      Sections.back().End = i;
      Index.emplace_back(NameHash(Name), static_cast<uint32_t>(Sections.size()));
      Sections.push_back({i, i + 1, i + 1, 0});
    } else if (!IsBlankLine(Line)) {
      // Comment lines also count as non-blank, so keys that are added later go after a section's
      // trailing comments.
      Sections.back().Body = i + 1;
    }
  }
  Sections.back().End = static_cast<uint32_t>(Lines.size());
  // Pairs sort by hash, then by section index, so lower_bound reaches the earliest section with
  // that hash.
  std::sort(Index.begin(), Index.end());

  const size_t Break = Text.find_first_of("\r\n");
  // The first break in the text decides the break used for every line written. A text without any
  // break keeps LF.
  FLineBreak = (Break != std::string_view::npos && Text.substr(Break, 2) == "\r\n") ? "\r\n" : "\n";
  FText = std::move(NewText);
  FLines = std::move(Lines);
  FSections = std::move(Sections);
  FSectionIndex = std::move(Index);
  // Added lines and cached key indexes refer to the old line numbers, so both are dropped.
  FAdded.clear();
  FKeys.clear();
}

std::string_view TProfileFile::LineText(uint32_t Line) const {
  return std::string_view(FText).substr(FLines[Line].Offset, FLines[Line].Length);
}

std::string_view TProfileFile::HeaderText(uint32_t Section) const {
  const TSection& S = FSections[Section];
  // An added section has no read header line, so its header is taken from FAdded at AddedHeader -
  // 1.
  return S.AddedHeader > 0 ? std::string_view(FAdded.at(Section)[S.AddedHeader - 1]) : LineText(S.Begin);
}

std::string TProfileFile::Text() const {
  // This is an upper bound, since FText also keeps the old text of replaced lines.
  size_t Size = FText.size() + FLines.size() * FLineBreak.size();
  for (const auto& [Section, Lines] : FAdded)
    for (const std::string& L : Lines) Size += L.size() + FLineBreak.size();
  std::string Result;
  Result.reserve(Size);
  const auto Add = [&](std::string_view Line) {
    Result += Line;
    Result += FLineBreak;
  };
  for (uint32_t s = 0; s < FSections.size(); ++s) {
    const TSection& S = FSections[s];
    for (uint32_t i = S.Begin; i < S.Body; ++i) Add(LineText(i));
    // Added lines come between a section's body and its trailing blanks, so new keys stay ahead of
    // the blank line that separates sections. An added section has Begin = Body = End, so only its
    // added lines are written.
    if (const auto Added = FAdded.find(s); Added != FAdded.end())
      for (const std::string& L : Added->second) Add(L);
    for (uint32_t i = S.Body; i < S.End; ++i) Add(LineText(i));
  }
  return Result;
}

void TProfileFile::SaveToFile(const std::string& FileName) const {
  const std::string Contents = Text();
  // What is written must read back.
  if (Contents.size() > static_cast<size_t>(MaxFileSize))
    throw EInOutError("Cannot write " + FileName + ": " + TooLarge());
  WriteFileSafely(FileName, [&](TStream& Stream) { Stream.Write(Contents.data(), Contents.size()); });
}

int64_t TProfileFile::FindSection(std::string_view Section) const {
  const std::string_view Wanted = TrimView(Section);
  const uint64_t Hash = NameHash(Wanted);
  std::string_view Name;
  for (auto It = std::lower_bound(FSectionIndex.begin(), FSectionIndex.end(), std::make_pair(Hash, uint32_t(0)));
       It != FSectionIndex.end() && It->first == Hash; ++It)
    if (SectionName(HeaderText(It->second), Name) && SameText(Name, Wanted)) return It->second;
  return -1;
}

const TProfileFile::TKeys& TProfileFile::SectionKeys(uint32_t Section) const {
  // The cache is built lazily and kept current by WriteString. References into it stay valid when
  // the unordered_map rehashes.
  if (const auto Known = FKeys.find(Section); Known != FKeys.end()) return Known->second;
  TKeys Keys;
  const TSection& S = FSections[Section];
  const auto Take = [&](std::string_view Line, TKeyLine Where) {
    if (KeySeparator(Line) == std::string_view::npos) return;
    Keys.Index.emplace_back(NameHash(KeyName(Line)), static_cast<uint32_t>(Keys.Lines.size()));
    Keys.Lines.push_back(Where);
  };
  // A read section skips its header at Begin. An added section has Begin == Body, reads no lines,
  // and starts its added keys at AddedHeader: for added lines {"", "[Net]"}, that is index 2.
  const uint32_t First = S.AddedHeader > 0 ? S.Begin : S.Begin + 1;
  for (uint32_t i = First; i < S.Body; ++i) Take(LineText(i), {i, -1});
  if (const auto Added = FAdded.find(Section); Added != FAdded.end())
    for (size_t a = S.AddedHeader; a < Added->second.size(); ++a) Take(Added->second[a], {0, static_cast<int32_t>(a)});
  std::sort(Keys.Index.begin(), Keys.Index.end());
  return FKeys.emplace(Section, std::move(Keys)).first->second;
}

bool TProfileFile::FindKey(uint32_t Section, std::string_view Key, TKeyLine& Found) const {
  const std::string_view Wanted = TrimView(Key);
  const uint64_t Hash = NameHash(Wanted);
  const TKeys& Keys = SectionKeys(Section);
  const std::vector<std::string>* Added = nullptr;
  if (const auto It = FAdded.find(Section); It != FAdded.end()) Added = &It->second;
  for (auto It = std::lower_bound(Keys.Index.begin(), Keys.Index.end(), std::make_pair(Hash, uint32_t(0)));
       It != Keys.Index.end() && It->first == Hash; ++It) {
    const TKeyLine Where = Keys.Lines[It->second];
    // Added is set whenever Where.Added >= 0, since such entries come only from FAdded for this
    // section.
    const std::string_view Line = Where.Added >= 0 ? std::string_view((*Added)[Where.Added]) : LineText(Where.Line);
    if (SameText(KeyName(Line), Wanted)) {
      Found = Where;
      return true;
    }
  }
  return false;
}

bool TProfileFile::FindKey(std::string_view Section, std::string_view Key, TKeyLine& Found) const {
  const int64_t S = FindSection(Section);
  return S > 0 && FindKey(static_cast<uint32_t>(S), Key, Found);
}

bool TProfileFile::SectionExists(std::string_view Section) const { return FindSection(Section) > 0; }

bool TProfileFile::ValueExists(std::string_view Section, std::string_view Key) const {
  TKeyLine Found;
  return FindKey(Section, Key, Found);
}

std::string TProfileFile::ReadString(std::string_view Section, std::string_view Key,
                                     const std::string& Default) const {
  const int64_t S = FindSection(Section);
  TKeyLine Found;
  if (S <= 0 || !FindKey(static_cast<uint32_t>(S), Key, Found)) return Default;
  const std::string_view L =
      Found.Added >= 0 ? std::string_view(FAdded.at(static_cast<uint32_t>(S))[Found.Added]) : LineText(Found.Line);
  // The value is not trimmed: "Key = v " reads back as " v ".
  return std::string(CharacterPrefix(L.substr(KeySeparator(L) + 1), MaxValueLength));
}

int32_t TProfileFile::ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const {
  std::string Value = Trim(ReadString(Section, Key, ""));
  return Value.empty() ? Default : StrToIntDef(Value, Default);
}

void TProfileFile::ReplaceLine(uint32_t Line, std::string_view Text) {
  // The old text stays in FText and only the slice moves, so each edit of a read line grows FText.
  // The check keeps the new offset within uint32_t.
  if (FText.size() + Text.size() > std::numeric_limits<uint32_t>::max())
    throw EInOutError("Cannot write the settings: " + TooLarge());
  FLines[Line] = {static_cast<uint32_t>(FText.size()), static_cast<uint32_t>(Text.size())};
  FText += Text;
}

void TProfileFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  CheckName(Section, "section");
  CheckName(Key, "key");
  if (HasLineBreak(Value))
    throw EInOutError("Cannot write " + std::string(Key) + ": the value holds a line break");
  // A longer value would come back cut.
  if (Value.size() > MaxValueLength)
    throw EInOutError("Cannot write " + std::string(Key) + ": the value is " +
                      IntToStr(static_cast<int64_t>(Value.size())) +
                      " bytes long, and a settings value is read back up to " + IntToStr(MaxValueLength) + " bytes");

  const int64_t S = FindSection(Section);
  TKeyLine Found;
  if (S > 0 && FindKey(static_cast<uint32_t>(S), Key, Found)) {
    if (Found.Added >= 0) {
      std::string& L = FAdded.at(static_cast<uint32_t>(S))[Found.Added];
      // Everything up to and including '=' is kept, spacing and key case too: "Port = 80" written
      // with 8080 becomes "Port =8080".
      L = L.substr(0, KeySeparator(L) + 1) + std::string(Value);
    } else {
      const std::string_view L = LineText(Found.Line);
      ReplaceLine(Found.Line, std::string(L.substr(0, KeySeparator(L) + 1)) + std::string(Value));
    }
    return;
  }
  std::string NewLine = Trim(Key) + "=" + std::string(Value);
  const uint64_t KeyHash = NameHash(TrimView(Key));
  uint32_t Target;
  if (S > 0) {
    Target = static_cast<uint32_t>(S);
  } else {
    // A new section at the end, after a blank line unless the text ends with one.
    const TSection& Last = FSections.back();
    const auto LastAdded = FAdded.find(static_cast<uint32_t>(FSections.size() - 1));
    // End == Begin holds only for an empty section 0 or an added section, and an added section
    // always has an FAdded entry. So this is true when the last section has trailing blank lines,
    // or when nothing at all precedes the new section.
    const bool EndsBlank = Last.End > Last.Body || (Last.End == Last.Begin && LastAdded == FAdded.end());
    const bool Empty = FLines.empty() && FAdded.empty();
    const uint32_t End = static_cast<uint32_t>(FLines.size());
    Target = static_cast<uint32_t>(FSections.size());
    std::vector<std::string> Lines;
    if (!Empty && !EndsBlank) Lines.emplace_back();
    Lines.push_back("[" + Trim(Section) + "]");
    // All three line indexes point past the read lines, so the section has no read lines, and
    // AddedHeader is the header's index + 1.
    FSections.push_back({End, End, End, static_cast<uint32_t>(Lines.size())});
    FAdded[Target] = std::move(Lines);
    InsertSorted(FSectionIndex, NameHash(TrimView(Section)), Target);
  }
  std::vector<std::string>& Added = FAdded[Target];
  Added.push_back(std::move(NewLine));
  // When no key index is cached yet, SectionKeys later builds it from FAdded, and that includes
  // this line.
  if (const auto Known = FKeys.find(Target); Known != FKeys.end()) {
    InsertSorted(Known->second.Index, KeyHash, static_cast<uint32_t>(Known->second.Lines.size()));
    Known->second.Lines.push_back({0, static_cast<int32_t>(Added.size() - 1)});
  }
}

void TProfileFile::WriteInteger(std::string_view Section, std::string_view Key, int32_t Value) {
  WriteString(Section, Key, IntToStr(Value));
}

}  // namespace qv
