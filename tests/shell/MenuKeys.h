#pragma once

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QStringList>

#include <map>

// The access keys that more than one visible item of a menu uses ("S: &Settings...
// / &Speed Meter..."), in this menu and every submenu; empty when each is
// unique. A menu is shown to the items as the user would see it: its
// aboutToShow runs first.
inline QStringList AccessKeyClashes(QMenu& Menu)
{
    Q_EMIT Menu.aboutToShow();
    QStringList Clashes;
    std::map<QString, QStringList> ByKey;
    for (QAction* Item : Menu.actions()) {
        if (!Item->isVisible() || Item->isSeparator())
            continue;
        const QKeySequence Key = QKeySequence::mnemonic(Item->text());
        if (!Key.isEmpty())
            ByKey[Key.toString()].push_back(Item->text());
        if (QMenu* Sub = Item->menu())
            Clashes += AccessKeyClashes(*Sub);
    }
    for (const auto& [Key, Texts] : ByKey)
        if (Texts.size() > 1)
            Clashes.push_back(Key + QStringLiteral(": ") + Texts.join(QStringLiteral(" / ")));
    return Clashes;
}
