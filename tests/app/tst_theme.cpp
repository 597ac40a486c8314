// The theme manager against the real settings store: its colour tables by look, the accent,
// outline and contrast rules, the dark switch through the dark glass styles, older stored names,
// and what its setters write and announce.

#include "apptestutil.h"
#include "thememanager.h"

#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// Puts a look into the settings store or through the setters of a ThemeManager, then compares the
// colours, names and signals that come out with fixed expected values. The data-driven tests write
// the store first and build the manager afterwards, so that its reading of stored values is tested
// too; others change a living manager, directly or by writing the store behind its back. The store
// is shared by the whole process, and init clears it before each test so that no look carries
// over. Expected colours are built here from a hex text and an alpha, opaque unless told
// otherwise.
QColor colour(const char *hex, int alpha = 255)
{
    QColor c(QLatin1String{hex});
    c.setAlpha(alpha);
    return c;
}

// Reads a property by its name through the meta-object, so one table can cover all the roles. An
// unknown name gives an invalid QVariant, which roleColours reports as a failure with the role's
// name.
QVariant propertyValue(const QObject *object, const QString &name)
{
    const QMetaObject *meta = object->metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return {};
    return meta->property(index).read(object);
}

// Has to run before the ThemeManager is built, which then starts with this look. The accent and
// outline keys are not touched, so they keep their defaults.
void storeLook(bool glass, const QString &style, const QString &wallpaper, bool dark)
{
    QSettings settings;
    settings.setValue(QStringLiteral("theme/realGlass"), glass);
    settings.setValue(QStringLiteral("theme/realGlassStyle"), style);
    settings.setValue(QStringLiteral("theme/gstyleWallpaper"), wallpaper);
    settings.setValue(QStringLiteral("theme/dark"), dark);
}

} // namespace

class ThemeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    void init() { apptest::clearState(); }

    void freshStoreIsClassicDark();
    void roleColours_data();
    void roleColours();
    void olderStoredNamesReadAsCurrent_data();
    void olderStoredNamesReadAsCurrent();
    void darkSwitchLeavesDarkGlassStyleFirst();
    void contrastText_data();
    void contrastText();
    void accentAndOutlineRules();
    void outlineForStatus_data();
    void outlineForStatus();
    void settersWriteAndAnnounce();
    void outlineFollowsTheStoreFile();
};

void ThemeTest::freshStoreIsClassicDark()
{
    ThemeManager theme;
    QVERIFY(theme.isDarkTheme());
    QVERIFY(!theme.realGlass());
    QCOMPARE(theme.realGlassStyle(), QStringLiteral("normal"));
    QCOMPARE(theme.gstyleWallpaper(), QStringLiteral("fluid"));
    QVERIFY(theme.outlineEnabled());
    QCOMPARE(theme.accent(), colour("#007BFF"));
    QCOMPARE(theme.background(), colour("#0A0A0A"));
    // Compared as text, so the case counts: the hex form is lower case.
    QCOMPARE(theme.outlineColorHex(), QStringLiteral("#007bff"));
    QVERIFY(!theme.uiFont().isEmpty());
}

