// The preferences window: what it shows, and that a bad field changes nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cmath>

#include "Globals.h"
#include "shell/MainWindow.h"
#include "shell/Preferences.h"
#include "ScriptedDialogs.h"
#include "UiTestMain.h"
#include "UiTestSupport.h"

using namespace qv;
using namespace qv::test;

class PreferencesTest : public QObject {
  Q_OBJECT
 private slots:
  // OverrideMean holds the base-10 log of the mean, while the edit shows the plain value. Zeroing
  // the global before ApplySettings proves that the stored log10(1.8) was read back from the
  // edit's "1.8" and not left over from setup.
  void OverrideMeanShownAndStoredAsLog() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    OverrideMean = static_cast<float>(std::log10(1.8));
    TFmPreferences Preferences(&Main);
    QCOMPARE(Preferences.windowTitle(), QString("Quorvenal Preferences"));
    QCOMPARE(Preferences.EdOverridemean->text(), QString("1.8"));
    OverrideMean = 0;
    QVERIFY(Preferences.ApplySettings());
    QCOMPARE(OverrideMean, static_cast<float>(std::log10(1.8)));
    QVERIFY(Dialogs.Errors.empty());
  }

  // One bad field among several valid changes must make the whole apply fail. The test checks that
  // none of the earlier edits, LogScale 5.5 or the toggled checkbox, reached their globals.
  void BadFieldNamedAndNothingChanged() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    const float OldLogScale = LogScale;
    const int32_t OldTabWidth = TabWidth;
    // Main is the parent and owns the dialog, so the test never deletes it.
    auto* Preferences = new TFmPreferences(&Main);
    Preferences->show();
    Preferences->EdLogScale->setText("5.5");
    Preferences->CbLoadProtocol->setChecked(!LoadProtocol);
    // The global is read after the checkbox is toggled, because toggling alone must not change it;
    // this is the value a failed apply has to leave in place.
    const bool OldLoadProtocol = LoadProtocol;
    Preferences->EdTabWidth->setText("abc");
    QTest::mouseClick(Preferences->BtnApply, Qt::LeftButton);
    QCOMPARE(Dialogs.Errors.size(), size_t(1));
    QVERIFY(Dialogs.Errors[0].find("Tab Width on Fitness Export") != std::string::npos);
    QCOMPARE(LogScale, OldLogScale);
    QCOMPARE(LoadProtocol, OldLoadProtocol);
    QCOMPARE(TabWidth, OldTabWidth);
    // A failed apply also moves focus to the field its message names.
    QCOMPARE(Preferences->focusWidget(), Preferences->EdTabWidth);

    // Save && Exit with the bad field stays open.
    QTest::mouseClick(Preferences->BtnSave, Qt::LeftButton);
    // Save runs the same checks, so with "abc" still in Tab Width the window must not close.
    QVERIFY(Preferences->isVisible());

    // Each case breaks exactly one field: 1025 bins and tab width 1001 sit one above the values
    // accepted at the end, 0 is not accepted as an override mean, and 1e39 is beyond the float
    // range.
    const std::pair<QLineEdit*, const char*> Cases[] = {
        {Preferences->EdHistogramBinCount, "1025"}, {Preferences->EdHistogramBinCount, "0"},
        {Preferences->EdTabWidth, "1001"},           {Preferences->EdOverridemean, "0"},
        {Preferences->EdoverrideExcess, "-1"},       {Preferences->EdMaxZValue, "1e39"}};
    for (const auto& [Edit, Text] : Cases) {
      // Every field is reset to valid text first, so an earlier case's bad value cannot cause this
      // case's error.
      Preferences->EdTabWidth->setText("8");
      Preferences->EdHistogramBinCount->setText("256");
      Preferences->EdOverridemean->setText("1.0");
      Preferences->EdoverrideExcess->setText("1.0");
      Preferences->EdMaxZValue->setText("4");
      Edit->setText(Text);
      Dialogs.Errors.clear();
      QVERIFY2(!Preferences->ApplySettings(), Text);
      QCOMPARE(Dialogs.Errors.size(), size_t(1));
      QCOMPARE(LogScale, OldLogScale);
    }
    // 1024 bins and tab width 1000 are the largest values the loop did not reject. Save applies
    // them together with the 5.5 LogScale typed at the start.
    Preferences->EdMaxZValue->setText("4");
    Preferences->EdHistogramBinCount->setText("1024");
    Preferences->EdTabWidth->setText("1000");
    QTest::mouseClick(Preferences->BtnSave, Qt::LeftButton);
    QCOMPARE(HistogramBinCount, MaxHistogramBinCount);
    QCOMPARE(TabWidth, 1000);
    QCOMPARE(LogScale, 5.5f);
  }

  void CancelChangesNothing() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    const int32_t OldBins = HistogramBinCount;
    // QPointer turns null once the dialog is deleted, which lets QTRY_VERIFY wait for a deletion
    // that happens after the click returns.
    QPointer<TFmPreferences> Preferences = new TFmPreferences(&Main);
    Preferences->show();
    Preferences->EdHistogramBinCount->setText("17");
    QTest::mouseClick(Preferences->BtnCancel, Qt::LeftButton);
    QCOMPARE(HistogramBinCount, OldBins);
    QTRY_VERIFY(Preferences.isNull());  // freed on close
  }

  void ModeComboFollowsDeveloperModeAndRedrawsThePanel() {
    ScopedProgramHome Home;
    ScriptedDialogs Dialogs;
    TFmMain Main;
    // With an empty release code the compensation combo is disabled and stays on the first mode.
    ReleaseCode = "";
    {
      TFmPreferences Preferences(&Main);
      QVERIFY(!Preferences.CmBxCompensationMode->isEnabled());
      QCOMPARE(Preferences.CmBxCompensationMode->currentText(), QString("Native Raw Data"));
    }
    ReleaseCode = "quib";
    // MasterLauncher(2) leaves a preferences dialog as a child of Main, which is why findChild can
    // reach it.
    Main.MasterLauncher(2);
    auto* Preferences = Main.findChild<TFmPreferences*>();
    QVERIFY(Preferences);
    QVERIFY(Preferences->CmBxCompensationMode->isEnabled());
    Preferences->CmBxCompensationMode->setCurrentIndex(2);
    QVERIFY(Preferences->ApplySettings());
    QCOMPARE(CompensationMode, 2);
    // Applying the combo also updates the status-row panel on Main, not only the global.
    QCOMPARE(Main.PnDynamicCompensation->text(), QString("Dyanmic"));
    // Both globals outlive this test, so they are reset for the tests that follow.
    ReleaseCode = "";
    CompensationMode = 0;
  }
};

static RegisterUiTest<PreferencesTest> Register;
#include "PreferencesTest.moc"
