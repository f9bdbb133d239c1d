#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>

// What a person reads on a menu item or button of that title: "&&" shows
// "&", a lone "&" only underlines the letter after it.
inline QString shownTitle(const QString &title)
{
    QString shown;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title.at(i) == u'&' && i + 1 < title.size())
            ++i;
        shown += title.at(i);
    }
    return shown;
}

// A menu's items as text, for comparing whole menus: titles, "-" for
// separators, submenus as "Title>[item|item]".
inline QStringList titlesOf(const QMenu *menu)
{
    QStringList titles;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            titles << QStringLiteral("-");
        else if (action->menu())
            titles << action->text() + QStringLiteral(">[") + titlesOf(action->menu()).join(u'|') + u']';
        else
            titles << action->text();
    }
    return titles;
}

// The first item of that title, in the menu or its submenus.
inline QAction *itemTitled(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == title)
            return action;
        if (action->menu())
            if (QAction *inner = itemTitled(action->menu(), title))
                return inner;
    }
    return nullptr;
}
