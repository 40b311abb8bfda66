/*
 * Holds one protocol channel: its names, display range, value and Z limits, compensation and base
 * pairs, and its fitted peaks. The channel moves this state between four forms: a TChannelInfo
 * with optional editing grids (GetInfo and SetInfo), tab-separated report columns and CSV lines,
 * and binary stream records. SaveToStream always writes the current RecordVersion. LoadFromStream
 * reads older versions too, and LoadFromStreamV2 reads the version-2 layout; both read into a
 * fresh channel that replaces this one only after the whole record has been read, and both keep
 * this channel's ParameterIndex. Pair and peak lists are written and read from the last index to
 * the first.
 */
#include "protocol/Channel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "ClassPatterns.h"
#include "Errors.h"
#include "Globals.h"
#include "NumberFormat.h"
#include "TextUtils.h"
#include "protocol/Records.h"

namespace qv {

namespace {

// Shown for a failed channel read, except when a count or name cap refused it.
const char* const ReadErrorText = "Error reading protocol from stream";

// A channel name read from a record; one past the cap refuses the record.
std::string ReadChannelName(TStream& Stream) {
  // ECountCap is thrown here rather than a range error, so LoadFromStream passes it on without
  // adding its generic message.
  std::string Name = ReadStreamString(Stream);
  if (static_cast<int64_t>(Name.size()) > TChannel::MaxNameLength)
    throw ECountCap("it names a channel with " + IntToStr(static_cast<int64_t>(Name.size())) +
                    " bytes; a channel name holds at most " + IntToStr(TChannel::MaxNameLength));
  return Name;
}

// Used by SetInfo and SaveToStream; a name over the cap throws before anything is assigned or
// written.
void CheckNameLength(const std::string& Name) {
  if (static_cast<int64_t>(Name.size()) > TChannel::MaxNameLength)
    throw ERangeError("A channel name holds at most " + IntToStr(TChannel::MaxNameLength) + " bytes; this one has " +
                      IntToStr(static_cast<int64_t>(Name.size())));
}

// Bytes of a peak as stored by each record version (the current one is 37).
size_t PeakRecordSize(int32_t Version) {
  // A record of version 6 takes 20 bytes per peak, version 7 takes 21, version 8 takes 29, and
  // version 9 or later takes 37.
  size_t Size = 5 * 4;                // Mean, Dev, H, ClipHigh, ClipLow
  if (Version >= 7) Size += 1;        // Raw
  if (Version >= 8) Size += 4 + 4;    // Filter, Value
  if (Version >= 9) Size += 4 + 4;    // Chi, ChiP
  return Size;
}

// Smallest number of bytes one compensation pair takes in a record of this version, so that
// the pair count can be checked against what remains before anything is allocated.
size_t PairRecordSize(int32_t Version) {
  // Worked sizes: version 3 takes 8 bytes, version 4 takes 12, version 5 takes 20, and version 6
  // or later takes 16.
  size_t Size = 4;                    // Comp mean
  if (Version >= 4) Size += 4;        // Comp deviation
  if (Version >= 5) Size += 8;        // Base pair
  if (Version <= 5) Size += 4;        // the old per-pair string, at least its length
  return Size;
}

// Grid cells hold what the user typed: a value that does not fit a 32-bit float is no number.
bool TryCellToSingle(const std::string& Text, float& Value) {
  Extended V = 0;
  if (!TryStrToFloat(Text, V)) return false;
  // Infinity, NaN and anything larger in magnitude than FLT_MAX are refused; "1e39", for example,
  // parses as Extended but is no cell value.
  if (!std::isfinite(V) || std::fabs(V) > static_cast<Extended>(FLT_MAX)) return false;
  Value = static_cast<float>(V);
  return true;
}

void FillPairGrid(StringTable& Grid, const TCompensationArray& Pairs, const TChannelOwner* Owner) {
  // One label column, then one column per pair.
  int32_t Cols = CheckedCount(Pairs.size()) + 1;
  if (Grid.ColCount() != Cols) Grid.SetColCount(Cols);
  Grid.SetRowCount(3);
  Grid.SetCell(0, 0, "");
  Grid.SetCell(0, 1, "Comp Mean");
  Grid.SetCell(0, 2, "Comp Var");
  // Without an owner, the header row keeps whatever it held, apart from the blank corner cell.
  if (Owner) Owner->FillChannelHeaderRow(Grid);
  for (int32_t i = 0; i < Cols - 1; ++i) {
    // Cells are addressed as (column, row): row 1 holds means and row 2 holds deviations.
    Grid.SetCell(i + 1, 1, FormatFloat("##0.00", Pairs[i].Mean));
    Grid.SetCell(i + 1, 2, FormatFloat("##0.00", Pairs[i].Deviation));
  }
}

void ReadPairGrid(const StringTable& Grid, TCompensationArray& Pairs) {
  // A grid with only the label column, or with no columns, gives an empty pair list.
  Pairs.resize(static_cast<size_t>(std::max(0, Grid.ColCount() - 1)));
  for (int32_t i = static_cast<int32_t>(Pairs.size()) - 1; i >= 0; --i) {
    TCompensationPair Pair;
    bool Ok = true;
    for (int32_t Row = 1; Row <= 2 && Ok; ++Row) {
      const std::string& Text = Grid.Cell(i + 1, Row);
      float Value = 0;
      // A blank cell reads as 0. A cell that is not a number makes the whole pair a default pair;
      // for example, a mean of "abc" also discards the deviation.
      if (!Trim(Text).empty()) Ok = TryCellToSingle(Text, Value);
      (Row == 1 ? Pair.Mean : Pair.Deviation) = Value;
    }
    Pairs[i] = Ok ? Pair : TCompensationPair{};
  }
}

}  // namespace

// SetInfo can throw on an over-long name, so construction can fail.
TChannel::TChannel(const TChannelInfo& Info, TChannelOwner* AOwner) : Owner(AOwner) { SetInfo(Info); }

std::string TChannel::FittedName(const std::string& Name) {
  // The name is cut at MaxNameLength bytes, then shortened over UTF-8 continuation bytes. If a
  // two-byte character has its lead byte at MaxNameLength - 1, the cut drops that whole character
  // instead of splitting it.
  size_t Length = std::min(Name.size(), static_cast<size_t>(MaxNameLength));
  if (Length < Name.size())
    while (Length > 0 && (static_cast<unsigned char>(Name[Length]) & 0xC0) == 0x80) --Length;
  return Name.substr(0, Length);
}

std::unique_ptr<TChannel> TChannel::CreateFromStream(TStream& Stream, TChannelOwner* AOwner,
                                                     int32_t FileVersion) {
  std::unique_ptr<TChannel> Channel(new TChannel(AOwner));
  // Only file version 2 uses the old fixed layout; every other version goes through the versioned
  // reader.
  if (FileVersion == 2)
    Channel->LoadFromStreamV2(Stream);
  else
    Channel->LoadFromStream(Stream);
  return Channel;
}

std::unique_ptr<TChannel> TChannel::CreateCopy(const TChannel& Source, TChannelOwner* AOwner) {
  // The copy is handed to its new owner and linked to no parameter until one is assigned.
  std::unique_ptr<TChannel> Channel(new TChannel(Source));
  Channel->Owner = AOwner;
  Channel->ParameterIndex = -1;
  return Channel;
}

void TChannel::GetInfo(TChannelInfo& Info) const {
  Info.ChannelName = ChannelName;
  Info.ChannelTag = ChannelTag;
  Info.FCSName = FCSName;
  Info.FCSLabel = FCSLabel;
  Info.ExactFCSName = ExactFCSName;
  Info.ExactFCSLabel = ExactFCSLabel;
  Info.Scale = Scale;
  Info.DisplayMinimum = DisplayMinimum;
  Info.DisplayMaximum = DisplayMaximum;
  Info.Color = Color;
  Info.Minimum_Value_Threshold = Minimum_Value_Threshold;
  Info.Maximum_Value_Threshold = Maximum_Value_Threshold;
  Info.Minimum_Value_ZScore = Minimum_Value_ZScore;
  Info.MaximumValue_ZScore = MaximumValue_ZScore;
  Info.Minimum_Z = Minimum_Z;
  Info.Maximum_Z = Maximum_Z;
  Info.Notes = Notes;
  Info.ForceMean = ForceMean;
  Info.Genotype = Genotype;
  Info.Baseline = Baseline;

  if (Info.CompGrid) FillPairGrid(*Info.CompGrid, Comp, Owner);
  // Sized by its own pairs so that every pair shows and reads back.
  if (Info.BaseGrid) FillPairGrid(*Info.BaseGrid, Base, Owner);

  if (StringTable* Grid = Info.PeakGrid) {
    // One row per peak plus the title row; the title row is fixed only when at least one peak row
    // follows.
    int32_t Rows = PeakCount() + 1;
    if (Grid->RowCount() != Rows) Grid->SetRowCount(Rows);
    Grid->FixedRows = Grid->RowCount() > 1 ? 1 : 0;
    Grid->SetColCount(10);
    static const char* const Titles[10] = {"",        "Mean",   "Dev",   "H",   "ClipHigh",
                                           "ClipLow", "Filter", "Value", "Chi", "ChiP"};
    for (int32_t c = 0; c < 10; ++c) Grid->SetCell(c, 0, Titles[c]);
    for (int32_t p = 0; p < PeakCount(); ++p) {
      const TPeak& Peak = Peaks[p];
      int32_t r = p + 1;
      Grid->SetCell(0, r, "Peak " + IntToStr(p));
      Grid->SetCell(1, r, FormatFloat("#0.00000", Peak.Mean));
      Grid->SetCell(2, r, FormatFloat("#0.00000", Peak.Dev));
      Grid->SetCell(3, r, FormatFloat("##0.0", Peak.H));
      Grid->SetCell(4, r, FormatFloat("#0.00", Peak.ClipHigh));
      Grid->SetCell(5, r, FormatFloat("#0.00", Peak.ClipLow));
      Grid->SetCell(6, r, IntToStr(Peak.Filter));
      Grid->SetCell(7, r, FormatFloat("###0.0", Peak.Value));
      Grid->SetCell(8, r, FormatFloat("###0.0", Peak.Chi));
      Grid->SetCell(9, r, FormatFloatByMagnitude("0.00e-", "0.00", 0.01, Peak.ChiP));
    }
  }
}

void TChannel::SetInfo(const TChannelInfo& Info) {
  // The name is checked first, so a name that is too long leaves every field of the channel
  // unchanged.
  CheckNameLength(Info.ChannelName);
  ChannelName = Info.ChannelName;
  ChannelTag = Info.ChannelTag;
  FCSName = Info.FCSName;
  FCSLabel = Info.FCSLabel;
  ExactFCSName = Info.ExactFCSName;
  ExactFCSLabel = Info.ExactFCSLabel;
  Scale = Info.Scale;
  DisplayMinimum = Info.DisplayMinimum;
  DisplayMaximum = Info.DisplayMaximum;
  Color = Info.Color;
  Minimum_Value_Threshold = Info.Minimum_Value_Threshold;
  Maximum_Value_Threshold = Info.Maximum_Value_Threshold;
  Minimum_Value_ZScore = Info.Minimum_Value_ZScore;
  MaximumValue_ZScore = Info.MaximumValue_ZScore;
  Minimum_Z = Info.Minimum_Z;
  Maximum_Z = Info.Maximum_Z;
  Notes = Info.Notes;
  ForceMean = Info.ForceMean;
  Genotype = Info.Genotype;
  Baseline = Info.Baseline;
  // Pairs are read back only when both grids are given, so a lone grid changes neither list.
  if (Info.CompGrid && Info.BaseGrid) ReadCompFromGrid(*Info.CompGrid, *Info.BaseGrid);
  if (Info.PeakGrid) ReadPeaksFromGrid(*Info.PeakGrid);
}

void TChannel::GetCompPair(int32_t Index, bool IsComp, TCompensationPair& Pair) const {
  const TCompensationArray& Pairs = IsComp ? Comp : Base;
  // An out-of-range index yields a default pair rather than an error; SaveToStream relies on this
  // for the shorter of the two lists.
  if (Index >= 0 && static_cast<size_t>(Index) < Pairs.size())
    Pair = Pairs[Index];
  else
    Pair = TCompensationPair{};
}

void TChannel::SetCompPair(int32_t Index, const TCompensationPair& Pair, bool IsComp) {
  // Writing past the end grows the list and fills the gap with default pairs; for example, index 4
  // on two pairs gives five pairs.
  if (Index < 0) throw RangeCheckError();
  TCompensationArray& Pairs = IsComp ? Comp : Base;
  if (Pairs.size() <= static_cast<size_t>(Index)) Pairs.resize(static_cast<size_t>(Index) + 1);
  Pairs[Index] = Pair;
}

void TChannel::ReadCompFromGrid(const StringTable& CompGrid, const StringTable& BaseGrid) {
  ReadPairGrid(CompGrid, Comp);
  ReadPairGrid(BaseGrid, Base);
}

void TChannel::GetPeak(int32_t Index, TPeak& Peak) const {
  // An out-of-range index leaves Peak as the caller passed it, so callers pass a default TPeak to
  // get zeros.
  if (Index >= 0 && Index < PeakCount()) Peak = Peaks[Index];
}

void TChannel::AddPeak(bool Raw, int32_t Filter, float Mean, float Dev, float H, float Value,
                       float Chi, float ChiP, float ClipHigh, float ClipLow) {
  TPeak Peak;
  Peak.Mean = Mean;
  Peak.Dev = Dev;
  Peak.H = H;
  Peak.ClipHigh = ClipHigh;
  Peak.ClipLow = ClipLow;
  Peak.Raw = Raw;
  Peak.Filter = Filter;
  Peak.Value = Value;
  Peak.Chi = Chi;
  Peak.ChiP = ChiP;
  Peaks.push_back(Peak);
}

void TChannel::SetPeak(bool Raw, int32_t Index, float Mean, float Dev, float H) {
  // -1 appends a peak and targets it, and -2 targets the last peak. On an empty list, -2 becomes
  // -1 and the range check below makes the call do nothing.
  if (Index == -1) {
    Peaks.emplace_back();
    Index = PeakCount() - 1;
  } else if (Index == -2) {
    Index = PeakCount() - 1;
  }
  if (Index < 0 || Index >= PeakCount()) return;
  TPeak& Peak = Peaks[Index];
  Peak.Mean = Mean;
  Peak.Dev = Dev;
  Peak.H = H;
  Peak.Raw = Raw;
  // Both clips at zero mark a peak that never had clips, so it gets ±2; clips that are already set
  // are kept.
  if (Peak.ClipHigh == 0 && Peak.ClipLow == 0) {
    Peak.ClipHigh = 2.0f;
    Peak.ClipLow = -2.0f;
  }
}

void TChannel::DeletePeak(int32_t Index) {
  if (Index < 0 || Index >= PeakCount()) return;
  Peaks.erase(Peaks.begin() + Index);
}

void TChannel::ReadPeaksFromGrid(const StringTable& Grid) {
  // Peaks already within the new size keep their values until cells overwrite them; added peaks
  // start as defaults.
  Peaks.resize(static_cast<size_t>(std::max(0, Grid.RowCount() - 1)));
  for (int32_t p = PeakCount() - 1; p >= 0; --p) {
    TPeak& Peak = Peaks[p];
    float* const Floats[10] = {nullptr,       &Peak.Mean, &Peak.Dev,   &Peak.H,   &Peak.ClipHigh,
                               &Peak.ClipLow, nullptr,    &Peak.Value, &Peak.Chi, &Peak.ChiP};
    // Cells are read left to right, and the first unreadable cell ends that peak. Earlier columns
    // keep their new values, later ones keep what they held, and Raw is never touched. Column 6 is
    // the integer Filter.
    for (int32_t Col = 1; Col <= 9; ++Col) {
      const std::string& Text = Grid.Cell(Col, p + 1);
      if (Col == 6) {
        int32_t Filter = 0;
        if (!TryStrToInt(Text, Filter)) break;
        Peak.Filter = Filter;
      } else {
        float Value = 0;
        if (!TryCellToSingle(Text, Value)) break;
        *Floats[Col] = Value;
      }
    }
  }
}

// The same count SaveToStream writes: the longer of the two pair lists.
int32_t TChannel::ReportPairCount() const { return CheckedCount(std::max(Comp.size(), Base.size())); }

void TChannel::AddToReport(std::vector<std::string>& Lines, bool Header, int32_t PairRows) const {
  // The layout is 16 fixed lines, then four blocks of N lines each: comp means, comp deviations,
  // base means and base deviations.
  const size_t N = static_cast<size_t>(std::max(0, PairRows));
  if (Header) {
    for (const char* Label :
         {"ChannelName", "ChannelTag", "Color", "Minimum_Value_Threshold", "Maximum_Value_Threshold",
          "Minimum_Value_ZScore", "MaximumValue_ZScore", "Minimum_Z", "Maximum_Z", "ForceMean",
          "DefaultMean", "DefaultDeviation", "ClipHigh", "ClipLow", "SavedGenotype", "Genotype"})
      Lines.push_back(std::string(Label) + "\t");
    // Labels are numbered from 1; with N = 2 the first block is "Comp_Mean Ch_1" and "Comp_Mean
    // Ch_2".
    for (const char* Label : {"Comp_Mean", "Comp_Dev", "Base_Mean", "Base_Dev"})
      for (size_t k = 1; k <= N; ++k) Lines.push_back(std::string(Label) + " Ch_" + IntToStr(k) + "\t");
    return;
  }
  // A value call needs Lines already laid out by a header call with the same PairRows.
  if (Lines.size() < 16 + 4 * N) throw RangeCheckError();
  TPeak Peak0;
  // A channel without peaks reports zeros for the first-peak columns.
  GetPeak(0, Peak0);
  const std::string Values[16] = {ChannelName,
                                  ChannelTag,
                                  IntToStr(Color),
                                  FormatFloat("####0.0", Minimum_Value_Threshold),
                                  FormatFloat("####0.0", Maximum_Value_Threshold),
                                  FormatFloat("####0.0", Minimum_Value_ZScore),
                                  FormatFloat("####0.0", MaximumValue_ZScore),
                                  FormatFloat("####0.00", Minimum_Z),
                                  FormatFloat("####0.00", Maximum_Z),
                                  BoolText[ForceMean],
                                  FormatFloat("####0.0000", Peak0.Mean),
                                  FormatFloat("####0.0000", Peak0.Dev),
                                  FormatFloat("####0.00", Peak0.ClipHigh),
                                  FormatFloat("####0.00", Peak0.ClipLow),
                                  BoolText[SavedGenotype],
                                  "\"" + Genotype + "\""};
  for (size_t r = 0; r < 16; ++r) Lines[r] += Values[r] + "\t";
  auto Cell = [](const TCompensationArray& Pairs, size_t i, bool Mean) -> std::string {
    // An empty cell for a pair this channel lacks keeps the columns aligned with channels that
    // have more pairs.
    if (i >= Pairs.size()) return "";
    return FormatFloat("##0.000", Mean ? Pairs[i].Mean : Pairs[i].Deviation);
  };
  for (size_t i = 0; i < N; ++i) {
    Lines[16 + i] += Cell(Comp, i, true) + "\t";
    Lines[16 + N + i] += Cell(Comp, i, false) + "\t";
    Lines[16 + 2 * N + i] += Cell(Base, i, true) + "\t";
    Lines[16 + 3 * N + i] += Cell(Base, i, false) + "\t";
  }
}

std::string TChannel::CSVSummaryLine(bool Header, bool Extended) const {
  if (Header) {
    std::string Text = "Channel, Mean, Deviation,";
    if (Extended)
      Text += "ForceMean, MinValue_Thresh, MaxValue_Thresh, MinValue_Z, MaxValue_Z, MinimumZ, "
              "MaximumZ, ClipLow, ClipHigh,";
    return Text;
  }
  TPeak Peak0;
  GetPeak(0, Peak0);
  std::string Text = "\"" + ChannelName + "\",";
  Text += FormatFloat("#0.0000", Peak0.Mean) + ",";
  Text += FormatFloat("#0.0000", Peak0.Dev) + ",";
  if (Extended) {
    Text += std::string(BoolText[ForceMean]) + ",";
    for (float Value : {Minimum_Value_Threshold, Maximum_Value_Threshold, Minimum_Value_ZScore,
                        MaximumValue_ZScore, Minimum_Z, Maximum_Z, Peak0.ClipLow, Peak0.ClipHigh})
      Text += FormatFloat("#0.0000", Value) + ",";
  }
  return Text;
}

void TChannel::SaveToStream(TStream& Stream) {
  // Every float is checked before the first byte is written.
  RequireFinite({DisplayMinimum, DisplayMaximum, Minimum_Value_Threshold, Maximum_Value_Threshold, Minimum_Z,
                 Maximum_Z, Minimum_Value_ZScore, MaximumValue_ZScore, Baseline},
                "Channel", ChannelName);
  for (const TCompensationArray* Pairs : {&Comp, &Base})
    for (const TCompensationPair& Pair : *Pairs) RequireFinite({Pair.Mean, Pair.Deviation}, "Channel", ChannelName);
  for (const TPeak& Peak : Peaks)
    RequireFinite({Peak.Mean, Peak.Dev, Peak.H, Peak.ClipHigh, Peak.ClipLow, Peak.Value, Peak.Chi, Peak.ChiP},
                  "Channel", ChannelName);
  CheckNameLength(ChannelName);
  // N covers the longer pair list; GetCompPair supplies default pairs for the shorter one.
  const int32_t N = CheckedCount(std::max(Comp.size(), Base.size()));
  const int32_t M = CheckedCount(Peaks.size());

  // Set from Genotype just before the flag is written, so the flag and the optional genotype
  // string below always agree.
  SavedGenotype = !Genotype.empty();
  WriteInt32(Stream, RecordVersion);
  WriteStreamString(ChannelName, Stream);
  WriteStreamString(ChannelTag, Stream);
  WriteMatch(Stream);
  WriteInt32(Stream, Scale);
  WriteSingle(Stream, DisplayMinimum);
  WriteSingle(Stream, DisplayMaximum);
  WriteInt32(Stream, Color);
  WriteSingle(Stream, Minimum_Value_Threshold);
  WriteSingle(Stream, Maximum_Value_Threshold);
  WriteSingle(Stream, Minimum_Z);
  WriteSingle(Stream, Maximum_Z);
  WriteSingle(Stream, Minimum_Value_ZScore);
  WriteSingle(Stream, MaximumValue_ZScore);
  WriteBool(Stream, ForceMean);
  WriteBool(Stream, SavedGenotype);
  WriteSingle(Stream, Baseline);
  WriteInt32(Stream, N);
  TCompensationPair Pair;
  // Pairs are written from the last index to the first, the same order ReadRecord uses, so each
  // pair returns to its own index.
  for (int32_t i = N - 1; i >= 0; --i) {
    GetCompPair(i, true, Pair);
    WriteSingle(Stream, Pair.Mean);
  }
  for (int32_t i = N - 1; i >= 0; --i) {
    GetCompPair(i, true, Pair);
    WriteSingle(Stream, Pair.Deviation);
  }
  // Base pairs interleave mean and deviation, whereas comp pairs were written as a run of means
  // followed by a run of deviations.
  for (int32_t i = N - 1; i >= 0; --i) {
    GetCompPair(i, false, Pair);
    WriteSingle(Stream, Pair.Mean);
    WriteSingle(Stream, Pair.Deviation);
  }
  WriteStreamString(Notes, Stream);
  if (SavedGenotype) WriteStreamString(Genotype, Stream);
  WriteInt32(Stream, M);
  for (int32_t i = M - 1; i >= 0; --i) {
    const TPeak& Peak = Peaks[i];
    WriteSingle(Stream, Peak.Mean);
    WriteSingle(Stream, Peak.Dev);
    WriteSingle(Stream, Peak.H);
    WriteSingle(Stream, Peak.ClipHigh);
    WriteSingle(Stream, Peak.ClipLow);
    WriteBool(Stream, Peak.Raw);
    WriteInt32(Stream, Peak.Filter);
    WriteSingle(Stream, Peak.Value);
    WriteSingle(Stream, Peak.Chi);
    WriteSingle(Stream, Peak.ChiP);
  }
}

void TChannel::LoadFromStream(TStream& Stream) {
  // If ReadRecord throws, the assignment below never runs, and this channel keeps every field it
  // had.
  TChannel Loaded(Owner);
  try {
    Loaded.ReadRecord(Stream);
  } catch (const ECountCap&) {
    // The protocol reader names the cap.
    throw;
  } catch (...) {
    HostMessages().Error(ReadErrorText);
    throw;
  }
  // ParameterIndex is not part of the record, so it carries over from this channel.
  Loaded.ParameterIndex = ParameterIndex;
  *this = std::move(Loaded);
}

void TChannel::LoadFromStreamV2(TStream& Stream) {
  TChannel Loaded(Owner);
  Loaded.ReadRecordV2(Stream);
  Loaded.ParameterIndex = ParameterIndex;
  *this = std::move(Loaded);
}

// Reads into a fresh channel; the caller keeps it only when the whole record was read.
void TChannel::ReadRecord(TStream& Stream) {
  const int32_t v = ReadRecordVersion(Stream, OldestRecordVersion, RecordVersion, "channel");
  ChannelName = ReadChannelName(Stream);
  ChannelTag = ReadStreamString(Stream);
  // Records before version 10 hold no match fields; SetExact stands in for them.
  if (v >= 10) {
    ReadMatch(Stream);
  } else {
    SetExact();
  }
  // These defaults apply to records that predate the display fields.
  Scale = 0;
  DisplayMinimum = 0.0f;
  DisplayMaximum = 4.0f;
  if (v >= 13) {
    Scale = ReadInt32(Stream);
    DisplayMinimum = ReadNumber(Stream);
    DisplayMaximum = ReadNumber(Stream);
  } else if (v >= 11) {
    // Versions 11 and 12 store eight bytes before Scale, which are skipped; the display range
    // keeps its defaults.
    SkipBytes(Stream, 2 * 4);
    Scale = ReadInt32(Stream);
  }
  Color = ReadInt32(Stream);
  Minimum_Value_Threshold = ReadNumber(Stream);
  Maximum_Value_Threshold = ReadNumber(Stream);
  Minimum_Z = ReadNumber(Stream);
  Maximum_Z = ReadNumber(Stream);
  // Up to version 5, the first peak's mean and deviation sit among the limits, so a one-peak list
  // is built here and filled in two places.
  if (v <= 5) {
    Peaks.assign(1, TPeak{});
    Peaks[0].Mean = ReadNumber(Stream);
    Peaks[0].Dev = ReadNumber(Stream);
  }
  Minimum_Value_ZScore = ReadNumber(Stream);
  MaximumValue_ZScore = ReadNumber(Stream);
  if (v <= 5) {
    Peaks[0].ClipHigh = ReadNumber(Stream);
    Peaks[0].ClipLow = ReadNumber(Stream);
    Peaks[0].Filter = -1;
  }
  ForceMean = ReadBool(Stream);
  // Before version 6, the genotype flag follows 3 skipped bytes and is followed by 12 more.
  if (v >= 6) {
    SavedGenotype = ReadBool(Stream);
  } else {
    SkipBytes(Stream, 3);
    SavedGenotype = ReadBool(Stream);
    SkipBytes(Stream, 3 * 4);
  }
  Baseline = v >= 5 ? ReadNumber(Stream) : 0.0f;

  // ReadCount receives the smallest per-pair size for this version; for example, a version-3 pair
  // takes at least 8 bytes.
  const int32_t N = ReadCount(Stream, PairRecordSize(v));
  Comp.assign(static_cast<size_t>(N), TCompensationPair{});
  for (int32_t i = N - 1; i >= 0; --i) Comp[i].Mean = ReadNumber(Stream);
  // Records before version 4 store no comp deviations, so those stay 0.
  if (v >= 4)
    for (int32_t i = N - 1; i >= 0; --i) Comp[i].Deviation = ReadNumber(Stream);
  if (v >= 5) {
    Base.assign(static_cast<size_t>(N), TCompensationPair{});
    for (int32_t i = N - 1; i >= 0; --i) {
      Base[i].Mean = ReadNumber(Stream);
      Base[i].Deviation = ReadNumber(Stream);
    }
  } else {
    // Before version 5 no base pairs are stored, so the base list starts as a copy of the comp
    // list.
    Base = Comp;
  }
  // Records up to version 5 hold one string per pair, which is read and dropped.
  if (v <= 5)
    for (int32_t i = 0; i < N; ++i) ReadStreamString(Stream);
  Notes = ReadStreamString(Stream);
  Genotype = SavedGenotype ? ReadStreamString(Stream) : std::string();

  // From version 6 a peak list follows; older records built their single peak from the fields read
  // above.
  if (v >= 6) {
    const int32_t M = ReadCount(Stream, PeakRecordSize(v));
    Peaks.assign(static_cast<size_t>(M), TPeak{});
    for (int32_t i = M - 1; i >= 0; --i) {
      TPeak& Peak = Peaks[i];
      // Peaks from records before version 8 store no filter and keep -1.
      Peak.Filter = -1;
      Peak.Mean = ReadNumber(Stream);
      Peak.Dev = ReadNumber(Stream);
      Peak.H = ReadNumber(Stream);
      Peak.ClipHigh = ReadNumber(Stream);
      Peak.ClipLow = ReadNumber(Stream);
      if (v >= 7) Peak.Raw = ReadBool(Stream);
      if (v >= 8) {
        Peak.Filter = ReadInt32(Stream);
        Peak.Value = ReadNumber(Stream);
      }
      if (v >= 9) {
        Peak.Chi = ReadNumber(Stream);
        Peak.ChiP = ReadNumber(Stream);
      }
    }
  }
}

// The version-2 layout has no version number and a single peak. Scale, display range and Baseline
// get the same defaults the versioned reader gives old records, and both exact-name flags are
// cleared.
void TChannel::ReadRecordV2(TStream& Stream) {
  ChannelName = ReadChannelName(Stream);
  ChannelTag = ReadStreamString(Stream);
  Baseline = 0.0f;
  Scale = 0;
  DisplayMinimum = 0.0f;
  DisplayMaximum = 4.0f;
  Color = ReadInt32(Stream);
  Minimum_Value_Threshold = ReadNumber(Stream);
  Maximum_Value_Threshold = ReadNumber(Stream);
  Minimum_Z = ReadNumber(Stream);
  Maximum_Z = ReadNumber(Stream);
  Peaks.assign(1, TPeak{});
  Peaks[0].Mean = ReadNumber(Stream);
  Peaks[0].Dev = ReadNumber(Stream);
  Peaks[0].Filter = -1;
  SkipBytes(Stream, 2 * 4);
  Minimum_Value_ZScore = ReadNumber(Stream);
  MaximumValue_ZScore = ReadNumber(Stream);
  Peaks[0].ClipHigh = ReadNumber(Stream);
  Peaks[0].ClipLow = ReadNumber(Stream);
  SkipBytes(Stream, 1);
  ForceMean = ReadBool(Stream);
  SkipBytes(Stream, 3);
  SavedGenotype = ReadBool(Stream);
  SkipBytes(Stream, 5);
  SkipBytes(Stream, 10 * 4);
  // Each pair takes 4 bytes in this layout: its mean only.
  const int32_t N = ReadCount(Stream, 4);
  Comp.assign(static_cast<size_t>(N), TCompensationPair{});
  for (int32_t i = N - 1; i >= 0; --i) Comp[i].Mean = ReadNumber(Stream);
  Base.assign(static_cast<size_t>(N), TCompensationPair{});
  // Base means copy the comp means just read; all deviations stay 0.
  for (int32_t i = 0; i < N; ++i) Base[i].Mean = Comp[i].Mean;
  Notes = ReadStreamString(Stream);
  Genotype = SavedGenotype ? ReadStreamString(Stream) : std::string();
  ExactFCSName = false;
  ExactFCSLabel = false;
}

}  // namespace qv
