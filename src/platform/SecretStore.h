#pragma once

#include "ValueStore.h"

#include <QHash>
#include <QMutex>

#include <functional>

namespace QKeychain {
class Job;
}
#include <optional>

// Secrets (saved archive passwords, the default compression password) kept in
// the desktop's Secret Service, never in a settings file. When no Secret
// Service answers, values live in memory for the run only and nothing is
// written anywhere.
//
// The keychain client is bound to the main thread's event loop: a call from a
// worker waits until the main thread has carried it out, so the main thread
// must never wait on a worker that is using this store.
class SecretStore : public ValueStore
{
public:
    static SecretStore &instance();

    static inline const QString serviceName = QStringLiteral("Pelkor");

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void removeValue(const QString &key) override;

    // False once the Secret Service was found missing; values are then kept
    // for the run only.
    bool isPersistent() const;

private:
    SecretStore() = default;

    enum class Outcome { done, notFound, unavailable };
    struct Reply
    {
        Outcome outcome = Outcome::unavailable;
        QByteArray data;
    };

    // Each runs keychain jobs on the main thread and waits for them. The mutex
    // is never held while waiting, so the main thread can always take it.
    Reply read(const QString &key) const;
    // Writes the key's cached value to the keychain, or deletes the entry when
    // the cache holds none. The value is taken when the job starts, so the last
    // change always wins.
    void flush(const QString &key);
    static Reply replyOf(const QKeychain::Job &job);
    static Reply onMainThread(const std::function<Reply()> &job);
    void noteOutcome(Outcome outcome) const;

    mutable QMutex m_mutex;
    mutable QHash<QString, std::optional<QVariant>> m_cache;
    mutable bool m_persistent = true;
};
