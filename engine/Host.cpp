/*
 * Implements the host seams behind the engine: process-wide message, busy-cursor and refresh
 * handlers kept in an anonymous namespace, a fixed or clock date, and a row-major text grid. A
 * HostHeldBack swaps four thread-local pointers so that HostMessages and PostRefresh on its thread
 * write into a HostRecord instead of the process-wide handlers. Holds nest: each saves the
 * previous thread-local values and restores them when destroyed, so they must end in reverse order
 * of creation. HostRecord::Replay later sends the entries through whatever host the replaying
 * thread has.
 */
#include "Host.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>

#include "Errors.h"

namespace qv {

void Messages::Error(const std::string& Text) { std::cerr << "Error: " << Text << '\n'; }
void Messages::Info(const std::string& Text) { std::cerr << Text << '\n'; }
bool Messages::Confirm(const std::string& Text) {
  std::cerr << Text << " (No)\n";
  return false;
}

namespace {
Messages DefaultMessages;
Messages* CurrentMessages = &DefaultMessages;
std::function<void()> BusyBegin;
std::function<void()> BusyEnd;
// Counts nested BusyCursor objects made outside holds; only the first start and the last end call
// the hooks.
int BusyDepth = 0;
std::function<void()> RefreshHandler;
// The fixed day as YYYYMMDD; 0 for the clock's.
std::atomic<int32_t> FixedToday{0};

// The innermost hold of this thread and the messages its engine code shows meanwhile.
thread_local HostHeldBack* ThreadHold = nullptr;
thread_local Messages* ThreadMessages = nullptr;
thread_local Messages* ThreadRecorder = nullptr;
thread_local HostRecord* ThreadRecord = nullptr;
}  // namespace

// Inside a hold, the thread's handler wins: the recorder, or a handler installed during the hold.
Messages& HostMessages() { return ThreadHold ? *ThreadMessages : *CurrentMessages; }
void SetHostMessages(Messages* Handler) {
  // During a hold, nullptr falls back to that hold's recorder rather than the default, so a
  // handler installed there never changes other threads.
  if (ThreadHold)
    ThreadMessages = Handler ? Handler : ThreadRecorder;
  else
    CurrentMessages = Handler ? Handler : &DefaultMessages;
}

// FShown is false under a hold, so the destructor skips the decrement as well and BusyDepth stays
// balanced.
BusyCursor::BusyCursor() : FShown(!ThreadHold) {
  if (FShown && BusyDepth++ == 0 && BusyBegin) BusyBegin();
}
BusyCursor::~BusyCursor() {
  if (FShown && --BusyDepth == 0 && BusyEnd) BusyEnd();
}
void SetBusyCursorHooks(std::function<void()> Begin, std::function<void()> End) {
  BusyBegin = std::move(Begin);
  BusyEnd = std::move(End);
}

void PostRefresh() {
  if (ThreadHold)
    ThreadRecord->FEntries.emplace_back(HostRecord::TKind::Refresh, std::string());
  else if (RefreshHandler)
    RefreshHandler();
}

std::string HostShortDate() {
  std::tm Day{};
  // The fixed day is stored as Year*10000+Month*100+Day; division and modulo split it back into
  // its three parts.
  if (const int32_t Fixed = FixedToday.load(std::memory_order_relaxed)) {
    Day.tm_year = Fixed / 10000 - 1900;
    Day.tm_mon = Fixed / 100 % 100 - 1;
    Day.tm_mday = Fixed % 100;
    // -1 lets mktime decide daylight saving; mktime also rolls an overflowing day, such as 31 in a
    // 30-day month, into the next month.
    Day.tm_isdst = -1;
    std::mktime(&Day);  // fills the day of the week, which some formats print
  } else {
    const std::time_t Now = std::time(nullptr);
    localtime_r(&Now, &Day);
  }
  char Buffer[64];
  // strftime returns 0 when the text does not fit, which gives an empty string.
  const size_t Length = std::strftime(Buffer, sizeof Buffer, "%x", &Day);
  return std::string(Buffer, Length);
}

void SetHostToday(int Year, int Month, int Day) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > 31)
    throw ERangeError("SetHostToday: no such day");
  FixedToday = Year * 10000 + Month * 100 + Day;
}
void ClearHostToday() { FixedToday = 0; }

