/*
 * Holds a protocol's spill-over filters as one list and tests events against them. Add and
 * SetFilter go through RefuseFull, so no source channel passes MaxFiltersPerChannel; the writer
 * and reader check the whole list with OverCap. Records are written last filter first and read
 * back into slots from the end, so the list keeps its order across a round trip. Each Passes of
 * the list builds a TChannelFilterTest for the channel, which copies that channel's filters once
 * and tests the event against them.
 */
#include "protocol/ChannelFilters.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

#include "Errors.h"
#include "NumberFormat.h"
#include "protocol/Records.h"

namespace qv {

namespace {

// The sign is checked before the cast, so a negative index is not compared as a huge size_t.
bool InList(int32_t Index, size_t Size) { return Index >= 0 && static_cast<size_t>(Index) < Size; }

// Smallest stored filter: an empty name (its length) and five 32-bit fields.
constexpr size_t MinFilterRecordSize = 4 + 5 * 4;

}  // namespace

std::unique_ptr<TChannelFilters> TChannelFilters::CreateFromStream(TStream* Stream) {
  auto Filters = std::make_unique<TChannelFilters>();
  if (Stream) Filters->LoadFromStream(*Stream);
  return Filters;
}

std::unique_ptr<TChannelFilters> TChannelFilters::CreateCopy(const TChannelFilters& Source) {
  auto Filters = std::make_unique<TChannelFilters>();
  Filters->FFilters = Source.FFilters;
  return Filters;
}

// Counts filters per source channel and stops at the first one over the cap. For example, at the
// 65th filter of channel 2 it sets Channel to 2 and answers true.
bool TChannelFilters::OverCap(const std::vector<TChannelFilter>& Filters, int32_t& Channel) {
  std::map<int32_t, int32_t> PerChannel;
  for (const TChannelFilter& Filter : Filters)
    if (++PerChannel[Filter.SourceChannel] > MaxFiltersPerChannel) {
      Channel = Filter.SourceChannel;
      return true;
    }
  return false;
}

// Each match adds a bool, as 0 or 1. Except lets SetFilter edit a filter in place: on a channel
// holding 64 filters including the edited one, Held is 63, so the edit is allowed.
void TChannelFilters::RefuseFull(int32_t Channel, int32_t Except) const {
  int32_t Held = 0;
  for (int32_t i = 0; i < Count(); ++i) Held += i != Except && FFilters[i].SourceChannel == Channel;
  if (Held >= MaxFiltersPerChannel)
    throw ERangeError("Channel " + IntToStr(Channel) + " holds at most " + IntToStr(MaxFiltersPerChannel) + " filters");
}

void TChannelFilters::Add(const TChannelFilterInfo& Info) {
  // The check runs before push_back, so a refused filter leaves the list unchanged.
  RefuseFull(Info.SourceChannel, -1);
  FFilters.push_back(TChannelFilter{Info.Name, Info.SourceChannel, Info.SpilloverChannel, Info.MaxSpillover,
                                    Info.MeanSpillover, Info.MinSpillover});
}

void TChannelFilters::GetFilter(TChannelFilterInfo& Info) const {
  if (!InList(Info.Index, FFilters.size())) return;
  const TChannelFilter& Filter = FFilters[Info.Index];
  Info.Name = Filter.Name;
  Info.SourceChannel = Filter.SourceChannel;
  Info.SpilloverChannel = Filter.SpilloverChannel;
  Info.MaxSpillover = Filter.MaxSpillover;
  Info.MeanSpillover = Filter.MeanSpillover;
  Info.MinSpillover = Filter.MinSpillover;
}

void TChannelFilters::SetFilter(const TChannelFilterInfo& Info) {
  if (!InList(Info.Index, FFilters.size())) return;
  // The filter at Info.Index is left out of the count, because it is the one being replaced.
  RefuseFull(Info.SourceChannel, Info.Index);
  FFilters[Info.Index] = TChannelFilter{Info.Name,         Info.SourceChannel,  Info.SpilloverChannel,
                                        Info.MaxSpillover, Info.MeanSpillover, Info.MinSpillover};
}

void TChannelFilters::Delete(int32_t Index) {
  if (!InList(Index, FFilters.size())) return;
  // Nothing is deleted unless the host confirms.
  if (!HostMessages().Confirm("Delete Filter " + FFilters[Index].Name + "?")) return;
  FFilters.erase(FFilters.begin() + Index);
}

void TChannelFilters::FillGrid(StringTable& Grid) const {
  Grid.FixedRows = 0;
  Grid.FixedCols = 0;
  Grid.SetSize(1, Count());
  for (int32_t r = 0; r < Count(); ++r) Grid.SetCell(0, r, FFilters[r].Name);
}

TChannelFilterTest::TChannelFilterTest(const TChannelFilters& Filters, int32_t Channel) : FChannel(Channel) {
  // The channel's filters are copied in reverse, so the list's last filter is tested first.
  for (auto It = Filters.Filters().rbegin(); It != Filters.Filters().rend(); ++It)
    if (It->SourceChannel == Channel) FFilters.push_back(*It);
}

template <typename TValueOf>
bool TChannelFilterTest::PassesWith(TValueOf Value) const {
  bool Result = true;
  for (const TChannelFilter& Filter : FFilters) {
    float s = 0, o = 0;
    // A filter whose channel has no value in the event is skipped, so it cannot fail the event.
    if (!Value(FChannel, s) || !Value(Filter.SpilloverChannel, o)) continue;
    // The ratio is held as a 32-bit float, so a bound equal to it compares equal. A quotient
    // beyond the float range is outside any bound, so it is not narrowed.
    bool Inside = false;
    // For example, s = 200 and o = 50 give a ratio of 0.25, which passes bounds of 0.1 to 0.3. A
    // quotient whose magnitude is above FLT_MAX leaves Inside false.
    if (s > 0) {
      const Extended Quotient = static_cast<Extended>(o) / s;
      if (std::fabs(Quotient) <= static_cast<Extended>(FLT_MAX)) {
        const float Ratio = static_cast<float>(Quotient);
        Inside = Filter.MinSpillover <= Ratio && Ratio <= Filter.MaxSpillover;
      }
    } else {
      // When the own value is zero or negative, the ratio counts as 0. The filter passes only if
      // its bounds include 0.
      Inside = Filter.MinSpillover <= 0.0f && 0.0f <= Filter.MaxSpillover;
    }
    // The loop does not stop at the first failing filter, but any failing filter makes the result
    // false.
    if (!Inside) Result = false;
  }
  return Result;
}

bool TChannelFilterTest::Passes(std::span<const float> Values) const {
  return PassesWith([&Values](int32_t c, float& V) {
    if (!InList(c, Values.size())) return false;
    V = Values[static_cast<size_t>(c)];
    return true;
  });
}

bool TChannelFilterTest::Passes(const TMatrix& Values) const {
  return PassesWith([&Values](int32_t c, float& V) {
    // An empty row for channel c counts as no value, like a channel outside the matrix.
    if (!InList(c, Values.size()) || Values[c].empty()) return false;
    V = Values[c][0];
    return true;
  });
}

bool TChannelFilters::Passes(const TSglArray& Values, int32_t Channel) const {
  return TChannelFilterTest(*this, Channel).Passes(std::span<const float>(Values));
}

bool TChannelFilters::Passes(const TMatrix& Values, int32_t Channel) const {
  return TChannelFilterTest(*this, Channel).Passes(Values);
}

void TChannelFilters::SaveToStream(TStream& Stream) const {
  // The cap and finiteness checks all run before the first write.
  if (int32_t Channel = 0; OverCap(FFilters, Channel)) RefuseFull(Channel, -1);
  for (const TChannelFilter& Filter : FFilters)
    RequireFinite({Filter.MaxSpillover, Filter.MeanSpillover, Filter.MinSpillover}, "Filter", Filter.Name);
  CheckedCount(FFilters.size());
  WriteInt32(Stream, RecordVersion);
  WriteInt32(Stream, Count());
  // The filters are written from the last to the first; LoadFromStream fills its slots in the same
  // reverse order.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TChannelFilter& Filter = FFilters[i];
    WriteStreamString(Filter.Name, Stream);
    WriteInt32(Stream, Filter.SourceChannel);
    WriteInt32(Stream, Filter.SpilloverChannel);
    WriteSingle(Stream, Filter.MaxSpillover);
    WriteSingle(Stream, Filter.MeanSpillover);
    WriteSingle(Stream, Filter.MinSpillover);
  }
}