void ThemeTest::roleColours_data()
{
    QTest::addColumn<bool>("glass");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("wallpaper");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QColor>("expected");

    const QString normal = QStringLiteral("normal");
    const QString gstyle = QStringLiteral("gstyle");
    const QString fluid = QStringLiteral("fluid");
    // Adds one table row. The values must be streamed in the order of the columns declared above.
    auto row = [](const char *name, bool glass, const QString &style, const QString &wallpaper, bool dark,
                  const char *role, const QColor &expected) {
        QTest::newRow(name) << glass << style << wallpaper << dark << QString::fromLatin1(role) << expected;
    };

    // Classic: opaque, by the dark flag; the style and wallpaper do not matter.
    row("classic dark background", false, QStringLiteral("deep_blue"), fluid, true, "background", colour("#0A0A0A"));
    row("classic dark glassSurface", false, normal, fluid, true, "glassSurface", colour("#181818"));
    row("classic dark warning", false, normal, fluid, true, "warning", colour("#F59E0B"));
    row("classic dark text", false, normal, fluid, true, "textPrimary", colour("#ECECEC"));
    row("classic light surfaceHover", false, normal, fluid, false, "surfaceHover", colour("#EEF1F6"));
    row("classic light border", false, normal, fluid, false, "border", colour("#E3E6EC"));
    row("classic light warning", false, normal, fluid, false, "warning", colour("#B7791F"));
    row("classic light controlBg", false, normal, fluid, false, "controlBg", colour("#F3F4F6"));

    // Fixed glass styles: alpha 250 on the panels, the border with its own alpha.
    row("normal dark surface", true, normal, fluid, true, "surface", colour("#10111A", 250));
    row("normal dark border", true, normal, fluid, true, "border", colour("#FFFFFF", 30));
    row("normal light background", true, normal, fluid, false, "background", colour("#F5F7FA", 250));
    row("normal light border", true, normal, fluid, false, "border", colour("#000000", 15));
    row("normal light accent is classic", true, normal, fluid, false, "accent", colour("#007BFF"));
    // An unknown style falls back to "normal", here in its light form because the flag is off.
    row("unknown style reads normal", true, QStringLiteral("marble"), fluid, false, "sidebar", colour("#FFFFFF", 250));
    row("dark_clear hover", true, QStringLiteral("dark_clear"), fluid, true, "surfaceHover", colour("#181924", 250));
    // This row and the next use the same look with the flag off, yet the warning is the light one
    // and the text the dark one: the warning follows the flag, the text follows the style.
    row("dark_clear warning follows flag", true, QStringLiteral("dark_clear"), fluid, false, "warning",
        colour("#B7791F"));
    row("dark_clear text dark without flag", true, QStringLiteral("dark_clear"), fluid, false, "textPrimary",
        colour("#ECECEC"));
    // The flag is off here, and this style still gives its own colours.
    row("deep_blue accent", true, QStringLiteral("deep_blue"), fluid, false, "accent", colour("#385CD2"));
    row("deep_blue glassSurface", true, QStringLiteral("deep_blue"), fluid, false, "glassSurface",
        colour("#0C101C", 250));
    row("deep_purple warning", true, QStringLiteral("deep_purple"), fluid, true, "warning", colour("#E0A8FF"));
    row("glass border", true, QStringLiteral("glass"), fluid, false, "border", colour("#D4AF37", 56));
    row("glass accent", true, QStringLiteral("glass"), fluid, true, "accent", colour("#FFD700"));

    // gstyle: the wallpaper's colours, dark or light by the dark flag.
    row("fluid dark background", true, gstyle, fluid, true, "background", colour("#10081E", 250));
    row("nord dark border", true, gstyle, QStringLiteral("nord"), true, "border", colour("#4C566A", 80));
    row("nord dark glassSurface", true, gstyle, QStringLiteral("nord"), true, "glassSurface", colour("#140C1E", 250));
    row("catppuccin dark warning", true, gstyle, QStringLiteral("catppuccin"), true, "warning", colour("#F9E2AF"));
    row("nordic dark accent", true, gstyle, QStringLiteral("nordic"), true, "accent", colour("#29B6F6"));
    // The light wallpapers do not share the panels' alpha of 250: this one has 230 for the
    // surface, 225 for the glass surface and 240 for the hover.
    row("sahara light surface", true, gstyle, QStringLiteral("sahara"), false, "surface", colour("#FFFFFF", 230));
    row("sahara light glassSurface", true, gstyle, QStringLiteral("sahara"), false, "glassSurface",
        colour("#FFFFFF", 225));
    row("sahara light hover", true, gstyle, QStringLiteral("sahara"), false, "surfaceHover", colour("#FAE1D2", 240));
    row("sahara light accent", true, gstyle, QStringLiteral("sahara"), false, "accent", colour("#E76F51"));
    row("nord light border", true, gstyle, QStringLiteral("nord"), false, "border", colour("#D8DEE9", 80));
    row("nord light warning", true, gstyle, QStringLiteral("nord"), false, "warning", colour("#D08770"));
    row("monochrome light border", true, gstyle, QStringLiteral("monochrome"), false, "border",
        colour("#000000", 30));
    // An older name, which a read from the store would turn into "sunset". The setter in
    // roleColours puts "citrus" back, so its own colours are tested.
    row("citrus dark sidebar", true, gstyle, QStringLiteral("citrus"), true, "sidebar", colour("#201006", 250));
    row("unknown wallpaper reads fluid", true, gstyle, QStringLiteral("lagoon"), false, "sidebar",
        colour("#F3ECFA", 250));
    row("gstyle light text", true, gstyle, fluid, false, "textPrimary", colour("#111827"));
}

