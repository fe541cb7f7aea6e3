#pragma once

// Input for the main window the way the user gives it: a click on a command
// button, a drop on the source list. Commands are reached only through the
// window's controls, under its guard, never by calling their handlers.

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

namespace strandel::testing {

// Clicks the command button named `name` (a PushButtonN).
inline void clickButton(const QWidget& window, const char* name) {
    auto* button = window.findChild<QPushButton*>(QLatin1String(name));
    if (button == nullptr)
        qFatal("no button %s", name);
    button->click();
}

// Drags `data` over the source list and drops it there, as a file manager
// does, and lets the window add what was dropped (the drop runs once the drop
// event is done); false when the list refused it.
inline bool dropOnSourceList(const QWidget& window, const QMimeData* data) {
    auto* list = window.findChild<QTreeView*>(QStringLiteral("ListView1"));
    if (list == nullptr)
        qFatal("no source list");
    QWidget* viewport = list->viewport();
    const QPoint centre = viewport->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(centre), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QCoreApplication::sendPostedEvents(const_cast<QWidget*>(&window), QEvent::MetaCall);
    return drop.isAccepted();
}

}  // namespace strandel::testing
