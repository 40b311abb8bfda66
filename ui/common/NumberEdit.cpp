/*
 * Reads numbers typed into edits and filters the keys of numeric edits. Parsing uses
 * std::from_chars, so "." is the decimal point whatever the locale, and a failure throws
 * EConvertError naming the field. The edit overloads focus the edit and select its text before
 * passing the error on. Each key filter is an event filter parented to its edit, so Qt deletes it
 * with the edit; the grid delegate installs the same filter on every line-edit cell editor it
 * creates.
 */
#include "common/NumberEdit.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QLineEdit>
#include <charconv>
#include <cmath>
#include <limits>

#include "Errors.h"

namespace qv {

namespace {

// Builds a message such as "\"abc\" is not a valid number for Width".
[[noreturn]] void NotANumber(const QString& Text, const QString& Field, const char* What) {
  throw EConvertError(("\"" + Text + "\" is not " + What + " for " + Field).toStdString());
}

class TKeyFilterObject : public QObject {
 public:
  TKeyFilterObject(QLineEdit* Edit, TKeyFilter Filter) : QObject(Edit), FEdit(Edit), FFilter(Filter) {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // Returning false lets the event go on to the edit untouched.
    if (Watched != FEdit || Event->type() != QEvent::KeyPress) return false;
    auto* Key = static_cast<QKeyEvent*>(Event);
    const QString Text = Key->text();
    // Only typed characters are filtered; moving, deleting and short cuts pass.
    if (Text.size() != 1 || Text[0].unicode() < 32 || Text[0].unicode() == 127) return false;
    if (FFilter == TKeyFilter::ChannelTag) {
      // Any other printable character reaches the edit unfiltered; KeyAccepted is never asked for
      // a channel tag.
      if (!Text[0].isLetterOrNumber()) return false;
      FEdit->setText(Text.toUpper());
      return true;
    }
    // With a selection, the typed character replaces it, so the character before the selection
    // decides. For example, text "1e" with the caret at 2 gives Before 'e', so a '-' passes.
    const int Caret = FEdit->hasSelectedText() ? FEdit->selectionStart() : FEdit->cursorPosition();
    return !KeyAccepted(FFilter, Text[0], Caret > 0 ? FEdit->text().at(Caret - 1) : QChar());
  }

 private:
  QLineEdit* FEdit;
  TKeyFilter FFilter;
};

class TTagEnterFilter : public QObject {
 public:
  TTagEnterFilter(QLineEdit* Entered, const QLineEdit* Name, QLineEdit* Tag)
      : QObject(Entered), FName(Name), FTag(Tag) {}

 protected:
  // Returning false lets the edit take the focus as usual after the tag is filled.
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::FocusIn) ChannelTagEnter(FName, FTag);
    return false;
  }

 private:
  const QLineEdit* FName;
  QLineEdit* FTag;
};

class TKeyFilterDelegate : public QStyledItemDelegate {
 public:
  TKeyFilterDelegate(QObject* Parent, TKeyFilter Filter) : QStyledItemDelegate(Parent), FFilter(Filter) {}
  // Editors that are not line edits get no filter.
  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QWidget* Editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
    if (auto* Edit = qobject_cast<QLineEdit*>(Editor)) InstallKeyFilter(Edit, FFilter);
    return Editor;
  }

 private:
  TKeyFilter FFilter;
};

}  // namespace

// Refuses empty text, a partial parse ("1.5x"), values out of double range and the non-finite
// "inf" or "nan".
Extended ReadNumber(const QString& Text, const QString& Field) {
  const std::string S = Text.trimmed().toStdString();
  double Value = 0;
  const char* End = S.data() + S.size();
  auto [Ptr, Ec] = std::from_chars(S.data(), End, Value, std::chars_format::general);
  if (S.empty() || Ec != std::errc() || Ptr != End || !std::isfinite(Value)) NotANumber(Text, Field, "a valid number");
  return Value;
}

