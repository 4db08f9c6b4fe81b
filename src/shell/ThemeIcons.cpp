#include "shell/ThemeIcons.h"

#include <QApplication>

QIcon ThemeIcon(const char* Name, QStyle::StandardPixmap Fallback)
{
    const QString Themed = QString::fromLatin1(Name);
    if (QIcon::hasThemeIcon(Themed))
        return QIcon::fromTheme(Themed);
    return QApplication::style()->standardIcon(Fallback);
}

void UseIconTheme()
{
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}
