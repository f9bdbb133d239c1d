#pragma once

#include "KLVBrimothNews.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The maker's news, fetched once per run and kept in the settings, handed
// to the archive windows' note bars one unread item at a time. Items the
// person opened are remembered (at most 101 read keys, newest first) and
// never offered again, nor are items about installed applications or items
// whose address is not http(s). Every failure is silent. Main thread only.
class KLVBrimothNewsCenter : public QObject
{
    Q_OBJECT

public:
    static KLVBrimothNewsCenter &shared();

    // The identifiers of the installed applications; none until the program
    // gives its application index.
    std::function<QSet<QString>()> installedApplicationIdentifiers;

    // Takes the cached items at once, then asks the news service (when this
    // build has one) and takes and caches a reply that decodes, whatever its
    // HTTP status.
    void fetch(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

    // One unread item offered at random; nothing when there is none.
    std::optional<KLVBrimothNews> unreadNews() const;
    void markRead(const KLVBrimothNews &news);

    const QList<KLVBrimothNews> &news() const { return _news; }

private:
    QList<KLVBrimothNews> _news;
};