bool TryReadInteger(const QString& Text, int32_t& Value) {
  const std::string S = Text.trimmed().toStdString();
  // from_chars takes a '-' but no '+', so one leading '+' is stepped over.
  const char* Begin = S.data() + (!S.empty() && S[0] == '+' ? 1 : 0);
  const char* End = S.data() + S.size();
  int64_t Whole = 0;
  // Parsed as 64-bit so that a value past the 32-bit range fails the range check below rather than
  // the parse.
  auto [Ptr, Ec] = std::from_chars(Begin, End, Whole);
  if (S.empty() || Ec != std::errc() || Ptr != End) {
    // The exponent form of a whole number; a decimal point alone still names none.
    if (S.find_first_of("eE") == std::string::npos) return false;
    double Number = 0;
    auto [NPtr, NEc] = std::from_chars(Begin, End, Number, std::chars_format::general);
    // "1e3" gives 1000 and passes, while "1.5e0" gives 1.5, which is not whole, and is refused.
    // The 1e10 bound keeps the cast to int64 in range; "1e10" itself then fails the 32-bit check.
    if (NEc != std::errc() || NPtr != End || !std::isfinite(Number) || Number != std::trunc(Number) ||
        std::fabs(Number) > 1e10)
      return false;
    Whole = static_cast<int64_t>(Number);
  }
  // "3000000000" parses as int64 but is refused here.
  if (Whole < std::numeric_limits<int32_t>::min() || Whole > std::numeric_limits<int32_t>::max()) return false;
  Value = static_cast<int32_t>(Whole);
  return true;
}

int32_t ReadInteger(const QString& Text, const QString& Field) {
  int32_t Value = 0;
  if (!TryReadInteger(Text, Value)) NotANumber(Text, Field, "a valid integer");
  return Value;
}

Extended ReadNumber(QLineEdit* Edit, const QString& Field) {
  try {
    return ReadNumber(Edit->text(), Field);
  } catch (const EConvertError&) {
    Edit->setFocus();
    Edit->selectAll();
    throw;
  }
}

float ReadFloat(QLineEdit* Edit, const QString& Field) {
  const Extended Value = ReadNumber(Edit, Field);
  // "1e39" is a finite double but above float's maximum, so it is refused before the cast.
  if (std::fabs(Value) > std::numeric_limits<float>::max()) {
    Edit->setFocus();
    Edit->selectAll();
    NotANumber(Edit->text(), Field, "a number that fits");
  }
  return static_cast<float>(Value);
}

int32_t ReadInteger(QLineEdit* Edit, const QString& Field) {
  try {
    return ReadInteger(Edit->text(), Field);
  } catch (const EConvertError&) {
    Edit->setFocus();
    Edit->selectAll();
    throw;
  }
}

// Backspace and digits pass every filter. Numeric filters also take 'e' or 'E' anywhere, and a
// sign right after one. For example, UnsignedDecimal refuses '-' after '1' but takes it after 'e'.
bool KeyAccepted(TKeyFilter Filter, QChar Key, QChar Before) {
  if (Key == QChar(8) || (Key >= '0' && Key <= '9')) return true;
  if (Filter != TKeyFilter::ChannelTag) {
    if (Key == 'e' || Key == 'E') return true;
    if ((Key == '-' || Key == '+') && (Before == 'e' || Before == 'E')) return true;
  }
  switch (Filter) {
    case TKeyFilter::UnsignedDecimal: return Key == '.';
    case TKeyFilter::SignedDecimal: return Key == '.' || Key == '-';
    case TKeyFilter::Integer: return false;
    case TKeyFilter::ChannelTag: return true;
  }
  return false;
}

void InstallKeyFilter(QLineEdit* Edit, TKeyFilter Filter) {
  // The filter is parented to Edit and lives as long as it.
  Edit->installEventFilter(new TKeyFilterObject(Edit, Filter));
}

void InstallGridKeyFilter(QAbstractItemView* Grid, TKeyFilter Filter) {
  // Replaces the grid's item delegate; the new one is parented to Grid.
  Grid->setItemDelegate(new TKeyFilterDelegate(Grid, Filter));
}

void ChannelTagEnter(const QLineEdit* ChannelName, QLineEdit* ChannelTag) {
  const QString Name = ChannelName->text();
  // The first character whole: one outside the basic plane takes two UTF-16 units.
  if (!Name.isEmpty() && ChannelTag->text().isEmpty())
    ChannelTag->setText(Name.left(Name.size() > 1 && Name.at(0).isHighSurrogate() ? 2 : 1));
}

void InstallChannelTagEnter(QLineEdit* Entered, const QLineEdit* ChannelName, QLineEdit* ChannelTag) {
  Entered->installEventFilter(new TTagEnterFilter(Entered, ChannelName, ChannelTag));
}

}  // namespace qv
