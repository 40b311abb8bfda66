/*
 * Connects the engine's host hooks to Qt. Messages go to the application dialogs, progress drives
 * a QProgressBar in whole percents and pumps events at most once per PumpIntervalMs, and
 * RunWhileAnswering runs work on another thread while this thread keeps handling events.
 */
#include "common/QtHost.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <chrono>
#include <future>

#include "common/Dialogs.h"

namespace qv {

void TQtMessages::Error(const std::string& Text) { AppDialogs().Error(Text); }
void TQtMessages::Info(const std::string& Text) { AppDialogs().Info(Text); }
bool TQtMessages::Confirm(const std::string& Text) { return AppDialogs().YesNo(Text); }

TQtProgress::TQtProgress(QProgressBar* Gauge, const bool* ContinueFlag) : FGauge(Gauge), FContinue(ContinueFlag) {
  FSincePump.start();
}

void TQtProgress::SetMax(int64_t Max) {
  Progress::SetMax(Max);
  // -1 forces the gauge to redraw even when the percentage is unchanged.
  FShownPercent = -1;
  SetPosition(Position());
}

void TQtProgress::SetPosition(int64_t Position) {
  Progress::SetPosition(Position);
  if (!FGauge) return;
  // Position 250 of Max 1000 gives 25; a Max of 0 shows 0 instead of dividing by zero.
  const int Percent = Max() > 0 ? static_cast<int>(std::clamp<int64_t>(Position * 100 / Max(), 0, 100)) : 0;
  if (Percent == FShownPercent) return;
  FShownPercent = Percent;
  FGauge->setRange(0, 100);
  FGauge->setValue(Percent);
}

void TQtProgress::Pump() {
  if (FSincePump.elapsed() < PumpIntervalMs) return;
  FSincePump.restart();
  QCoreApplication::processEvents();
}

void RunWhileAnswering(const std::function<void()>& Work) {
  auto Done = std::async(std::launch::async, Work);
  while (Done.wait_for(std::chrono::milliseconds(TQtProgress::PumpIntervalMs)) != std::future_status::ready)
    QCoreApplication::processEvents();
  // get() rethrows any exception from Work on the calling thread.
  Done.get();
}

void InstallQtHost() {
  // Static, so the registered pointer stays valid for the program's life.
  static TQtMessages QtMessages;
  SetHostMessages(&QtMessages);
  SetBusyCursorHooks([] { QGuiApplication::setOverrideCursor(Qt::WaitCursor); },
                     [] { QGuiApplication::restoreOverrideCursor(); });
}

}  // namespace qv
