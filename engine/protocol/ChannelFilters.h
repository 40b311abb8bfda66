#pragma once
// Spill-over filters of a protocol: each bounds the ratio of one channel's raw value to that of
// the channel it belongs to, so that plots can keep only events whose spill-over looks plausible.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Host.h"
#include "Streams.h"
#include "Types.h"

namespace qv {

// Ratios are fractions, not percent.
struct TChannelFilter {
  std::string Name;
  int32_t SourceChannel = 0;     // the channel the filter belongs to: the denominator
  int32_t SpilloverChannel = 0;  // the numerator
  float MaxSpillover = 0;        // inclusive
  float MeanSpillover = 0;       // expected ratio; kept for the editor only
  float MinSpillover = 0;        // inclusive
  bool operator==(const TChannelFilter&) const = default;
};

// One filter with its position in the list, exchanged with the filter editor.
struct TChannelFilterInfo {
  int32_t Index = 0;
  std::string Name;
  int32_t SourceChannel = 0;
  int32_t SpilloverChannel = 0;
  float MaxSpillover = 0;
  float MeanSpillover = 0;
  float MinSpillover = 0;
};

class TChannelFilters {
 public:
  static constexpr int32_t RecordVersion = 1;
  // A filter bounds the ratio of one other channel to its own, so a channel needs a filter or
  // two for each of the other 14 a protocol may have; a plotted event meets every filter of its
  // channel. Add, SetFilter, the writer and the reader hold each source channel to this many
  // (ERangeError, or ECountCap from a record), and a list to this many on each of 15 channels.
  static constexpr int32_t MaxFiltersPerChannel = 64;
  static constexpr int32_t MaxFilters = 15 * MaxFiltersPerChannel;

  TChannelFilters() = default;
  // An empty list, then the record when a stream is given. Errors pass to the caller.
  static std::unique_ptr<TChannelFilters> CreateFromStream(TStream* Stream);
  static std::unique_ptr<TChannelFilters> CreateCopy(const TChannelFilters& Source);

  int32_t Count() const { return static_cast<int32_t>(FFilters.size()); }
  const std::vector<TChannelFilter>& Filters() const { return FFilters; }

  // Info's Index is neither used nor changed. ERangeError when the source channel holds
  // MaxFiltersPerChannel filters already.
  void Add(const TChannelFilterInfo& Info);
  // Both do nothing when Info.Index is outside the list; SetFilter refuses as Add does a filter
  // moved to a channel that holds MaxFiltersPerChannel others.
  void GetFilter(TChannelFilterInfo& Info) const;
  void SetFilter(const TChannelFilterInfo& Info);
  // Asks "Delete Filter <name>?" and deletes on Yes.
  void Delete(int32_t Index);
  // One column, one row per filter name, no heading.
  void FillGrid(StringTable& Grid) const;

  // Whether one event's raw channel values pass every filter of Channel. A filter naming a
  // channel outside Values does not apply. Over many events, TChannelFilterTest.
  bool Passes(const TSglArray& Values, int32_t Channel) const;
  // The same on an event's raw values as held, one row per channel (value c at [c][0]).
  bool Passes(const TMatrix& Values, int32_t Channel) const;

  // ERangeError, writing nothing, for a channel past MaxFiltersPerChannel.
  void SaveToStream(TStream& Stream) const;
  // Replaces the list; errors pass to the caller and leave the list unchanged.
  void LoadFromStream(TStream& Stream);

 private:
  // Whether a source channel of Filters holds more than MaxFiltersPerChannel, and which.
  static bool OverCap(const std::vector<TChannelFilter>& Filters, int32_t& Channel);
  // ERangeError when Channel holds MaxFiltersPerChannel filters, Except (an index) not counted.
  void RefuseFull(int32_t Channel, int32_t Except) const;
  std::vector<TChannelFilter> FFilters;
};

// The filters of one channel, gathered once, so that each event meets those alone: the answers
// of TChannelFilters::Passes for that channel.
class TChannelFilterTest {
 public:
  TChannelFilterTest(const TChannelFilters& Filters, int32_t Channel);
  bool Passes(std::span<const float> Values) const;
  bool Passes(const TMatrix& Values) const;

 private:
  // Value(c, v) answers false when the event holds no value for channel c.
  template <typename TValueOf>
  bool PassesWith(TValueOf Value) const;
  int32_t FChannel;
  std::vector<TChannelFilter> FFilters;  // in the order they are tested: the list's last first
};

}  // namespace qv