void HostRecord::Replay() const {
  // Entries go back through HostMessages and PostRefresh, so replaying inside another hold records
  // them again into that hold's record.
  for (const auto& [Kind, Text] : FEntries) switch (Kind) {
      case TKind::Error:
        HostMessages().Error(Text);
        break;
      case TKind::Info:
        HostMessages().Info(Text);
        break;
      case TKind::Refresh:
        PostRefresh();
        break;
    }
}

void HostHeldBack::TRecorder::Error(const std::string& Text) {
  FRecord.FEntries.emplace_back(HostRecord::TKind::Error, Text);
}
void HostHeldBack::TRecorder::Info(const std::string& Text) {
  FRecord.FEntries.emplace_back(HostRecord::TKind::Info, Text);
}
// Questions are answered No and are not recorded.
bool HostHeldBack::TRecorder::Confirm(const std::string&) { return false; }

HostHeldBack::HostHeldBack(HostRecord& Record)
    : FRecorder(Record),
      FOuter(ThreadHold),
      FOuterMessages(ThreadMessages),
      FOuterRecorder(ThreadRecorder),
      FOuterRecord(ThreadRecord) {
  ThreadHold = this;
  ThreadMessages = &FRecorder;
  ThreadRecorder = &FRecorder;
  ThreadRecord = &Record;
}
HostHeldBack::~HostHeldBack() {
  ThreadHold = FOuter;
  ThreadMessages = FOuterMessages;
  ThreadRecorder = FOuterRecorder;
  ThreadRecord = FOuterRecord;
}
void SetRefreshHandler(std::function<void()> Handler) { RefreshHandler = std::move(Handler); }

void StringTable::SetSize(int32_t Cols, int32_t Rows) {
  if (Cols < 0 || Rows < 0) throw RangeCheckError();
  // An unchanged size returns early, leaving the cells as they are.
  if (Cols == FColCount && Rows == FRowCount) return;
  std::vector<std::string> Cells(static_cast<size_t>(Cols) * static_cast<size_t>(Rows));
  // Copies the overlap into the new row-major buffer: for example, going from 3x2 to 2x3 keeps the
  // cells at columns 0-1 and rows 0-1. The old index uses FColCount and the new one uses Cols.
  for (int32_t r = 0; r < std::min(Rows, FRowCount); ++r)
    for (int32_t c = 0; c < std::min(Cols, FColCount); ++c)
      Cells[static_cast<size_t>(r) * Cols + c] = std::move(FCells[static_cast<size_t>(r) * FColCount + c]);
  FCells = std::move(Cells);
  FColCount = Cols;
  FRowCount = Rows;
}
void StringTable::SetColCount(int32_t Count) { SetSize(Count, FRowCount); }
void StringTable::SetRowCount(int32_t Count) { SetSize(FColCount, Count); }

const std::string& StringTable::Cell(int32_t Col, int32_t Row) const {
  static const std::string Empty;
  // An out-of-range read returns a reference to a shared static empty string.
  if (Col < 0 || Row < 0 || Col >= FColCount || Row >= FRowCount) return Empty;
  return FCells[static_cast<size_t>(Row) * FColCount + Col];
}
void StringTable::SetCell(int32_t Col, int32_t Row, std::string Text) {
  if (Col < 0 || Row < 0 || Col >= FColCount || Row >= FRowCount) throw RangeCheckError();
  FCells[static_cast<size_t>(Row) * FColCount + Col] = std::move(Text);
}

}  // namespace qv
