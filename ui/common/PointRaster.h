#pragma once
// Large point series of a chart drawn into one image away from the window's thread. Every point
// is mapped to its pixel and stamped at its size into a coverage mask, with no painter call per
// point; the pieces of a series run on the worker pool, and the image is the same on any number
// of threads. The drawing runs on a thread of its own and hands the image back to the window's
// thread; a newer request supersedes one still running.
#include <QImage>
#include <QObject>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Host.h"

namespace qv {

// The value range of a plot's axes, a log axis by log10 of its values.
struct TPlotRange {
  double XMin = 0, XMax = 1, YMin = 0, YMax = 1;
  bool XLog = false, YLog = false;
  bool operator==(const TPlotRange&) const = default;
};

// The point series of one chart that are drawn as an image, with each point's place along the
// axes (log10 on a log axis) worked out once for every size the image is drawn at.
class TPointRaster {
 public:
  // The series of Data that are points and longer than PointLimit. When Previous holds the same
  // points over the same ranges (a new point size), their places are taken from it.
  TPointRaster(std::shared_ptr<const ChartData> Data, const TPlotRange& Range, size_t PointLimit,
               std::shared_ptr<const TPointRaster> Previous = nullptr);
  bool Empty() const { return FSeries.empty(); }
  const TPlotRange& Range() const { return FRange; }
  // Whether Other's picture shows what this one does, the points' size apart: the same points in
  // the same colours over the same ranges.
  bool SamePicture(const TPointRaster& Other) const;
  // Whether every point has its place (a raster drawn once).
  bool Placed() const;
  // The points at W x H pixels over a transparent ground, the series in their order; a null
  // image once Stop is set (checked between pieces of work).
  QImage Draw(int W, int H, const std::atomic<bool>& Stop) const;

 private:
  struct TSeries {
    const ChartSeries* Source = nullptr;
    QRgb Pixel = 0;
    int Size = 1;
  };
  // The places along the axes of every point; NaN where an axis cannot show the point.
  struct TPlaces {
    std::vector<double> X, Y;
  };
  using TPlacesList = std::vector<TPlaces>;  // per series
  // Whether Other holds the same points over the same ranges (the same places).
  bool SamePoints(const TPointRaster& Other) const;
  // False when Stop was set before they were all placed.
  bool Place(const std::atomic<bool>& Stop) const;
  // The places of Previous when it holds the same points over the same ranges and has placed them.
  std::shared_ptr<const TPlacesList> SamePlaces() const;

  std::shared_ptr<const ChartData> FData;
  TPlotRange FRange;
  std::vector<TSeries> FSeries;
  mutable std::mutex FPlacing;
  mutable std::shared_ptr<const TPointRaster> FPrevious;  // until placed
  mutable std::shared_ptr<const TPlacesList> FPlaces;    // once placed
};

// Draws rasters each on a thread of its own. Done runs on the window's thread (through Receiver's
// event queue) for the latest request only: an earlier one is stopped, and its image, should it be
// finished first, is dropped. Done gets a null image when the drawing failed (out of memory).
class TRasterRequests {
 public:
  explicit TRasterRequests(QObject* Receiver) : FReceiver(Receiver) {}
  ~TRasterRequests();
  TRasterRequests(const TRasterRequests&) = delete;
  TRasterRequests& operator=(const TRasterRequests&) = delete;

  void Request(std::shared_ptr<const TPointRaster> Raster, QSize Size, std::function<void(QImage)> Done);
  // Stops what runs: no image requested so far is handed on.
  void Cancel();
  // Whether the latest request has not handed on its image yet.
  bool Pending() const { return FPending; }

 private:
  struct TJob {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Stop;
    std::shared_ptr<std::atomic<bool>> Finished;
  };
  // Joins the threads that have ended.
  void Reap();

  QObject* FReceiver;
  std::vector<TJob> FJobs;
  std::shared_ptr<std::mutex> FTurn = std::make_shared<std::mutex>();
  uint64_t FGeneration = 0;
  bool FPending = false;
};

}  // namespace qv
