/*
 * Turns six stored settings into the colours of the interface. The constructor loads the settings
 * into members, and the colour getters work from those members, not from the store. look() picks
 * one of two flat looks or a row of the tables below. The remaining colours are constants, or
 * depend on isDarkTheme(), which can differ from the dark flag, or on accent(), which falls back
 * from the row's accent to the user's colour and then to a fixed blue. Setters change the member
 * and write the store before they emit, so a slot that reads a colour on the signal gets the new
 * one.
 */
#include "thememanager.h"

#include "settingswatch.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QSettings>

#include <cstddef>

namespace {

namespace keys {
const QString dark = QStringLiteral("theme/dark");
const QString realGlass = QStringLiteral("theme/realGlass");
const QString realGlassStyle = QStringLiteral("theme/realGlassStyle");
const QString gstyleWallpaper = QStringLiteral("theme/gstyleWallpaper");
const QString outlineEnabled = QStringLiteral("appearance/outlineEnabled");
const QString accentColor = QStringLiteral("appearance/accentColor");
} // namespace keys

// Out of 255, so glass panels are about 98 percent opaque. Accent and warning colours do not get
// it and stay opaque.
constexpr int GlassAlpha = 250;

// A "#RRGGBB" text carries no alpha and parses as opaque, so the alpha is set afterwards. It must
// lie in 0 to 255.
QColor rgb(const char *hex, int alpha = 255)
{
    QColor color(QLatin1String{hex});
    color.setAlpha(alpha);
    return color;
}

// The styles that are dark whatever the flag says. "normal" and "gstyle" are left out because both
// have a light side. A new dark row in GlassStyles needs its name here as well, or its text turns
// dark when the flag is off.
bool isDarkGlassStyle(const QString &style)
{
    return style == QLatin1String("dark_clear") || style == QLatin1String("deep_blue")
        || style == QLatin1String("deep_purple") || style == QLatin1String("glass");
}

// A row of the glass tables. accent nullptr: the classic accent; warningLight non-null: the
// warning follows the dark flag.
struct GlassRow {
    const char *name;
    const char *background, *sidebar, *surface, *surfaceHover;
    const char *border;
    // Opacity of the border out of 255, used in place of GlassAlpha: 30 gives a faint line of
    // about 12 percent.
    int borderAlpha;
    const char *glassSurface;
    const char *accent;
    const char *warning;
    const char *warningLight;
};

// The fixed glass styles; "normal" has a dark and a light row.
constexpr GlassRow NormalDark{"normal", "#08090F", "#0C0D14", "#10111A", "#181A26", "#FFFFFF", 30, "#0E0F17",
                              nullptr, "#F59E0B", nullptr};
// Needs no warningLight: the dark flag has already chosen between this row and NormalDark.
constexpr GlassRow NormalLight{"normal", "#F5F7FA", "#FFFFFF", "#FFFFFF", "#EBEEF4", "#000000", 15, "#FFFFFF",
                               nullptr, "#B7791F", nullptr};
// "normal" is missing here on purpose of the lookup: findRow returns null for it, and look() then
// takes one of the two rows above.
constexpr GlassRow GlassStyles[] = {
    {"dark_clear", "#08090F", "#0C0D14", "#10111A", "#181924", "#FFFFFF", 25, "#0E0F17", nullptr, "#F59E0B",
     "#B7791F"},
    {"deep_blue", "#080A14", "#0A0C18", "#0E1220", "#141A2E", "#FFFFFF", 35, "#0C101C", "#385CD2", "#F5AF19",
     nullptr},
    {"deep_purple", "#0E0816", "#120A1A", "#180E24", "#241632", "#FFFFFF", 35, "#140C1E", "#A82E96", "#E0A8FF",
     nullptr},
    {"glass", "#10081E", "#140A23", "#180E26", "#241636", "#D4AF37", 56, "#140C1E", "#FFD700", "#FFD700", nullptr},
};

// The wallpapers of "gstyle" with the dark flag on; the last six are older names that the
// constructor maps to current ones.
constexpr GlassRow WallpapersDark[] = {
    {"fluid", "#10081E", "#140A23", "#180E26", "#241636", "#D4AF37", 56, "#140C1E", "#FFD700", "#F5AF19", nullptr},
    {"sunset", "#1C0E08", "#22120A", "#2C170D", "#381E12", "#FF9F0A", 56, "#22120A", "#FF9F0A", "#FFC04D", nullptr},
    {"sahara", "#1E140F", "#261812", "#301E16", "#3A241A", "#E76F51", 56, "#261812", "#E76F51", "#F4A261", nullptr},
    {"forest", "#061A12", "#082419", "#0A3023", "#0E402F", "#2ECC71", 56, "#082419", "#2ECC71", "#A6E3A1", nullptr},
    {"nordic", "#08121A", "#0A1824", "#0E2030", "#142A40", "#4FACFE", 56, "#0A1824", "#29B6F6", "#81A1C1", nullptr},
    {"nord", "#2E3440", "#242933", "#3B4252", "#434C5E", "#4C566A", 80, "#140C1E", "#88C0D0", "#EBCB8B", nullptr},
    {"cherry", "#1C060E", "#240812", "#300A18", "#3C0E1E", "#E91E63", 56, "#240812", "#E91E63", "#F5C2E7", nullptr},
    {"nebula", "#100A1C", "#160E26", "#1C1230", "#22163A", "#C084FC", 56, "#160E26", "#C084FC", "#CBA6F7", nullptr},
    {"indigo", "#0A0E20", "#0E1228", "#121834", "#182048", "#3F51B5", 56, "#0E1228", "#5C6BC0", "#89B4FA", nullptr},
    {"catppuccin", "#1E1E2E", "#181825", "#313244", "#45475A", "#B4BEFE", 56, "#140C1E", "#CBA6F7", "#F9E2AF",
     nullptr},
    {"coal", "#0C0C0C", "#121212", "#161616", "#1E1E1E", "#FFFFFF", 35, "#121212", "#8E8E93", "#A6ADC8", nullptr},
    {"citrus", "#180C04", "#201006", "#2C1608", "#381C0C", "#F5AF19", 56, "#201006", "#FF9F0A", "#F5AF19", nullptr},
    {"aurora", "#041C18", "#06241F", "#083029", "#0C4037", "#00CDAC", 56, "#06241F", "#00CDAC", "#F5AF19", nullptr},
    {"oceanic", "#0A1919", "#0E2020", "#122626", "#162C2C", "#34D399", 56, "#0E2020", "#34D399", "#F5AF19", nullptr},
    {"lavender", "#12081C", "#180A26", "#1E0E30", "#281240", "#9C27B0", 56, "#180A26", "#AB47BC", "#F5AF19",
     nullptr},
    {"sakura", "#281419", "#2E161C", "#381A20", "#421E26", "#FF8EBB", 56, "#2E161C", "#FF8EBB", "#F5AF19", nullptr},
    {"monochrome", "#111111", "#161616", "#1A1A1A", "#222222", "#FFFFFF", 35, "#161616", "#A0A0A5", "#F5AF19",
     nullptr},
};

// The light side of the wallpapers (dark flag off): surface and glass surface are fixed
// translucent whites, the accent is the dark row's.
struct LightWallpaperRow {
    const char *name;
    const char *background, *sidebar, *surfaceHover;
    const char *border;
    int borderAlpha;
    const char *warning;
};
// Must hold every name of WallpapersDark, because look() uses the row it finds here without a null
// check. A new wallpaper goes into both tables.
constexpr LightWallpaperRow WallpapersLight[] = {
    {"fluid", "#F8F5FD", "#F3ECFA", "#EBE1F5", "#D4AF37", 80, "#F5AF19"},
    {"sunset", "#FDF4EB", "#FAEBDC", "#FAE6D7", "#FF9F0A", 80, "#FFC04D"},
    {"sahara", "#FDF2EB", "#FAE8DC", "#FAE1D2", "#E76F51", 80, "#F4A261"},
    {"forest", "#EBF9F2", "#DCF4E6", "#D2F0E1", "#2ECC71", 80, "#A6E3A1"},
    {"nordic", "#F0F8FF", "#E1F0FA", "#D7E6F5", "#4FACFE", 80, "#81A1C1"},
    {"nord", "#ECEFF4", "#E5E9F0", "#C8D0E0", "#D8DEE9", 80, "#D08770"},
    {"cherry", "#FFF0F5", "#FADCE6", "#F5D7E1", "#E91E63", 80, "#F5C2E7"},
    {"nebula", "#F8F2FF", "#F0E6FA", "#E6DCF5", "#C084FC", 80, "#CBA6F7"},
    {"indigo", "#F0F2FC", "#E6EAF8", "#DCE2F6", "#3F51B5", 80, "#89B4FA"},
    {"catppuccin", "#EFF1F5", "#E6E9EF", "#BCC0CC", "#8C8FA1", 80, "#DF8E1D"},
    {"coal", "#F2F2F2", "#E6E6E6", "#DCDCDC", "#434343", 80, "#A6ADC8"},
    {"citrus", "#FFFDEB", "#FAF5D7", "#F5EBCD", "#F5AF19", 80, "#F5AF19"},
    {"aurora", "#EBF8F6", "#E1F3F0", "#D7F0EB", "#00CDAC", 80, "#F5AF19"},
    {"oceanic", "#EBFAF7", "#DCF5F0", "#D7F0EB", "#34D399", 80, "#F5AF19"},
    {"lavender", "#F8F0FF", "#F0E1FA", "#E6D7F5", "#9C27B0", 80, "#F5AF19"},
    {"sakura", "#FFEBF0", "#FADCE1", "#F5D7DC", "#FF8EBB", 80, "#F5AF19"},
    {"monochrome", "#F6F6F6", "#EEEEEE", "#E6E6E6", "#000000", 30, "#F5AF19"},
};

// Searches in table order and compares case-sensitively. The result points into a constant table,
// so it stays valid. Null means no match, and the caller picks the fallback.
template <typename Row, std::size_t N>
const Row *findRow(const Row (&rows)[N], const QString &name)
{
    for (const Row &row : rows) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

QString mappedStyle(const QString &style)
{
    if (style == QLatin1String("royalglass"))
        return QStringLiteral("glass");
    if (style == QLatin1String("default"))
        return QStringLiteral("normal");
    return style;
}

// One step only, without chaining, so each target must be a current name. Several old names can
// share a target: "aurora" and "oceanic" both become "forest". The setter does not use this
// mapping, so the old names keep their rows in the tables.
QString mappedWallpaper(const QString &wallpaper)
{
    static const struct {
        const char *from;
        const char *to;
    } renames[] = {{"citrus", "sunset"}, {"aurora", "forest"}, {"oceanic", "forest"},
                   {"sakura", "cherry"}, {"lavender", "nebula"}, {"monochrome", "coal"}};
    for (const auto &rename : renames) {
        if (wallpaper == QLatin1String(rename.from))
            return QLatin1String(rename.to);
    }
    return wallpaper;
}

} // namespace

ThemeManager::ThemeManager(QObject *parent)
    : QObject(parent)
{
    // Without arguments, QSettings finds its store through the application's organization and
    // application names, so these must be set before this object is built.
    QSettings settings;
    m_dark = settings.value(keys::dark, true).toBool();
    m_realGlass = settings.value(keys::realGlass, false).toBool();
    // Older names are read as their current ones; the store keeps them until a setter writes.
    m_realGlassStyle = mappedStyle(settings.value(keys::realGlassStyle, QStringLiteral("normal")).toString());
    m_gstyleWallpaper = mappedWallpaper(settings.value(keys::gstyleWallpaper, QStringLiteral("fluid")).toString());
    m_outlineEnabled = settings.value(keys::outlineEnabled, true).toBool();
    m_accentColor = settings.value(keys::accentColor, QString()).toString();
    // The font database may only be used with a QGuiApplication. Under a plain core application,
    // or none, the family stays empty.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_uiFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // Only the outline switch and colour are read again on a change; the look keeps the values
    // loaded above. If there is no watch at this point, no connection is made later.
    if (SettingsWatch *watch = SettingsWatch::instance())
        connect(watch, &SettingsWatch::changed, this, &ThemeManager::reloadOutline);
}

void ThemeManager::reloadOutline()
{
    QSettings settings;
    const bool enabled = settings.value(keys::outlineEnabled, true).toBool();
    const QString color = settings.value(keys::accentColor, QString()).toString();
    // Nothing is announced when the store holds what the members already have, for example after a
    // setter here wrote it.
    if (enabled == m_outlineEnabled && color == m_accentColor)
        return;
    // Both members change before the first signal, so a slot never sees the new switch with the
    // old colour.
    m_outlineEnabled = enabled;
    m_accentColor = color;
    emit appearanceChanged();
    emit themeChanged();
}

bool ThemeManager::isDarkTheme() const
{
    // The glass flag is asked too because the style is kept while glass is off: "deep_blue" with
    // glass off and the dark flag off is light.
    if (m_realGlass && isDarkGlassStyle(m_realGlassStyle))
        return true;
    return m_dark;
}

void ThemeManager::setDark(bool dark)
{
    // Leaving a dark glass style is the first step of turning the look light.
    if (!dark && m_realGlass && isDarkGlassStyle(m_realGlassStyle)) {
        // The dark flag is left as it is. With the flag on, setDark(false) on "deep_blue" only
        // moves to "normal", which is still dark, and a second call clears the flag. With the flag
        // already off, this one call makes the look light. The setter called here emits the
        // signal.
        setRealGlassStyle(QStringLiteral("normal"));
        return;
    }
    if (dark == m_dark)
        return;
    m_dark = dark;
    QSettings().setValue(keys::dark, dark);
    emit themeChanged();
}

// Style and wallpaper are kept when glass goes off, so turning it on again brings back the same
// look.
void ThemeManager::setRealGlass(bool enabled)
{
    if (enabled == m_realGlass)
        return;
    m_realGlass = enabled;
    QSettings().setValue(keys::realGlass, enabled);
    emit themeChanged();
}

// The name is stored as given, without a check against the tables. look() draws an unknown one as
// "normal".
void ThemeManager::setRealGlassStyle(const QString &style)
{
    if (style == m_realGlassStyle)
        return;
    m_realGlassStyle = style;
    QSettings().setValue(keys::realGlassStyle, style);
    emit themeChanged();
}

// Announces the change even when the current style is not "gstyle" and no colour moves, because
// themeChanged is also the signal of the wallpaper property.
void ThemeManager::setGstyleWallpaper(const QString &wallpaper)
{
    if (wallpaper == m_gstyleWallpaper)
        return;
    m_gstyleWallpaper = wallpaper;
    QSettings().setValue(keys::gstyleWallpaper, wallpaper);
    emit themeChanged();
}

// Inverts the dark flag, not the effective darkness that isDarkTheme() reports.
void ThemeManager::toggle()
{
    setDark(!m_dark);
}

// The braces below fill Look by position: background, sidebar, surface, surfaceHover, border,
// glassSurface, accent, warning. Reordering the fields of the struct would silently swap colours
// here.
ThemeManager::Look ThemeManager::look() const
{
    Look look;
    if (!m_realGlass) {
        // The classic looks are fully opaque and leave the accent invalid, which sends accent() to
        // the user's colour.
        if (m_dark) {
            look = {rgb("#0A0A0A"), rgb("#181818"), rgb("#181818"), rgb("#222222"), rgb("#252525"),
                    rgb("#181818"), QColor(), rgb("#F59E0B")};
        } else {
            look = {rgb("#F7F8FA"), rgb("#FFFFFF"), rgb("#FFFFFF"), rgb("#EEF1F6"), rgb("#E3E6EC"),
                    rgb("#FFFFFF"), QColor(), rgb("#B7791F")};
        }
        return look;
    }

    if (m_realGlassStyle == QLatin1String("gstyle")) {
        // The dark row is needed with the flag off as well, for its accent and its name. An
        // unknown wallpaper becomes the first row, "fluid".
        const GlassRow *dark = findRow(WallpapersDark, m_gstyleWallpaper);
        if (!dark)
            dark = &WallpapersDark[0];
        if (m_dark) {
            return {rgb(dark->background, GlassAlpha), rgb(dark->sidebar, GlassAlpha), rgb(dark->surface, GlassAlpha),
                    rgb(dark->surfaceHover, GlassAlpha), rgb(dark->border, dark->borderAlpha),
                    rgb(dark->glassSurface, GlassAlpha), rgb(dark->accent), rgb(dark->warning)};
        }
        // Searches for the name of the row found, not for the stored one: an unknown wallpaper has
        // become "fluid" by now, which the light table holds.
        const LightWallpaperRow *light = findRow(WallpapersLight, QLatin1String(dark->name));
        return {rgb(light->background, GlassAlpha), rgb(light->sidebar, GlassAlpha), rgb("#FFFFFF", 230),
                rgb(light->surfaceHover, 240), rgb(light->border, light->borderAlpha), rgb("#FFFFFF", 225),
                rgb(dark->accent), rgb(light->warning)};
    }

    const GlassRow *row = findRow(GlassStyles, m_realGlassStyle);
    if (!row)
        row = m_dark ? &NormalDark : &NormalLight;
    // "dark_clear" gives #F59E0B with the dark flag on and #B7791F with it off. "deep_blue" has no
    // second value and gives #F5AF19 both ways.
    const char *warning = row->warningLight && !m_dark ? row->warningLight : row->warning;
    return {rgb(row->background, GlassAlpha), rgb(row->sidebar, GlassAlpha), rgb(row->surface, GlassAlpha),
            rgb(row->surfaceHover, GlassAlpha), rgb(row->border, row->borderAlpha),
            rgb(row->glassSurface, GlassAlpha), row->accent ? rgb(row->accent) : QColor(), rgb(warning)};
}

// Like the other getters that call look(), builds all eight colours to return one. Nothing is
// cached, so a setter has nothing to invalidate.
QColor ThemeManager::background() const
{
    return look().background;
}

QColor ThemeManager::sidebar() const
{
    return look().sidebar;
}

QColor ThemeManager::surface() const
{
    return look().surface;
}

QColor ThemeManager::surfaceHover() const
{
    return look().surfaceHover;
}

QColor ThemeManager::border() const
{
    return look().border;
}

QColor ThemeManager::glassSurface() const
{
    return look().glassSurface;
}

// Text follows the effective darkness, not the flag: "deep_blue" with the flag off still has a
// #080A14 background, on which the dark #111827 could not be read.
QColor ThemeManager::textPrimary() const
{
    return isDarkTheme() ? rgb("#ECECEC") : rgb("#111827");
}

QColor ThemeManager::textSecondary() const
{
    return isDarkTheme() ? rgb("#A0A0A5") : rgb("#4B5563");
}

QColor ThemeManager::textMuted() const
{
    return isDarkTheme() ? rgb("#707075") : rgb("#9098A5");
}

// The user's colour counts only while the outline is switched on. Switching it off brings back the
// fixed blue but keeps the stored text.
QColor ThemeManager::classicAccent() const
{
    if (m_outlineEnabled && !m_accentColor.isEmpty())
        return QColor(m_accentColor); // an invalid text stays an invalid colour
    return rgb("#007BFF");
}

// With glass on, "normal" and "dark_clear" have no accent of their own and take the classic one;
// the other styles and the wallpapers keep theirs.
QColor ThemeManager::accent() const
{
    if (m_realGlass) {
        const QColor fixed = look().accent;
        if (fixed.isValid())
            return fixed;
    }
    return classicAccent();
}

// A factor of 135 divides the HSV value by 1.35: #007BFF goes from 255 to about 189, with hue and
// saturation kept.
QColor ThemeManager::accentHover() const
{
    return accent().darker(135);
}

QColor ThemeManager::accentText() const
{
    return contrastText(accent());
}

QColor ThemeManager::success() const
{
    return rgb("#28A745");
}

QColor ThemeManager::warning() const
{
    return look().warning;
}

QColor ThemeManager::danger() const
{
    return rgb("#E74C3C");
}

QColor ThemeManager::controlBg() const
{
    return isDarkTheme() ? rgb("#222222") : rgb("#F3F4F6");
}

QColor ThemeManager::controlBorder() const
{
    return isDarkTheme() ? rgb("#333333") : rgb("#E5E7EB");
}

QColor ThemeManager::controlTextActive() const
{
    return isDarkTheme() ? rgb("#FFFFFF") : rgb("#111827");
}

QColor ThemeManager::activeAmber() const
{
    return rgb("#E67E22");
}

bool ThemeManager::outlineEnabled() const
{
    return m_outlineEnabled;
}

QColor ThemeManager::outlineColor() const
{
    // With glass on, the outline switch is not asked here; it counts only through accent(). The
    // result is the accent at 45 percent opacity.
    if (m_realGlass) {
        QColor color = accent();
        color.setAlphaF(0.45f);
        return color;
    }
    // With an empty colour text and glass off, accent() comes down to the fixed blue. With the
    // switch off, the outline is the plain border of the look.
    if (m_outlineEnabled)
        return m_accentColor.isEmpty() ? accent() : QColor(m_accentColor);
    return border();
}

// Asks the switch itself, because outlineColor() returns a visible colour even when the outline is
// off.
QColor ThemeManager::itemBorder() const
{
    return outlineEnabled() ? outlineColor() : QColor(Qt::transparent);
}

// Built from accent(), not outlineColor(). name() gives "#rrggbb" without alpha.
QString ThemeManager::outlineColorHex() const
{
    return accent().name();
}

void ThemeManager::setOutlineEnabled(bool enabled)
{
    if (enabled == m_outlineEnabled)
        return;
    m_outlineEnabled = enabled;
    QSettings().setValue(keys::outlineEnabled, enabled);
    emit appearanceChanged();
    emit themeChanged();
}

// name() drops the alpha, so a translucent colour is stored as opaque. There is no comparison with
// the old value, so setting the same colour announces again. The switch is not touched: with the
// outline off, the colour is only kept for later.
void ThemeManager::setOutlineColor(const QColor &c)
{
    m_accentColor = c.name();
    QSettings().setValue(keys::accentColor, m_accentColor);
    emit appearanceChanged();
    emit themeChanged();
}

// The weights add up to 1, so the result lies between 0 and 1; alpha is ignored. #FFD700 gives
// 0.299 + 0.587 * 0.843, about 0.79, and gets near-black text. #007BFF gives about 0.40 and gets
// white.
QColor ThemeManager::contrastText(const QColor &c) const
{
    const double luminance = 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
    return luminance > 0.6 ? rgb("#0E0E0E") : rgb("#FFFFFF");
}

QColor ThemeManager::outlineColorForStatus(const QString &status) const
{
    // Case and outer spaces do not matter. A word not listed below, or an empty one, gets the
    // normal outline.
    const QString word = status.trimmed().toLower();
    if (word == QLatin1String("error") || word == QLatin1String("failed"))
        return m_realGlass ? rgb("#E74C3C") : outlineColor();
    if (word == QLatin1String("paused")) {
        // A neutral line instead of the accent: white at about 24 percent on dark looks, black at
        // about 16 percent on light ones.
        if (m_realGlass)
            return isDarkTheme() ? QColor(255, 255, 255, 60) : QColor(0, 0, 0, 40);
        QColor color = outlineColor();
        color.setAlphaF(0.4f);
        return color;
    }
    if (word == QLatin1String("completed") || word == QLatin1String("seeding")) {
        // The fixed glass styles mark these rows with the same green as success(); wallpaper looks
        // stay with their accent.
        if (m_realGlass && m_realGlassStyle != QLatin1String("gstyle"))
            return rgb("#28A745");
        return outlineColor();
    }
    return outlineColor();
}

// Replaces the alpha the colour had and does not multiply it: a glass panel colour with opacity
// 0.5 ends at 0.5, not at 0.49.
QColor ThemeManager::alpha(const QColor &color, double opacity) const
{
    QColor copy = color;
    copy.setAlphaF(static_cast<float>(opacity));
    return copy;
}
