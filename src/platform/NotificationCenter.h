#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// Program-wide notification names.
namespace Notifications {
inline const QString enteredPasswordsChanged = QStringLiteral("kv_entered_passwords_changed");
inline const QString showToolbarChanged = QStringLiteral("kv_settings_show_toolbar_changed");
inline const QString autoPreviewFilesChanged = QStringLiteral("kv_settings_auto_preview_files_changed");
inline const QString sizeUnitChanged = QStringLiteral("kv_settings_size_unit_changed");
inline const QString appIndexesUpdate = QStringLiteral("appindexes_update");
// Turning off the recent-files list empties it; the recent-files menu follows.
inline const QString recentFilesCleared = QStringLiteral("recent_files_cleared");
} // namespace Notifications

// The one hub that carries the notifications above. Observers always run on
// the main thread: a post from the main thread is delivered at once, a post
// from any other thread is queued to the main thread.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    static NotificationCenter &instance();

    void post(const QString &name, const QVariant &object = {});

    // Calls the handler for every notification of that name until the
    // receiver is destroyed.
    QMetaObject::Connection observe(const QString &name, const QObject *receiver,
                                    std::function<void(const QVariant &object)> handler);

signals:
    void posted(const QString &name, const QVariant &object);

private:
    NotificationCenter() = default;
};
