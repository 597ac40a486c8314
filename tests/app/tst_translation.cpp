// The language setting and the Arabic texts: the controller's trans, the installed translator
// (qsTr, tr and Qt's own requests, from any thread), retranslation of loaded QML, and the
// built-in table as a whole.

#include "appcontroller.h"
#include "apptestutil.h"
#include "arabictable.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// Tests write this key directly to put the controller in a language, and read it back to see what
// setLanguage stored.
const QString languageKey = QStringLiteral("app/language");

// Collects the distinct placeholders of a text. Order and repetition are dropped on purpose, so a
// translation may move or repeat a marker but not lose or add one. "Duration too short (%1s <
// %2s)" gives {"%1", "%2"}, because the match ends at the digit and the unit letter stays outside.
QSet<QString> placeholdersOf(const QString &text)
{
    QSet<QString> found;
    static const QRegularExpression pattern(QStringLiteral("%[1-4]"));
    auto it = pattern.globalMatch(text);
    while (it.hasNext())
        found.insert(it.next().captured());
    return found;
}

// One character from U+0600 to U+06FF is enough, so mixed values such as "اللغة / Language" pass.
// The range also holds digits such as ٢, so it proves Arabic script rather than a full
// translation.
bool hasArabicLetter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF)
            return true;
    }
    return false;
}

} // namespace

// Each test function, and each row of a data-driven one, runs between init and cleanup with a
// controller of its own, so a language set in one row does not carry over to the next.
class TranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    // State is cleared before the controller is built, so whatever it reads during construction
    // cannot come from the previous row.
    void init()
    {
        apptest::clearState();
        m_controller = apptest::makeController();
    }
    // The translator is a child of the controller and is destroyed with it here, which also takes
    // it out of the application. Otherwise the next row would run with two translators installed.
    void cleanup() { m_controller.reset(); }

    void transByLanguage_data();
    void transByLanguage();
    void translatorLeavesUnchangedTextsToQt_data();
    void translatorLeavesUnchangedTextsToQt();
    void translationsFromWorkerThreads();
    void languageChangeRetranslatesLoadedQml();
    void languageChangeBeforeTheWindowOnlyStores();
    void wholeTable();
    void quotedTexts_data();
    void quotedTexts();

private:
    std::unique_ptr<AppController> m_controller;
};

// Only an absent key or the exact text "en" leaves the source text; any other stored value selects
// the Arabic table.
void TranslationTest::transByLanguage_data()
{
    QTest::addColumn<QVariant>("language"); // invalid: the key is absent
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString settings = QStringLiteral("Settings");
    const QString arabicSettings = QStringLiteral("الإعدادات");
    QTest::newRow("absent") << QVariant() << settings << settings;
    QTest::newRow("en") << QVariant(QStringLiteral("en")) << settings << settings;
    QTest::newRow("ar") << QVariant(QStringLiteral("ar")) << settings << arabicSettings;
    QTest::newRow("fr selects the table") << QVariant(QStringLiteral("fr")) << settings << arabicSettings;
    QTest::newRow("EN is not en") << QVariant(QStringLiteral("EN")) << settings << arabicSettings;
    // QVariant(QString()) is a valid variant holding an empty text, so this row does write the
    // key, unlike the "absent" row with its invalid QVariant().
    QTest::newRow("empty is not en") << QVariant(QString()) << settings << arabicSettings;
    QTest::newRow("ar, not a key") << QVariant(QStringLiteral("ar")) << QStringLiteral("Nothing like this")
                                   << QStringLiteral("Nothing like this");
    // Lookup is by exact text. One extra space or a different case misses the table, and the key
    // itself comes back.
    QTest::newRow("ar, one more space") << QVariant(QStringLiteral("ar")) << QStringLiteral("Settings ")
                                        << QStringLiteral("Settings ");
    QTest::newRow("ar, other case") << QVariant(QStringLiteral("ar")) << QStringLiteral("settings")
                                    << QStringLiteral("settings");
    QTest::newRow("ar, self key") << QVariant(QStringLiteral("ar")) << QStringLiteral("Safari") << QStringLiteral("Safari");
    // The unit letter after each marker is translated ("%1s" becomes "%1 ثانية") while %1 and %2
    // stay in place for the caller to fill.
    QTest::newRow("ar, placeholders kept")
        << QVariant(QStringLiteral("ar")) << QStringLiteral("Duration too short (%1s < %2s)")
        << QStringLiteral("المدة قصيرة جداً (%1 ثانية < %2 ثانية)");
}

