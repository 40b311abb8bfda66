/*
 * Builds and drives two sheets: a histogram of one channel over one genotype class, and a grid of
 * the events of one class. The constructor builds the widgets first, then registers FillLists for
 * data-shown notices and ClearViews for data being freed. As a result, the radio lists and the
 * combo are refilled from the current protocol whenever a set is shown, and both views empty
 * before the set goes. Every radio click, button press and combo choice goes through
 * CmBxClassExplorerGenotypeChange with a tag, which does nothing while no data set exists. The
 * plot is drawn from the data set's class detector, which keeps earlier series unless it is
 * cleared first.
 */
#include "pages/ClassExplorerPage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "common/ChartView.h"
#include "pages/ClassMeansModel.h"
#include "common/CommandBinding.h"
#include "common/DataGridModels.h"
#include "common/Dialogs.h"
#include "common/ExportTargets.h"
#include "common/Hints.h"
#include "common/PageContext.h"
#include "analysis/Detector.h"
#include "dataset/FCSData.h"
#include "protocol/Protocol.h"

namespace qv {

namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// A radio group inside a scroll area, so a long genotype list never stretches the sheet.
QGroupBox* RadioGroup(QWidget* Parent, QVBoxLayout* Column, const char* Name, const QString& Caption,
                      QVBoxLayout*& Items) {
  // The group becomes the scroll area's widget, and the scroll area, not the group, goes into
  // Column with stretch 1. FillLists later reaches the scroll area as the group's grandparent
  // (group, viewport, scroll area) to change that stretch. Items is handed back through the
  // reference so the radios can be added later.
  auto* Scroll = new QScrollArea(Parent);
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  auto* Group = new QGroupBox(Caption);
  Group->setObjectName(Name);
  Group->setProperty("Tag", 1);
  Items = new QVBoxLayout(Group);
  // Tight rows, so a short list fits without a scroll bar in the sheet's smallest height.
  Items->setContentsMargins(6, 2, 6, 2);
  Items->setSpacing(0);
  // This stretch stays last, because FillRadioGroup inserts each radio ahead of it, so the buttons
  // pack at the top of the group.
  Items->addStretch(1);
  Scroll->setWidget(Group);
  Column->addWidget(Scroll, 1);
  return Group;
}

// Deletes every old button and adds one radio per name. Each radio's id is its index in Names,
// which is the value GenotypeChoice and ChannelChoice read back. After a refill no radio is
// checked, so checkedId answers -1 until the user picks one.
void FillRadioGroup(QGroupBox* Group, QVBoxLayout* Items, QButtonGroup* Buttons, const TStringArray& Names) {
  for (QAbstractButton* B : Buttons->buttons()) {
    Buttons->removeButton(B);
    delete B;
  }
  for (size_t i = 0; i < Names.size(); ++i) {
    auto* Radio = new QRadioButton(Q(Names[i]), Group);
    Buttons->addButton(Radio, static_cast<int>(i));
    // Inserting at index i keeps the radios in the order of Names, ahead of the trailing stretch.
    Items->insertWidget(static_cast<int>(i), Radio);
  }
}

}  // namespace

// Parented to the main window, so Qt deletes the page with it. The model is made before Build
// because Build hands it to the table view.
TClassExplorerPage::TClassExplorerPage(TPageContext& Main) : QObject(Main.Window()), FMain(Main) {
  setObjectName("ClassExplorerPage");
  FGenotypeData = new TClassMeansModel(this);
  Build();
  // On a notice without data, FillLists only clears the views; the radio lists and the combo keep
  // their old items.
  FMain.Hooks.DataShownListeners.push_back([this](bool HasData) { FillLists(HasData); });
  FMain.OnDataFreeing(this, [this] { ClearViews(); });
}