void ThemeTest::roleColours()
{
    QFETCH(bool, glass);
    QFETCH(QString, style);
    QFETCH(QString, wallpaper);
    QFETCH(bool, dark);
    QFETCH(QString, role);
    QFETCH(QColor, expected);
    storeLook(glass, style, wallpaper, dark);
    ThemeManager theme;
    // The older names are mapped when read from the store; the setters take them as they are.
    theme.setRealGlassStyle(style);
    theme.setGstyleWallpaper(wallpaper);
    const QVariant value = propertyValue(&theme, role);
    // Separates a role that does not exist from a role with the wrong colour.
    QVERIFY2(value.isValid(), qPrintable(role));
    const QColor actual = value.value<QColor>();
    // The comparison includes the alpha, so the message prints colours with it; the plain hex name
    // would make two colours that differ only in alpha look the same.
    QVERIFY2(actual == expected, qPrintable(actual.name(QColor::HexArgb) + QLatin1String(" != ")
                                            + expected.name(QColor::HexArgb)));
}

void ThemeTest::olderStoredNamesReadAsCurrent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    const QString style = QStringLiteral("theme/realGlassStyle");
    const QString wallpaper = QStringLiteral("theme/gstyleWallpaper");
    QTest::newRow("royalglass") << style << QStringLiteral("royalglass") << QStringLiteral("glass");
    QTest::newRow("default") << style << QStringLiteral("default") << QStringLiteral("normal");
    QTest::newRow("citrus") << wallpaper << QStringLiteral("citrus") << QStringLiteral("sunset");
    // Both "aurora" and "oceanic" read as "forest", so the stored name cannot be worked out from
    // the one read.
    QTest::newRow("aurora") << wallpaper << QStringLiteral("aurora") << QStringLiteral("forest");
    QTest::newRow("oceanic") << wallpaper << QStringLiteral("oceanic") << QStringLiteral("forest");
    QTest::newRow("sakura") << wallpaper << QStringLiteral("sakura") << QStringLiteral("cherry");
    QTest::newRow("lavender") << wallpaper << QStringLiteral("lavender") << QStringLiteral("nebula");
    QTest::newRow("monochrome") << wallpaper << QStringLiteral("monochrome") << QStringLiteral("coal");
    // The control case: a current name passes through unchanged.
    QTest::newRow("current name") << wallpaper << QStringLiteral("nord") << QStringLiteral("nord");
}

void ThemeTest::olderStoredNamesReadAsCurrent()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, read);
    // Written before the theme is built, because the mapping takes place when the store is read.
    QSettings().setValue(key, stored);
    ThemeManager theme;
    // The key's ending picks the getter: "theme/realGlassStyle" ends in "Style", while
    // "theme/gstyleWallpaper" does not.
    const QString property = key.endsWith(QLatin1String("Style")) ? theme.realGlassStyle() : theme.gstyleWallpaper();
    QCOMPARE(property, read);
    QCOMPARE(QSettings().value(key).toString(), stored); // nothing written back
}

