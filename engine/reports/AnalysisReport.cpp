// The analysis report of a data set, its event and class-means grids, and the scatter charts of
// its detectors' value series.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>

#include "ClassPatterns.h"
#include "Errors.h"
#include "Files.h"
#include "NumberFormat.h"
#include "TextUtils.h"
#include "Threads.h"
#include "analysis/Detector.h"
#include "dataset/FCSData.h"
#include "protocol/Protocol.h"

namespace qv {

namespace {

constexpr char TAB = '\t';
constexpr const char* CRLF = "\r\n";

std::string Stars() { return std::string(83, '*'); }

void Append(TStringArray& Lines, const TStringArray& More) { Lines.insert(Lines.end(), More.begin(), More.end()); }

}  // namespace

// The report is built as lines: a heading, the tables made on the workers, then titled sections,
// joined with CR LF only once every table has been made.
void TFCSData::AnalysisReport(const TProtocol& Protocol, std::string& Text, Progress* Gauge) {
  TStringArray Lines;
  Lines.push_back("Analysis of " + ExtractFileName(SourceName) + " on " + HostShortDate());
  // A merged data set lists its source files under the heading.
  if (SourceName == MergedName) {
    Append(Lines, SplitLines(FileNames));
    Lines.emplace_back();
  }
  Lines.push_back("Processed using protocol " + ExtractFileName(ProtocolName));
  Lines.emplace_back();

  // NamesA holds Y/N patterns over all channels; NamesB holds the genotype set's class codes.
  const TStringArray NamesA = SplitLines(YNPatternList(Protocol.ChannelCount(), YNAll));
  const TStringArray NamesB = SplitLines(Protocol.Genotypes->ClassCodeTable());
  std::string Labels;
  // Labels is reused as the output of each call, and each result is split into its own table at
  // once.
  Protocol.ChannelHeader(TAB, Labels);
  TStringArray ChannelTable = SplitLines(Labels);
  Protocol.ClassListText(NamesA, TAB, Labels);
  TStringArray S = SplitLines(Labels);
  Protocol.ClassListText(NamesB, TAB, Labels);
  TStringArray R = SplitLines(Labels);
  // X starts as a copy of R's labels, so the relaxed and rigorous tables share rows but are filled
  // separately.
  TStringArray X = R;
  for (TStringArray* Table : {&ChannelTable, &S, &R, &X}) (*Table)[0] += std::string("Count") + TAB;
  // The tables are made side by side on the workers while this thread answers the window through
  // Gauge; each is made as one thread makes it, and only the rigorous table draws random numbers,
  // so the text is the same on any number of threads. What the tables show the user, and the
  // first failure, reach them in the order of the tables.
  std::string Means;
  constexpr size_t Tables = 5;
  std::array<HostRecord, Tables> Shown;
  std::array<std::exception_ptr, Tables> Failed;
  const auto Make = [&](size_t Table) {
    // Messages raised while making a table are held in Shown[Table] and only replayed after all
    // tables finish; an exception is kept, so one failing table does not stop the others.
    HostHeldBack Held(Shown[Table]);
    try {
      switch (Table) {
        case 0: ChiReport(Protocol, ChannelTable, TAB, nullptr); break;
        case 1: ProportionReport(NamesA, S, TAB, 0, false, nullptr); break;
        // R is shown under "Rigorous Z-Scoring" and X under "Relaxed Z-Scoring"; they differ only
        // in the third argument.
        case 2: ProportionReport(NamesB, R, TAB, 2, true, nullptr); break;
        case 3: ProportionReport(NamesB, X, TAB, 1, true, nullptr); break;
        default: ChannelMeansReport(Protocol, NamesB, 2, Means); break;
      }
    } catch (...) {
      Failed[Table] = std::current_exception();
    }
  };
  // A small set's tables take milliseconds: handing them out would cost more than it saves.
  constexpr size_t EventsWorthWorkers = size_t{1} << 16;
  // Below 65536 events one thread makes all five tables.
  const int32_t Threads = Events.size() >= EventsWorthWorkers ? ThreadCount() : 1;
  RunTasksTicking(Tables, Threads, Make, [Gauge] { PumpMessages(Gauge); }, std::chrono::milliseconds(20));
  // Messages are replayed in table order, and the first failure in that order is rethrown after
  // the messages of the tables before it; Text is then left unchanged, since it is only cleared
  // below.
  for (size_t Table = 0; Table < Tables; ++Table) {
    PumpMessages(Gauge);
    Shown[Table].Replay();
    if (Failed[Table]) std::rethrow_exception(Failed[Table]);
  }

  const auto Section = [&](const std::string& Title) {
    Lines.push_back(Stars());
    Lines.push_back(Title);
    Lines.push_back(Stars());
    Lines.emplace_back();
  };
  Section("Simple Threshold Scoring");
  Append(Lines, ChannelTable);
  Lines.emplace_back();
  Append(Lines, S);
  Lines.emplace_back();
  Section("Relaxed Z-Scoring ");
  Append(Lines, X);
  Lines.emplace_back();
  Section("Rigorous Z-Scoring");
  Append(Lines, R);
  Lines.emplace_back();
  Section("Channel Means Report");
  Lines.push_back(Means);

  // Text is cleared only here, after every table has been made.
  Text.clear();
  for (const std::string& Line : Lines) Text += Line + CRLF;
}

void TFCSData::FillEventGrid(const TProtocol& Protocol, StringTable& Grid, Progress* Gauge,
                             bool IncludeFiltered) const {
  // An empty data set leaves the grid as it was.
  if (Events.empty()) return;
  const int32_t NG = Events.GateCount(), NC = Events.ChannelCount();
  const int32_t Count = static_cast<int32_t>(Events.size());
  if (Gauge) {
    Gauge->SetMax(Count);
    Gauge->SetPosition(0);
  }
  // One index column, one per gate, then a raw and a compensated column per channel: 2 gates and 3
  // channels give 9 columns. Rows are sized for every event and trimmed below.
  Grid.SetSize(1 + NG + 2 * NC, Count + 1);
  Grid.SetCell(0, 0, "Index");
  for (int32_t g = 0; g < NG; ++g) {
    const TGlobalGate* Gate = Protocol.GetGate(g);
    Grid.SetCell(g + 1, 0, Gate ? Gate->Name : std::string());
  }
  for (int32_t c = 0; c < NC; ++c) {
    // A channel without a name gives headers of just "_Raw" and "_Comp".
    const std::string Name = static_cast<size_t>(c) < ChannelNames.size() ? ChannelNames[c] : std::string();
    Grid.SetCell(NG + 1 + c, 0, Name + "_Raw");
    Grid.SetCell(NG + 1 + NC + c, 0, Name + "_Comp");
  }
  int32_t Row = 0;
  for (int32_t i = 0; i < Count; ++i) {
    // The gauge moves every 100 events.
    if (Gauge && i % 100 == 0) {
      Gauge->SetPosition(i);
      Gauge->Pump();
    }
    const TFCSLine E = Events[static_cast<size_t>(i)];
    // Row counts only the events kept, so skipping filtered events leaves no blank rows.
    if (E.Filtered() && !IncludeFiltered) continue;
    E.FillGridRow(Grid, ++Row);
  }
  Grid.SetRowCount(Row + 1);
}

void TFCSData::FillMeansGrid(StringTable& Grid, int32_t ClassNumber) const {
  std::vector<size_t> Members;
  // Members are gathered last to first, so row 1 shows the last event whose Classes()[2] matches.
  for (size_t i = Events.size(); i-- > 0;)
    if (Events[i].Classes()[2] == ClassNumber) Members.push_back(i);
  if (Members.empty()) {
    Grid.SetSize(1, 1);
    Grid.SetCell(0, 0, "No Data");
    return;
  }
  const int32_t NC = Events.ChannelCount();
  Grid.SetSize(2 * NC, static_cast<int32_t>(Members.size()) + 1);
  for (int32_t c = 0; c < NC; ++c) {
    const std::string Name = static_cast<size_t>(c) < ChannelNames.size() ? ChannelNames[c] : std::string();
    Grid.SetCell(c, 0, Name + "_Raw");
    Grid.SetCell(NC + c, 0, Name + "_Comp");
  }
  for (size_t r = 0; r < Members.size(); ++r) {
    const TFCSLine E = Events[Members[r]];
    const auto Raw = E.RawValues();
    const auto Comp = E.CompValues();
    const int32_t Row = static_cast<int32_t>(r) + 1;
    for (int32_t c = 0; c < NC; ++c) {
      Grid.SetCell(c, Row, FormatFloat("##0.0", Raw[c]));
      // Without compensated values, those cells stay empty.
      Grid.SetCell(NC + c, Row, Comp.empty() ? std::string() : FormatFloat("##0.0", Comp[c]));
    }
  }
}

void TFCSData::DrawScatter(ChartData& Chart, int32_t XDetector, Progress* Gauge, int32_t Series, int32_t PointSize,
                           int32_t YDetector) const {
  const TDetector* X = GetDetector(XDetector);
  const TDetector* Y = GetDetector(YDetector);
  // Both detectors must hold the requested series, or RangeCheckError is thrown.
  if (Series < 0 || Series >= X->SeriesCount || Series >= Y->SeriesCount) throw RangeCheckError();
  TScatterAxis XAxis{&X->SeriesValues[Series], X->GetSeriesName(0), X->Log};
  TScatterAxis YAxis{&Y->SeriesValues[Series], Y->GetSeriesName(0), Y->Log};
  FillScatter(Chart, XAxis, YAxis, PointSize, Gauge);
}

void TFCSData::FillScatter(ChartData& Chart, const TScatterAxis& X, const TScatterAxis& Y, int32_t PointSize,
                           Progress* Gauge) const {
  PumpMessages(Gauge);
  Chart.Series.clear();
  ChartSeries Points;
  Points.Kind = ChartSeries::TKind::Point;
  Points.Color = 0xFF0000;
  Points.Width = PointSize;
  // Only pairs present on both axes are plotted; a missing value list means no points.
  const size_t N = (X.Values && Y.Values) ? std::min(X.Values->size(), Y.Values->size()) : 0;
  // A point is shown only when both its values exceed 0.001, compared in Extended.
  const auto Shown = [&](size_t j) {
    return static_cast<Extended>((*X.Values)[j]) > 0.001L && static_cast<Extended>((*Y.Values)[j]) > 0.001L;
  };
  // The points run from the last value to the first. Pieces of values, the last values first,
  // are counted and then written after the points of the pieces before them, on the workers,
  // while this thread moves the gauge and answers the window.
  constexpr size_t Piece = 65536;
  // For example, 150000 values make 3 pieces.
  const size_t Pieces = (N + Piece - 1) / Piece;
  // Piece p covers [N - min(N, (p+1)*Piece), N - p*Piece): with N = 150000, piece 0 is [84464,
  // 150000), piece 1 is [18928, 84464) and piece 2 is [0, 18928).
  const auto Values = [&](size_t p) { return std::pair{N - std::min(N, (p + 1) * Piece), N - p * Piece}; };
  std::vector<size_t> First(Pieces + 1, 0);
  std::atomic<int64_t> Done{0};
  // Each piece ticks once in each of the two passes, so the gauge runs to twice the number of
  // pieces.
  if (Gauge) Gauge->SetMax(2 * static_cast<int64_t>(Pieces));
  const auto Tick = [&] {
    if (!Gauge) return;
    Gauge->SetPosition(Done);
    Gauge->Pump();
  };
  constexpr std::chrono::milliseconds Interval(20);
  RunTasksTicking(
      Pieces, ThreadCount(),
      [&](size_t p) {
        const auto [Low, High] = Values(p);
        // Each task writes only its own First[p + 1], so the counting pass shares no slot between
        // tasks.
        for (size_t j = Low; j < High; ++j) First[p + 1] += Shown(j) ? 1 : 0;
        ++Done;
      },
      Tick, Interval);
  // A running sum turns the counts into the start of each piece's output; First[Pieces] is the
  // total number of points.
  for (size_t p = 0; p < Pieces; ++p) First[p + 1] += First[p];
  Points.Points.resize(First[Pieces]);
  RunTasksTicking(
      Pieces, ThreadCount(),
      [&](size_t p) {
        const auto [Low, High] = Values(p);
        auto* Out = Points.Points.data() + First[p];
        // Each piece writes its values high to low into its own range, so the whole series runs
        // last value to first, as one thread would write it.
        for (size_t j = High; j-- > Low;)
          if (Shown(j)) *Out++ = {(*X.Values)[j], (*Y.Values)[j]};
        ++Done;
      },
      Tick, Interval);
  Chart.Series.push_back(std::move(Points));
  Chart.XTitle = X.Title;
  Chart.XLog = X.Log;
  Chart.YTitle = Y.Title;
  Chart.YLog = Y.Log;
}

}  // namespace qv