void TClassExplorerPage::Build() {
  // "Class Histograms": one channel's histogram over one class.
  QWidget* Plot = FMain.Page("TsClassHistograms");
  auto* PlotRow = new QHBoxLayout(Plot);
  PlotRow->setContentsMargins(4, 4, 4, 4);
  auto* Column = new QVBoxLayout;
  FListColumn = Column;
  // Genotypes come above channels, and both come above the Clear button and the check box, in the
  // order they are added to Column.
  RgGenotypes = RadioGroup(Plot, Column, "RgGenotypes", " Genotypes", FGenotypeLayout);
  RgChannels = RadioGroup(Plot, Column, "RgChannels", " Channels ", FChannelLayout);
  GenotypeItems = new QButtonGroup(this);
  ChannelItems = new QButtonGroup(this);
  // Both groups send tag 1, so picking a genotype or a channel redraws the plot. ShowClass returns
  // early until both groups have a checked radio.
  for (QButtonGroup* Items : {GenotypeItems, ChannelItems}) {
    Items->setExclusive(true);
    BindCommand(Items, &QButtonGroup::idClicked, [this] { CmBxClassExplorerGenotypeChange(1); });
  }
  BtnClearGenotypeDetector = new QPushButton("Clear", Plot);
  BtnClearGenotypeDetector->setObjectName("BtnClearGenotypeDetector");
  BtnClearGenotypeDetector->setProperty("Tag", 2);
  SetHint(BtnClearGenotypeDetector, "Clear the class histogram");
  BindCommand(BtnClearGenotypeDetector, [this] { CmBxClassExplorerGenotypeChange(2); });
  // Checked by default, so each plot clears the detector first and the chart shows one class and
  // channel at a time.
  CBAutoClearGenotypeDetector = new QCheckBox("Automatically Clear", Plot);
  CBAutoClearGenotypeDetector->setObjectName("CBAutoClearGenotypeDetector");
  CBAutoClearGenotypeDetector->setChecked(true);
  Column->addWidget(BtnClearGenotypeDetector);
  Column->addWidget(CBAutoClearGenotypeDetector);
  auto* ColumnBox = new QWidget(Plot);
  ColumnBox->setLayout(Column);
  Column->setContentsMargins(0, 0, 0, 0);
  ColumnBox->setFixedWidth(170);
  PlotRow->addWidget(ColumnBox);
  CrtGenotype = new TChartView(Plot);
  CrtGenotype->setObjectName("CrtGenotype");
  PlotRow->addWidget(CrtGenotype, 1);

  // "Class Explorer": the events of the class chosen in the combo.
  QWidget* Means = FMain.Page("TsClassExplorer");
  auto* MeansLayout = new QVBoxLayout(Means);
  MeansLayout->setContentsMargins(4, 4, 4, 4);
  auto* Row = new QHBoxLayout;
  MeansLayout->addLayout(Row);
  Row->addWidget(new QLabel("Class events of", Means));
  CmBxClassExplorerGenotype = new QComboBox(Means);
  CmBxClassExplorerGenotype->setObjectName("CmBxClassExplorerGenotype");
  CmBxClassExplorerGenotype->setProperty("Tag", 0);
  CmBxClassExplorerGenotype->setMinimumWidth(160);
  SetHint(CmBxClassExplorerGenotype, "Show the events of a genotype class");
  // activated fires only on a user's choice, not on the setCurrentIndex in FillLists, so the grid
  // stays empty until a class is picked.
  BindCommand(CmBxClassExplorerGenotype, &QComboBox::activated, [this] { CmBxClassExplorerGenotypeChange(0); });
  Row->addWidget(CmBxClassExplorerGenotype);
  Row->addStretch(1);
  // The three target buttons sit in the row before Export. Tag 3 passes ClassTargets, so whichever
  // of them is down decides where the grid goes.
  ClassTargets = CreateExportTargets(Means, "Class");
  for (QAbstractButton* B : {ClassTargets.Text, ClassTargets.Excel, ClassTargets.Save}) Row->addWidget(B);
  BtnExportGenotypeEvents = new QPushButton("Export", Means);
  BtnExportGenotypeEvents->setObjectName("BtnExportGenotypeEvents");
  BtnExportGenotypeEvents->setProperty("Tag", 3);
  SetHint(BtnExportGenotypeEvents, "Export the class events");
  BindCommand(BtnExportGenotypeEvents, [this] { CmBxClassExplorerGenotypeChange(3); });
  Row->addWidget(BtnExportGenotypeEvents);
  SgGenotypeData = new QTableView(Means);
  SgGenotypeData->setObjectName("SgGenotypeData");
  SgGenotypeData->setModel(FGenotypeData);
  SgGenotypeData->horizontalHeader()->hide();
  SgGenotypeData->verticalHeader()->hide();
  SgGenotypeData->verticalHeader()->setDefaultSectionSize(20);
  SgGenotypeData->horizontalHeader()->setDefaultSectionSize(90);
  FitColumnsOnReset(*SgGenotypeData, 1);
  MeansLayout->addWidget(SgGenotypeData, 1);
}

// -1 when no radio is checked, else the radio's index in the genotype list; ShowClass adds 1 to it
// for the class number.
int TClassExplorerPage::GenotypeChoice() const { return GenotypeItems->checkedId(); }
int TClassExplorerPage::ChannelChoice() const { return ChannelItems->checkedId(); }

