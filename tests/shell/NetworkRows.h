#pragma once

// What the Networks window shows of its rows, for the widget and system tests.

#include "shell/NetSelection.h"

#include <QColor>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The row whose gateway address is MAC (any letter case); null when none.
inline QTreeWidgetItem* NetworkRow(TNetworkSelectionForm& Form, const QString& MAC)
{
    QTreeWidget& List = Form.ListView();
    for (int I = 0; I < List.topLevelItemCount(); ++I)
        if (List.topLevelItem(I)->text(1).compare(MAC, Qt::CaseInsensitive) == 0)
            return List.topLevelItem(I);
    return nullptr;
}

// The names of the rows whose every column is drawn in the current
// network's green, read from the list's picture: any clearly green pixel
// counts, since text is smoothed against the background. The window must
// have been shown.
inline QStringList GreenRows(TNetworkSelectionForm& Form)
{
    QTreeWidget& List = Form.ListView();
    const QImage Picture = List.viewport()->grab().toImage();
    const auto HasGreen = [&Picture](const QRect& Area) {
        for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
            for (int X = Area.left(); X <= Area.right(); ++X) {
                const QColor C = Picture.pixelColor(X, Y);
                if (C.green() > C.red() + 40 && C.green() > C.blue() + 40)
                    return true;
            }
        return false;
    };
    QStringList Names;
    for (int I = 0; I < List.topLevelItemCount(); ++I) {
        QTreeWidgetItem* Row = List.topLevelItem(I);
        const QRect Line = List.visualItemRect(Row);
        int GreenColumns = 0;
        for (int C = 0; C < List.columnCount(); ++C)
            if (HasGreen(QRect(List.header()->sectionViewportPosition(C), Line.top(),
                               List.header()->sectionSize(C), Line.height())))
                ++GreenColumns;
        EXPECT_TRUE(GreenColumns == 0 || GreenColumns == List.columnCount())
            << "one row, one colour: " << Row->text(0).toStdString();
        if (GreenColumns == List.columnCount())
            Names.append(Row->text(0));
    }
    return Names;
}
