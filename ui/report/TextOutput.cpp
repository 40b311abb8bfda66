/*
 * Builds and runs the report window: a main window around a TSRichEdit, with a painted tool bar, a
 * tab-stop ruler of draggable markers, a status bar and three menus, whose buttons and items carry
 * a Tag that picks the case in a shared handler. Reports arrive through AddLines; whatever would
 * outgrow the window (FitsReportWindow) moves into FHidden behind a one-line note counting it, and
 * saving or sending to a spreadsheet puts those lines back in the note's place. Open, save and
 * export run through WhileAnswering, which counts FFileWork; while that count is above zero, file
 * commands, the save question and closing are refused. UpdateStyleButtons mirrors the caret's
 * format into the controls under FUpdating, so the combo boxes' handlers do not write it back.
 */
#include "report/TextOutput.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "Errors.h"
#include "common/CommandBinding.h"
#include "common/CommandGuard.h"
#include "common/QtHost.h"
#include "Files.h"
#include "Globals.h"
#include "report/ReportCapacity.h"
#include "report/TextOutputDialogs.h"

namespace qv {

namespace {

const QString TextFilter = QStringLiteral(
    "Text Files (*.txt);;RTF Files (*.rtf);;Comma Separated Values (*.csv);;All Files (*.*)");
const QString RtfFilter = QStringLiteral("RTF Files (*.rtf);;All Files (*.*)");
// Background of the file-name panel while the text is unsaved; SavedColour is used after a save.
// Both are set in SetFileNamePanel.
const QColor UnsavedColour(0xFF, 0x80, 0x80);  // $8080FF
const QColor SavedColour(0x80, 0xFF, 0x80);    // $80FF80
// The ruler's fixed height, which every tab marker also takes as its height.
constexpr int RulerHeight = 12;
constexpr int MarkerWidth = 5;
// CmBxSizeChange ignores any size above this value.
constexpr int MaxFontSize = 1638;

// Small painted icons, so the tool bar looks the same wherever the program runs.
template <class F>
QIcon PaintedIcon(F&& Draw) {
  // Each icon is drawn on a transparent 20 by 20 pixmap, in black unless Draw sets another pen.
  // The painter is ended before the pixmap is wrapped in the icon, so the drawing is complete.
  QPixmap Pixmap(20, 20);
  Pixmap.fill(Qt::transparent);
  QPainter P(&Pixmap);
  P.setPen(Qt::black);
  Draw(P);
  P.end();
  return QIcon(Pixmap);
}

QIcon GlyphIcon(const QString& Glyph, bool Bold, bool Italic, bool Underline, bool StrikeOut) {
  return PaintedIcon([&](QPainter& P) {
    // A 15-pixel letter centred in the square and styled by the four flags, so each style button
    // shows its own effect.
    QFont F(QStringLiteral("Serif"));
    F.setPixelSize(15);
    F.setBold(Bold);
    F.setItalic(Italic);
    F.setUnderline(Underline);
    F.setStrikeOut(StrikeOut);
    P.setFont(F);
    P.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, Glyph);
  });
}

QIcon JustifyIcon(Qt::Alignment Alignment) {
  return PaintedIcon([&](QPainter& P) {
    for (int Row = 0; Row < 5; ++Row) {
      const int Width = Row % 2 == 0 ? 16 : 10;
      const int Left = Alignment == Qt::AlignLeft    ? 2
                       : Alignment == Qt::AlignRight ? 18 - Width
                                                     : (20 - Width) / 2;
      P.drawLine(Left, 3 + Row * 3, Left + Width - 1, 3 + Row * 3);
    }
  });
}

QIcon PrinterIcon() {
  return PaintedIcon([](QPainter& P) {
    P.setBrush(Qt::white);
    P.drawRect(5, 2, 9, 7);
    P.setBrush(QColor(0x90, 0x90, 0x90));
    P.drawRect(2, 8, 15, 7);
    P.setBrush(Qt::white);
    P.drawRect(5, 13, 9, 5);
  });
}

QIcon SheetIcon() {
  return PaintedIcon([](QPainter& P) {
    P.setPen(QColor(0x10, 0x70, 0x30));
    P.setBrush(Qt::white);
    P.drawRect(2, 3, 15, 14);
    // Grid lines at x 7 and 12 and at y 7, 11 and 15 divide the sheet into cells.
    for (int X = 7; X < 17; X += 5) P.drawLine(X, 3, X, 17);
    for (int Y = 7; Y < 17; Y += 4) P.drawLine(2, Y, 17, Y);
  });
}

QIcon ClipboardIcon() {
  return PaintedIcon([](QPainter& P) {
    P.setBrush(QColor(0xC8, 0xA0, 0x60));
    P.drawRect(4, 3, 12, 15);
    P.setBrush(Qt::white);
    P.drawRect(7, 1, 6, 4);
    P.drawRect(6, 7, 8, 9);
  });
}

QToolButton* ToolButton(QWidget* Parent, QLayout* Layout, const char* Name, int Tag, const QIcon& Icon,
                        const QString& Hint) {
  // The binding loops in CreateToolBar read Tag back to pick the case in the group's handler. Tags
  // repeat between groups because each group has its own handler. The same hint serves as tool tip
  // and status tip, and the status tip ends up in the hint panel.
  auto* B = new QToolButton(Parent);
  B->setObjectName(QString::fromLatin1(Name));
  B->setProperty("Tag", Tag);
  B->setAutoRaise(true);
  B->setIcon(Icon);
  B->setIconSize(QSize(18, 18));
  B->setToolTip(Hint);
  B->setStatusTip(Hint);
  Layout->addWidget(B);
  return B;
}

QFrame* Separator(QWidget* Parent) {
  auto* F = new QFrame(Parent);
  F->setFrameShape(QFrame::VLine);
  F->setFrameShadow(QFrame::Sunken);
  return F;
}

QLabel* StatusPanel(QWidget* Parent, const char* Name, const QString& Text) {
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(QString::fromLatin1(Name));
  L->setFrameShape(QFrame::Panel);
  L->setFrameShadow(QFrame::Sunken);
  return L;
}

}  // namespace

// ---- ruler ----------------------------------------------------------------------------------

TTabMarker::TTabMarker(QWidget* Ruler, int Index) : QFrame(Ruler), FIndex(Index) {
  // Filled black, with a horizontal resize cursor; its Tag holds the index of the tab stop it
  // marks.
  setAutoFillBackground(true);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Window, Qt::black);
  setPalette(Pal);
  setCursor(Qt::SizeHorCursor);
  setProperty("Tag", Index);
}

void TTabMarker::mousePressEvent(QMouseEvent* Event) {
  // FGrab keeps where in the marker the press landed, so the marker follows the pointer without
  // jumping to its left edge.
  if (Event->button() == Qt::LeftButton) FGrab = qRound(Event->position().x());
  else QFrame::mousePressEvent(Event);
}