// The views are cleared before anything else, so nothing drawn from an earlier set survives. The
// combo and the genotype radios are filled from the same Combo.Items, so combo index i and radio
// id i name the same class.
void TClassExplorerPage::FillLists(bool HasData) {
  ClearViews();
  const TProtocol* Protocol = FMain.CurrentProtocol.get();
  if (!HasData || !Protocol) return;
  TComboItems Combo;
  Protocol->FillGenotypeCombo(Combo);
  CmBxClassExplorerGenotype->clear();
  for (const std::string& Name : Combo.Items) CmBxClassExplorerGenotype->addItem(Q(Name));
  CmBxClassExplorerGenotype->setCurrentIndex(Combo.ItemIndex);
  TStringArray Channels;
  // Channel names are taken in protocol order, so radio id c is the channel index c that ShowClass
  // passes as PlotChannel.
  for (int32_t c = 0; c < Protocol->ChannelCount(); ++c) Channels.push_back(Protocol->GetChannel(c)->ChannelName);
  FillRadioGroup(RgGenotypes, FGenotypeLayout, GenotypeItems, Combo.Items);
  FillRadioGroup(RgChannels, FChannelLayout, ChannelItems, Channels);
  // The two lists share their column by their lengths, so neither scrolls while the other has
  // room to spare.
  for (auto [Group, Count] : {std::pair{RgGenotypes, Combo.Items.size()}, std::pair{RgChannels, Channels.size()}})
    if (QWidget* Scroll = Group->parentWidget() ? Group->parentWidget()->parentWidget() : nullptr)
      FListColumn->setStretchFactor(Scroll, static_cast<int>(std::clamp<size_t>(Count, 1, 100)));
}

// The grid and chart show parts of the set: they go with it.
void TClassExplorerPage::ClearViews() {
  CrtGenotype->Clear();
  FGenotypeData->Clear();
}

// Clears the detector held by the data set and then the chart, so the next FillClassDetector
// starts with no earlier series. The chart is cleared even when there is no data or the detector
// throws.
void TClassExplorerPage::ClearClassDetector() {
  try {
    if (TFCSData* Data = FMain.CurrentData.get(); Data && Data->ClassDetector) Data->ClassDetector->Clear();
  } catch (const std::exception&) {
    // nothing to report: the plot is cleared all the same
  }
  CrtGenotype->Clear();
}

// The radio ids are 0-based while the detector's class numbers are 1-based: the first genotype
// radio, id 0, gives ClassNumber 1. A protocol that does not fit the data is reported, and the
// existing plot stays as it is.
void TClassExplorerPage::ShowClass() {
  const int Genotype = GenotypeChoice(), Channel = ChannelChoice();
  TFCSData* Data = FMain.CurrentData.get();
  const TProtocol* Protocol = FMain.CurrentProtocol.get();
  if (Genotype < 0 || Channel < 0 || !Data || !Protocol) return;
  if (!ProtocolFitsData(*Protocol, *Data)) {
    AppDialogs().Error(ProtocolMismatchText);
    return;
  }
  if (CBAutoClearGenotypeDetector->isChecked()) ClearClassDetector();
  // The busy cursor covers both filling the detector and drawing the chart, and it is restored
  // when the scope ends, including by an exception.
  BusyCursor Hourglass;
  try {
    TCustomDetectorOptions Options;
    Options.PlotChannel = Channel;
    Options.ClassNumber = Genotype + 1;
    Data->FillClassDetector(*Protocol, Options);
    if (const TDetector* Detector = Data->ClassDetector.get()) {
      THistogramView View;
      View.ShowAll = true;
      ChartData Chart;
      Detector->DrawChart(Chart, View);
      // Without automatic clearing the series may be of several channels.
      Chart.XTitle = "Compensated intensity";
      Chart.YTitle = "Events";
      // An empty class draws only its base line; the title says why.
      const auto Newest = std::find_if(Chart.Series.rbegin(), Chart.Series.rend(), [](const ChartSeries& S) {
        return S.Kind == ChartSeries::TKind::Bar;
      });
      if (Newest != Chart.Series.rend() &&
          std::all_of(Newest->Points.begin(), Newest->Points.end(), [](const auto& P) { return P.second == 0; }))
        Chart.Title = "No events in class " + GenotypeItems->checkedButton()->text().toStdString();
      CrtGenotype->SetData(std::move(Chart));
    }
  } catch (const std::exception&) {
    // an engine error ends the plot without a message
  }
}

// Every tag needs a data set, including tag 2, which clears only the plot. Tag 0 turns the combo
// index into a class number by adding 1, as ShowClass does for the radios. Tag 3 exports the grid
// as it stands, even if it has never been filled.
void TClassExplorerPage::CmBxClassExplorerGenotypeChange(int Tag) {
  const TFCSData* Data = FMain.CurrentData.get();
  if (!Data) return;
  switch (Tag) {
    case 0:
      if (const int Item = CmBxClassExplorerGenotype->currentIndex(); Item >= 0) {
        BusyCursor Hourglass;
        FGenotypeData->Fill(*Data, Item + 1);
      }
      break;
    case 1: ShowClass(); break;
    case 2: ClearClassDetector(); break;
    case 3:
      if (FMain.Hooks.ExportModel) {
        std::string Name;
        Data->GetName(Name);
        // The caption becomes "Class Analysis of" followed by the data set's name, and the export
        // is offered as a CSV file.
        FMain.Hooks.ExportModel(*FGenotypeData, {ClassTargets, "Class Analysis of " + Q(Name),
                                                 CSVExportFilter, "CSV"});
      }
      break;
    default: break;
  }
}

}  // namespace qv