void TranslationTest::transByLanguage()
{
    QFETCH(QVariant, language);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // The setting is written after init has already built the controller, so the row passes only
    // if trans sees the current stored value rather than one cached at construction.
    if (language.isValid())
        QSettings().setValue(languageKey, language);
    QCOMPARE(m_controller->trans(key), expected);
    // The stored text is reported as it is: "fr" comes back as "fr" although trans answered in
    // Arabic, and an absent key reads as "en".
    QCOMPARE(m_controller->language(), language.isValid() ? language.toString() : QStringLiteral("en"));
}

void TranslationTest::translatorLeavesUnchangedTextsToQt_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("shown");
    QTest::newRow("en") << QStringLiteral("en") << QByteArray("Settings") << QStringLiteral("Settings");
    QTest::newRow("ar") << QStringLiteral("ar") << QByteArray("Settings") << QStringLiteral("الإعدادات");
    QTest::newRow("ar, self key") << QStringLiteral("ar") << QByteArray("Safari") << QStringLiteral("Safari");
    QTest::newRow("ar, unknown") << QStringLiteral("ar") << QByteArray("Unknown text 42")
                                 << QStringLiteral("Unknown text 42");
    // The dash takes several bytes in UTF-8, so the row fails if the source bytes are decoded as
    // Latin-1. The expected text comes from the table because decoding is under test here, not
    // wording.
    QTest::newRow("ar, UTF-8 key") << QStringLiteral("ar") << QStringLiteral("Name (A–Z)").toUtf8()
                                   << arabicTranslationTable().value(QStringLiteral("Name (A–Z)"));
}

// The translator answers a null text whenever nothing changes, so Qt keeps the source; the
// context is ignored.
void TranslationTest::translatorLeavesUnchangedTextsToQt()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, source);
    QFETCH(QString, shown);
    QSettings().setValue(languageKey, language);

    // The size check must come before constFirst, which is not allowed on an empty list.
    const auto translators = m_controller->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(translators.size(), 1);
    const QTranslator *translator = translators.constFirst();
    const QString direct = translator->translate("AnyContext", source.constData());
    // A row whose shown text equals its source expects null: "Safari" under "ar" must give null,
    // "Settings" under "ar" must not.
    QCOMPARE(direct.isNull(), shown == QString::fromUtf8(source));
    QVERIFY(translator->translate("AnyContext", nullptr).isNull());

    QCOMPARE(QCoreApplication::translate("AnyContext", source.constData()), shown);
    // Another context, a disambiguation and a plural count of 3 must not change the result.
    QCOMPARE(QCoreApplication::translate("OtherContext", source.constData(), "disambiguation", 3), shown);
}

// Qt's own texts reach the translator from worker threads (process errors of the verification
// thread, for instance): the first Arabic request may come from several threads at once.
void TranslationTest::translationsFromWorkerThreads()
{
    QSettings().setValue(languageKey, QStringLiteral("ar"));
    // Workers only count mismatches, and the test thread compares the total after every wait has
    // succeeded. The counter is captured by reference, so it has to outlive the threads.
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(QThread::create([&wrong] {
            for (int n = 0; n < 200; ++n) {
                if (QCoreApplication::translate("Worker", "Heads up") != QStringLiteral("تنبيه"))
                    ++wrong;
            }
        }));
    }
    // Starting and waiting are separate loops so that the threads overlap; waiting right after
    // each start would run them one by one.
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(testutil::kEventTimeoutMs));
    QCOMPARE(wrong.load(), 0);
}