void TTabMarker::mouseMoveEvent(QMouseEvent* Event) {
  // A negative FGrab means no left-button drag is under way; the release handler sets it back to
  // -1.
  if (FGrab < 0) return;
  // The pointer in ruler coordinates, less the grab offset, gives the new left edge. Positions off
  // the ruler are not reported, so a stop cannot be dragged past either end.
  const int X = mapToParent(Event->position().toPoint()).x() - FGrab;
  if (X >= 0 && X < parentWidget()->width()) emit Dragged(FIndex, X);
}

void TTabMarker::mouseReleaseEvent(QMouseEvent* Event) {
  // Only a left-button release ends a drag that a left press started.
  if (FGrab >= 0 && Event->button() == Qt::LeftButton) {
    FGrab = -1;
    emit DragFinished();
  }
}

TTabRuler::TTabRuler(QWidget* Parent) : QFrame(Parent) {
  setFixedHeight(RulerHeight);
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Window, QColor(0xF4, 0xF4, 0xEC));
  setPalette(Pal);
}

void TTabRuler::mousePressEvent(QMouseEvent* Event) {
  // Every button is reported along with its x. The window keeps that x for adding or deleting a
  // stop there, and opens the tab menu on a right click.
  emit MouseDown(Event->button(), qRound(Event->position().x()));
}

void TTabRuler::mouseDoubleClickEvent(QMouseEvent* Event) {
  // Only the left button adds a stop.
  if (Event->button() == Qt::LeftButton) emit DoubleClicked();
}

// ---- window ---------------------------------------------------------------------------------

TFmTextOutput::TFmTextOutput(QWidget* Owner, const QString& Caption, bool PlainText)
    : QMainWindow(Owner, Qt::Window) {
  setObjectName(QStringLiteral("FmTextOutput"));
  setWindowTitle(QStringLiteral("Text Editor"));

  auto* Central = new QWidget(this);
  auto* Column = new QVBoxLayout(Central);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  setCentralWidget(Central);

  // The editor is created first because CreateMenu hands it the reserved shortcuts, and the column
  // below places it between the ruler and the status bar.
  MeText = new TSRichEdit(Central);
  MeText->setObjectName(QStringLiteral("MeText"));
  MeText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MeText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Wrapped at the widget width with no horizontal scroll bar, matching MnWordWrap's initial
  // check; CBWordWrapClick switches both.
  MeText->setLineWrapMode(QTextEdit::WidgetWidth);
  MeText->setFrameShape(QFrame::NoFrame);

  CreateToolBar();
  PnTabs = new TTabRuler(Central);
  PnTabs->setObjectName(QStringLiteral("PnTabs"));
  const QString RulerHint = QStringLiteral("Double-click to set tab; right click to delete");
  PnTabs->setToolTip(RulerHint);
  PnTabs->setStatusTip(RulerHint);
  PMnTabs = new QMenu(this);
  PMnTabs->setObjectName(QStringLiteral("PMnTabs"));
  MnAddTab = PMnTabs->addAction(QStringLiteral("&Add Tab"));
  MnAddTab->setObjectName(QStringLiteral("MnAddTab"));
  MnDeleteTab = PMnTabs->addAction(QStringLiteral("&Delete Tab"));
  MnDeleteTab->setObjectName(QStringLiteral("MnDeleteTab"));
  CreateStatusBar();
  CreateMenu();

  Column->addWidget(PnButtons);
  Column->addWidget(PnTabs);
  // Stretch 1 gives the editor all the height the bars leave.
  Column->addWidget(MeText, 1);
  Column->addWidget(PnStatus);

  connect(PnTabs, &TTabRuler::MouseDown, this, &TFmTextOutput::PnTabsMouseDown);
  BindCommand(PnTabs, &TTabRuler::DoubleClicked, [this] { PnTabsDblClick(); });
  BindCommand(MnAddTab, [this] { PnTabsDblClick(); });
  BindCommand(MnDeleteTab, [this] { MnDeleteTabClick(); });
  // A text change turns the file-name panel red. Caret and selection moves rebuild the ruler
  // markers, sync the style controls and update Row and Column.
  connect(MeText, &QTextEdit::textChanged, this, &TFmTextOutput::MeTextChange);
  connect(MeText, &QTextEdit::cursorPositionChanged, this, &TFmTextOutput::MeTextSelectionChange);
  connect(MeText, &QTextEdit::selectionChanged, this, &TFmTextOutput::MeTextSelectionChange);
  connect(MeText, &TSRichEdit::OnVScroll, this, &TFmTextOutput::MeTextVScroll);
  // Horizontal scrolling uses the same slot, since both directions only repaint the viewport.
  connect(MeText, &TSRichEdit::OnHScroll, this, &TFmTextOutput::MeTextVScroll);
  connect(MeText, &TSRichEdit::InsertRefused, this,
          [this](const QString& Reason) { CurrentTextOutputDialogs().Error(this, Reason); });

  // Whether the spreadsheet button is enabled is decided once, here.
  BtnExcel->setEnabled(ExcelAvailable);
  QStringList Families = QFontDatabase::families();
  // Every font family the system lists, so UpdateStyleButtons can find the caret's family by name.
  CmBxFont->addItems(Families);
  FPrintCopies = 1;
  MeText->SetPlainText(PlainText);
  MnSavePlain->setChecked(PlainText);
  if (!Caption.isEmpty()) setWindowTitle(Caption);
  FPrinting = false;
  // With Free, a close that is not refused deletes the window.
  FCloseAction = TCloseAction::Free;

  // The menu bar's height is added, so the content keeps 441 pixels of height.
  resize(554, 441 + menuBar()->sizeHint().height());
  move(0, 0);
  // The window starts red and unsaved, with buttons, menus and status panels matching the empty
  // editor.
  SetFileNamePanel(false);
  UpdateStyleButtons();
  ShowCaretPosition();
  show();
}

