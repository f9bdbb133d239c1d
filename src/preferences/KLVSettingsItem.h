#pragma once

#include <QIcon>
#include <QString>

// One page's entry in the settings window's toolbar.
struct KLVSettingsItem
{
    KLVSettingsItem(const QString &id, const QString &name, const QIcon &icon)
        : id(id)
        , name(name)
        , icon(icon)
    {
    }

    // The toolbar item's identifier, as in "passwords".
    QString id;
    // The label under the icon, in the person's language.
    QString name;
    QIcon icon;
};
