/*
 * One process-wide QObject relays named notifications through a single signal. observe filters
 * that signal by name for each receiver, and post makes sure it is emitted on the main thread.
 */
#include "NotificationCenter.h"

#include "Dispatch.h"

#include <QCoreApplication>

NotificationCenter &NotificationCenter::instance()
{
    static NotificationCenter *center = [] {
        auto *created = new NotificationCenter;
        // The hub is moved to the application's thread so that it lives there even when first
        // reached from a worker. Before an application exists, it stays on the thread that made
        // it.
        if (QCoreApplication *application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return *center;
}

void NotificationCenter::post(const QString &name, const QVariant &object)
{
    if (Dispatch::isMainThread()) {
        emit posted(name, object);
        return;
    }
    Dispatch::toMain([this, name, object] { emit posted(name, object); });
}

QMetaObject::Connection NotificationCenter::observe(const QString &name, const QObject *receiver,
                                                    std::function<void(const QVariant &object)> handler)
{
    return connect(this, &NotificationCenter::posted, receiver,
                   [name, handler = std::move(handler)](const QString &postedName, const QVariant &object) {
                       // Every observer's lambda runs for every post and ignores the names it does
                       // not watch.
                       if (postedName == name)
                           handler(object);
                   });
}