// Loads one item with two bindings, one through qsTr and one calling App.trans, and switches the
// language back and forth to see which of them follows.
void TranslationTest::languageChangeRetranslatesLoadedQml()
{
    QQmlApplicationEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { property string label: qsTr(\"Settings\")\n"
                      "property string direct: App.trans(\"Settings\") }",
                      QUrl(QStringLiteral("qrc:/test/Label.qml")));
    // App has to be in the root context before create(), since the "direct" binding is first
    // evaluated there.
    engine.rootContext()->setContextProperty(QStringLiteral("App"), m_controller.get());
    std::unique_ptr<QObject> item(component.create());
    QVERIFY2(item, qPrintable(component.errorString()));
    QCOMPARE(item->property("label").toString(), QStringLiteral("Settings"));
    // From here on the controller can reach the engine, which is what lets setLanguage refresh
    // items that are already loaded.
    m_controller->setQmlEngine(&engine);

    QSignalSpy changed(m_controller.get(), &AppController::languageChanged);
    m_controller->setLanguage(QStringLiteral("ar"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(QSettings().value(languageKey).toString(), QStringLiteral("ar"));
    // No event loop runs in between, so the label must already be refreshed when setLanguage
    // returns.
    QCOMPARE(item->property("label").toString(), QStringLiteral("الإعدادات"));
    // A direct App.trans binding is not re-evaluated by the retranslation.
    QCOMPARE(item->property("direct").toString(), QStringLiteral("Settings"));

    // Setting the language that is already stored emits nothing, so the count stays at 1.
    m_controller->setLanguage(QStringLiteral("ar"));
    QCOMPARE(changed.size(), 1);

    m_controller->setLanguage(QStringLiteral("en"));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(item->property("label").toString(), QStringLiteral("Settings"));

    // Stored as given, not trimmed or checked.
    m_controller->setLanguage(QStringLiteral(" ar "));
    QCOMPARE(QSettings().value(languageKey).toString(), QStringLiteral(" ar "));
    QCOMPARE(item->property("label").toString(), QStringLiteral("الإعدادات"));
}

// The counterpart of the previous test without setQmlEngine: the value is stored and the signal
// emitted, but the loaded label keeps the text of its first evaluation.
void TranslationTest::languageChangeBeforeTheWindowOnlyStores()
{
    QQmlApplicationEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { property string label: qsTr(\"Settings\") }",
                      QUrl(QStringLiteral("qrc:/test/Label.qml")));
    std::unique_ptr<QObject> item(component.create());
    QVERIFY(item);

    QSignalSpy changed(m_controller.get(), &AppController::languageChanged);
    m_controller->setLanguage(QStringLiteral("ar")); // no QML engine handed over yet
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_controller->language(), QStringLiteral("ar"));
    QCOMPARE(item->property("label").toString(), QStringLiteral("Settings"));
}

// Every entry: 736 of them, each value keeping its key's placeholders, written in Arabic except
// the six that translate to themselves, and left-to-right marks only before the two extensions.
void TranslationTest::wholeTable()
{
    const QHash<QString, QString> &table = arabicTranslationTable();
    QCOMPARE(table.size(), 752);

    // These values equal their keys. The set is compared as a whole with what the loop finds, so
    // both a newly untranslated entry and a newly translated one of these fail the test.
    const QSet<QString> selfKeys{QStringLiteral("MP3"),      QStringLiteral("00:00"),       QStringLiteral("01:30"),
                                 QStringLiteral("file.bin"), QStringLiteral("https://..."), QStringLiteral("Safari")};
    QSet<QString> foundSelf;
    QStringList withMark;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QString &key = it.key();
        const QString &value = it.value();
        QVERIFY2(!value.isEmpty(), qPrintable(key));
        QVERIFY2(placeholdersOf(value) == placeholdersOf(key), qPrintable(key));
        // Entries equal to their key have passed the placeholder check by now but skip the Arabic
        // check, which "MP3" could not meet.
        if (value == key) {
            foundSelf.insert(key);
            continue;
        }
        QVERIFY2(hasArabicLetter(value), qPrintable(key));
        // U+200E is the invisible left-to-right mark, which keeps a piece such as ".srt" in
        // reading order inside right-to-left text.
        if (value.contains(QChar(0x200E)))
            withMark << key;
    }
    QCOMPARE(foundSelf, selfKeys);

    QCOMPARE(withMark.size(), 2);
    const QString magnet = table.value(QStringLiteral("Paste a magnet: link or .torrent URL below"));
    QVERIFY(magnet.contains(QString(QChar(0x200E)) + QStringLiteral(".torrent")));
    // Hash order is not fixed, so the subtitle entry is searched for by its extension instead of
    // taken by position.
    const auto subtitle = std::find_if(withMark.cbegin(), withMark.cend(), [](const QString &key) {
        return key.contains(QLatin1String(".srt"));
    });
    QVERIFY(subtitle != withMark.cend());
    QVERIFY(table.value(*subtitle).contains(QString(QChar(0x200E)) + QStringLiteral(".srt")));

    // The add-download window's multi-link hint: only the first line is translated.
    const QString hint = QString::fromUtf16(kMultiLinkHint);
    QVERIFY(table.contains(hint));
    QStringList hintLines = hint.split(QLatin1Char('\n'));
    hintLines[0] = QStringLiteral("الصق رابطاً واحداً لكل سطر:");
    QCOMPARE(table.value(hint), hintLines.join(QLatin1Char('\n')));
    QVERIFY(hint.startsWith(QLatin1String("Paste one link per line:\n")));
}

// Exact wording for chosen entries, where wholeTable checks only their form. Keys differing only
// in case are separate entries: "Completed" and "COMPLETED" have different Arabic texts, while
// "Downloading" and "DOWNLOADING" share one.
void TranslationTest::quotedTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("arabic");
    const struct {
        const char *key;
        const char *arabic;
    } rows[] = {
        {"Settings", "الإعدادات"},
        {"This playlist contains %1 videos. Select how many you want to load:",
         "تحتوي قائمة التشغيل هذه على %1 فيديو. اختر عدد الفيديوهات التي تريد تحميلها:"},
        {"Fetched: %1 videos | Matches: %2 | Skipped: %3", "تم جلب: %1 فيديو | المطابقة: %2 | المستبعدة: %3"},
        {"Duration too short (%1s < %2s)", "المدة قصيرة جداً (%1 ثانية < %2 ثانية)"},
        {"A new version of Tovaro (%1 Build %2) is available. You're on V %3 (Build %4).",
         "يتوفر إصدار جديد من Tovaro (%1 إصدار %2). أنت تستخدم الإصدار %3 (بناء %4)."},
        {"Tovaro - HOME", "مدير التحميل توفارو - الرئيسية"},
        {"Show Tovaro", "إظهار مدير التحميل توفارو"},
        {"Tovaro - ADD DOWNLOAD", "Tovaro - إضافة تنزيل"},
        {"Load first 20 videos (Fastest)", "تحميل أول ٢٠ فيديو (الأسرع)"},
        {"Last 7 days", "آخر ٧ أيام"},
        {"Language", "اللغة / Language"},
        {"Heads up", "تنبيه"},
        {"Queued", "في الانتظار"},
        {"Preparing", "جارٍ التحضير"},
        {"Downloading", "جاري التحميل"},
        {"Paused", "مؤقت"},
        {"Reconnecting", "جارٍ إعادة الاتصال"},
        {"Resuming", "جارٍ الاستئناف"},
        {"Merging", "جارٍ الدمج"},
        {"Completed", "المكتملة"},
        {"Failed", "فشل"},
        {"Cancelled", "ملغى"},
        {"READY", "جاهز"},
        {"DOWNLOADING", "جاري التحميل"},
        {"PAUSED", "مؤقت"},
        {"IMPORTED", "تم الاستيراد"},
        {"SEEDING", "البذر"},
        {"COMPLETED", "مكتمل"},
    };
    for (const auto &row : rows)
        QTest::newRow(row.key) << QString::fromUtf8(row.key) << QString::fromUtf8(row.arabic);
}

void TranslationTest::quotedTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, arabic);
    // Reads the table directly, so no language setting is needed. A missing key yields an empty
    // text, which matches none of the rows.
    QCOMPARE(arabicTranslationTable().value(key), arabic);
}

// The test class is declared in a source file, so the moc output has to be included here, after
// the class definition.
QTEST_MAIN(TranslationTest)
#include "tst_translation.moc"
