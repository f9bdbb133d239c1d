#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

class KLVArchiveNode;

// The kind text and icon of entries. Both follow from an entry's type and
// extension alone, so each is worked out once per extension (and each icon
// once per MIME type) and never from the file system. Icons come from the
// desktop's icon theme, with our own folder and file images where the theme
// has none.
class EntryKindCache
{
public:
    struct Kind
    {
        QString text;
        QIcon icon;
    };

    const Kind &kindOf(const KLVArchiveNode &node);

private:
    QIcon iconFor(const QString &identifier, bool isFolder);

    QHash<QString, Kind> m_kinds;
    QHash<QString, QIcon> m_icons;
};