void TFmTextOutput::CreateToolBar() {
  PnButtons = new QWidget(centralWidget());
  PnButtons->setObjectName(QStringLiteral("PnButtons"));
  const QString BarHint = QStringLiteral("Text Editor Toolbar");
  PnButtons->setToolTip(BarHint);
  PnButtons->setStatusTip(BarHint);
  // The bar may be cut at the right rather than widen the window beyond its size.
  PnButtons->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* Row = new QHBoxLayout(PnButtons);
  Row->setContentsMargins(2, 2, 2, 2);
  Row->setSpacing(1);
  QStyle* S = style();
  // Tags 1, 2, 3 and 6 are the open, save, print and send-to-spreadsheet cases of
  // BtnFileOperationsClick; case 4, quit, comes only from the menu.
  BtnOpen = ToolButton(PnButtons, Row, "BtnOpen", 1, S->standardIcon(QStyle::SP_DialogOpenButton), QStringLiteral("Open a file"));
  BtnSave = ToolButton(PnButtons, Row, "BtnSave", 2, S->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Save the text"));
  BtnPrint = ToolButton(PnButtons, Row, "BtnPrint", 3, PrinterIcon(), QStringLiteral("Print the text"));
  BtnExcel = ToolButton(PnButtons, Row, "BtnExcel", 6, SheetIcon(), QStringLiteral("Send to Excel"));
  for (QToolButton* B : {BtnOpen, BtnSave, BtnPrint, BtnExcel})
    BindCommand(B, B->property("Tag").toInt(), [this](int Tag) { BtnFileOperationsClick(Tag); });
  Row->addWidget(Separator(PnButtons));
  BtnBold = ToolButton(PnButtons, Row, "BtnBold", 1, GlyphIcon(QStringLiteral("B"), true, false, false, false), QStringLiteral("Bold"));
  BtnItalic = ToolButton(PnButtons, Row, "BtnItalic", 2, GlyphIcon(QStringLiteral("I"), false, true, false, false), QStringLiteral("Italic"));
  BtnUnderline = ToolButton(PnButtons, Row, "BtnUnderline", 3, GlyphIcon(QStringLiteral("U"), false, false, true, false), QStringLiteral("Underline"));
  BtnStrikeOut = ToolButton(PnButtons, Row, "BtnStrikeOut", 4, GlyphIcon(QStringLiteral("S"), false, false, false, true), QStringLiteral("Strike-through"));
  for (QToolButton* B : {BtnBold, BtnItalic, BtnUnderline, BtnStrikeOut}) {
    B->setCheckable(true);
    // The button's own click has already toggled its state when this runs.
    BindCommand(B, B->property("Tag").toInt(), [this](int Tag) { BtnTextOperationsClick(Tag); });
  }
  Row->addWidget(Separator(PnButtons));
  BtnLeftJustify = ToolButton(PnButtons, Row, "BtnLeftJustify", 1, JustifyIcon(Qt::AlignLeft), QStringLiteral("Left justify"));
  BtnCenterJustify = ToolButton(PnButtons, Row, "BtnCenterJustify", 2, JustifyIcon(Qt::AlignHCenter), QStringLiteral("Center justify"));
  BtnRightJustify = ToolButton(PnButtons, Row, "BtnRightJustify", 3, JustifyIcon(Qt::AlignRight), QStringLiteral("Right justify"));
  // The group is exclusive, so checking one justify button unchecks the others.
  auto* Justify = new QButtonGroup(this);
  for (QToolButton* B : {BtnLeftJustify, BtnCenterJustify, BtnRightJustify}) {
    B->setCheckable(true);
    Justify->addButton(B);
    BindCommand(B, B->property("Tag").toInt(), [this](int Tag) { BtnJustifyClick(Tag); });
  }
  Row->addWidget(Separator(PnButtons));
  // Tags 1 to 4 are undo, cut, copy and paste in BtnEditClick; tags 5 and 6, select all and clear,
  // come only from the menu.
  BtnUndo = ToolButton(PnButtons, Row, "BtnUndo", 1, GlyphIcon(QStringLiteral("\u21B6"), false, false, false, false), QStringLiteral("Undo"));
  BtnCut = ToolButton(PnButtons, Row, "BtnCut", 2, GlyphIcon(QStringLiteral("\u2702"), false, false, false, false), QStringLiteral("Cut"));
  BtnCopy = ToolButton(PnButtons, Row, "BtnCopy", 3, GlyphIcon(QStringLiteral("\u2750"), false, false, false, false), QStringLiteral("Copy"));
  BtnPaste = ToolButton(PnButtons, Row, "BtnPaste", 4, ClipboardIcon(), QStringLiteral("Paste"));
  for (QToolButton* B : {BtnUndo, BtnCut, BtnCopy, BtnPaste})
    BindCommand(B, B->property("Tag").toInt(), [this](int Tag) { BtnEditClick(Tag); });
  Row->addWidget(Separator(PnButtons));
  CmBxSize = new QComboBox(PnButtons);
  CmBxSize->setObjectName(QStringLiteral("CmBxSize"));
  CmBxSize->setEditable(true);
  CmBxSize->addItems({"6", "8", "9", "10", "12", "14", "16", "18", "24", "32"});
  CmBxSize->setEditText(QStringLiteral("12"));
  // Only digits (Backspace stays a key of the edit).
  CmBxSize->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), CmBxSize));
  CmBxSize->setFixedWidth(56);
  CmBxSize->setToolTip(QStringLiteral("Font size"));
  CmBxSize->setStatusTip(QStringLiteral("Font size"));
  Row->addWidget(CmBxSize);
  CmBxFont = new QComboBox(PnButtons);
  CmBxFont->setObjectName(QStringLiteral("CmBxFont"));
  CmBxFont->setEditable(false);
  CmBxFont->setMinimumWidth(90);
  CmBxFont->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  CmBxFont->setToolTip(QStringLiteral("Font"));
  CmBxFont->setStatusTip(QStringLiteral("Font"));
  Row->addWidget(CmBxFont, 1);
  // currentTextChanged fires on every edit of the size box, so typing 14 applies 1 point and then
  // 14.
  connect(CmBxSize, &QComboBox::currentTextChanged, this, &TFmTextOutput::CmBxSizeChange);
  connect(CmBxFont, &QComboBox::currentTextChanged, this, &TFmTextOutput::CmBxFontChange);
}

