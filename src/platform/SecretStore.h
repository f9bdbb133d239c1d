#pragma once

#include "ValueStore.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace QKeychain {
class Job;
}

// Secrets (saved archive passwords, the default compression password) kept in
// the desktop's Secret Service, never in a settings file.
//
// Values live in memory for the run. The Secret Service is read once per key
// and written after each change, by jobs started on the main thread's event
// loop whose answers come back as events: no caller ever waits for it, not
// even for a keyring that asks the person to unlock it. Until a key's stored
// value has arrived, reads give what this run wrote, or nothing; a value set
// meanwhile wins over the stored one, and updates made meanwhile are applied
// again on top of it when it arrives. When no Secret Service answers, values
// live in memory for the run only and nothing is written anywhere.
//
// Safe to use from any thread; whenSettled is for the main thread.
class SecretStore : public ValueStore
{
public:
    static SecretStore &instance();

    static inline const QString serviceName = QStringLiteral("Pelkor");

    // Starts reading the keys without waiting; the program's start calls it
    // (KLVConf::loadSecrets). A key not loaded so far is read on first use.
    void load(const QStringList &keys);
    // Runs the task on the main thread once no read or write is under way
    // (at once, posted, when none is); dropped when the context is gone.
    // What shows or tries the saved passwords waits for it after load, and
    // the program before it quits, so that its last change is stored.
    void whenSettled(const QObject *context, std::function<void()> task);

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void removeValue(const QString &key) override;
    QVariant update(const QString &key, const std::function<QVariant(const QVariant &)> &change) override;

    // False once the Secret Service was found missing; values are then kept
    // for the run only.
    bool isPersistent() const;

private:
    SecretStore() = default;

    using Change = std::function<QVariant(const QVariant &)>;
    struct Entry
    {
        std::optional<QVariant> value; // nothing: absent
        bool arrived = false; // the stored value was read, or replaced by this run
        bool reading = false;
        bool writing = false;
        QList<Change> updatesBeforeArrival;
        quint64 version = 0; // counts the changes of this run
        quint64 storedVersion = 0; // the version the Secret Service holds
    };
    enum class Outcome { done, notFound, unavailable };

    // These take m_mutex held.
    Entry &entry(const QString &key) const;
    void recordChange(const QString &key, std::optional<QVariant> value, const Change &update);
    void request(const QString &key) const;
    void noteUnavailable() const;
    void settleIfIdle() const;

    // Main thread.
    void serve(const QString &key);
    void readFinished(const QString &key, const QKeychain::Job &job);
    void writeFinished(const QString &key, quint64 version, const QKeychain::Job &job);
    static Outcome outcomeOf(const QKeychain::Job &job);

    mutable std::mutex m_mutex;
    mutable QHash<QString, Entry> m_entries;
    // Keys the main thread has been asked to serve.
    mutable QSet<QString> m_requested;
    int m_runningJobs = 0;
    mutable bool m_persistent = true;
    mutable QList<std::pair<QPointer<const QObject>, std::function<void()>>> m_settledWaiters;
};
