// The program speaks plain English to English users while its texts in the code stay as they
// are: the English translation is built into the program and chosen by the locale, and a
// language without a translation of its own sees the code's texts.
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

#include "desktop/operation_text.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/program_translation.h"
#include "qtest_main.h"

using selvane::desktop::LoadProgramTranslation;
using selvane::desktop::OperationText;

namespace {

// The fixed texts the lock and unlock operations hand to the user, read from their source.
QStringList LockerTexts() {
  QFile source(QStringLiteral(SELVANE_SOURCE_DIR "/locker/locker.cpp"));
  if (!source.open(QIODevice::ReadOnly)) return {};
  // ui_.Message("..."), ui_.AskYesNo("..." "..."), ui_.ShowProgress("...").
  const QString code = QString::fromUtf8(source.readAll());
  static const QRegularExpression call(
      QStringLiteral(R"re(ui_\.(?:Message|AskYesNo|ShowProgress)\(((?:\s*"[^"]*")+)\s*\))re"));
  static const QRegularExpression piece(QStringLiteral(R"re("([^"]*)")re"));
  QStringList texts;
  for (const QRegularExpressionMatch& found : call.globalMatch(code)) {
    QString text;
    for (const QRegularExpressionMatch& part : piece.globalMatch(found.captured(1))) {
      text += part.captured(1);
    }
    texts << text;
  }
  return texts;
}

}  // namespace

class TranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
  }

  void EnglishLocalesGetThePlainWording_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom);
    QTest::newRow("en") << QLocale(QLocale::English);
  }
  void EnglishLocalesGetThePlainWording() {
    QFETCH(QLocale, locale);
    Install(locale, true);
    QCOMPARE(OperationText("Fail to lock!"), QStringLiteral("The item could not be locked."));
    QCOMPARE(OperationText("Successfully locked!"), QStringLiteral("The item is locked."));
    // A text a window gives through its own tr().
    QCOMPARE(
        selvane::desktop::PasswordEntryDialog::tr("The Password is wrong,please input it again."),
        QStringLiteral("The password is wrong. Please enter it again."));
    // A text the operations compose, with a path in it, shows as it comes.
    QCOMPARE(OperationText("Cannot read folder \"/x\"."),
             QStringLiteral("Cannot read folder \"/x\"."));
  }

  void OtherLanguagesSeeTheTextsOfTheCode_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("fr_FR") << QLocale(QLocale::French, QLocale::France);
    QTest::newRow("C") << QLocale::c();
  }
  void OtherLanguagesSeeTheTextsOfTheCode() {
    QFETCH(QLocale, locale);
    Install(locale, false);
    QCOMPARE(OperationText("Fail to lock!"), QStringLiteral("Fail to lock!"));
    QCOMPARE(selvane::desktop::PasswordEntryDialog::tr("Input box"), QStringLiteral("Input box"));
  }

  // A text the operations gain, or one reworded in the code, must not fall back to the terse
  // original unnoticed: every fixed text the locker sends, and every one listed for the
  // translators, has its plain English wording.
  void EveryTextTheOperationsSendHasAnEnglishWording() {
    Install(QLocale(QLocale::English), true);
    QStringList texts = LockerTexts();
    QVERIFY2(texts.size() >= 10, qPrintable(texts.join(QLatin1Char('|'))));
    for (const char* listed : selvane::desktop::TranslatableOperationTexts()) {
      texts << QString::fromUtf8(listed);
    }
    for (const QString& text : texts) {
      const QString shown = OperationText(text.toStdString());
      QVERIFY2(shown != text, qPrintable(QStringLiteral("no English wording for: ") + text));
      QVERIFY2(!shown.isEmpty(), qPrintable(text));
    }
  }

 private:
  void Install(const QLocale& locale, bool loads) {
    translator_ = std::make_unique<QTranslator>();
    QCOMPARE(LoadProgramTranslation(*translator_, locale), loads);
    if (loads) QVERIFY(QCoreApplication::installTranslator(translator_.get()));
  }

  std::unique_ptr<QTranslator> translator_;
};

SELVANE_QTEST_MAIN(TranslationTest)
#include "translation_qtest.moc"