void TFmTextOutput::CreateMenu() {
  QMenuBar* Bar = menuBar();
  Bar->setObjectName(QStringLiteral("MnOutputForm"));
  // Tag is set only when positive, so Save as Plain and Word wrap (tag 0) are bound without one.
  const auto Item = [this](QMenu* Menu, const char* Name, const QString& Caption, int Tag,
                           const QKeySequence& Key = QKeySequence()) {
    QAction* A = Menu->addAction(Caption);
    A->setObjectName(QString::fromLatin1(Name));
    if (Tag > 0) A->setProperty("Tag", Tag);
    if (!Key.isEmpty()) A->setShortcut(Key);
    return A;
  };
  QMenu* Document = Bar->addMenu(QStringLiteral("&Document"));
  MnOpen = Item(Document, "MnOpen", QStringLiteral("&Open..."), 1, QKeySequence(Qt::CTRL | Qt::Key_O));
  MnSave = Item(Document, "MnSave", QStringLiteral("&Save..."), 2, QKeySequence(Qt::CTRL | Qt::Key_S));
  MnSavePlain = Item(Document, "MnSavePlain", QStringLiteral("Sa&ve as Plain"), 0);
  MnSavePlain->setCheckable(true);
  MnSavePlain->setChecked(true);
  MnPrint = Item(Document, "MnPrint", QStringLiteral("&Print"), 3, QKeySequence(Qt::CTRL | Qt::Key_P));
  // Menu items take the tags of the matching tool buttons and share their handlers; MnQuit's tag 4
  // closes the window.
  MnQuit = Item(Document, "MnQuit", QStringLiteral("&Quit"), 4, QKeySequence(Qt::CTRL | Qt::Key_Q));
  for (QAction* A : {MnOpen, MnSave, MnPrint, MnQuit})
    BindCommand(A, A->property("Tag").toInt(), [this](int Tag) { BtnFileOperationsClick(Tag); });
  BindCommand(MnSavePlain, [this] { MnSavePlainClick(); });

  QMenu* Edit = Bar->addMenu(QStringLiteral("&Edit"));
  MnUndo = Item(Edit, "MnUndo", QStringLiteral("&Undo..."), 1, QKeySequence(Qt::CTRL | Qt::Key_Z));
  MnCut = Item(Edit, "MnCut", QStringLiteral("Cu&t"), 2);
  MnCopy = Item(Edit, "MnCopy", QStringLiteral("&Copy"), 3);
  MnPaste = Item(Edit, "MnPaste", QStringLiteral("&Paste"), 4);
  // Clear has tag 6 and Select All tag 5, the reverse of their order in the menu.
  MnClear = Item(Edit, "MnClear", QStringLiteral("Clea&r"), 6, QKeySequence(Qt::Key_Delete));
  MnSelectAll = Item(Edit, "MnSelectAll", QStringLiteral("Select &All"), 5, QKeySequence(Qt::CTRL | Qt::Key_A));
  for (QAction* A : {MnUndo, MnCut, MnCopy, MnPaste, MnClear, MnSelectAll})
    BindCommand(A, A->property("Tag").toInt(), [this](int Tag) { BtnEditClick(Tag); });
  Edit->addSeparator();
  // Here, tags 1 and 2 choose the tool bar or the status bar in MnToolbarClick.
  MnToolbar = Item(Edit, "MnToolbar", QStringLiteral("&Toolbar"), 1);
  MnStatusbar = Item(Edit, "MnStatusbar", QStringLiteral("Status &Bar"), 2);
  for (QAction* A : {MnToolbar, MnStatusbar}) {
    A->setCheckable(true);
    A->setChecked(true);
    // The item's check flips in MnToolbarClick, so the automatic flip is undone first.
    BindCommand(A, A->property("Tag").toInt(), [this, A](int Tag) {
      A->setChecked(!A->isChecked());
      MnToolbarClick(Tag);
    });
  }

  QMenu* Text = Bar->addMenu(QStringLiteral("Te&xt"));
  MnBold = Item(Text, "MnBold", QStringLiteral("&Bold"), 1, QKeySequence(Qt::CTRL | Qt::Key_B));
  MnItalic = Item(Text, "MnItalic", QStringLiteral("&Italic"), 2, QKeySequence(Qt::CTRL | Qt::Key_I));
  MnUnderline = Item(Text, "MnUnderline", QStringLiteral("&Underline"), 3, QKeySequence(Qt::CTRL | Qt::Key_U));
  MnStrikethrough = Item(Text, "MnStrikethrough", QStringLiteral("Stri&ke-through"), 4, QKeySequence(Qt::CTRL | Qt::Key_K));
  for (QAction* A : {MnBold, MnItalic, MnUnderline, MnStrikethrough}) {
    A->setCheckable(true);
    BindCommand(A, A->property("Tag").toInt(), [this](int Tag) { BtnTextOperationsClick(Tag); });
  }
  Text->addSeparator();
  MnLeftJustify = Item(Text, "MnLeftJustify", QStringLiteral("&Left Justify"), 1);
  MnCenterjustify = Item(Text, "MnCenterjustify", QStringLiteral("&Center Justify"), 2);
  MnRightjustify = Item(Text, "MnRightjustify", QStringLiteral("&Right Justify"), 3);
  for (QAction* A : {MnLeftJustify, MnCenterjustify, MnRightjustify}) {
    A->setCheckable(true);
    BindCommand(A, A->property("Tag").toInt(), [this](int Tag) { BtnJustifyClick(Tag); });
  }
  Text->addSeparator();
  MnWordWrap = Item(Text, "MnWordWrap", QStringLiteral("&Word wrap"), 0, QKeySequence(Qt::CTRL | Qt::Key_W));
  MnWordWrap->setCheckable(true);
  MnWordWrap->setChecked(true);
  BindCommand(MnWordWrap, [this] {
    // The automatic check flip is undone because CBWordWrapClick flips the check itself.
    MnWordWrap->setChecked(!MnWordWrap->isChecked());
    CBWordWrapClick();
  });

  // Shortcuts the editor would otherwise keep for itself.
  QList<QKeySequence> Reserved;
  // Undo, Select All and Clear are not in the list, so the editor keeps its own handling of their
  // keys.
  for (QAction* A : {MnOpen, MnSave, MnPrint, MnQuit, MnBold, MnItalic, MnUnderline, MnStrikethrough, MnWordWrap})
    Reserved.append(A->shortcut());
  MeText->SetReservedShortcuts(Reserved);
}

void TFmTextOutput::CreateStatusBar() {
  PnStatus = new QWidget(centralWidget());
  PnStatus->setObjectName(QStringLiteral("PnStatus"));
  auto* Row = new QHBoxLayout(PnStatus);
  Row->setContentsMargins(1, 1, 1, 1);
  Row->setSpacing(2);
  // Row and Column start at 0 and are rewritten by ShowCaretPosition.
  PnRow = StatusPanel(PnStatus, "PnRow", QStringLiteral(" Row 0"));
  PnColumn = StatusPanel(PnStatus, "PnColumn", QStringLiteral(" Column 0"));
  PnHint = StatusPanel(PnStatus, "PnHint", QStringLiteral(" Hints Displayed Here"));
  PnRow->setMinimumWidth(80);
  PnColumn->setMinimumWidth(80);
  PnFileName = new QFrame(PnStatus);
  PnFileName->setObjectName(QStringLiteral("PnFileName"));
  PnFileName->setFrameShape(QFrame::Panel);
  PnFileName->setFrameShadow(QFrame::Sunken);
  PnFileName->setAutoFillBackground(true);
  auto* Inner = new QHBoxLayout(PnFileName);
  Inner->setContentsMargins(2, 0, 2, 0);
  LbFileName = new QLabel(QStringLiteral(" Unsaved "), PnFileName);
  LbFileName->setObjectName(QStringLiteral("LbFileName"));
  // Tag 2 makes a double-click on the file name run a save through BtnFileOperationsClick.
  LbFileName->setProperty("Tag", 2);
  const QString Hint = QStringLiteral("File name; green when saved, red when modified");
  LbFileName->setToolTip(Hint);
  LbFileName->setStatusTip(Hint);
  BindMouseDoubleClick(LbFileName, [this] { BtnFileOperationsClick(LbFileName->property("Tag").toInt()); });
  Inner->addWidget(LbFileName);
  Row->addWidget(PnRow);
  Row->addWidget(PnColumn);
  // The hint panel takes the width the other panels leave.
  Row->addWidget(PnHint, 1);
  Row->addWidget(PnFileName);
}

