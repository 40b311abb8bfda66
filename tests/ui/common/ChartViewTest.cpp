// The chart widget: series kinds, axes, colours, and the image path of large scatters.
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "common/ChartView.h"
#include "UiTestMain.h"
#include "UiTestSupport.h"

using namespace qv;
using namespace qv::test;

namespace {

ChartSeries Series(ChartSeries::TKind Kind, uint32_t Colour, std::vector<std::pair<double, double>> Points) {
  ChartSeries S;
  S.Kind = Kind;
  S.Color = Colour;
  S.Points = std::move(Points);
  return S;
}

// The image as the window's thread drew it point by point before the workers took it over: the
// pixels every later image must keep.
QImage ReferenceImage(const TChartView& View) {
  const ChartData& D = View.Data();
  const QRectF Area = View.chart()->plotArea();
  const int W = static_cast<int>(std::floor(Area.width())), H = static_cast<int>(std::floor(Area.height()));
  QImage Image(W, H, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  const auto Map = [](double Lo, double Hi, bool Log, double Origin, double Length) {
    const double Start = Log ? std::log10(Lo) : Lo;
    const double Scale = Length / ((Log ? std::log10(Hi) : Hi) - Start);
    return [=](double V) { return Origin + ((Log ? std::log10(V) : V) - Start) * Scale; };
  };
  const auto MapX = Map(View.XMin(), View.XMax(), D.XLog, 0, W);
  const auto MapY = Map(View.YMin(), View.YMax(), D.YLog, H, -H);
  const auto Usable = [](double V, bool Log) { return std::isfinite(V) && (!Log || V > 0); };
  for (const ChartSeries& S : D.Series) {
    if (S.Kind != ChartSeries::TKind::Point || S.Points.size() <= TChartView::ImagePointLimit) continue;
    const QRgb Pixel = QColor(S.Color & 0xFF, (S.Color >> 8) & 0xFF, (S.Color >> 16) & 0xFF).rgba();
    const int Size = std::max(S.Width, 1), Lead = Size / 2;
    for (const auto& [X, Y] : S.Points) {
      if (!Usable(X, D.XLog) || !Usable(Y, D.YLog)) continue;
      const int PX = static_cast<int>(std::clamp(MapX(X), -1.0, W + 1.0)) - Lead;
      const int PY = static_cast<int>(std::clamp(MapY(Y), -1.0, H + 1.0)) - Lead;
      for (int Row = PY; Row < PY + Size; ++Row)
        for (int Col = PX; Col < PX + Size; ++Col)
          if (Row >= 0 && Row < H && Col >= 0 && Col < W) Image.setPixel(Col, Row, Pixel);
    }
  }
  return Image;
}

// Two overlapping clouds of points, spread over several decades, some on the plot's edges and
// some no axis can show.
ChartData Clouds(int Count, int Width, bool Log) {
  ChartData D;
  D.XLog = D.YLog = Log;
  for (int s = 0; s < 2; ++s) {
    auto P = Series(ChartSeries::TKind::Point, s == 0 ? 0xFF0000 : 0x00C000, {});
    P.Width = s == 0 ? Width : 1;
    for (int64_t i = 0; i < Count; ++i) {
      const double X = std::pow(10.0, 3.0 * static_cast<double>((i * 7919 + s * 13) % 10007) / 10007.0);
      const double Y = std::pow(10.0, 4.0 * static_cast<double>((i * 104729 + s * 31) % 9973) / 9973.0);
      P.Points.emplace_back(i % 997 == 0 ? -X : X, i % 991 == 0 ? std::nan("") : Y);
    }
    D.Series.push_back(std::move(P));
  }
  return D;
}

}  // namespace

class ChartViewTest : public QObject {
  Q_OBJECT
 private slots:
  void KindsColoursAndLabelledBars() {
    TChartView View;
    View.resize(600, 400);
    View.show();
    ChartData D;
    D.Title = "Distribution";
    D.XTitle = "Bin";
    D.YTitle = "Count";
    auto Bars = Series(ChartSeries::TKind::Bar, 0x0000FF, {{1, 5}, {2, 7}, {3, 2}});
    Bars.Name = "Events";
    Bars.Labels = {"a", "b", "c"};
    D.Series.push_back(Bars);
    auto Line = Series(ChartSeries::TKind::Line, 0xFF0000, {{1, 4}, {3, 3}});
    Line.Name = "Fit";
    Line.Width = 3;
    D.Series.push_back(Line);
    D.Series.push_back(Series(ChartSeries::TKind::Point, 0x00FF00, {{2, 1}}));
    View.SetData(D);
    Pump();
    const auto All = View.chart()->series();
    QCOMPARE(All.size(), 3);
    auto* Area = qobject_cast<QAreaSeries*>(All[0]);
    QVERIFY(Area);
    QCOMPARE(Area->color(), QColor(255, 0, 0));  // $000000FF is red
    QCOMPARE(Area->name(), QString("Events"));
    // Each bar touches its neighbours: edges at half the bin spacing, base at zero.
    QCOMPARE(Area->upperSeries()->at(0), QPointF(0.5, 0));
    QCOMPARE(Area->upperSeries()->at(2), QPointF(1.5, 5));
    auto* L = qobject_cast<QLineSeries*>(All[1]);
    QVERIFY(L);
    QCOMPARE(L->pen().color(), QColor(0, 0, 255));
    QCOMPARE(L->pen().width(), 3);
    auto* P = qobject_cast<QScatterSeries*>(All[2]);
    QVERIFY(P);
    QCOMPARE(P->count(), 1);
    QCOMPARE(P->color(), QColor(0, 255, 0));
    QCOMPARE(View.chart()->title(), QString("Distribution"));
    auto* X = qobject_cast<QCategoryAxis*>(View.XAxis());
    QVERIFY(X);
    QCOMPARE(X->categoriesLabels(), QStringList({"a", "b", "c"}));
    QCOMPARE(X->titleText(), QString("Bin"));
    QCOMPARE(View.YAxis()->titleText(), QString("Count"));
    QCOMPARE(View.YMin(), 0.0);
    QCOMPARE(View.YMax(), 7.0);
    QVERIFY(View.chart()->legend()->isVisible());
    QVERIFY(View.PointImage().isNull());

    D.ShowLegend = false;
    View.SetData(D);
    QVERIFY(!View.chart()->legend()->isVisible());
  }

