#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Makes sure the program may write into a folder before it does: a writable
// folder is used at once; otherwise a folder panel opens at it so the person
// can grant it (or, when choosable, pick any other folder), and the choice is
// remembered in the bookmark cache. Main thread only.
class KLVEnsureWritable
{
public:
    // Called exactly once: with the folder to write into, or with nothing when
    // the person cancelled or no usable folder was chosen.
    using Callback = std::function<void(const std::optional<QString> &folder)>;
    using WritableCheck = std::function<bool(const QString &path)>;

    // Without a check, writability is the system's own answer for the running
    // user.
    // The panel and alerts belong to the owner's window; none when no
    // window asked.
    KLVEnsureWritable(const QString &path, bool choosable, Callback callback, WritableCheck isWritable = {},
                      const QObject *owner = nullptr);

    // Call once. The panel does not block; the callback runs when it closes.
    // The request keeps what it needs, so this object may go away meanwhile.
    void run();

    // Which folders the panel lets the person choose: any when choosable,
    // otherwise only the requested folder itself.
    bool shouldEnable(const QString &candidate) const;

    const QString &path() const { return m_path; }
    bool choosable() const { return m_choosable; }

private:
    void finish(const QStringList &chosen) const;

    QString m_path;
    bool m_choosable;
    Callback m_callback;
    WritableCheck m_isWritable;
    QPointer<const QObject> m_owner;
};
