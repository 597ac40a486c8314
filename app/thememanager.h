#pragma once
// The one source of colours, the theme mode and the interface font of the QML interface (the
// context property "Theme"). Two families of looks: the classic theme (flat and opaque, light
// or dark, with the user's outline colour) and the glass theme (translucent panels over
// gradient wallpapers) in five fixed styles and "gstyle", whose colours follow one of the
// wallpapers. The look itself (dark flag, glass flag, style, wallpaper) is read from the
// settings store once and written through by the setters; the outline switch and colour too,
// and they follow the store's file when it changes (every card asks them, also in a window
// hidden in the tray, so they are not read from the store at each use).

#include <QColor>
#include <QObject>
#include <QString>

class ThemeManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDark READ isDarkTheme WRITE setDark NOTIFY themeChanged)
    Q_PROPERTY(bool realGlass READ realGlass WRITE setRealGlass NOTIFY themeChanged)
    Q_PROPERTY(QString realGlassStyle READ realGlassStyle WRITE setRealGlassStyle NOTIFY themeChanged)
    Q_PROPERTY(QString gstyleWallpaper READ gstyleWallpaper WRITE setGstyleWallpaper NOTIFY themeChanged)
    Q_PROPERTY(QString uiFont READ uiFont CONSTANT)

    Q_PROPERTY(QColor background READ background NOTIFY themeChanged)
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY themeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY themeChanged)
    Q_PROPERTY(QColor surfaceHover READ surfaceHover NOTIFY themeChanged)
    Q_PROPERTY(QColor border READ border NOTIFY themeChanged)
    Q_PROPERTY(QColor glassSurface READ glassSurface NOTIFY themeChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY themeChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY themeChanged)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY themeChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY themeChanged)
    Q_PROPERTY(QColor accentHover READ accentHover NOTIFY themeChanged)
    Q_PROPERTY(QColor accentText READ accentText NOTIFY themeChanged)
    Q_PROPERTY(QColor success READ success NOTIFY themeChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY themeChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY themeChanged)
    Q_PROPERTY(QColor controlBg READ controlBg NOTIFY themeChanged)
    Q_PROPERTY(QColor controlBorder READ controlBorder NOTIFY themeChanged)
    Q_PROPERTY(QColor controlTextActive READ controlTextActive NOTIFY themeChanged)
    Q_PROPERTY(QColor activeAmber READ activeAmber NOTIFY themeChanged)

    Q_PROPERTY(bool outlineEnabled READ outlineEnabled WRITE setOutlineEnabled NOTIFY appearanceChanged)
    // These three also change with the look (glass flag, style, wallpaper, dark flag), which
    // announces only themeChanged; the outline setters announce appearanceChanged and then
    // themeChanged, so themeChanged covers every change of them.
    Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor NOTIFY themeChanged)
    Q_PROPERTY(QColor itemBorder READ itemBorder NOTIFY themeChanged)
    Q_PROPERTY(QString outlineColorHex READ outlineColorHex NOTIFY themeChanged)

public:
    explicit ThemeManager(QObject *parent = nullptr);

    // Effective darkness: a dark glass style ("dark_clear", "deep_blue", "deep_purple",
    // "glass") with the glass flag on is dark whatever the dark flag says.
    bool isDarkTheme() const;
    // The stored dark flag itself.
    bool darkFlag() const { return m_dark; }
    void setDark(bool dark);
    bool realGlass() const { return m_realGlass; }
    void setRealGlass(bool enabled);
    QString realGlassStyle() const { return m_realGlassStyle; }
    void setRealGlassStyle(const QString &style);
    QString gstyleWallpaper() const { return m_gstyleWallpaper; }
    void setGstyleWallpaper(const QString &wallpaper);
    QString uiFont() const { return m_uiFont; }

    QColor background() const;
    QColor sidebar() const;
    QColor surface() const;
    QColor surfaceHover() const;
    QColor border() const;
    QColor glassSurface() const;
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor textMuted() const;
    QColor accent() const;
    QColor accentHover() const;
    QColor accentText() const;
    QColor success() const;
    QColor warning() const;
    QColor danger() const;
    QColor controlBg() const;
    QColor controlBorder() const;
    QColor controlTextActive() const;
    QColor activeAmber() const;
    bool outlineEnabled() const;
    QColor outlineColor() const;
    QColor itemBorder() const;
    QString outlineColorHex() const;

    // The text colour for a fill of colour `c`: near-black on light fills, white otherwise.
    Q_INVOKABLE QColor contrastText(const QColor &c) const;
    // The outline of a task row for a status word ("Failed", "Paused", "Completed", ...).
    Q_INVOKABLE QColor outlineColorForStatus(const QString &status) const;
    // `color` with its alpha set from `opacity` (0 to 1).
    Q_INVOKABLE QColor alpha(const QColor &color, double opacity) const;

public slots:
    void toggle();
    void setOutlineColor(const QColor &c);
    void setOutlineEnabled(bool enabled);

signals:
    void themeChanged();
    void appearanceChanged();

private:
    // The colours of one look; an invalid accent means the classic accent.
    struct Look {
        QColor background, sidebar, surface, surfaceHover, border, glassSurface, accent, warning;
    };
    Look look() const;
    QColor classicAccent() const;
    // Reads the outline switch and colour from the store again; a change is announced.
    void reloadOutline();

    bool m_outlineEnabled = true;
    // The stored outline colour text, empty for none.
    QString m_accentColor;

    bool m_dark = true;
    bool m_realGlass = false;
    QString m_realGlassStyle;
    QString m_gstyleWallpaper;
    QString m_uiFont;
};
