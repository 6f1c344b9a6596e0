// What a user does to a window, done with Qt's test events: clicks, typing into a box, and mouse
// drags of list items. Drags need a platform that runs them (the X platform, under Xvfb here);
// the offscreen platform refuses every drag. Used by the window tests and by the driver that runs
// inside the relay program for the end-to-end tests.
#pragma once

#include <QPoint>
#include <QString>

class QListWidget;
class QWidget;

namespace drive {

// Runs the event loop for about MS milliseconds.
void runEvents(int ms);

// A left click in the middle of WIDGET.
void click(QWidget *widget);

// Clicks into WIDGET (a line edit, or an editable combo box), selects what it holds and types
// TEXT over it, key by key.
void type(QWidget *widget, const QString &text);

// Presses the left button at FROM on FROMWIDGET and moves far enough to start a drag; the drag's
// own event loop then carries the mouse over TOWIDGET to TO in a few steps and lets go there.
void mouseDrag(QWidget *fromWidget, QPoint from, QWidget *toWidget, QPoint to);

// Drags the item ITEM of FROM onto the middle of TO; false when FROM has no such item.
bool dragItem(QListWidget *from, const QString &item, QListWidget *to);

} // namespace drive