namespace {

std::string NotShownLine(int64_t Count, const std::string& Limit) {
  // A count of 1 gives "1 more line is not shown"; 2 or more gives "more lines are".
  return "[" + std::to_string(Count) + (Count == 1 ? " more line is" : " more lines are") +
         " not shown: a report window holds at most " + Limit + ".]";
}

}  // namespace

// The note as it reads now, built from the number of lines not shown and the cap last reached.
std::string TFmTextOutput::NotShownNote() const { return NotShownLine(LinesNotShown(), FLimitReached); }

// The last line is compared with the note exactly, so a note the user edited counts as an ordinary
// line and is kept in saves.
bool TFmTextOutput::NoteShown() const { return LinesNotShown() > 0 && MeText->LastLine() == NotShownNote(); }

size_t TFmTextOutput::LinesThatFit(TTextSize Size, size_t Count, const std::function<std::string(size_t)>& LineAt,
                                   bool TabStops) {
  // Lines are added one at a time to a running size. The first one that does not fit records in
  // FLimitReached which cap was hit, and Fit counts the lines before it.
  size_t Fit = 0;
  for (TTextSize Next = Size; Fit < Count; ++Fit) {
    Next.Add(LineAt(Fit));
    if (!FitsReportWindow(Next, TabStops)) {
      FLimitReached = ReportWindowLimit(Next, TabStops);
      break;
    }
    Size = Next;
  }
  // When everything fits, no note is needed and FLimitReached stays as it was.
  if (Fit == Count) return Fit;
  // The note needs a line of its own: shown lines give way to it from the end.
  const std::string LongestNote = NotShownLine(static_cast<int64_t>(Count), FLimitReached);
  const auto WithNote = [&] {
    TTextSize S = Size;
    S.Add(LongestNote);
    return S;
  };
  while (Fit > 0 && !FitsReportWindow(WithNote(), TabStops)) Size.Remove(LineAt(--Fit));
  return Fit;
}

void TFmTextOutput::AddLines(std::vector<std::string> Lines) {
  if (Lines.empty()) return;
  // Once lines are hidden, every later line is hidden too, in order, and only the note's count is
  // rewritten in place through SetLastLine.
  if (LinesNotShown() > 0) {
    FHidden.Lines.insert(FHidden.Lines.end(), std::make_move_iterator(Lines.begin()), std::make_move_iterator(Lines.end()));
    MeText->SetLastLine(NotShownNote());
  } else {
    // Fitting starts from what the editor already shows and from the last paragraph's tab stops,
    // which the added lines inherit.
    const size_t Fit = LinesThatFit(MeText->TextSize(), Lines.size(), [&](size_t I) { return Lines[I]; },
                                    MeText->HasTabStops());
    if (Fit < Lines.size()) {
      // Moved, not copied: a table of millions of lines costs the window no second copy.
      const auto Rest = Lines.begin() + static_cast<std::ptrdiff_t>(Fit);
      FHidden.Lines.assign(std::make_move_iterator(Rest), std::make_move_iterator(Lines.end()));
      Lines.erase(Rest, Lines.end());
      // The note is built after FHidden is filled, so its count includes the lines just hidden.
      Lines.push_back(NotShownNote());
    }
    MeText->AddLines(Lines);
  }
  // Added report output leaves the document unmodified, so QuerySaveChanges does not ask about it.
  MeText->document()->setModified(false);
}

void TFmTextOutput::SetTabStops(const std::vector<int>& Points) {
  const bool Modified = MeText->document()->isModified();
  MeText->SetAllTabStops(Points);
  MeText->document()->setModified(Modified);
  // The markers show the caret paragraph's stops, which have just changed.
  RebuildTabMarkers();
}

// A copy of the marker list; the markers themselves are deleted on the next rebuild.
std::vector<TTabMarker*> TFmTextOutput::TabMarkers() const { return FMarkers; }

template <class F>
void TFmTextOutput::Guarded(F&& Command) {
  try {
    Command();
  } catch (const std::exception&) {
    // If the command set a busy cursor and then threw, one level of it is removed before the error
    // is shown. Exceptions not derived from std::exception pass through.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    CurrentTextOutputDialogs().Error(this, QString::fromStdString(CurrentFailureText()));
  }
}

void TFmTextOutput::SetFileNamePanel(bool Saved) {
  // FSaved follows the panel colour: green after a save, red after any change.
  FSaved = Saved;
  QPalette Pal = PnFileName->palette();
  Pal.setColor(QPalette::Window, Saved ? SavedColour : UnsavedColour);
  PnFileName->setPalette(Pal);
}

// ---- file commands --------------------------------------------------------------------------

void TFmTextOutput::SaveText() {
  const bool Plain = MeText->PlainText();
  // The save mode picks the extension and the filter, and the chosen name goes through
  // EnsureExtension with that extension.
  const QString Ext = Plain ? QStringLiteral("txt") : QStringLiteral("rtf");
  const QString Name = CurrentTextOutputDialogs().SaveFileName(
      this, QStringLiteral("Save file as ..."), Plain ? TextFilter : RtfFilter, 1, Ext);
  // A cancelled dialog returns an empty name, and nothing is saved.
  if (Name.isEmpty()) return;
  const std::string FileName = EnsureExtension(Name.toStdString(), Ext.toStdString());
  // The note gives way to the lines it counts; a last line the user wrote in its place stays.
  MeText->SaveToFile(FileName, FHidden, NoteShown(), [this](const std::function<void()>& Work) { WhileAnswering(Work); });
  // These lines run only when the save returned. A failed save throws past them, leaving the text
  // modified and the panel red, which QuerySaveChanges reads as not saved.
  LbFileName->setText(QStringLiteral(" ") + QString::fromStdString(ExtractFileName(FileName)) + QStringLiteral(" "));
  MeText->document()->setModified(false);
  SetFileNamePanel(true);
}

void TFmTextOutput::WhileAnswering(const std::function<void()>& Work) {
  // The editor stays read-only after Work; BtnFileOperationsClick makes it writable again when its
  // command ends.
  MeText->setReadOnly(true);
  ++FFileWork;
  // The count drops whether Work returns or throws, so a failing job does not leave file commands
  // and closing refused for good.
  const auto Done = qScopeGuard([this] { --FFileWork; });
  RunWhileAnswering(Work);
}

