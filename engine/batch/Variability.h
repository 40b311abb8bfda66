#pragma once
// How each channel's compensated values are spread over equal log bins of its Z-scoring value
// window, per source file of a data set: counts, fractions and a chi-square per file against the
// pooled fractions.
#include <cstdint>
#include <string>

#include "Types.h"

namespace qv {

class TProtocol;
class TFCSLineArray;
class Progress;

class TVariability {
 public:
  // A set merged from one plate has at most 384 files; past this many (the highest file index
  // + 1) the report lists the pooled rows alone, with a line saying why, and keeps no table per
  // file, whose cells would cost files x channels x bins.
  static constexpr int32_t MaxPlatesWithRows = 384;
  // The bins the variability page offers; Run refuses more (ERangeError).
  static constexpr int32_t MaxBins = 100;

  TVariability() { SetSize(0, 0, 0); }
  // Posts the refresh notification.
  ~TVariability();
  TVariability(const TVariability&) = delete;
  TVariability& operator=(const TVariability&) = delete;

  // Discards the previous results and bins every event (filtered and gated-out ones included).
  // Throws, leaving no results, when a channel's window cannot be binned (a limit of 0 or below,
  // a maximum not above the minimum, fewer than one bin or more than MaxBins; the message names
  // the channel), when an event has no compensated values, or when a file index is negative. The
  // channels are counted side by side on the workers while Gauge pumps.
  void Run(const TProtocol& Protocol, const TFCSLineArray& Events, int32_t ABinCount, Progress* Gauge = nullptr);
  // Highest file index + 1; 1 without events.
  static int32_t PlateCountOf(const TFCSLineArray& Events);
  // The pooled tables; those per plate are sized by Accumulate.
  void SetSize(int32_t AChannelCount, int32_t ABinCount, int32_t APlateCount);
  void Prepare(const TProtocol& Protocol);
  // With at most MaxPlatesWithRows plates, a column per plate that holds events.
  void Accumulate(const TFCSLineArray& Events, Progress* Gauge = nullptr);
  // Lines ended CR LF, columns separated by Separator: a row for every plate up to
  // MaxPlatesWithRows (zeros for one without events), the pooled rows alone beyond.
  void Report(char Separator, std::string& Text) const;

  int32_t BinCount = 0;
  int32_t ChannelCount = 0;
  int32_t PlateCount = 0;
  // The file index of each column of the tables by plate, ascending: the plates that hold
  // events, none past MaxPlatesWithRows.
  TIntArray Plates;
  T2SglArray BinLowerLimits;
  T2IntArray Counts;
  T3IntArray CountsByPlate;  // [channel][bin][column]
  T2IntArray PlateTotals;    // [channel][column]
  TStringArray ChannelNames;
  TSglArray LogLow;
  TSglArray LogHigh;
  TSglArray BinWidth;
  TIntArray BelowCount;
  TIntArray AboveCount;
  T2IntArray BelowByPlate;
  T2IntArray AboveByPlate;
  T2SglArray Fractions;
  T3SglArray FractionsByPlate;
  TSglArray BelowFraction;
  TSglArray AboveFraction;
  T2SglArray BelowFractionByPlate;
  T2SglArray AboveFractionByPlate;

 private:
  void SizePlateTables(TIntArray APlates);
  // The column of each file index up to PlateCount, -1 for a plate without events; none past
  // MaxPlatesWithRows.
  TIntArray PlateColumns() const;
};

}  // namespace qv
