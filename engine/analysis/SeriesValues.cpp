/*
 * Hands out the values of one column of a data set's events for each of several event selections,
 * built on first request and cached per column and selection under one mutex. The source registers
 * as a reader of the events. When told that values are about to change, it copies selection 0 of
 * the affected columns. After that, other selections of those columns are cut from that copy
 * rather than read from the events, and once every column is held it detaches. TSeriesValueList
 * mixes such lazily built series with arrays it owns outright.
 */
#include "analysis/SeriesValues.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>

#include "Errors.h"
#include "Threads.h"

namespace qv {

size_t TEventSelection::CountSelected() const {
  size_t Count = 0;
  for (const uint64_t W : FWords) Count += static_cast<size_t>(std::popcount(W));
  return Count;
}

TEventSeriesSource::TEventSeriesSource(TFCSLineArray& Events, std::vector<size_t> Offsets)
    : FEvents(&Events), FOffsets(std::move(Offsets)), FHeld(FOffsets.size(), false), FBuilt(FOffsets.size()) {
  Events.AddReader(this);
}

TEventSeriesSource::~TEventSeriesSource() {
  if (FEvents) FEvents->RemoveReader(this);
}

int32_t TEventSeriesSource::AddSelection(TEventSelection Selection, size_t Count) {
  std::lock_guard Lock(FMutex);
  FSelections.push_back(std::move(Selection));
  FCounts.push_back(Count);
  // Each column gains an empty slot for the new selection, so every FBuilt entry holds one slot
  // per selection.
  for (auto& Column : FBuilt) Column.emplace_back();
  return static_cast<int32_t>(FSelections.size()) - 1;
}

const TSglArray& TEventSeriesSource::Values(size_t Column, int32_t Selection) const {
  std::lock_guard Lock(FMutex);
  if (Column >= FBuilt.size() || Selection < 0 || static_cast<size_t>(Selection) >= FSelections.size())
    throw RangeCheckError();
  std::unique_ptr<TSglArray>& Built = FBuilt[Column][static_cast<size_t>(Selection)];
  // Built once and kept, so later calls for the same column and selection return the same array
  // without rebuilding.
  if (!Built) Built = std::make_unique<TSglArray>(Build(Column, Selection));
  return *Built;
}

TSglArray TEventSeriesSource::Build(size_t Column, int32_t Selection) const {
  const TEventSelection& Chosen = FSelections[static_cast<size_t>(Selection)];
  // Every selection lies inside selection 0; once the column is held, it holds selection 0's values.
  const TEventSelection& Widest = FSelections[0];
  // Base is selection 0's copy of a held column; k counts positions within it.
  const TSglArray* Base = FHeld[Column] ? FBuilt[Column][0].get() : nullptr;
  const size_t Offset = FOffsets[Column];
  const size_t N = Chosen.EventCount(), Words = (N + 63) / 64;
  const auto Bits = [&](const TEventSelection& S, size_t Word) {
    const uint64_t B = S.Word(Word);
    // The last word is masked to N % 64 bits so bits past the last event never count; N = 70 keeps
    // the low 6 bits of word 1.
    return Word + 1 == Words && N % 64 ? B & ((uint64_t{1} << (N % 64)) - 1) : B;
  };
  // Pieces of whole words, built side by side: the values run from the last event to the first,
  // so a piece's values follow those of every piece above it, as do its places in the column.
  constexpr size_t PieceWords = 4096;
  const size_t Pieces = (Words + PieceWords - 1) / PieceWords;
  std::vector<size_t> Above(Pieces + 1, 0), BaseAbove(Pieces + 1, 0);
  ParallelFor(Pieces, 1, ThreadCount(), [&](size_t Begin, size_t End) {
    for (size_t p = Begin; p < End; ++p)
      for (size_t w = p * PieceWords; w < std::min(Words, (p + 1) * PieceWords); ++w) {
        const uint64_t Wide = Base ? Bits(Widest, w) : 0;
        // With a held column only events also in selection 0 are taken, since only those have a
        // value in the copy; BaseAbove counts the copy's positions each piece spans.
        Above[p] += static_cast<size_t>(std::popcount(Base ? Bits(Chosen, w) & Wide : Bits(Chosen, w)));
        BaseAbove[p] += static_cast<size_t>(std::popcount(Wide));
      }
  });
  size_t Total = 0, BaseTotal = 0;
  // Turns per-piece counts into the count of all higher pieces: counts 3 and 5 for pieces 0 and 1
  // give Above[1] = 0, Above[0] = 5 and Total = 8.
  for (size_t p = Pieces; p-- > 0;) {
    std::swap(Total, Above[p]);
    Total += Above[p];
    std::swap(BaseTotal, BaseAbove[p]);
    BaseTotal += BaseAbove[p];
  }
  TSglArray Values(Total);
  // Where the held column ran out (it never does unless the selections disagree): the values
  // end there.
  std::atomic<size_t> Cut{Total};
  ParallelFor(Pieces, 1, ThreadCount(), [&](size_t Begin, size_t End) {
    for (size_t p = Begin; p < End; ++p) {
      size_t Out = Above[p], k = BaseAbove[p];
      // Walks this piece's events from its highest index down, so Out rises as the event index
      // falls.
      for (size_t i = std::min(N, (p + 1) * PieceWords * 64); i-- > p * PieceWords * 64;) {
        if (!Base) {
          if (Chosen.Has(i)) Values[Out++] = FEvents->ValueRow(i)[Offset];
          continue;
        }
        if (!Widest.Has(i)) continue;
        if (Chosen.Has(i)) {
          if (k < Base->size()) {
            Values[Out] = (*Base)[k];
          } else {
            // Lowers Cut to Out; the loop retries when another piece changed Cut meanwhile and
            // stops once Cut is at or below Out.
            for (size_t Seen = Cut; Out < Seen && !Cut.compare_exchange_weak(Seen, Out);) {
            }
          }
          ++Out;
        }
        ++k;
      }
    }
  });
  // Values past the first shortfall are dropped, however many pieces ran short.
  Values.resize(Cut);
  return Values;
}

// The caller holds FMutex. Selection 0 is built before FHeld is set, so Build reads it from the
// events rather than from an absent copy.
void TEventSeriesSource::Hold(size_t Column) {
  if (FHeld[Column]) return;
  if (!FSelections.empty()) {
    std::unique_ptr<TSglArray>& Base = FBuilt[Column][0];
    if (!Base) Base = std::make_unique<TSglArray>(Build(Column, 0));
  }
  FHeld[Column] = true;
}

void TEventSeriesSource::Detach() {
  if (FEvents) FEvents->RemoveReader(this);
  FEvents = nullptr;
}

void TEventSeriesSource::ValuesChanging(bool OnlyCompensated) {
  std::lock_guard Lock(FMutex);
  if (!FEvents) return;
  bool AllHeld = true;
  try {
    for (size_t c = 0; c < FOffsets.size(); ++c) {
      // With OnlyCompensated only columns at compensated offsets are copied; the rest still read
      // from the events, which keeps the source attached.
      if (!OnlyCompensated || FEvents->IsCompensatedOffset(FOffsets[c])) Hold(c);
      AllHeld = AllHeld && FHeld[c];
    }
  } catch (...) {
    // Out of memory while copying: the series that could not be kept lose their values rather
    // than show others.
    for (size_t c = 0; c < FOffsets.size(); ++c) {
      if (FHeld[c]) continue;
      for (auto& Built : FBuilt[c]) Built = std::make_unique<TSglArray>();
      FHeld[c] = true;
    }
    // Every slot still unbuilt is filled empty too, so nothing is built from the events once the
    // source detaches below.
    for (auto& Column : FBuilt)
      for (auto& Built : Column)
        if (!Built) Built = std::make_unique<TSglArray>();
    AllHeld = true;
  }
  if (AllHeld) Detach();
}

const TSeriesValueList::TItem& TSeriesValueList::Item(size_t Series) const {
  if (Series >= FItems.size()) throw RangeCheckError();
  return FItems[Series];
}

const TSglArray& TSeriesValueList::operator[](size_t Series) const {
  const TItem& I = Item(Series);
  // A held item returns its own array; otherwise the source builds or returns its cached one.
  return I.Held ? *I.Held : I.Source->Values(I.Column, I.Selection);
}

size_t TSeriesValueList::Count(size_t Series) const {
  const TItem& I = Item(Series);
  return I.Held ? I.Held->size() : I.Source->Count(I.Selection);
}

void TSeriesValueList::push_back(TSglArray Values) {
  FItems.push_back({std::make_shared<const TSglArray>(std::move(Values)), nullptr, 0, 0});
}

void TSeriesValueList::push_back(std::shared_ptr<const TEventSeriesSource> Source, size_t Column,
                                 int32_t Selection) {
  FItems.push_back({nullptr, std::move(Source), Column, Selection});
}

// The copy shares the original's array or source rather than duplicating values.
void TSeriesValueList::PushCopy(size_t Series) { FItems.push_back(Item(Series)); }

}  // namespace qv
