/*
 * Fetches icons from the desktop's icon theme, with the widget style's pictures as the fallback.
 * Search folders and theme names live in QIcon's global state, so they are set before icons are
 * looked up. The application object must exist by then, as the style comes from it.
 */
#include "shell/ThemeIcons.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QToolBar>

QIcon ThemeIcon(const char* Name, QStyle::StandardPixmap Fallback)
{
    const QString Themed = QString::fromLatin1(Name);
    if (QIcon::hasThemeIcon(Themed))
        return QIcon::fromTheme(Themed);
    return QApplication::style()->standardIcon(Fallback);
}

void UseIconTheme()
{
    QStringList Paths = QIcon::themeSearchPaths();
    QStringList System =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                  QStandardPaths::LocateDirectory);
    System.prepend(QDir::homePath() + QStringLiteral("/.icons"));
    for (const QString& Folder : std::as_const(System))
        if (!Paths.contains(Folder) && QDir(Folder).exists())
            Paths << Folder;
    QIcon::setThemeSearchPaths(Paths);
    // Hicolor counts as no theme here: it is the base set other themes fall back on, and it stays
    // the fallback below.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

QIcon ProgramIcon()
{
    const QIcon Set = QApplication::windowIcon();
    if (!Set.isNull())
        return Set;
    return ThemeIcon("network-transmit-receive", QStyle::SP_DriveNetIcon);
}

void UseTextBesideIcons(QToolBar& Bar)
{
    Bar.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Bar.setMovable(false);
    Bar.setFloatable(false);
}