// With a dark glass style the look is dark whatever the flag says: switching it light first
// leaves the dark style, then clears the flag.
void ThemeTest::darkSwitchLeavesDarkGlassStyleFirst()
{
    storeLook(true, QStringLiteral("deep_blue"), QStringLiteral("fluid"), false);
    ThemeManager theme;
    // The flag is stored as false, so the dark look comes from the style alone.
    QVERIFY(theme.isDarkTheme());
    QCOMPARE(theme.textPrimary(), colour("#ECECEC"));

    QSignalSpy changed(&theme, &ThemeManager::themeChanged);
    // toggle works from the flag and not from the look: the flag is false, so it becomes true
    // although the theme is dark already. It is announced like any other change.
    theme.toggle(); // flag false -> true
    QVERIFY(theme.darkFlag());
    QCOMPARE(theme.realGlassStyle(), QStringLiteral("deep_blue"));
    QCOMPARE(changed.size(), 1);

    // The flag is true, so this asks for light. The dark style is left first and the flag stays
    // true, which is why the theme is still dark afterwards.
    theme.toggle(); // only the style changes
    QVERIFY(theme.darkFlag());
    QCOMPARE(theme.realGlassStyle(), QStringLiteral("normal"));
    QCOMPARE(QSettings().value(QStringLiteral("theme/realGlassStyle")).toString(), QStringLiteral("normal"));
    QVERIFY(theme.isDarkTheme());
    QCOMPARE(changed.size(), 2);

    // The style is "normal" by now and no longer forces a dark look, so clearing the flag finally
    // makes the theme light.
    theme.toggle(); // now the flag
    QVERIFY(!theme.darkFlag());
    QVERIFY(!theme.isDarkTheme());
    QCOMPARE(theme.textPrimary(), colour("#111827"));
    QCOMPARE(QSettings().value(QStringLiteral("theme/dark")).toBool(), false);
    QCOMPARE(changed.size(), 3);

    // Flag and style are both light already, so there is neither a step to take nor a signal to
    // send.
    theme.setDark(false); // no change, nothing announced
    QCOMPARE(changed.size(), 3);
}

void ThemeTest::contrastText_data()
{
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("text");
    QTest::newRow("gold") << colour("#FFD700") << colour("#0E0E0E");
    QTest::newRow("blue") << colour("#007BFF") << colour("#FFFFFF");
    QTest::newRow("white") << colour("#FFFFFF") << colour("#0E0E0E");
    QTest::newRow("black") << colour("#000000") << colour("#FFFFFF");
    // 0.6 exactly is not above it.
    QTest::newRow("grey below the limit") << QColor(152, 152, 152) << colour("#FFFFFF");
    // 154/255 is about 0.604, just above the limit, while 152/255 is about 0.596 and 153/255
    // exactly 0.6. With three equal channels the brightness is the same for any weights that add
    // up to one.
    QTest::newRow("grey above the limit") << QColor(154, 154, 154) << colour("#0E0E0E");
}

void ThemeTest::contrastText()
{
    QFETCH(QColor, fill);
    QFETCH(QColor, text);
    ThemeManager theme;
    QCOMPARE(theme.contrastText(fill), text);
}

void ThemeTest::accentAndOutlineRules()
{
    QSettings settings;
    // Stored before the theme is built, so this colour is its accent from the start.
    settings.setValue(QStringLiteral("appearance/accentColor"), QStringLiteral("#ff8800"));
    ThemeManager theme;

    // Classic with outlines on: the stored colour is the accent and the outline.
    QCOMPARE(theme.accent(), colour("#FF8800"));
    QCOMPARE(theme.outlineColor(), colour("#FF8800"));
    QCOMPARE(theme.itemBorder(), colour("#FF8800"));
    // darker(135) divides the colour's brightness value by 1.35, so the hover follows whatever
    // accent is stored.
    QCOMPARE(theme.accentHover(), colour("#FF8800").darker(135));
    QCOMPARE(theme.accentText(), colour("#0E0E0E"));

    // Outlines off: no item border, the classic border as outline, the default accent.
    theme.setOutlineEnabled(false);
    // Only the alpha is checked: a fully transparent border is not drawn, whatever its colour.
    QCOMPARE(theme.itemBorder().alpha(), 0);
    QCOMPARE(theme.outlineColor(), colour("#252525"));
    // The stored colour is ignored while outlines are off but not lost; it is the accent again
    // further down, once they are back on.
    QCOMPARE(theme.accent(), colour("#007BFF"));
    // With outlines off the hex text and outlineColor part ways: the text gives the default
    // accent, the colour gives the border.
    QCOMPARE(theme.outlineColorHex(), QStringLiteral("#007bff"));

    // Glass: a fixed style's accent, the outline is the accent at 45 %.
    theme.setOutlineEnabled(true);
    theme.setRealGlass(true);
    theme.setRealGlassStyle(QStringLiteral("deep_purple"));
    // A fixed glass style brings its own accent and overrides the stored colour.
    QCOMPARE(theme.accent(), colour("#A82E96"));
    QColor expected = colour("#A82E96");
    // QColor keeps alpha in 16 bits, so the expected colour must be made with setAlphaF too:
    // setAlpha(115) looks the same but would not compare equal.
    expected.setAlphaF(0.45f);
    QCOMPARE(theme.outlineColor(), expected);
    QCOMPARE(theme.itemBorder(), expected);
    // "normal" in glass keeps the classic accent.
    theme.setRealGlassStyle(QStringLiteral("normal"));
    QCOMPARE(theme.accent(), colour("#FF8800"));

    // A stored text that is no colour stays an invalid colour (written by another store
    // object: followed once the file changes).
    theme.setRealGlass(false);
    settings.setValue(QStringLiteral("appearance/accentColor"), QStringLiteral("not a colour"));
    // Writes the change to the file now. The theme follows the file, so without this it would have
    // to wait until the settings object got round to writing.
    settings.sync();
    QTRY_VERIFY_WITH_TIMEOUT(!theme.accent().isValid(), testutil::kEventTimeoutMs);

    // Half of 255 is 127.5, which comes out as 128.
    QCOMPARE(theme.alpha(colour("#123456"), 0.5).alpha(), 128);
    // rgb() leaves the alpha out, so this checks that red, green and blue are unchanged.
    QCOMPARE(theme.alpha(colour("#123456"), 0.5).rgb(), colour("#123456").rgb());
}

