/*
 * Loads the data files of a fitness assay and holds the helpers both fitness models share.
 * ReadFitnessFiles picks the route. ReadInOrder calls ReadOne for each file on the calling thread.
 * ReadSideBySide runs ReadOne on worker threads, giving each file a slot that holds its host
 * output record, a TFileGauge and a finished flag; on every tick the calling thread replays the
 * finished prefix of slots in file order and moves the gauge. ReadOne loads each file uncompacted,
 * refuses one with too many plates, then compacts and classifies it.
 */
#include "fitness/FitnessShared.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "Files.h"
#include "Globals.h"
#include "NumberFormat.h"
#include "Threads.h"

namespace qv {

namespace {

// How often the calling thread replays finished files and moves the gauge while workers read.
constexpr auto TickInterval = std::chrono::milliseconds(25);

// One file without its memo line: loaded, compensated, compacted and classified.
bool ReadOne(const TFitnessFile& File, Progress* Gauge) {
  try {
    // A missing file fails without a message of its own.
    if (!PathExists(File.Path)) return false;
    // Compacted only once its plates are known to fit the compact events' file numbers.
    TDataLoadOptions Options = FitnessLoadOptions(Gauge);
    Options.BuildShortLines = false;
    *File.Data = TFCSData::CreateFromDataFile(File.Path, Options, *File.Protocol);
    PostRefresh();
    // A read needs a data set, a protocol, and at least one event or compact line.
    if (!*File.Data || !*File.Protocol || !HasEvents(**File.Data)) return false;
    TFCSData& Data = **File.Data;
    // MaxFileIndex counts from 0: a file of 256 plates has index 255 and passes, while index 256
    // is reported as 257 plates.
    if (Data.MaxFileIndex >= MaxFitnessPlates) {
      HostMessages().Error(ReadRefusal("fitness data file", File.Path,
                                       "it merges " + IntToStr(static_cast<int64_t>(Data.MaxFileIndex) + 1) +
                                           " plates; a fitness assay takes at most " + IntToStr(MaxFitnessPlates) +
                                           " per file."));
      return false;
    }
    Data.BuildShortLines();
    Data.Classify(**File.Protocol);
    return true;
  } catch (const std::bad_alloc&) {
    HostMessages().Error("Not enough memory to read " + File.Path);
    return false;
  }
}

bool ReadInOrder(const std::vector<TFitnessFile>& Files, Progress* Gauge, ProgressMemo* Memo) {
  for (const TFitnessFile& File : Files) {
    // The memo line shows before the file is opened, and pumping lets it paint.
    if (Memo) Memo->Add(File.Caption);
    PumpMessages(Gauge);
    if (!ReadOne(File, Gauge)) return false;
  }
  return true;
}

// The gauge of one file read on a worker: it only notes how far the file's stages got, for the
// waiting thread to show.
class TFileGauge : public Progress {
 public:
  void SetMax(int64_t Max) override { FMax = Max; }
  void SetPosition(int64_t Position) override { FPosition = Position; }
  // Thousandths of the way.
  int64_t Done() const {
    const int64_t Max = FMax.load();
    // Thousandths of the way: position 250 of 1,000 gives 250. A gauge without a maximum reads 0,
    // and the result is clamped to 0..1000.
    return Max > 0 ? std::clamp<int64_t>(FPosition.load() * 1000 / Max, 0, 1000) : 0;
  }