  void LogAxesDropValuesTheyCannotShow() {
    TChartView View;
    View.resize(600, 400);
    View.show();
    ChartData D;
    D.XLog = true;
    D.YLog = true;
    D.Series.push_back(Series(ChartSeries::TKind::Line, 0, {{0, 5}, {10, 100}, {1000, -1}, {100, 1000}}));
    View.SetData(D);
    Pump();
    QVERIFY(qobject_cast<QCategoryAxis*>(View.XAxis()));
    QVERIFY(qobject_cast<QCategoryAxis*>(View.YAxis()));
    QCOMPARE(View.chart()->axes().size(), 2);  // the previous axes are gone
    auto* Line = qobject_cast<QLineSeries*>(View.chart()->series()[0]);
    QCOMPARE(Line->count(), 2);
    QCOMPARE(Line->at(1), QPointF(2, 3));  // drawn at log10 of the values
    QCOMPARE(View.XMin(), 10.0);
    QCOMPARE(View.XMax(), 100.0);
    // Value lookup follows the log scale: the plot's middle is the geometric mean.
    const QRectF Plot = View.PlotRect();
    double X = 0, Y = 0;
    QVERIFY(View.ValueAt(Plot.center().toPoint(), X, Y));
    QVERIFY(std::fabs(X - std::sqrt(1000.0)) < 2.0);
    QVERIFY(!View.ValueAt(QPoint(1, 1), X, Y));

    // An empty chart still has usable axes and no legend.
    View.Clear();
    QVERIFY(View.IsEmpty());
    QVERIFY(View.chart()->series().isEmpty());
    QVERIFY(!View.chart()->legend()->isVisible());
  }