void ThemeTest::outlineForStatus_data()
{
    QTest::addColumn<bool>("glass");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("expected");
    QColor classicPaused = colour("#007BFF");
    // The classic look has no separate colour for a paused item: it is the outline colour, here
    // the default accent, at 40 %.
    classicPaused.setAlphaF(0.4f);
    QColor glassOutline = colour("#FFD700");
    glassOutline.setAlphaF(0.45f);
    const QString normal = QStringLiteral("normal");
    QTest::newRow("classic paused, trimmed") << false << normal << true << QStringLiteral(" Paused ") << classicPaused;
    QTest::newRow("classic failed") << false << normal << true << QStringLiteral("Failed") << colour("#007BFF");
    QTest::newRow("classic completed") << false << normal << true << QStringLiteral("Completed") << colour("#007BFF");
    QTest::newRow("classic empty") << false << normal << true << QString() << colour("#007BFF");
    // Upper case here, with mixed and lower case in other rows, shows that the status is matched
    // whatever its case.
    QTest::newRow("glass error") << true << QStringLiteral("glass") << true << QStringLiteral("ERROR")
                                 << colour("#E74C3C");
    // The flag is off but this style is dark, and a white outline is expected: the look decides,
    // not the flag.
    QTest::newRow("glass paused dark") << true << QStringLiteral("glass") << false << QStringLiteral("paused")
                                       << QColor(255, 255, 255, 60);
    // "normal" does follow the flag, so here the look is light and the outline black.
    QTest::newRow("glass paused light") << true << normal << false << QStringLiteral("paused") << QColor(0, 0, 0, 40);
    QTest::newRow("glass seeding") << true << QStringLiteral("glass") << true << QStringLiteral("Seeding")
                                   << colour("#28A745");
    // A status without a colour of its own falls back to the plain glass outline, the accent at 45
    // %. Under the wallpaper that outlineForStatus stores, that accent is the same gold as the
    // "glass" style's.
    QTest::newRow("gstyle completed") << true << QStringLiteral("gstyle") << true << QStringLiteral("completed")
                                      << glassOutline;
}

void ThemeTest::outlineForStatus()
{
    QFETCH(bool, glass);
    QFETCH(QString, style);
    QFETCH(bool, dark);
    QFETCH(QString, status);
    QFETCH(QColor, expected);
    // The wallpaper is fixed, as it matters to the "gstyle" row alone.
    storeLook(glass, style, QStringLiteral("fluid"), dark);
    ThemeManager theme;
    QCOMPARE(theme.outlineColorForStatus(status), expected);
}