 private:
  // Atomic because the worker writes these while the calling thread reads them on each tick.
  std::atomic<int64_t> FMax{0};
  std::atomic<int64_t> FPosition{0};
};

bool ReadSideBySide(const std::vector<TFitnessFile>& Files, Progress* Gauge, ProgressMemo* Memo, int32_t Threads) {
  struct TSlot {
    HostRecord Record;
    TFileGauge FileGauge;
    bool OK = false;
    std::atomic<bool> Finished{false};
  };
  const size_t N = Files.size();
  // The slots are sized once and never moved while workers hold references to them.
  std::vector<TSlot> Slots(N);
  std::atomic<bool> Stop{false};
  const auto Task = [&](size_t i) {
    TSlot& Slot = Slots[i];
    // After a failure the sequential reading would not have opened this file.
    if (!Stop.load()) {
      // Held ties this read to Slot.Record, which Advance replays on the calling thread in file
      // order.
      HostHeldBack Held(Slot.Record);
      try {
        Slot.OK = ReadOne(Files[i], &Slot.FileGauge);
      } catch (const std::exception&) {
        Slot.OK = false;
      }
    }
    // The release store pairs with the acquire load in Advance, so OK and the record written
    // before it are visible there.
    Slot.Finished.store(true, std::memory_order_release);
  };
  size_t Next = 0;
  bool Failed = false;
  const auto Begin = [&](size_t i) {
    if (Memo) Memo->Add(Files[i].Caption);
    PumpMessages(Gauge);
  };
  // What the files read so far showed, in their order, up to the first that failed.
  const auto Advance = [&] {
    // Only a prefix of finished files advances: if file 2 finishes before file 1, nothing of file
    // 2 shows until file 1 has replayed.
    while (!Failed && Next < N && Slots[Next].Finished.load(std::memory_order_acquire)) {
      Slots[Next].Record.Replay();
      if (!Slots[Next].OK) {
        Failed = true;
        // Workers that have not started yet see Stop and skip their files.
        Stop = true;
        return;
      }
      // The next file's memo line appears only after the previous file's output has replayed,
      // matching the sequential order.
      if (++Next < N) Begin(Next);
    }
  };
  const auto Tick = [&] {
    Advance();
    if (!Gauge) return;
    int64_t Position = 0;
    // A finished file counts 1,000; with three files, one finished, one halfway and one unstarted
    // give 1,500 of 3,000.
    for (const TSlot& Slot : Slots) Position += Slot.Finished.load() ? 1000 : Slot.FileGauge.Done();
    Gauge->SetPosition(Position);
    Gauge->Pump();
  };
  Begin(0);
  BusyCursor Busy;
  if (Gauge) Gauge->SetMax(1000 * static_cast<int64_t>(N));
  RunTasksTicking(N, Threads, Task, Tick, TickInterval);
  // A final pass after every task has ended replays what the last tick missed.
  Advance();
  return !Failed && Next == N;
}

}  // namespace

bool WithinFitnessCaps(const std::vector<TFitnessFile>& Files) {
  for (const TFitnessFile& File : Files)
    if (const int32_t N = (*File.Protocol)->GenotypeCount(); N > MaxFitnessGenotypes) {
      HostMessages().Error(ReadRefusal("fitness data file", File.Path,
                                       "its protocol defines " + IntToStr(N) +
                                           " genotypes; a fitness assay takes at most " +
                                           IntToStr(MaxFitnessGenotypes) + "."));
      return false;
    }
  return true;
}

TDataLoadOptions FitnessLoadOptions(Progress* Gauge) {
  TDataLoadOptions Options;
  Options.Gauge = Gauge;
  Options.LoadEvents = true;
  Options.Compensate = true;
  Options.BuildShortLines = true;
  Options.DetectorsAndClassify = false;
  Options.FitCurves = false;
  Options.Mode = CompensationMode;
  return Options;
}

bool HasEvents(const TFCSData& Data) { return !Data.Events.empty() || !Data.ShortLines.empty(); }

bool ReadFitnessFiles(const std::vector<TFitnessFile>& Files, Progress* Gauge, ProgressMemo* Memo) {
  const int32_t Threads = ThreadCount();
  try {
    // An exception from either route gives False.
    if (Files.size() > 1 && Threads > 1 && CompensationMode != 2)
      return ReadSideBySide(Files, Gauge, Memo, Threads);
    return ReadInOrder(Files, Gauge, Memo);
  } catch (const std::exception&) {
    return false;
  }
}

int32_t RecordCount(const TFCSData& Data) {
  // Compact lines win when present, since classification then runs over them.
  return static_cast<int32_t>(Data.ShortLines.empty() ? Data.Events.size() : Data.ShortLines.size());
}

bool ApplyZOverrides(const TFitnessFileSet& FileSet, const std::array<TProtocol*, 4>& Protocols) {
  bool Changed = false;
  const auto Apply = [&](bool Flag, float Value, bool (TProtocol::*Set)(float)) {
    if (!Flag) return;
    // Changed is ORed after the call, so every protocol is still set once one has changed.
    for (TProtocol* P : Protocols) Changed = (P->*Set)(Value) || Changed;
  };
  Apply(FileSet.ReassignMaxZ, FileSet.MaxZ, &TProtocol::SetChannelsMaximumZ);
  Apply(FileSet.ReassignMinZ, FileSet.MinZ, &TProtocol::SetChannelsMinimumZ);
  Apply(FileSet.ReassignMaxZGate, FileSet.MaxZGate, &TProtocol::SetChannelsMaximumValueZScore);
  Apply(FileSet.ReassignMinZGate, FileSet.MinZGate, &TProtocol::SetChannelsMinimumValueZScore);
  return Changed;
}

bool FileSetFilesDiffer(const TFitnessFileSet& A, const TFitnessFileSet& B) {
  return A.Folder != B.Folder || A.Expected != B.Expected || A.Observed != B.Observed;
}

std::string FormatFloatDot(const std::string& Mask, Extended Value) {
  std::string S = FormatFloat(Mask, Value);
  const char Sep = DecimalSeparator();
  // Every separator character is replaced: "1,50" becomes "1.50".
  if (Sep != '.')
    for (char& C : S)
      if (C == Sep) C = '.';
  return S;
}

}  // namespace qv
