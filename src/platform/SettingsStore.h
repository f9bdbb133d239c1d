#pragma once

#include "ValueStore.h"

#include <QString>

#include <chrono>
#include <memory>

// The program's persistent settings: one JSON file per suite under
// $XDG_CONFIG_HOME/Pelkor/. Values keep their type (TypedValueCodec).
//
// Reads answer from memory: the file is read once when the store is made, and
// again when a file watcher (on the main thread's event loop) sees another
// program change it; until that event has arrived, reads give the values
// known before. Writes change memory at once; the file follows on a worker,
// replaced atomically (temporary file, fsync, rename, mode 0600), at most
// `writeDelay` after the first unsaved change, so changes made in a burst
// share one write. Safe to use from any thread.
class SettingsStore : public ValueStore
{
public:
    explicit SettingsStore(const QString &filePath);
    // Writes what is still unsaved.
    ~SettingsStore() override;

    // The standard suite, "settings.json".
    static SettingsStore &standard();
    // The suite shared with the file-manager extension.
    static SettingsStore &shared();
    static QString folderPath();

    static inline const QString sharedSuiteName = QStringLiteral("group.com.keldravine.norv.shared");

    // How long a change may stay unsaved: the most a crash can lose.
    static constexpr std::chrono::milliseconds writeDelay {200};

    QString filePath() const;

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void removeValue(const QString &key) override;
    QVariant update(const QString &key, const std::function<QVariant(const QVariant &)> &change) override;
    // Removes every value, as in a suite never written.
    void clear();

    // Writes every change made so far and returns once the file holds it.
    void flush();
    // Flushes every store of the program; its end calls it before quitting.
    static void flushAll();

private:
    class Suite;
    // Shared with the worker tasks that write and reread the file.
    std::shared_ptr<Suite> m_suite;
};