void TFmTextOutput::OpenFile() {
  const QString Name = CurrentTextOutputDialogs().OpenFileName(
      this, QStringLiteral("Open file plain or RTF file ..."), TextFilter, 1);
  if (Name.isEmpty()) return;
  const std::string FileName = Name.toStdString();
  const bool Rtf = !MeText->PlainText();
  // A read that throws leaves the shown text and FHidden untouched, since both change only after
  // the read.
  TFileText Text;
  // A file of hundreds of megabytes takes seconds to read; the text shown stays as it was until
  // the file is read whole.
  WhileAnswering([&] { Text = TSRichEdit::ReadTextFile(FileName, Rtf); });
  // The lines a report did not show belong to it, not to the file read in its place; millions of
  // them are freed away from the window's thread.
  TTextNotShown Dropped = std::exchange(FHidden, {});
  // FHidden is emptied before ShowFileText runs; otherwise its AddLines would append the file's
  // lines to the old report's hidden ones.
  ShowFileText(std::move(Text));
  MeText->document()->setModified(false);
  // The title takes the file's name, while the file-name label keeps the last name saved to.
  setWindowTitle(QString::fromStdString(ExtractFileName(FileName)));
  // The old hidden lines are freed through WhileAnswering, and only when there were any.
  if (Dropped.Count() > 0) WhileAnswering([&] { Dropped = {}; });
}

void TFmTextOutput::ShowFileText(TFileText Text) {
  // The cap text is cleared so that a note for this file names only the cap its own text reaches.
  FLimitReached.clear();
  if (!Text.Document) {
    // Plain text is cleared, then added the way a report is, and cut to fit the same way.
    MeText->ClearText();
    AddLines(std::move(Text.Lines));
    return;
  }
  std::vector<TRtfParagraph>& Paragraphs = Text.Document->Paragraphs;
  // Tab stops in any paragraph make the whole text count as having them, which is the costlier
  // case for fitting.
  const bool TabStops = std::any_of(Paragraphs.begin(), Paragraphs.end(),
                                    [](const TRtfParagraph& P) { return !P.TabStops.empty(); });
  TTextSize Empty;
  Empty.Bytes = 0;
  // Each paragraph counts as one line of its text. The count starts from an empty window because
  // FromRtfDocument replaces everything.
  const size_t Fit = LinesThatFit(Empty, Paragraphs.size(), [&](size_t I) { return ParagraphText(Paragraphs[I]); },
                                  TabStops);
  if (Fit < Paragraphs.size()) {
    const auto Rest = Paragraphs.begin() + static_cast<std::ptrdiff_t>(Fit);
    FHidden.Paragraphs.assign(std::make_move_iterator(Rest), std::make_move_iterator(Paragraphs.end()));
    Paragraphs.erase(Rest, Paragraphs.end());
    // The note takes the format of the last paragraph kept, or a default paragraph when none fit,
    // as AddLines would give it.
    Paragraphs.push_back(ParagraphLike(Paragraphs.empty() ? TRtfParagraph{} : Paragraphs.back(), NotShownNote()));
  }
  MeText->FromRtfDocument(*Text.Document);
}

void TFmTextOutput::BtnFileOperationsClick(int Tag) {
  // One file job at a time: a second would free or replace the text the first reads.
  if (FFileWork > 0) return;
  Guarded([&] {
    switch (Tag) {
      case 1:
        OpenFile();
        break;
      case 2:
        SaveText();
        break;
      case 3: {
        QPrinter Printer;
        Printer.setCopyCount(FPrintCopies);
        Printer.setDocName(QString());
        if (!CurrentTextOutputDialogs().Print(this, Printer)) break;
        // While print runs, FPrinting makes closeEvent minimise the window instead of closing it;
        // the flag is cleared on both paths.
        FPrinting = true;
        try {
          MeText->print(&Printer);
        } catch (...) {
          FPrinting = false;
          throw;
        }
        FPrinting = false;
        // Qt reports a printer it could not open only through its state.
        if (Printer.printerState() == QPrinter::Error) throw Exception("Printing failed");
        break;
      }
      case 4:
        close();
        break;
      case 6: {
        // Every line, as a save writes them: those not shown in the note's place.
        std::vector<std::string> Shown = MeText->Lines();
        // Both are taken on the window's thread before the work, which may run elsewhere;
        // LinesWith drops the note when it is the last line.
        const bool DropNote = NoteShown();
        WhileAnswering([&] {
          const std::vector<std::string> Lines = TSRichEdit::LinesWith(std::move(Shown), FHidden, DropNote);
          // An empty text sends nothing.
          if (!Lines.empty()) SendLinesToSpreadsheet(Lines);
        });
        break;
      }
      default:
        break;
    }
  });
  // This runs after every command, whether it threw or not, and undoes WhileAnswering's read-only
  // state. A command refused above returns first and so leaves a running job's read-only state
  // alone.
  MeText->setReadOnly(false);
}

// ---- edit, style, justify, font -------------------------------------------------------------

void TFmTextOutput::BtnEditClick(int Tag) {
  Guarded([&] {
    switch (Tag) {
      // Undo reaches only changes on the editor's undo stack; detached edits such as added reports
      // are not undone.
      case 1: MeText->undo(); break;
      case 2: MeText->cut(); break;
      case 3: MeText->copy(); break;
      case 4: MeText->paste(); break;
      case 5: MeText->selectAll(); break;
      case 6: {
        // The Del key lands here too, so without a selection it deletes the next character.
        QTextCursor C = MeText->textCursor();
        if (C.hasSelection()) C.removeSelectedText();
        else C.deleteChar();
        MeText->setTextCursor(C);
        break;
      }
      default: break;
    }
  });
}

void TFmTextOutput::BtnTextOperationsClick(int Tag) {
  Guarded([&] {
    QTextCharFormat F;
    switch (Tag) {
      // The button's state has already flipped on its own click, so it holds the new value. The
      // merge applies to the selection, or to the text typed next.
      case 1: F.setFontWeight(BtnBold->isChecked() ? QFont::Bold : QFont::Normal); break;
      case 2: F.setFontItalic(BtnItalic->isChecked()); break;
      case 3: F.setFontUnderline(BtnUnderline->isChecked()); break;
      case 4: F.setFontStrikeOut(BtnStrikeOut->isChecked()); break;
      // An unknown tag returns from the lambda only, so the controls are still synced below.
      default: return;
    }
    MeText->mergeCurrentCharFormat(F);
  });
  // Buttons and menu items are brought back in line with the caret's format after the change.
  UpdateStyleButtons();
}

void TFmTextOutput::BtnJustifyClick(int Tag) {
  switch (Tag) {
    // Applies to every paragraph the selection touches.
    case 1: MeText->setAlignment(Qt::AlignLeft); break;
    case 2: MeText->setAlignment(Qt::AlignHCenter); break;
    case 3: MeText->setAlignment(Qt::AlignRight); break;
    default: return;
  }
  UpdateStyleButtons();
}

