#pragma once

#include "ValueStore.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <sys/types.h>

// The program's persistent settings: one JSON file per suite under
// $XDG_CONFIG_HOME/Pelkor/. Values keep their type (TypedValueCodec). Every
// write replaces the file atomically (temporary file + rename, mode 0600);
// every read first picks up a file changed by another process. Safe to use
// from any thread.
class SettingsStore : public ValueStore
{
public:
    explicit SettingsStore(const QString &filePath);

    // The standard suite, "settings.json".
    static SettingsStore &standard();
    // The suite shared with the file-manager extension.
    static SettingsStore &shared();
    static QString folderPath();

    static inline const QString sharedSuiteName = QStringLiteral("group.com.keldravine.norv.shared");

    QString filePath() const { return m_filePath; }

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void removeValue(const QString &key) override;

private:
    struct FileStamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const FileStamp &) const = default;
    };

    FileStamp currentStamp() const;
    void reloadIfChanged() const;
    bool writeFile();

    const QString m_filePath;
    mutable QMutex m_mutex;
    mutable QHash<QString, QVariant> m_values;
    mutable FileStamp m_loadedStamp;
    mutable bool m_loaded = false;
};
