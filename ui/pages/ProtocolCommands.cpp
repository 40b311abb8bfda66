// Commands of the protocol page and its editors.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/Dialogs.h"
#include "analysis/Detector.h"
#include "analysis/GaussianFit.h"
#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "common/PageContext.h"
#include "common/NumberEdit.h"
#include "NumberFormat.h"
#include "pages/ProtocolPage.h"
#include "TextUtils.h"
#include "dataset/FCSData.h"
#include "protocol/GenotypeFile.h"
#include "protocol/Protocol.h"

namespace qv {

namespace {

// Q and S convert between std::string and QString. SetTag records the shown item's number in the
// widget's "Tag" property, which ShowChannel, ShowGate and ShowGenotype set on their ID labels.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }
std::string S(const QString& Text) { return Text.toStdString(); }
void SetTag(QWidget* W, int Value) { W->setProperty("Tag", Value); }


// When the toggle is both checked and enabled, the text is taken as a native value and stored as
// its base-10 logarithm; otherwise it is read as a plain float. For example, "1000" with the
// toggle down is stored as 3.0. Zero or negative text is refused because log10 has no value there,
// and the edit takes focus with its text selected.
float ReadLog(QLineEdit* E, const QToolButton* Toggle, const QString& Field) {
  if (!(Toggle->isChecked() && Toggle->isEnabled())) return ReadFloat(E, Field);
  const Extended Value = ReadNumber(E, Field);
  if (Value <= 0) {
    E->setFocus();
    E->selectAll();
    throw EConvertError(("\"" + E->text() + "\" is not above 0 for " + Field).toStdString());
  }
  return static_cast<float>(std::log10(Value));
}

// A display bound: 10^v under a down toggle on the log scale, else v. A bound whose 10^v does
// not fit a number is shown as v with the toggle up, so edit and toggle still agree.
void ShowDisplayValue(QLineEdit* E, QToolButton* Toggle, bool Log, float V, const char* NativeMask, const char* LogMask) {
  // The power is taken in Extended and tested for finiteness after conversion to double. A default
  // gate's DisplayMaximum of 1000000 overflows to infinity, so it is shown as 1000000 with the
  // toggle up. A DisplayMinimum of 0 gives 10^0 = 1, shown with the toggle down.
  const Extended Native = std::pow(10.0L, static_cast<Extended>(V));
  const bool Down = Log && std::isfinite(static_cast<double>(Native));
  Toggle->setChecked(Down);
  ShowToggleColour(Down, E);
  // A disabled toggle shows the stored value under LogMask even when Down. This matches ReadLog,
  // which also reads plain floats behind a disabled toggle, so what is shown is what gets read
  // back.
  E->setText(Q(Down && Toggle->isEnabled() ? FormatFloat(NativeMask, Native) : FormatFloat(LogMask, V)));
}

// Low must stay below High (Strict) or not pass it; else the low edit takes the focus and the
// message names both fields with their texts.
void CheckBounds(float Low, float High, bool Strict, QLineEdit* LowEdit, const QLineEdit* HighEdit,
                 const QString& LowField, const QString& HighField) {
  // Equal bounds pass only when not Strict. Minimum Z 1.5 with Maximum Z 1.5 is refused, while a
  // Display Minimum equal to its Display Maximum is accepted.
  if (Strict ? Low < High : Low <= High) return;
  LowEdit->setFocus();
  LowEdit->selectAll();
  throw EConvertError((LowField + " " + LowEdit->text().trimmed() + (Strict ? " is not below " : " is above ") +
                       HighField + " " + HighEdit->text().trimmed())
                          .toStdString());
}

// Text that does not parse, or parses to infinity or NaN, becomes 0 with no message. This keeps
// the filter editor from throwing on its spillover edits.
float NumberOrZero(const QString& Text) {
  Extended V = 0;
  return TryStrToFloat(S(Text.trimmed()), V) && std::isfinite(static_cast<double>(V)) ? static_cast<float>(V) : 0.0f;
}

// A count typed into an input box: a whole number from 1 to Max, else a message naming it.
bool AskCount(const std::string& Caption, const std::string& Prompt, int Max, std::string& Text, int& Count) {
  // Text is both the default shown in the box and the reply. A cancelled box returns false with no
  // message. On refusal, for example "0" or "2.5", Count is left untouched.
  if (!AppDialogs().Input(Caption, Prompt, Text)) return false;
  int32_t Value = 0;
  if (!TryStrToInt(Trim(Text), Value) || Value < 1 || Value > Max) {
    AppDialogs().Error(Caption + ": \"" + Text + "\" is not a whole number from 1 to " + std::to_string(Max));
    return false;
  }
  Count = Value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Protocol commands

void TProtocolPage::ShowProtocolGrids(TProtocol& Protocol, int n, int Count) {
  // Builds default channel n (1-based) with Count compensation pairs, named like "Ch_3" with tag
  // "3". Scale 0 is the log scale in ShowChannel, so the display bounds 0 and 4 are log10 values,
  // shown as 1 and 10000 native.
  TChannelInfo Info;
  Info.ChannelName = "Ch_" + std::to_string(n);
  Info.ChannelTag = std::to_string(n);
  Info.Scale = 0;
  Info.DisplayMinimum = 0;
  Info.DisplayMaximum = 4.0f;
  Info.Minimum_Value_Threshold = 10.0f;
  Info.Maximum_Value_Threshold = 2000.0f;
  Info.Minimum_Value_ZScore = 5.0f;
  Info.MaximumValue_ZScore = 2000.0f;
  Info.Minimum_Z = -1.5f;
  Info.Maximum_Z = 1.5f;
  Info.Baseline = 1.0f;
  auto Channel = std::make_unique<TChannel>(Info, &Protocol);
  // No spill-over: all of its own fluorophore, none of the others'.
  for (int i = 0; i < Count; ++i) {
    // Channel n owns index n-1. For n=2 and Count=3 the means are 0, 100, 0. The same pair is
    // written under both values of the flag, so both tables start alike.
    const TCompensationPair Pair{i == n - 1 ? 100.0f : 0.0f, 0.0f};
    Channel->SetCompPair(i, Pair, true);
    Channel->SetCompPair(i, Pair, false);
  }
  // Adds one starting peak with mean 2.0 and deviation 0.27, using the argument order that case 7
  // of BtnChannelClick uses for a fitted curve's mean, deviation and scale.
  Channel->AddPeak(false, 0, 2.0f, 0.27f, 0, 0, 0, 0, 2.0f, -2.0f);
  // The protocol takes ownership of the channel; Channel is empty after the move.
  Protocol.AddChannel(std::move(Channel));
}

// Builds default global gate n, active, on scale 0. Its display bounds run 0 to 1000000, and its Z
// window and clip limits are all ±1.5.
void TProtocolPage::CreateDefaultGates(TProtocol& Protocol, int n) {
  TGateInfo Info;
  Info.Active = true;
  Info.Name = "Gate_" + std::to_string(n);
  Info.Scale = 0;
  Info.DisplayMinimum = 0;
  Info.DisplayMaximum = 1000000.0f;
  Info.MinimumValue = 0;
  Info.MaximumValue = 1000000.0f;
  Info.Minimum_Z = -1.5f;
  Info.Maximum_Z = 1.5f;
  Info.ClipHigh = 1.5f;
  Info.ClipLow = -1.5f;
  Protocol.AddGate(std::make_unique<TGlobalGate>(Info, &Protocol));
}

// Both counts are asked before the save query, so cancelling either box leaves the current
// protocol untouched and asks nothing about saving.
void TProtocolPage::NewProtocol() {
  // Both counts are asked before anything changes.
  std::string Channels, Gates;
  int ChannelCount = 0, GateCount = 0;
  if (!AskCount("Number of Channels", "Enter number of Compensated Detectors", TProtocol::MaxChannels, Channels,
                ChannelCount))
    return;
  // The gate box opens with the channel count as its default text.
  Gates = Channels;
  if (!AskCount("Number of Global Gates", "Enter number of Global Gates", TProtocol::MaxGates, Gates, GateCount))
    return;
  if (!FMain.QuerySaveProtocol()) return;
  auto P = std::make_unique<TProtocol>();
  // Channels are numbered 1 to ChannelCount, and each gets ChannelCount compensation pairs, so the
  // spill-over matrix is square.
  for (int n = 1; n <= ChannelCount; ++n) ShowProtocolGrids(*P, n, ChannelCount);
  for (int n = 1; n <= GateCount; ++n) CreateDefaultGates(*P, n);
  // The new protocol replaces the current one only after the save query has passed.
  FMain.SetCurrentProtocol(std::move(P));
}

void TProtocolPage::OpenProtocol(const std::string& FileName) {
  // A refused save query leaves the current protocol and its file as they are.
  if (!FMain.QuerySaveProtocol()) return;
  // An unreadable file has been named by OpenFile; the protocol stays.
  if (auto P = TProtocol::OpenFile(FileName)) FMain.SetCurrentProtocol(std::move(P));
}

// Dispatches the protocol buttons by Tag. Any Tag without its own case only refreshes the page.
void TProtocolPage::BtnProtocolClick(int Tag) {
  switch (Tag) {
    case 1: NewProtocol(); return;
    case 2: {
      TFileDialogOptions Spec;
      // The filter has an empty description before its pattern. An empty file name means the
      // dialog was cancelled.
      Spec.Filter = "|*.protocol";
      Spec.Folder = ProgramDir;
      const std::string File = AppDialogs().OpenFile(Spec);
      if (!File.empty()) OpenProtocol(File);
      return;
    }
    // Stores the notes, then runs the store-and-redisplay path (Tag 2) of the channel and gate
    // editors, so all three editors are written into the protocol.
    case 3:
      if (!Protocol()) return;
      StoreNotes();
      BtnChannelClick(2);
      BtnGateClick(2);
      return;
    case 4:
      if (!Protocol()) return;
      // Changed editors are stored before writing, so text typed but not yet committed reaches the
      // file. Case 23 does the same with the other save flag.
      StoreChangedEditors();
      FMain.SaveCurrentProtocol(true);
      Refresh();
      return;
    case 5: {
      // The list items are file names relative to ProgramDir. When the chosen file is gone, the
      // list is rebuilt instead of opening anything.
      const int Index = CmBxProtocols->currentIndex();
      if (Index < 0) return;
      const std::string Name = S(CmBxProtocols->itemText(Index));
      if (!FileExists(ProgramDir + Name)) {
        AppDialogs().Error("Protocol file " + Name + " no longer exists");
        FMain.ListProtocolFiles();
        return;
      }
      OpenProtocol(ProgramDir + Name);
      // A choice that opened nothing (kept edits, an unreadable file) leaves the list on the
      // protocol that is still current.
      FMain.ListProtocolFiles();
      return;
    }
    case 8: {
      if (!Protocol()) return;
      StoreChangedEditors();
      std::string Text;
      // The report is built after storing the editors, so it reflects unsaved edits. When no
      // ExportTextReport hook is set, nothing is exported.
      Protocol()->InformationReport(Text);
      TExportRequest Request;
      Request.Targets = ExportTargets;
      Request.Caption = "Protocol " + Q(ExtractFileName(Protocol()->FileName));
      // The filter is pipe-separated pairs of description and pattern.
      Request.Filter = "Text Files (*.txt)|*.txt|RTF Files (*.rtf)|*.rtf|Comma Separated Values (*.csv)|*.csv|All Files (*.*)|*.*";
      Request.Extension = "Text";
      if (FMain.Hooks.ExportTextReport) FMain.Hooks.ExportTextReport(Text, Request);
      return;
    }
    case 9:
    case 10:
      if (!Protocol()) return;
      // Tag 9 sets ForceMean on every channel and Tag 10 clears it. The lambda captures Tag by
      // value.
      ApplyProtocolChange([this, Tag] { Protocol()->SetChannelsForceMean(Tag == 9); });
      return;
    case 23:
      if (!Protocol()) return;
      StoreChangedEditors();
      FMain.SaveCurrentProtocol(false);
      Refresh();
      return;
    case 49:
      if (!Protocol()) return;
      // The protocol is closed only after the save query passes. SetCurrentProtocol receives
      // nullptr as the empty state.
      if (!FMain.QuerySaveProtocol()) return;
      FMain.SetCurrentProtocol(nullptr);
      return;
    default: Refresh(); return;
  }
}

// ---------------------------------------------------------------------------------------------
// Channel editor

void TProtocolPage::ReadChannelEditor(TChannelInfo& Info, StringTable& Comp, StringTable& Base, StringTable& Peaks) {
  // Every number first, so a bad field stores nothing.
  const float DisplayMinimum = ReadLog(EdDisplayMinimum, BtnChannelDisplayMinimum, "Display Minimum");
  // All nine numbers are read before any Info field is written, so a refused field leaves Info and
  // the caller's tables unchanged.
  const float DisplayMaximum = ReadLog(EdDisplayMaximum, BtnChannelDisplayMaximum, "Display Maximum");
  const float MinGate = ReadFloat(EdMinGate, "Threshold Scoring Minimum");
  const float MaxGate = ReadFloat(EdMaxGate, "Threshold Scoring Maximum");
  const float MinZGate = ReadFloat(EdMinZGate, "Z-Scoring Minimum value");
  const float MaxZGate = ReadFloat(EdMaxZGate, "Z-Scoring Maximum value");
  const float MinZ = ReadFloat(EdMinZ, "Minimum Z");
  const float MaxZ = ReadFloat(EdMaxZ, "Maximum Z");
  const float Baseline = ReadFloat(EdBaseline, "Autofluorescence");
  // A window whose low bound passes its high bound holds no event: refused before anything is stored.
  CheckBounds(DisplayMinimum, DisplayMaximum, false, EdDisplayMinimum, EdDisplayMaximum, "Display Minimum",
              "Display Maximum");
  // Threshold and Z-score windows may be one value wide. Only the Z window, checked strictly next,
  // must have width.
  CheckBounds(MinGate, MaxGate, false, EdMinGate, EdMaxGate, "Threshold Scoring Minimum", "Threshold Scoring Maximum");
  CheckBounds(MinZGate, MaxZGate, false, EdMinZGate, EdMaxZGate, "Z-Scoring Minimum value", "Z-Scoring Maximum value");
  CheckBounds(MinZ, MaxZ, true, EdMinZ, EdMaxZ, "Minimum Z", "Maximum Z");
  Info.ChannelName = S(EdChannelName->text());
  Info.ChannelTag = S(EdChannelTag->text());
  Info.FCSName = S(EdChannelFCSName->text());
  Info.FCSLabel = S(EdChannelFCSLabel->text());
  Info.ExactFCSName = CbChannelExactFCSName->isChecked();
  Info.ExactFCSLabel = CbChannelExactFCSLabel->isChecked();
  // currentIndex is -1 when nothing is selected, so max turns that into scale 0.
  Info.Scale = std::max(0, CmBxChannelScale->currentIndex());
  Info.DisplayMinimum = DisplayMinimum;
  Info.DisplayMaximum = DisplayMaximum;
  // The colour is kept as an unsigned value in the shape's "Colour" property. The cast to int32_t
  // keeps its bits.
  Info.Color = static_cast<int32_t>(ShChannelColor->property("Colour").toUInt());
  Info.Minimum_Value_Threshold = MinGate;
  Info.Maximum_Value_Threshold = MaxGate;
  Info.Minimum_Value_ZScore = MinZGate;
  Info.MaximumValue_ZScore = MaxZGate;
  Info.Minimum_Z = MinZ;
  Info.Maximum_Z = MaxZ;
  Comp = ReadTable(SgCompensations1);
  Base = ReadTable(SgCompensations2);
  Peaks = ReadTable(SgGaussian);
  // Info only points at the caller's tables. They must live as long as Info is used, as they do in
  // StoreChannel, where both share one scope with SetInfo.
  Info.CompGrid = &Comp;
  Info.BaseGrid = &Base;
  Info.PeakGrid = &Peaks;
  Info.Notes = S(MeChannelNotes->toPlainText());
  Info.ForceMean = CbForceMean->isChecked();
  Info.Genotype = S(EdGenotype->text());
  Info.Baseline = Baseline;
}

void TProtocolPage::StoreChannel() {
  // n is 1-based. With no protocol or n out of range, nothing is stored and the dirty flag stays
  // as it was.
  const int n = ChannelShown();
  if (!Protocol() || n < 1 || n > Protocol()->ChannelCount()) return;
  TChannelInfo Info;
  StringTable Comp, Base, Peaks;
  // An exception from reading escapes before SetInfo, so the channel and FChannelDirty are
  // unchanged when a field is refused.
  ReadChannelEditor(Info, Comp, Base, Peaks);
  Protocol()->GetChannel(n - 1)->SetInfo(Info);
  FChannelDirty = false;
}

void TProtocolPage::ShowChannel(int n) {
  if (!Protocol() || n < 1 || n > Protocol()->ChannelCount()) return;
  TChannelInfo Info;
  StringTable Comp, Base, Peaks;
  // The grid pointers are set before GetInfo so that it can fill the three local tables.
  Info.CompGrid = &Comp;
  Info.BaseGrid = &Base;
  Info.PeakGrid = &Peaks;
  Protocol()->GetChannel(n - 1)->GetInfo(Info);
  // FLoading is raised around the widget updates and lowered after them. As a count, it stays
  // above zero through any nested load.
  ++FLoading;
  SetTag(LbChannelID, n);
  LbChannelID->setText(QString::number(n));
  EdChannelName->setText(Q(Info.ChannelName));
  EdChannelTag->setText(Q(Info.ChannelTag));
  EdChannelFCSName->setText(Q(Info.FCSName));
  EdChannelFCSLabel->setText(Q(Info.FCSLabel));
  CbChannelExactFCSName->setChecked(Info.ExactFCSName);
  CbChannelExactFCSLabel->setChecked(Info.ExactFCSLabel);
  // Only two scales are offered, so a stored scale outside 0..1 is shown as the nearest one. Scale
  // 0 drives the log display below.
  CmBxChannelScale->setCurrentIndex(std::clamp(Info.Scale, 0, 1));
  const bool Log = Info.Scale == 0;
  ShowDisplayValue(EdDisplayMinimum, BtnChannelDisplayMinimum, Log, Info.DisplayMinimum, "#0.0", "#0.000");
  ShowDisplayValue(EdDisplayMaximum, BtnChannelDisplayMaximum, Log, Info.DisplayMaximum, "#0.0", "#0.000");
  SetShapeColour(ShChannelColor, static_cast<uint32_t>(Info.Color));
  EdMinGate->setText(Q(FormatFloat("######0.0", Info.Minimum_Value_Threshold)));
  EdMaxGate->setText(Q(FormatFloat("######0.0", Info.Maximum_Value_Threshold)));
  EdMinZGate->setText(Q(FormatFloat("######0.0", Info.Minimum_Value_ZScore)));
  EdMaxZGate->setText(Q(FormatFloat("######0.0", Info.MaximumValue_ZScore)));
  EdMinZ->setText(Q(FormatFloat("##0.000", Info.Minimum_Z)));
  EdMaxZ->setText(Q(FormatFloat("##0.000", Info.Maximum_Z)));
  ShowTable(Comp, SgCompensations1);
  ShowTable(Base, SgCompensations2);
  ShowTable(Peaks, SgGaussian);
  MeChannelNotes->setPlainText(Q(Info.Notes));
  CbForceMean->setChecked(Info.ForceMean);
  EdGenotype->setText(Q(Info.Genotype));
  EdBaseline->setText(Q(FormatFloat("#0.0000", Info.Baseline)));
  StringTable List;
  // The channel list is rebuilt from the protocol on every show, so stored name changes appear in
  // it.
  Protocol()->FillChannelGrid(List);
  ShowTable(List, SgChannels);
  --FLoading;
  // The dirty flag is cleared after filling, because the widgets now match the stored channel.
  FChannelDirty = false;
  // Channel n sits on row n, which is the 1-based number that case 3 of BtnChannelClick reads back
  // from the current row.
  SetCurrentRow(SgChannels, n);
}

void TProtocolPage::BtnChannelClick(int Tag) {
  // With no protocol, the editors are cleared whatever the Tag.
  if (!Protocol()) {
    ClearProtocolEditors();
    return;
  }
  const int Shown = ChannelShown();
  const int a = SgChannels->currentRow();
  switch (Tag) {
    // A new row was chosen. If storing the dirty channel throws, the selection returns to the
    // channel still shown and the error is rethrown, so the list and the editor keep showing the
    // same channel.
    case 3:
      if (a >= 1 && a <= Protocol()->ChannelCount()) {
        try {
          if (Shown > 0 && FChannelDirty) StoreChannel();
        } catch (...) {
          SetCurrentRow(SgChannels, Shown);  // the row stays with the channel still shown
          throw;
        }
        ShowChannel(a);
      }
      break;
    case 2:
      // ShowChannel(0) returns at once, so with nothing shown only the combos are refilled. The
      // combos are refilled after the store so renamed channels show up in them.
      if (Shown > 0) StoreChannel();
      ShowChannel(Shown);
      FMain.FillChannelCombos(*Protocol());
      FillSourceCombos();
      break;
    case 7: {
      if (Shown < 1) break;
      // The editor is stored first because ShowChannel below rereads the channel and would
      // otherwise discard typed edits.
      StoreChannel();
      TDetector* Detector = nullptr;
      TFCSData* Data = FMain.CurrentData.get();
      // The radio button chooses the data's peak detector or its channel detector. The first
      // AddPeak argument is the opposite of that choice. LastFitted < 0 means no curve has been
      // fitted.
      if (Data) Detector = RbCompGaussian->isChecked() ? Data->GetPeakDetector(Shown - 1) : Data->GetChannelDetector(Shown - 1);
      if (!Detector || Detector->LastFitted < 0) {
        AppDialogs().Error("No Gaussian curves are available");
        ShowChannel(Shown);
        break;
      }
      TGaussianFit Fit;
      Detector->GetFitResult(Detector->LastFitted, Fit);
      Protocol()->GetChannel(Shown - 1)->AddPeak(!RbCompGaussian->isChecked(), -1, static_cast<float>(Fit.Mean),
                                                  static_cast<float>(Fit.Deviation), static_cast<float>(Fit.Scale), 0,
                                                  0, 0, 2.0f, -2.0f);
      ShowChannel(Shown);
      break;
    }
    case 8: {
      const int Peak = SgGaussian->currentRow();
      // A row count of 2 or less leaves a header and at most one peak, so the last peak cannot be
      // deleted. With a header and three peaks, row 2 deletes peak index 1.
      if (Shown < 1 || SgGaussian->rowCount() <= 2 || Peak < 1) break;
      if (!AppDialogs().YesNo("Delete this Gaussian curve?")) break;
      if (FChannelDirty) StoreChannel();
      Protocol()->GetChannel(Shown - 1)->DeletePeak(Peak - 1);
      ShowChannel(Shown);
      break;
    }
    default: break;
  }
  // Runs after every Tag, including the ones that did nothing.
  FMain.ShowMemoryStatus();
}

// ---------------------------------------------------------------------------------------------
// Gate editor

void TProtocolPage::ReadGateEditor(TGateInfo& Info) {
  // All eleven numbers, including the integer Z Order, are read before any Info field is written,
  // so a refused field leaves Info unchanged.
  const float DisplayMinimum = ReadLog(EdGateDisplayMinimum, BtnGateDisplayMinimum, "Gate Display Minimum");
  const float DisplayMaximum = ReadLog(EdGateDisplayMaximum, BtnGateDisplayMaximum, "Gate Display Maximum");
  const float MinimumValue = ReadFloat(EdGateMinGate, "Gate Minimum Value");
  const float MaximumValue = ReadFloat(EdGateMaxGate, "Gate Maximum Value");
  const float MinZ = ReadFloat(EdGateMinZ, "Gate Minimum Z");
  const float MaxZ = ReadFloat(EdGateMaxZ, "Gate Maximum Z");
  const int32_t ZOrder = ReadInteger(EdGateZOrder, "Z Order");
  const float ClipHigh = ReadFloat(EdGateClipHigh, "Clip High");
  const float ClipLow = ReadFloat(EdGateClipLow, "Clip Low");
  const float Mean = ReadFloat(EdGateMean, "Gate Mean");
  const float Deviation = ReadFloat(EdGateDeviation, "Gate Deviation");
  Info.Active = CbActiveGate->isChecked();
  Info.Name = S(EdGateName->text());
  Info.FCSName = S(EdGateFCSName->text());
  Info.FCSLabel = S(EdGateFCSLabel->text());
  Info.ExactFCSName = CbGateExactFCSName->isChecked();
  Info.ExactFCSLabel = CbGateExactFCSLabel->isChecked();
  // As in the channel editor, no selection (-1) becomes scale 0.
  Info.Scale = std::max(0, CmBxGateScale->currentIndex());
  Info.DisplayMinimum = DisplayMinimum;
  Info.DisplayMaximum = DisplayMaximum;
  Info.Color = static_cast<int32_t>(ShGateColor->property("Colour").toUInt());
  Info.MinimumValue = MinimumValue;
  Info.MaximumValue = MaximumValue;
  Info.Minimum_Z = MinZ;
  Info.Maximum_Z = MaxZ;
  Info.IsDynamic = CbDynamicGate->isChecked();
  Info.ZOrder = ZOrder;
  Info.ClipHigh = ClipHigh;
  Info.ClipLow = ClipLow;
  Info.Mean = Mean;
  Info.Deviation = Deviation;
  Info.Cull = CbCullGate->isChecked();
}

void TProtocolPage::StoreGate() {
  const int n = GateShown();
  // With no protocol or n out of range, nothing is stored. A read failure escapes before SetInfo
  // and leaves FGateDirty set.
  if (!Protocol() || n < 1 || n > Protocol()->GateCount()) return;
  TGateInfo Info;
  ReadGateEditor(Info);
  Protocol()->GetGate(n - 1)->SetInfo(Info);
  FGateDirty = false;
}

void TProtocolPage::ShowGate(int n) {
  if (!Protocol() || n < 1 || n > Protocol()->GateCount()) return;
  TGateInfo Info;
  Protocol()->GetGate(n - 1)->GetInfo(Info);
  // FLoading brackets the widget updates in the same way as in ShowChannel.
  ++FLoading;
  SetTag(LbGateID, n);
  LbGateID->setText(QString::number(n));
  CbActiveGate->setChecked(Info.Active);
  EdGateName->setText(Q(Info.Name));
  EdGateFCSName->setText(Q(Info.FCSName));
  EdGateFCSLabel->setText(Q(Info.FCSLabel));
  CbGateExactFCSName->setChecked(Info.ExactFCSName);
  CbGateExactFCSLabel->setChecked(Info.ExactFCSLabel);
  CmBxGateScale->setCurrentIndex(std::clamp(Info.Scale, 0, 1));
  const bool Log = Info.Scale == 0;
  ShowDisplayValue(EdGateDisplayMinimum, BtnGateDisplayMinimum, Log, Info.DisplayMinimum, "##0.0", "#0.000");
  // Off the log scale, the maximum is shown with one decimal. On the log scale, a bound too large
  // to show natively keeps three decimals; the default 1000000 appears as 1000000.000 with the
  // toggle up.
  ShowDisplayValue(EdGateDisplayMaximum, BtnGateDisplayMaximum, Log, Info.DisplayMaximum, "##0.0",
                   Log ? "#0.000" : "#0.0");
  SetShapeColour(ShGateColor, static_cast<uint32_t>(Info.Color));
  EdGateMinGate->setText(Q(FormatFloat("##0.00", Info.MinimumValue)));
  EdGateMaxGate->setText(Q(FormatFloat("##0.00", Info.MaximumValue)));
  EdGateMinZ->setText(Q(FormatFloat("##0.00", Info.Minimum_Z)));
  EdGateMaxZ->setText(Q(FormatFloat("##0.00", Info.Maximum_Z)));
  CbDynamicGate->setChecked(Info.IsDynamic);
  EdGateZOrder->setText(QString::number(Info.ZOrder));
  EdGateClipHigh->setText(Q(FormatFloat("##0.00", Info.ClipHigh)));
  EdGateClipLow->setText(Q(FormatFloat("##0.00", Info.ClipLow)));
  EdGateMean->setText(Q(FormatFloat("##0.00", Info.Mean)));
  EdGateDeviation->setText(Q(FormatFloat("##0.00", Info.Deviation)));
  CbCullGate->setChecked(Info.Cull);
  StringTable List;
  Protocol()->FillGateGrid(List);
  ShowTable(List, SgGlobalGates);
  --FLoading;
  FGateDirty = false;
  // Gate n sits on row n of the gate list, matching the Top >= 1 test in BtnGateClick.
  SetCurrentRow(SgGlobalGates, n);
}

void TProtocolPage::BtnGateClick(int Tag) {
  if (!Protocol()) {
    ClearProtocolEditors();
    return;
  }
  const int Shown = GateShown();
  const int Top = SgGlobalGates->currentRow();
  // Tag 1 follows a row change and keeps the list on the shown gate if the store throws. Tag 2
  // stores and redisplays the shown gate.
  if (Tag == 1 && Top >= 1 && Top <= Protocol()->GateCount()) {
    try {
      if (Shown > 0 && FGateDirty) StoreGate();
    } catch (...) {
      SetCurrentRow(SgGlobalGates, Shown);
      throw;
    }
    ShowGate(Top);
  } else if (Tag == 2 && Shown > 0) {
    StoreGate();
    ShowGate(Shown);
  }
}

// ---------------------------------------------------------------------------------------------
// Filter editor

void TProtocolPage::BtnFilterClick(int Tag) {
  // The editor is read into Info before the protocol is checked. On every path, including no
  // protocol, the widgets are refilled from Info at the end.
  TChannelFilterInfo Info;
  Info.Index = SgValidation->currentRow();
  Info.Name = S(EdFilterName->text());
  Info.SourceChannel = CmBxSourceChannel->currentIndex();
  Info.SpilloverChannel = CmBxSpilloverChannel->currentIndex();
  Info.MaxSpillover = NumberOrZero(EdMaxSpillover->text());
  Info.MeanSpillover = NumberOrZero(EdMeanSpillover->text());
  Info.MinSpillover = NumberOrZero(EdMinSpillover->text());
  if (TProtocol* P = Protocol()) {
    auto Refill = [&] {
      StringTable T;
      P->Filters->FillGrid(T);
      ShowTable(T, SgValidation);
      // Refill keeps the selection on Info.Index, but no further than the last filter. With no
      // filters left, this is row -1.
      SetCurrentRow(SgValidation, std::min(Info.Index, P->Filters->Count() - 1));
    };
    // A filter on a channel the protocol lacks would never match an event.
    auto CheckChannels = [&] {
      // A combo with nothing selected gives -1, which fails the range test like an index past the
      // last channel.
      for (auto [Channel, Field] : {std::pair{Info.SourceChannel, "Source Channel"},
                                    std::pair{Info.SpilloverChannel, "Spillover Channel"}})
        if (Channel < 0 || Channel >= P->ChannelCount())
          throw EConvertError(std::string(Field) + ": select a channel of the protocol for the filter");
    };
    switch (Tag) {
      case 1:
        // Cases 1 and 2 act only on a selected, existing filter. Case 1 loads it into the editor;
        // case 2 replaces it after the channel check.
        if (Info.Index < 0 || Info.Index >= P->Filters->Count()) return;
        P->Filters->GetFilter(Info);
        break;
      case 2:
        if (Info.Index < 0 || Info.Index >= P->Filters->Count()) return;
        CheckChannels();
        P->Filters->SetFilter(Info);
        Refill();
        break;
      case 3:
        CheckChannels();
        P->Filters->Add(Info);
        // A new filter goes to the end, so the selection follows it there.
        Info.Index = P->Filters->Count() - 1;
        Refill();
        break;
      case 4:
        P->Filters->Delete(Info.Index);
        Refill();
        // The editor shows the filter now selected, not the one deleted.
        Info.Index = SgValidation->currentRow();
        // With no row left selected, the editor keeps the deleted filter's values.
        if (Info.Index >= 0) P->Filters->GetFilter(Info);
        break;
      case 6: {
        // The shown channel o receives spill-over from the channel s of the selected column.
        // Column 0 is not a channel, so the columns are shifted by one.
        const int o = ChannelShown() - 1;
        const int s = SgCompensations1->currentColumn() - 1;
        if (o < 0 || o >= P->ChannelCount() || s < 0 || s >= P->ChannelCount()) return;
        // The channel editor is stored first so the pair read below reflects edits to the
        // compensation table.
        if (FChannelDirty) StoreChannel();
        Info.Index = -1;
        Info.SourceChannel = s;
        Info.SpilloverChannel = o;
        Info.Name = P->GetChannel(s)->ChannelName + "-->" + P->GetChannel(o)->ChannelName;
        TCompensationPair Pair;
        P->GetChannel(o)->GetCompPair(s, true, Pair);
        const Extended m = Pair.Mean;
        Extended d = Pair.Deviation;
        // A zero deviation is taken as a tenth of the mean. Mean 5 and deviation 0 give d=0.5 and
        // c=0.98, so Max=0.0598, Mean=0.05 and Min=0.0402, turning the percent values into
        // fractions.
        if (d == 0) d = m / 10;
        const Extended c = 1.96L * d;
        Info.MaxSpillover = static_cast<float>((m + c) / 100);
        Info.MeanSpillover = static_cast<float>(m / 100);
        Info.MinSpillover = static_cast<float>((m - c) / 100);
        P->Filters->Add(Info);
        Info.Index = P->Filters->Count() - 1;
        Refill();
        break;
      }
      default: break;
    }
  }
  EdFilterName->setText(Q(Info.Name));
  // The combos are left alone for negative channels, so an unset channel keeps the current choice.
  if (Info.SourceChannel >= 0) CmBxSourceChannel->setCurrentIndex(Info.SourceChannel);
  if (Info.SpilloverChannel >= 0) CmBxSpilloverChannel->setCurrentIndex(Info.SpilloverChannel);
  EdMaxSpillover->setText(Q(FormatFloat("0.0000", Info.MaxSpillover)));
  EdMeanSpillover->setText(Q(FormatFloat("0.0000", Info.MeanSpillover)));
  EdMinSpillover->setText(Q(FormatFloat("0.0000", Info.MinSpillover)));
}

// ---------------------------------------------------------------------------------------------
// Bulk reassignment, calculators, toggles, colours

void TProtocolPage::BtnAssignDefaultValuesClick(int Tag) {
  TProtocol* P = Protocol();
  if (!P) return;
  // Tag 1 copies the current data file's fits into the protocol and needs both a data file and a
  // yes answer.
  if (Tag == 1) {
    if (!FMain.CurrentData) return;
    if (!AppDialogs().YesNo("Assign all default values from current data file?")) return;
    ApplyProtocolChange([this, P] { FMain.CurrentData->StoreFitsInProtocol(P); });
    return;
  }
  // Each row pairs a question with its edit and the TProtocol setter for every channel.
  struct TRow {
    const char* Question;
    QLineEdit* Field;
    bool (TProtocol::*Set)(float);
  };
  const TRow Rows[] = {
      {"Assign Minimum Z values for all channels to ", EdReassignMinimumZ, &TProtocol::SetChannelsMinimumZ},
      {"Assign Maximum Z values for all channels to ", EdReassignMaximumZ, &TProtocol::SetChannelsMaximumZ},
      {"Assign Minimum Z Gates for all channels to ", EdReassignMinimumZGate, &TProtocol::SetChannelsMinimumValueZScore},
      {"Assign Maximum Z Gates for all channels to ", EdReassignMaximumZGate, &TProtocol::SetChannelsMaximumValueZScore},
      {"Assign Minimum Gates for all channels to ", EdReassignMinimumGate, &TProtocol::SetChannelsMinimumValueThreshold},
      {"Assign Maximum Gates for all channels to ", EdReassignMaximumGate, &TProtocol::SetChannelsMaximumValueThreshold},
  };
  // Tags 2 to 7 map to rows 0 to 5. For example, Tag 4 assigns the minimum Z gate to every
  // channel.
  if (Tag < 2 || Tag > 7) return;
  const TRow& Row = Rows[Tag - 2];
  // The number is read and checked before the question is asked. The trimmed question names the
  // field in any error.
  const float Value = ReadFloat(Row.Field, Q(Row.Question).trimmed());
  if (!AppDialogs().YesNo(Row.Question + S(Row.Field->text()) + "?")) return;
  ApplyProtocolChange([P, &Row, Value] { (P->*Row.Set)(Value); });
}

void TProtocolPage::BtnCalculateChannelMeanClick(int Tag) {
  // Converts a positive, finite native mean into its log10 with four decimals, so 1000 becomes
  // "3.0000". The !(V > 0) test also rejects NaN. Refused text leaves the target unchanged, with
  // no message.
  auto Log10Of = [](QLineEdit* E, QString& Text) {
    Extended V = 0;
    if (!TryStrToFloat(S(E->text().trimmed()), V) || !(V > 0) || !std::isfinite(static_cast<double>(V))) return false;
    Text = Q(FormatFloat("###0.0000", std::log10(V)));
    return true;
  };
  QString Text;
  if (Tag == 1) {
    if (Log10Of(EdCalculateGateMean, Text)) EdGateMean->setText(Text);
  } else if (Tag == 2) {
    const int Row = SgGaussian->currentRow();
    // Writes column 1 of the selected peak row. An empty cell gets a new item, which the table
    // takes ownership of.
    if (Row >= 1 && SgGaussian->columnCount() > 1 && Log10Of(EdCalculateChannelMean, Text)) {
      auto* Item = SgGaussian->item(Row, 1);
      if (!Item) SgGaussian->setItem(Row, 1, Item = new QTableWidgetItem);
      Item->setText(Text);
    }
  }
  FMain.ShowMemoryStatus();
}

void TProtocolPage::BtnCustomMeanClick(int Tag) {
  QToolButton* Toggle = nullptr;
  QLineEdit* E = nullptr;
  QString Field;
  switch (Tag) {
    case 1:
      // Tag 1 finds its pair on the main form by object name. If either widget is missing, nothing
      // happens.
      Toggle = FMain.findChild<QToolButton*>("BtnCustomMean");
      E = FMain.findChild<QLineEdit*>("EdCustomDetectorMean");
      Field = "df Mean";
      break;
    case 2: Toggle = BtnGateDisplayMinimum, E = EdGateDisplayMinimum, Field = "Gate Display Minimum"; break;
    case 3: Toggle = BtnGateDisplayMaximum, E = EdGateDisplayMaximum, Field = "Gate Display Maximum"; break;
    case 4: Toggle = BtnChannelDisplayMinimum, E = EdDisplayMinimum, Field = "Display Minimum"; break;
    case 5: Toggle = BtnChannelDisplayMaximum, E = EdDisplayMaximum, Field = "Display Maximum"; break;
    default: break;
  }
  if (!Toggle || !E) return;
  // A text that does not convert keeps its meaning, so the toggle springs back to agree.
  auto SpringBack = [Toggle] {
    const QSignalBlocker Block(Toggle);
    Toggle->setChecked(!Toggle->isChecked());
  };
  try {
    // The toggle also springs back when conversion throws, and the error is then rethrown.
    if (!ToggleLogNative(Toggle->isChecked(), E, Field)) SpringBack();
  } catch (...) {
    SpringBack();
    throw;
  }
}

void TProtocolPage::BtnSetColorClick(int Tag) {
  // Tag 1 picks the gate colour and any other Tag picks the channel colour. A cancelled dialog
  // changes nothing.
  QFrame* Target = Tag == 1 ? ShGateColor : ShChannelColor;
  uint32_t Colour = Target->property("Colour").toUInt();
  if (!AppDialogs().Colour(Colour)) return;
  // The editor is marked dirty so the new colour is stored on the next store of that editor.
  SetShapeColour(Target, Colour);
  (Tag == 1 ? FGateDirty : FChannelDirty) = true;
}

// ---------------------------------------------------------------------------------------------
// Genotype editor

void TProtocolPage::ShowGenotype(int n) {
  TProtocol* P = Protocol();
  if (!P || n < 1 || n > P->GenotypeCount()) return;
  TGenotypeEditor Editor;
  // The genotype fills a TGenotypeEditor, and the widgets are set from it. The threshold stays the
  // text it was given.
  P->GetGenotype(n - 1)->ShowInEditor(Editor, *P);
  ++FLoading;
  EdGenotypeName->setText(Q(Editor.Name));
  MeGenotypeNotes->setPlainText(Q(Editor.Notes));
  EdLikelihoodThreshold->setText(Q(Editor.Threshold));
  ShowTable(Editor.Components, SgFluorPeaks);
  SetTag(LbGenotypeID, n);
  LbGenotypeID->setText(QString::number(n));
  StringTable T;
  P->FillGenotypeGrid(T);
  ShowTable(T, SgGenotypes);
  --FLoading;
  FGenotypeDirty = false;
  SetCurrentRow(SgGenotypes, n);
}

void TProtocolPage::StoreGenotype(int n) {
  TProtocol* P = Protocol();
  if (!P || n < 1 || n > P->GenotypeCount()) return;
  TGenotypeEditor Editor;
  Editor.Name = S(EdGenotypeName->text());
  Editor.Notes = S(MeGenotypeNotes->toPlainText());
  // ReadNumber only checks the threshold. The text is stored exactly as typed.
  ReadNumber(EdLikelihoodThreshold, "Likelihood Threshold");
  Editor.Threshold = S(EdLikelihoodThreshold->text());
  Editor.Components = ReadTable(SgFluorPeaks);
  // A channel or peak typed in the exponent form ("1e1") is the whole number it names.
  for (int Row = 1; Row < Editor.Components.RowCount(); ++Row)
    for (const int Col : {1, 3}) {
      int32_t Value = 0;
      // Only columns 1 and 3 are normalised, starting below the header row. "1e1" becomes "10",
      // and cells that are not integers are left as they are.
      if (Col < Editor.Components.ColCount() && TryReadInteger(Q(Editor.Components.Cell(Col, Row)), Value))
        Editor.Components.SetCell(Col, Row, std::to_string(Value));
    }
  // Checked as the import checks its lines: a component on a channel the protocol lacks would
  // only fail at classification.
  for (int Row = 1; Row < Editor.Components.RowCount(); ++Row) {
    int32_t Channel = 0;
    // Cells that are not integers pass here untouched. With four channels, channel 4 or -1 is
    // refused with "0 to 3", and the offending cell is selected.
    if (!TryStrToInt(Editor.Components.Cell(1, Row), Channel) || (Channel >= 0 && Channel < P->ChannelCount()))
      continue;
    SgFluorPeaks->setCurrentCell(Row, 1);
    throw EConvertError("Fluorophore Peaks, row " + std::to_string(Row) + ": channel " + std::to_string(Channel) +
                        " is not a channel of the protocol (0 to " + std::to_string(P->ChannelCount() - 1) + ")");
  }
  // The genotype changes only after every check has passed, so a refusal leaves it and
  // FGenotypeDirty as they were.
  P->GetGenotype(n - 1)->ReadFromEditor(Editor, *P);
  FGenotypeDirty = false;
}

void TProtocolPage::ImportGenotypes() {
  TProtocol* P = Protocol();
  TFileDialogOptions Spec;
  Spec.Caption = "Locate CSV file; Genotype, Channel(s)";
  Spec.Filter = "Text files|*.txt";
  const std::string File = AppDialogs().OpenFile(Spec);
  if (File.empty()) return;
  // The whole file is checked before anything is added.
  const std::vector<TGenotypeLine> Lines = ReadGenotypeFile(File, P->ChannelCount());
  if (FGenotypeDirty) StoreGenotype(GenotypeShown());
  AddGenotypes(*P, Lines);
  StringTable T;
  P->FillGenotypeGrid(T);
  // The row is taken before the grid is refilled, then clamped to the new count, with header row 0
  // becoming 1.
  const int Row = std::max(1, SgGenotypes->currentRow());
  ShowTable(T, SgGenotypes);
  ShowGenotype(std::min(Row, P->GenotypeCount()));
}

void TProtocolPage::BtnGenotypeClick(int Tag) {
  TProtocol* P = Protocol();
  if (!P) {
    ClearProtocolEditors();
    return;
  }
  const int a = SgGenotypes->currentRow();
  const int Shown = GenotypeShown();
  auto RefillList = [&] {
    StringTable T;
    P->FillGenotypeGrid(T);
    ShowTable(T, SgGenotypes);
  };
  switch (Tag) {
    // Stores the shown genotype or, when none is shown, the one on the selected row.
    case 1: StoreGenotype(Shown > 0 ? Shown : a); break;
    case 2: {
      if (P->ChannelCount() == 0) {
        AppDialogs().Error("The protocol has no channels for a genotype");
        break;
      }
      // Refused before the name is asked for; the set would refuse it after.
      if (P->GenotypeCount() >= TGenotypeSet::MaxGenotypes) {
        AppDialogs().Error("A protocol holds at most " + std::to_string(TGenotypeSet::MaxGenotypes) + " genotypes");
        break;
      }
      std::string Name;
      if (!AppDialogs().Input("Genotype Name", "Name", Name)) break;
      if (Trim(Name).empty()) {
        AppDialogs().Error("A genotype needs a name");
        break;
      }
      if (FGenotypeDirty) StoreGenotype(Shown);
      // AddGenotype returns a 0-based index, so the new genotype is shown as number Index + 1.
      const int Index = P->AddGenotype(Name, 0, 0);
      RefillList();
      ShowGenotype(Index + 1);
      break;
    }
    case 3:
      if (P->GenotypeCount() == 0) {
        ClearGenotypeEditor();
        RefillList();
        break;
      }
      try {
        if (FGenotypeDirty) StoreGenotype(Shown);
      } catch (...) {
        SetCurrentRow(SgGenotypes, Shown);
        throw;
      }
      // A selection of -1 or the header row shows genotype 1, and rows past the end show the last
      // genotype.
      ShowGenotype(std::clamp(a, 1, P->GenotypeCount()));
      break;
    case 4:
    case 5:
      if (Shown < 1) break;
      if (FGenotypeDirty) StoreGenotype(Shown);
      if (Tag == 4) {
        // A genotype names each channel once: the new component takes the first channel it lacks.
        TGenotype& G = *P->GetGenotype(Shown - 1);
        int32_t Channel = 0;
        while (Channel < P->ChannelCount() && G.NamesChannel(Channel)) ++Channel;
        if (Channel >= P->ChannelCount())
          throw ERangeError("Genotype " + G.Name + " has a component on every channel of the protocol");
        G.AddComponent(Channel);
      } else {
        // Row 1 of the peak table holds component 0. The selection is read after the store, and
        // then the genotype is redisplayed.
        P->GetGenotype(Shown - 1)->DeleteComponent(SgFluorPeaks->currentRow() - 1);
      }
      ShowGenotype(Shown);
      break;
    case 6:
      if (Shown < 1) break;
      P->DeleteGenotype(Shown - 1);
      FGenotypeDirty = false;
      RefillList();
      if (P->GenotypeCount() == 0)
        ClearGenotypeEditor();
      else
        ShowGenotype(std::min(Shown, P->GenotypeCount()));
      RefillList();
      SetCurrentRow(SgGenotypes, GenotypeShown());
      break;
    case 7:
      ApplyProtocolChange([P] { P->FixGenotypePeaks(); });
      break;
    case 9: ImportGenotypes(); break;
    case 21:
    case 22: {
      if (Shown < 1) break;
      if (FGenotypeDirty) StoreGenotype(Shown);
      // Count is taken before the move. Tag 21 with genotype 1 of 4 gives Next 0, which wraps to
      // 4.
      const int Count = P->GenotypeCount();
      P->MoveGenotype(Shown - 1, Tag == 21);
      // The genotype moves with the row: wrapping at both ends.
      int Next = Tag == 21 ? Shown - 1 : Shown + 1;
      if (Next < 1) Next = Count;
      if (Next > Count) Next = 1;
      RefillList();
      ShowGenotype(Next);
      break;
    }
    default: break;
  }
}

}  // namespace qv