void TChannelFilters::LoadFromStream(TStream& Stream) {
  // Only record version 1 is accepted.
  ReadRecordVersion(Stream, RecordVersion, RecordVersion, "filter");
  const int32_t N = ReadItemCount(Stream, MinFilterRecordSize, MaxFilters, "filters");
  // The records are read into a separate vector, so a read error or an over-cap record leaves
  // FFilters as it was.
  std::vector<TChannelFilter> Loaded(static_cast<size_t>(N));
  for (int32_t i = N - 1; i >= 0; --i) {
    TChannelFilter& Filter = Loaded[i];
    Filter.Name = ReadStreamString(Stream);
    Filter.SourceChannel = ReadInt32(Stream);
    Filter.SpilloverChannel = ReadInt32(Stream);
    Filter.MaxSpillover = ReadNumber(Stream);
    Filter.MeanSpillover = ReadNumber(Stream);
    Filter.MinSpillover = ReadNumber(Stream);
  }
  if (int32_t Channel = 0; OverCap(Loaded, Channel))
    throw ECountCap("it declares more than " + IntToStr(MaxFiltersPerChannel) + " filters of channel " +
                    IntToStr(Channel) + "; a channel holds at most " + IntToStr(MaxFiltersPerChannel));
  // The list is replaced only after every record is read and the cap check has passed.
  FFilters = std::move(Loaded);
}

}  // namespace qv
