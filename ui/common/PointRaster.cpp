#include "common/PointRaster.h"

#include <QMetaObject>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "Threads.h"
#include "common/Colours.h"

namespace qv {

namespace {

// Points per piece of work: a piece takes a millisecond or so, and Stop is seen between pieces.
constexpr size_t PiecePoints = 65536;

bool Usable(double V, bool Log) { return std::isfinite(V) && (!Log || V > 0); }

// A place along an axis (log10 of the value on a log axis) to its pixel, the axis ends worked out
// once for the million points that follow.
class TAxisMap {
 public:
  TAxisMap(double Lo, double Hi, bool Log, double Origin, double Length) : FOrigin(Origin) {
    FStart = Log ? std::log10(Lo) : Lo;
    FScale = Length / ((Log ? std::log10(Hi) : Hi) - FStart);
  }
  double operator()(double Place) const { return FOrigin + (Place - FStart) * FScale; }

 private:
  double FOrigin, FStart, FScale;
};

// One bit per pixel, rows of whole words.
class TCoverage {
 public:
  TCoverage(int W, int H) : FWords((static_cast<size_t>(W) + 63) / 64), FBits(FWords * static_cast<size_t>(H), 0) {}
  // Columns [C0, C1) of row R; both inside the image.
  void Set(int R, int C0, int C1) {
    uint64_t* Row = FBits.data() + static_cast<size_t>(R) * FWords;
    for (int C = C0; C < C1;) {
      const int Bit = C % 64;
      const int Run = std::min(C1 - C, 64 - Bit);
      const uint64_t Ones = Run == 64 ? ~uint64_t{0} : ((uint64_t{1} << Run) - 1) << Bit;
      Row[C / 64] |= Ones;
      C += Run;
    }
  }
  uint64_t Word(int R, size_t W) const { return FBits[static_cast<size_t>(R) * FWords + W]; }
  size_t Words() const { return FWords; }

