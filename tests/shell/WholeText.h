#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QStyleOptionViewItem>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

// What the user sees of a window's texts, measured the way the style lays
// them out: a text its control cuts fails the test, named with the text.

inline std::string Shown(const QString& Text)
{
    return Text.toStdString();
}

// Lays Window out as it shows (shown if it is not yet).
inline void ShowLaidOut(QWidget& Window)
{
    if (!Window.isVisible())
        Window.show();
    QCoreApplication::sendPostedEvents();
    if (Window.layout())
        Window.layout()->activate();
    QCoreApplication::sendPostedEvents();
}

// The room a cell of List takes: the delegate's size for its text and icon,
// and the branch area in the first column.
inline int NeededCellWidth(const QTreeWidget& List, const QTreeWidgetItem& Item, int Column)
{
    QStyleOptionViewItem Option;
    Option.initFrom(List.viewport());
    Option.font = List.font();
    Option.fontMetrics = List.fontMetrics();
    Option.decorationSize = List.iconSize().isValid()
                                ? List.iconSize()
                                : QSize(List.style()->pixelMetric(QStyle::PM_SmallIconSize),
                                        List.style()->pixelMetric(QStyle::PM_SmallIconSize));
    const QModelIndex Index = List.indexFromItem(&Item, Column);
    int Width = List.itemDelegateForIndex(Index)->sizeHint(Option, Index).width();
    if (Column == 0) {
        int Depth = List.rootIsDecorated() ? 1 : 0;
        for (const QTreeWidgetItem* Up = Item.parent(); Up; Up = Up->parent())
            ++Depth;
        Width += List.indentation() * Depth;
    }
    return Width;
}

// Every cell of List wide enough for its text (rows spanning the list
// aside), and every column for its caption.
inline void ExpectCellsWhole(const QTreeWidget& List)
{
    const QHeaderView* Header = List.header();
    if (!Header->isHidden()) {
        for (int Column = 0; Column < List.columnCount(); ++Column) {
            EXPECT_GE(Header->sectionSize(Column), Header->sectionSizeHint(Column))
                << "column caption cut: " << Shown(List.headerItem()->text(Column));
        }
    }
    std::vector<const QTreeWidgetItem*> Items;
    for (int Row = 0; Row < List.topLevelItemCount(); ++Row)
        Items.push_back(List.topLevelItem(Row));
    for (size_t I = 0; I < Items.size(); ++I)
        for (int Child = 0; Child < Items[I]->childCount(); ++Child)
            Items.push_back(Items[I]->child(Child));
    for (const QTreeWidgetItem* Item : Items) {
        if (Item->isFirstColumnSpanned())
            continue;
        for (int Column = 0; Column < List.columnCount(); ++Column) {
            if (!Item->text(Column).isEmpty()) {
                EXPECT_GE(List.columnWidth(Column), NeededCellWidth(List, *Item, Column))
                    << "cell cut: " << Shown(Item->text(Column));
            }
        }
    }
}

// Labels, buttons, toolbars, lists and the title of Window, laid out at the
// size it has: nothing cut, no command of a toolbar hidden behind its
// extension button.
inline void ExpectTextsWhole(QWidget& Window)
{
    ShowLaidOut(Window);
    const QFontMetrics Metrics = Window.fontMetrics();
    // The title bar holds the window's icon, its title (in bold on most
    // desktops) and up to three buttons, each wider than a line is high.
    QFont TitleFont = Window.font();
    TitleFont.setBold(true);
    EXPECT_GE(Window.width(), QFontMetrics(TitleFont).horizontalAdvance(Window.windowTitle()) +
                                  7 * Metrics.height())
        << "title cut: " << Shown(Window.windowTitle());
    for (const QLabel* Label : Window.findChildren<QLabel*>()) {
        if (!Label->isVisibleTo(&Window) || Label->text().isEmpty())
            continue;
        if (Label->wordWrap()) {
            EXPECT_GE(Label->height(), Label->heightForWidth(Label->width()))
                << "label cut: " << Shown(Label->text());
        } else {
            EXPECT_GE(Label->width(), Label->sizeHint().width())
                << "label cut: " << Shown(Label->text());
        }
    }
    for (const QAbstractButton* Button : Window.findChildren<QAbstractButton*>()) {
        if (!Button->isVisibleTo(&Window) || Button->text().isEmpty())
            continue;
        EXPECT_GE(Button->width(), Button->sizeHint().width())
            << "button cut: " << Shown(Button->text());
    }
    for (const QToolBar* Bar : Window.findChildren<QToolBar*>()) {
        for (const QToolButton* Extension :
             Bar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
            EXPECT_FALSE(Extension->isVisibleTo(&Window)) << "toolbar commands hidden";
        }
    }
    for (const QTreeWidget* List : Window.findChildren<QTreeWidget*>()) {
        if (List->isVisibleTo(&Window))
            ExpectCellsWhole(*List);
    }
}