void TFmTextOutput::CmBxFontChange() {
  // Ignored while UpdateStyleButtons sets the box, and when no family is chosen.
  if (FUpdating || CmBxFont->currentText().isEmpty()) return;
  QTextCharFormat F;
  F.setFontFamilies({CmBxFont->currentText()});
  MeText->mergeCurrentCharFormat(F);
}

void TFmTextOutput::CmBxSizeChange() {
  if (FUpdating) return;
  bool Ok = false;
  const int Size = CmBxSize->currentText().toInt(&Ok);
  // An empty box, zero or a size above MaxFontSize changes nothing; the validator lets an empty
  // box through.
  if (!Ok || Size < 1 || Size > MaxFontSize) return;
  QTextCharFormat F;
  F.setFontPointSize(Size);
  MeText->mergeCurrentCharFormat(F);
}

void TFmTextOutput::CBWordWrapClick() {
  // The check is flipped here after the binding undid the automatic flip, so one click flips it
  // once. The wrap mode and the scroll bar follow the new state.
  MnWordWrap->setChecked(!MnWordWrap->isChecked());
  const bool Wrap = MnWordWrap->isChecked();
  MeText->setLineWrapMode(Wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  MeText->setHorizontalScrollBarPolicy(Wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

void TFmTextOutput::MnSavePlainClick() {
  // The check is set from the mode rather than flipped, so it matches whatever the action itself
  // did to it.
  MeText->SetPlainText(!MeText->PlainText());
  MnSavePlain->setChecked(MeText->PlainText());
}

void TFmTextOutput::MnToolbarClick(int Tag) {
  if (Tag == 1) {
    // The item's automatic flip was undone by the binding, so it is flipped once here, and the bar
    // is shown or hidden to match.
    MnToolbar->setChecked(!MnToolbar->isChecked());
    PnButtons->setVisible(MnToolbar->isChecked());
  } else if (Tag == 2) {
    MnStatusbar->setChecked(!MnStatusbar->isChecked());
    PnStatus->setVisible(MnStatusbar->isChecked());
  }
}

// ---- text notifications ---------------------------------------------------------------------

void TFmTextOutput::MeTextChange() { SetFileNamePanel(false); }

void TFmTextOutput::MeTextSelectionChange() {
  // While a marker is dragged, a rebuild would delete the marker under the pointer; PnTabsDragOver
  // moves that marker itself.
  if (!FDragging) RebuildTabMarkers();
  UpdateStyleButtons();
  ShowCaretPosition();
}

// Both scroll signals arrive here, so the viewport is repainted on scrolling in either direction.
void TFmTextOutput::MeTextVScroll() { MeText->viewport()->update(); }

void TFmTextOutput::UpdateStyleButtons() {
  // FUpdating keeps the combo boxes' change handlers from merging back the values set here.
  FUpdating = true;
  // Centre is tested before right, and anything else is checked as left, the same way
  // ToRtfDocument maps alignment.
  const Qt::Alignment A = MeText->alignment() & Qt::AlignHorizontal_Mask;
  const bool Center = (A & Qt::AlignHCenter) != 0, Right = (A & Qt::AlignRight) != 0;
  BtnLeftJustify->setChecked(!Center && !Right);
  BtnCenterJustify->setChecked(Center);
  BtnRightJustify->setChecked(Right);
  MnLeftJustify->setChecked(!Center && !Right);
  MnCenterjustify->setChecked(Center);
  MnRightjustify->setChecked(Right);
  // Resolved against the default font, so properties the caret's format leaves unset read as the
  // default's.
  const QFont F = MeText->currentCharFormat().font().resolve(MeText->document()->defaultFont());
  BtnBold->setChecked(F.bold());
  BtnItalic->setChecked(F.italic());
  BtnUnderline->setChecked(F.underline());
  BtnStrikeOut->setChecked(F.strikeOut());
  MnBold->setChecked(F.bold());
  MnItalic->setChecked(F.italic());
  MnUnderline->setChecked(F.underline());
  MnStrikethrough->setChecked(F.strikeOut());
  // A size given in pixels reads as -1 and leaves the box alone; other sizes are shown rounded to
  // whole points.
  if (F.pointSizeF() > 0) CmBxSize->setEditText(QString::number(qRound(F.pointSizeF())));
  const int FontIndex = CmBxFont->findText(F.family());
  // A family not in the list leaves the selection where it was.
  if (FontIndex >= 0) CmBxFont->setCurrentIndex(FontIndex);
  MnWordWrap->setChecked(MeText->lineWrapMode() != QTextEdit::NoWrap);
  MnSavePlain->setChecked(MeText->PlainText());
  FUpdating = false;
}

void TFmTextOutput::ShowCaretPosition() {
  // Both values are zero-based, as GetRow and GetColumn give them.
  PnRow->setText(QStringLiteral(" Row ") + QString::number(MeText->GetRow()));
  PnColumn->setText(QStringLiteral(" Column ") + QString::number(MeText->GetColumn()));
}

void TFmTextOutput::ShowHint(const QString& Hint) { PnHint->setText(QStringLiteral(" ") + Hint); }

// ---- tab-stop ruler -------------------------------------------------------------------------

QString TFmTextOutput::DeleteTabQuestion(int Index) {
  static const char* const Ordinals[20] = {
      "zeroth", "first", "second", "third", "fourth", "fifth", "sixth",
      "seventh", "eighth", "nineth", "tenth", "eleveth", "twelfth", "thirteeth",
      "fourteeth", "fifteenth", "sixteeth", "seventeenth", "eighteenth", "nineteenth"};
  // Indexes 0 to 19 are named by word; from 20 on, the question names no position.
  if (Index >= 0 && Index < 20)
    return QStringLiteral("Delete the ") + QString::fromLatin1(Ordinals[Index]) + QStringLiteral(" Tab?");
  return QStringLiteral("Delete the adjacent Tab?");
}

void TFmTextOutput::PnTabsMouseDown(Qt::MouseButton Button, int X) {
  // The press position is kept for the command that follows: Add Tab places a stop there, and
  // Delete Tab removes the nearest one.
  FRulerX = X;
  if (Button == Qt::RightButton) PMnTabs->popup(PnTabs->mapToGlobal(QPoint(X, PnTabs->height())));
}

void TFmTextOutput::PnTabsDblClick() {
  try {
    // The new stop goes where the ruler was last pressed, converted to points.
    const int Point = MeText->PixelsToPoints(FRulerX);
    std::vector<int> Stops = MeText->TabStops();
    // One more would make a paragraph that a saved file cannot give back.
    if (Stops.size() >= MaxRtfTabStops)
      throw ERangeError("A paragraph holds at most " + std::to_string(MaxRtfTabStops) + " tab stops");
    // An insertion step keeps ascending stops ascending: the new stop moves left past every larger
    // one and lands after equal ones. For example, {36, 72, 144} with 100 becomes {36, 72, 100,
    // 144}.
    Stops.push_back(0);
    size_t J = Stops.size() - 1;
    while (J > 0 && Stops[J - 1] > Point) {
      Stops[J] = Stops[J - 1];
      --J;
    }
    Stops[J] = Point;
    // The stops are set on the caret's paragraph or the selected ones, then the markers are
    // redrawn.
    MeText->SetTabStops(Stops);
    RebuildTabMarkers();
  } catch (const std::exception&) {
    // The cap error, like any other, shows only this general message.
    CurrentTextOutputDialogs().Error(this, QStringLiteral("Problem creating tab"));
  }
}

void TFmTextOutput::PnTabsDragOver(int Index, int X) {
  try {
    std::vector<int> Stops = MeText->TabStops();
    // Index comes from the marker and is checked against the stops read now.
    if (Index < 0 || static_cast<size_t>(Index) >= Stops.size()) throw std::out_of_range("tab");
    FDragging = true;
    // The stop takes its new position without re-sorting, so a drag can carry it past its
    // neighbours while the indexes stay the same.
    Stops[static_cast<size_t>(Index)] = MeText->PixelsToPoints(X);
    MeText->SetTabStops(Stops);
    for (TTabMarker* M : FMarkers)
      if (M->Index() == Index) M->move(X, 0);
    FDragging = false;
  } catch (const std::exception&) {
    FDragging = false;
    CurrentTextOutputDialogs().Error(this, QStringLiteral("Problem moving tab"));
  }
}

void TFmTextOutput::MnDeleteTabClick() {
  if (FMarkers.empty()) return;
  const TTabMarker* Nearest = nullptr;
  int Best = 0;
  for (const TTabMarker* M : FMarkers) {
    const int Distance = std::abs(M->x() - FRulerX);
    // With <=, the last of equally near markers wins; the first marker always sets Best.
    if (!Nearest || Distance <= Best) {
      Nearest = M;
      Best = Distance;
    }
  }
  const int Index = Nearest->Index();
  // Nothing is deleted unless the answer is yes.
  if (!CurrentTextOutputDialogs().YesNo(this, DeleteTabQuestion(Index))) return;
  try {
    std::vector<int> Stops = MeText->TabStops();
    if (static_cast<size_t>(Index) >= Stops.size()) throw std::out_of_range("tab");
    Stops.erase(Stops.begin() + Index);
    MeText->SetTabStops(Stops);
    RebuildTabMarkers();
  } catch (const std::exception&) {
    CurrentTextOutputDialogs().Error(this, QStringLiteral("Problem with Tab deletion"));
  }
}

void TFmTextOutput::RebuildTabMarkers() {
  for (TTabMarker* M : FMarkers) {
    // Hidden at once but deleted later, since the marker may be the one whose event is being
    // handled.
    M->hide();
    M->deleteLater();
  }
  FMarkers.clear();
  const std::vector<int> Stops = MeText->TabStops();
  // One marker per stop of the caret's paragraph, in stored order.
  for (size_t I = 0; I < Stops.size(); ++I) DrawTabMarker(static_cast<int>(I));
}

void TFmTextOutput::DrawTabMarker(int Index) {
  // The stops are read again for each marker; an index past them shows an error and draws nothing.
  const std::vector<int> Stops = MeText->TabStops();
  if (Index < 0 || static_cast<size_t>(Index) >= Stops.size()) {
    CurrentTextOutputDialogs().Error(this, QStringLiteral("Problem drawing shape"));
    return;
  }
  auto* M = new TTabMarker(PnTabs, Index);
  // x is the stop's position in pixels, and each marker spans the ruler's full height.
  M->setGeometry(MeText->PointsToPixels(Stops[static_cast<size_t>(Index)]), 0, MarkerWidth, PnTabs->height());
  // Dragging a marker moves its stop through PnTabsDragOver.
  connect(M, &TTabMarker::Dragged, this, &TFmTextOutput::PnTabsDragOver);
  M->show();
  FMarkers.push_back(M);
}

// ---- window events --------------------------------------------------------------------------

bool TFmTextOutput::event(QEvent* Event) {
  if (Event->type() == QEvent::StatusTip) {
    // Status tips from every child are shown in the hint panel and consumed here.
    ShowHint(static_cast<QStatusTipEvent*>(Event)->tip());
    return true;
  }
  return QMainWindow::event(Event);
}

void TFmTextOutput::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  // Repaints the editor's viewport after the window changes size.
  MeText->viewport()->update();
}

TFmTextOutput::TChangesAnswer TFmTextOutput::QuerySaveChanges() {
  // During file work the question is refused as if cancelled, just as closing is.
  if (FFileWork > 0) return TChangesAnswer::Cancel;
  // Text that is not modified needs no question.
  if (!MeText->document()->isModified()) return TChangesAnswer::Kept;
  switch (CurrentTextOutputDialogs().YesNoCancel(
      this, QStringLiteral("Save changes to ") + windowTitle() + QStringLiteral("?"))) {
    case TextOutputDialogs::TAnswer::Yes: {
      // Inside the guard, as the Save button runs it: no command (an Open here, an edit, a report
      // added to) runs while the save writes. Refused only within a running command, which holds it.
      const auto Save = [this] { BtnFileOperationsClick(2); };
      if (!GuardedCommand(Save)) Save();
      // Not saved: the dialog was cancelled or the save failed.
      return MeText->document()->isModified() ? TChangesAnswer::Cancel : TChangesAnswer::Kept;
    }
    // No gives Discard without touching the text or its modified flag.
    case TextOutputDialogs::TAnswer::No: return TChangesAnswer::Discard;
    case TextOutputDialogs::TAnswer::Cancel: break;
  }
  return TChangesAnswer::Cancel;
}

// Clears the modified flag, so a later QuerySaveChanges answers Kept without asking.
void TFmTextOutput::DiscardChanges() { MeText->document()->setModified(false); }

void TFmTextOutput::closeEvent(QCloseEvent* Event) {
  // The checks run in order: file work, then printing, then the save question, then the close
  // action, and each one can refuse the close.
  if (FFileWork) {
    Event->ignore();
    return;
  }
  if (FPrinting) {
    Event->ignore();
    // While printing, the window is minimised instead of closed.
    showMinimized();
    return;
  }
  if (QuerySaveChanges() == TChangesAnswer::Cancel) {
    Event->ignore();
    return;
  }
  switch (FCloseAction) {
    // With None, every close is refused.
    case TCloseAction::None:
      Event->ignore();
      return;
    case TCloseAction::Minimize:
      Event->ignore();
      showMinimized();
      return;
    case TCloseAction::Hide:
      // Hide hides the window and keeps it; Free has Qt delete it once it is closed.
      setAttribute(Qt::WA_DeleteOnClose, false);
      break;
    case TCloseAction::Free:
      setAttribute(Qt::WA_DeleteOnClose, true);
      break;
  }
  Event->accept();
}

}  // namespace qv