 private:
  size_t FWords;
  std::vector<uint64_t> FBits;
};

}  // namespace

TPointRaster::TPointRaster(std::shared_ptr<const ChartData> Data, const TPlotRange& Range, size_t PointLimit,
                           std::shared_ptr<const TPointRaster> Previous)
    : FData(std::move(Data)), FRange(Range), FPrevious(std::move(Previous)) {
  for (const ChartSeries& S : FData->Series)
    if (S.Kind == ChartSeries::TKind::Point && S.Points.size() > PointLimit)
      FSeries.push_back({&S, FromPlatformColour(S.Color).rgba(), std::max(S.Width, 1)});
}

bool TPointRaster::Placed() const {
  std::lock_guard Lock(FPlacing);
  return FPlaces != nullptr;
}

bool TPointRaster::SamePoints(const TPointRaster& Other) const {
  if (!(Other.FRange == FRange) || Other.FSeries.size() != FSeries.size()) return false;
  for (size_t s = 0; s < FSeries.size(); ++s) {
    // Bit for bit: a point with a NaN (one no axis shows) is the same as itself.
    const auto &A = FSeries[s].Source->Points, &B = Other.FSeries[s].Source->Points;
    static_assert(sizeof(A[0]) == 2 * sizeof(double));
    if (A.size() != B.size() || (!A.empty() && std::memcmp(A.data(), B.data(), A.size() * sizeof(A[0])) != 0))
      return false;
  }
  return true;
}

bool TPointRaster::SamePicture(const TPointRaster& Other) const {
  if (!SamePoints(Other)) return false;
  for (size_t s = 0; s < FSeries.size(); ++s)
    if (FSeries[s].Pixel != Other.FSeries[s].Pixel) return false;
  return true;
}

std::shared_ptr<const TPointRaster::TPlacesList> TPointRaster::SamePlaces() const {
  if (!FPrevious || !SamePoints(*FPrevious)) return nullptr;
  std::lock_guard Lock(FPrevious->FPlacing);
  return FPrevious->FPlaces;
}

bool TPointRaster::Place(const std::atomic<bool>& Stop) const {
  std::lock_guard Lock(FPlacing);
  if (FPlaces) return true;
  FPlaces = SamePlaces();
  FPrevious.reset();
  if (FPlaces) return true;
  auto Places = std::make_shared<TPlacesList>(FSeries.size());
  const bool XLog = FRange.XLog, YLog = FRange.YLog;
  constexpr double Unplaced = std::numeric_limits<double>::quiet_NaN();
  for (size_t s = 0; s < FSeries.size(); ++s) {
    const auto& Points = FSeries[s].Source->Points;
    TPlaces& P = (*Places)[s];
    P.X.resize(Points.size());
    P.Y.resize(Points.size());
    ParallelFor(Points.size(), PiecePoints, ThreadCount(), [&](size_t Begin, size_t End) {
      if (Stop) return;
      for (size_t i = Begin; i < End; ++i) {
        const auto& [X, Y] = Points[i];
        const bool Shown = Usable(X, XLog) && Usable(Y, YLog);
        P.X[i] = !Shown ? Unplaced : XLog ? std::log10(X) : X;
        P.Y[i] = !Shown ? Unplaced : YLog ? std::log10(Y) : Y;
      }
    });
    if (Stop) return false;
  }
  FPlaces = std::move(Places);
  return true;
}

QImage TPointRaster::Draw(int W, int H, const std::atomic<bool>& Stop) const {
  if (W <= 0 || H <= 0 || Empty() || !Place(Stop)) return QImage();
  QImage Image(W, H, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  const TAxisMap MapX(FRange.XMin, FRange.XMax, FRange.XLog, 0, W), MapY(FRange.YMin, FRange.YMax, FRange.YLog, H, -H);
  auto* Bits = reinterpret_cast<QRgb*>(Image.bits());
  const qsizetype Stride = Image.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
  const int32_t Threads = ThreadCount();
  // Each piece stamps into a mask of its own; the masks of a series are then joined into the
  // image, so a series later in the list is drawn over an earlier one.
  for (size_t s = 0; s < FSeries.size(); ++s) {
    const TPlaces& P = (*FPlaces)[s];
    const int Size = FSeries[s].Size, Lead = Size / 2;
    const size_t Pieces = (P.X.size() + PiecePoints - 1) / PiecePoints;
    const size_t Masks = std::min(Pieces, static_cast<size_t>(std::max(Threads, 1)) * 2);
    std::vector<TCoverage> Coverage(Masks, TCoverage(W, H));
    RunTasks(Masks, Threads, [&](size_t m) {
      TCoverage& Mask = Coverage[m];
      for (size_t Piece = m; Piece < Pieces && !Stop; Piece += Masks) {
        const size_t End = std::min(P.X.size(), (Piece + 1) * PiecePoints);
        for (size_t i = Piece * PiecePoints; i < End; ++i) {
          if (std::isnan(P.X[i])) continue;
          const int PX = static_cast<int>(std::clamp(MapX(P.X[i]), -1.0, W + 1.0)) - Lead;
          const int PY = static_cast<int>(std::clamp(MapY(P.Y[i]), -1.0, H + 1.0)) - Lead;
          const int C0 = std::max(PX, 0), C1 = std::min(PX + Size, W);
          if (C0 >= C1) continue;
          for (int Row = std::max(PY, 0); Row < std::min(PY + Size, H); ++Row) Mask.Set(Row, C0, C1);
        }
      }
    });
    if (Stop) return QImage();
    const QRgb Pixel = FSeries[s].Pixel;
    ParallelFor(static_cast<size_t>(H), 64, Threads, [&](size_t Begin, size_t End) {
      for (size_t Row = Begin; Row < End; ++Row) {
        QRgb* Line = Bits + static_cast<qsizetype>(Row) * Stride;
        for (size_t Word = 0; Word < Coverage[0].Words(); ++Word) {
          uint64_t Set = 0;
          for (const TCoverage& Mask : Coverage) Set |= Mask.Word(static_cast<int>(Row), Word);
          for (; Set; Set &= Set - 1) Line[Word * 64 + static_cast<size_t>(std::countr_zero(Set))] = Pixel;
        }
      }
    });
  }
  return Image;
}

TRasterRequests::~TRasterRequests() {
  for (TJob& Job : FJobs) Job.Stop->store(true);
  for (TJob& Job : FJobs) Job.Thread.join();
}

void TRasterRequests::Reap() {
  std::erase_if(FJobs, [](TJob& Job) {
    if (!Job.Finished->load()) return false;
    Job.Thread.join();
    return true;
  });
}

void TRasterRequests::Cancel() {
  for (TJob& Job : FJobs) Job.Stop->store(true);
  ++FGeneration;
  FPending = false;
  Reap();
}

void TRasterRequests::Request(std::shared_ptr<const TPointRaster> Raster, QSize Size, std::function<void(QImage)> Done) {
  Cancel();
  FPending = true;
  const uint64_t Generation = FGeneration;
  auto Stop = std::make_shared<std::atomic<bool>>(false);
  auto Finished = std::make_shared<std::atomic<bool>>(false);
  // One raster at a time: a stopped one gives up the worker pool within a piece, and the newer
  // one then has all of it.
  std::shared_ptr<std::mutex> Turn = FTurn;
  auto Run = [this, Raster = std::move(Raster), Size, Stop, Finished, Turn, Generation,
              Done = std::move(Done)]() mutable {
    QImage Image;
    try {
      std::lock_guard Lock(*Turn);
      if (!*Stop) Image = Raster->Draw(Size.width(), Size.height(), *Stop);
    } catch (const std::exception&) {
      Image = QImage();  // out of memory
    }
    if (!*Stop)
      QMetaObject::invokeMethod(
          FReceiver,
          [this, Generation, Image = std::move(Image), Done = std::move(Done)]() mutable {
            if (Generation != FGeneration) return;
            FPending = false;
            Done(std::move(Image));
          },
          Qt::QueuedConnection);
    Finished->store(true);
  };
  FJobs.reserve(FJobs.size() + 1);
  try {
    FJobs.push_back({std::thread(Run), Stop, Finished});
  } catch (const std::system_error&) {
    Run();  // no thread to be had: drawn here, shown as it would have been
  }
}

}  // namespace qv