  void LogAxesCaptionEverySpan() {
    TChartView View;
    View.resize(600, 400);
    View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&View));
    // Less than a decade (a scatter of log values), a few decades, one value's neighbourhood.
    for (const auto& [Lo, Hi] : {std::pair{150.0, 900.0}, std::pair{1.7, 2.2}, std::pair{10.0, 100000.0},
                                 std::pair{0.01, 4.0}, std::pair{150.0, 151.0}}) {
      ChartData D;
      D.XLog = D.YLog = true;
      D.XTitle = "GFP_Comp";
      D.YTitle = "RFP_Comp";
      D.Series.push_back(Series(ChartSeries::TKind::Point, 0, {{Lo, Lo}, {Hi, Hi}, {std::sqrt(Lo * Hi), Hi}}));
      View.SetData(D);
      Pump();
      // The numbers the axes show: every caption drawn whole, a round value inside the span at
      // its place on the log scale.
      QStringList Drawn;
      for (QGraphicsItem* Item : View.scene()->items())
        if (auto* Text = dynamic_cast<QGraphicsTextItem*>(Item); Text && Text->isVisible())
          Drawn << Text->toPlainText();
      for (QAbstractAxis* Axis : {View.XAxis(), View.YAxis()}) {
        auto* A = qobject_cast<QCategoryAxis*>(Axis);
        QVERIFY(A);
        const QStringList Captions = A->categoriesLabels();
        QVERIFY2(Captions.size() >= 2, qPrintable(QString("%1..%2").arg(Lo).arg(Hi)));
        for (const QString& Caption : Captions) {
          bool Number = false;
          const double V = Caption.toDouble(&Number);
          QVERIFY(Number && V >= Lo && V <= Hi);
          QVERIFY(std::fabs(A->endValue(Caption) - std::log10(V)) < 1e-9);
          QVERIFY2(Drawn.contains(Caption), qPrintable(Caption));
        }
      }
      QVERIFY(Drawn.contains("GFP_Comp") && Drawn.contains("RFP_Comp"));
    }
  }

  void MillionPointsGoIntoOneImageRedrawnOnResize() {
    TChartView View;
    View.resize(500, 400);
    View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&View));
    ChartData D;
    auto P = Series(ChartSeries::TKind::Point, 0x0000FF, {});
    P.Name = "Events";
    P.Points.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) P.Points.emplace_back(1 + i % 1000, 1 + i / 1000);
    D.Series.push_back(std::move(P));
    View.SetData(std::move(D));
    QTRY_VERIFY(!View.ImagePending());
    const auto All = View.chart()->series();
    QCOMPARE(All.size(), 1);
    QCOMPARE(qobject_cast<QScatterSeries*>(All[0])->count(), 0);  // legend entry only
    const QImage First = View.PointImage();
    QVERIFY(!First.isNull());
    QCOMPARE(First.size(), View.chart()->plotArea().size().toSize());
    QCOMPARE(QColor(First.pixel(First.width() / 2, First.height() / 2)), QColor(255, 0, 0));

    View.resize(800, 600);
    Pump();
    QTRY_VERIFY(!View.ImagePending());
    QVERIFY(View.PointImage().width() > First.width());
    QCOMPARE(View.PointImage().size(), View.chart()->plotArea().size().toSize());

    // A smaller set goes back to ordinary items and drops the image.
    ChartData Small;
    Small.Series.push_back(Series(ChartSeries::TKind::Point, 0, {{1, 1}, {2, 2}}));
    View.SetData(Small);
    QVERIFY(View.PointImage().isNull());
    QCOMPARE(qobject_cast<QScatterSeries*>(View.chart()->series()[0])->count(), 2);
  }

  // The workers' image holds the same pixels as the window's thread drew: every point size,
  // linear and log axes, series drawn over each other, and again after a resize. A raster asked
  // for while an older one is drawn supersedes it: only the newest reaches the screen.
  void ImageOfTheWorkersIsTheOneDrawnBefore() {
    TChartView View;
    View.resize(520, 380);
    View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&View));
    for (const bool Log : {false, true})
      for (const int Width : {1, 2, 5, 8}) {
        View.SetData(Clouds(6000, Width, Log));
        QTRY_VERIFY(!View.ImagePending());
        QVERIFY(View.PointImage() == ReferenceImage(View));
      }
    // The old picture stands in for the same points at another size, not for other points over
    // the same ranges.
    const auto StandsIn = [&View] {
      for (QGraphicsItem* Item : View.scene()->items())
        if (auto* Picture = qgraphicsitem_cast<QGraphicsPixmapItem*>(Item)) return Picture->isVisible();
      return false;
    };
    for (const int Width : {8, 3}) {
      ChartData Swapped = Clouds(6000, Width, true);
      std::swap(Swapped.Series[0].Points[1], Swapped.Series[1].Points[1]);
      View.SetData(Swapped);
      QCOMPARE(StandsIn(), Width == 3);
      QTRY_VERIFY(!View.ImagePending());
    }
    int Shown = 0;
    connect(&View, &TChartView::ImageShown, [&] { ++Shown; });
    View.SetData(Clouds(400000, 8, true));
    View.SetData(Clouds(2000, 3, false));
    QTRY_VERIFY(!View.ImagePending());
    QTest::qWait(300);
    QCOMPARE(Shown, 1);
    QVERIFY(View.PointImage() == ReferenceImage(View));
    // The old picture stands in, stretched, while a resize is drawn; the new one replaces it.
    View.resize(610, 333);
    Pump();
    QTRY_VERIFY(!View.ImagePending());
    QCOMPARE(Shown, 2);
    QVERIFY(View.PointImage() == ReferenceImage(View));
  }

  void BinCaptionsThinOutToFitTheWidth() {
    TChartView View;
    View.resize(500, 350);
    View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&View));
    ChartData D;
    auto Bars = Series(ChartSeries::TKind::Bar, 0x808080, {});
    for (int b = 1; b < 256; ++b) {
      Bars.Points.emplace_back(b, b % 40);
      Bars.Labels.push_back(std::to_string(1000 + b));
    }
    D.Series.push_back(Bars);
    View.SetData(D);
    Pump();
    auto Check = [&View] {
      auto* X = qobject_cast<QCategoryAxis*>(View.XAxis());
      const QStringList Shown = X->categoriesLabels();
      // The axis gives each caption its share of the width: all must fit it, evenly spaced.
      const double Caption = QFontMetricsF(X->labelsFont()).horizontalAdvance("1255") + 8;
      if (Shown.size() < 3 || (Shown.size() + 1) * Caption > View.chart()->plotArea().width()) return qsizetype(0);
      const double Step = X->endValue(Shown[1]) - X->endValue(Shown[0]);
      for (qsizetype i = 1; i < Shown.size(); ++i)
        if (X->endValue(Shown[i]) - X->endValue(Shown[i - 1]) != Step) return qsizetype(0);
      return Shown.size();
    };
    const qsizetype Narrow = Check();
    QVERIFY(Narrow >= 3);
    QVERIFY(Narrow < 40);
    View.resize(1000, 350);
    Pump();
    QVERIFY(Check() > Narrow);
  }

  // A chart squeezed short (the graphs sheet at the window's least size) still shows numbers up
  // its value axis, fewer of them, none shortened to "...".
  void ShortChartKeepsNumbersOnItsValueAxis() {
    TChartView View;
    View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&View));
    ChartData D;
    D.Series.push_back(Series(ChartSeries::TKind::Line, 0, {{0, 0}, {10, 250}}));
    View.SetData(D);
    for (const int Height : {400, 95}) {
      View.resize(600, Height);
      Pump();
      const QRectF Plot = View.chart()->mapRectToScene(View.chart()->plotArea());
      QStringList Left;
      for (QGraphicsItem* Item : View.scene()->items())
        if (auto* Text = dynamic_cast<QGraphicsTextItem*>(Item);
            Text && Text->isVisible() && !Text->toPlainText().isEmpty() &&
            Text->sceneBoundingRect().right() <= Plot.left() + 1)
          Left << Text->toPlainText();
      QVERIFY2(Left.size() >= 2, qPrintable(Left.join(" | ")));
      for (const QString& Caption : Left) {
        bool Number = false;
        Caption.toDouble(&Number);
        QVERIFY2(Number, qPrintable(QString("%1 high: %2").arg(Height).arg(Left.join(" | "))));
      }
    }
  }
};

static RegisterUiTest<ChartViewTest> Register;

#include "ChartViewTest.moc"