void ThemeTest::settersWriteAndAnnounce()
{
    ThemeManager theme;
    // Both signals write into one list, which shows their order between them; two separate spies
    // would give only the counts.
    QList<QByteArray> order;
    connect(&theme, &ThemeManager::themeChanged, this, [&order] { order << "theme"; });
    connect(&theme, &ThemeManager::appearanceChanged, this, [&order] { order << "appearance"; });

    theme.setOutlineColor(colour("#007BFF")); // the current colour still writes and announces
    QCOMPARE(order, (QList<QByteArray>{"appearance", "theme"}));
    QCOMPARE(QSettings().value(QStringLiteral("appearance/accentColor")).toString(), QStringLiteral("#007bff"));

    order.clear();
    // Unlike the colour setter above, the switch compares first and stays silent when nothing
    // changes.
    theme.setOutlineEnabled(true); // unchanged
    QVERIFY(order.isEmpty());
    theme.setOutlineEnabled(false);
    QCOMPARE(order, (QList<QByteArray>{"appearance", "theme"}));

    order.clear();
    // These three values are what a fresh store gives, so none of the calls is a change.
    theme.setGstyleWallpaper(QStringLiteral("fluid"));
    theme.setRealGlass(false);
    theme.setDark(true);
    QVERIFY(order.isEmpty());
    theme.setGstyleWallpaper(QStringLiteral("nord"));
    // A change of look sends the theme signal alone; the appearance signal belongs to the outline
    // switch and colour.
    QCOMPARE(order, QList<QByteArray>{"theme"});
    QCOMPARE(QSettings().value(QStringLiteral("theme/gstyleWallpaper")).toString(), QStringLiteral("nord"));
}

// The outline switch and colour are kept, not read at each use: what another writer puts into
// the store's file (another store object here, another program elsewhere) is followed and
// announced once the file has changed, and a write of nothing new announces nothing.
void ThemeTest::outlineFollowsTheStoreFile()
{
    ThemeManager theme;
    QSignalSpy themeChanged(&theme, &ThemeManager::themeChanged);
    QSignalSpy appearanceChanged(&theme, &ThemeManager::appearanceChanged);
    {
        // The inner block destroys the settings object at its end, and that writes the value to
        // the file without waiting for the event loop.
        QSettings other;
        other.setValue(QStringLiteral("appearance/accentColor"), QStringLiteral("#2ecc71"));
    }
    // The theme learns of the change through the event loop, which this wait keeps running; a
    // plain comparison would come too early.
    QTRY_COMPARE_WITH_TIMEOUT(theme.accent(), colour("#2ECC71"), testutil::kEventTimeoutMs);
    QCOMPARE(theme.outlineColor(), colour("#2ECC71"));
    QCOMPARE(appearanceChanged.size(), 1);
    // Exactly one of each signal: a single outside write must not be announced twice.
    QCOMPARE(themeChanged.size(), 1);

    {
        QSettings other;
        other.setValue(QStringLiteral("appearance/outlineEnabled"), false);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!theme.outlineEnabled(), testutil::kEventTimeoutMs);
    // With outlines off the default accent is back, although the store still holds the green one.
    QCOMPARE(theme.accent(), colour("#007BFF"));
    QCOMPARE(theme.itemBorder().alpha(), 0);
    QCOMPARE(appearanceChanged.size(), 2);

    // Another key written, then the switch on again: one more announcement, for the switch.
    {
        QSettings other;
        // This key has nothing to do with the outline. The file changes, but the kept values do
        // not, so it must add no announcement.
        other.setValue(QStringLiteral("ui/mp4BadgeSeen"), true);
    }
    {
        QSettings other;
        other.setValue(QStringLiteral("appearance/outlineEnabled"), true);
    }
    QTRY_VERIFY_WITH_TIMEOUT(theme.outlineEnabled(), testutil::kEventTimeoutMs);
    // The green comes back without being written again, because switching outlines off had left it
    // in the store.
    QCOMPARE(theme.accent(), colour("#2ECC71"));
    // Three in all: the colour, the switch off and the switch on. A fourth would mean that the
    // unrelated key was announced as well.
    QCOMPARE(appearanceChanged.size(), 3);
    QCOMPARE(themeChanged.size(), 3);
}

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
