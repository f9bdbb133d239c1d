/*
 * Keeps secret values in memory per key and mirrors each to the Secret Service through QKeychain
 * jobs run on the main thread. Public calls take m_mutex, change an Entry and call request, which
 * posts serve for a key at most once until it runs. serve starts a read while the stored value has
 * not arrived, otherwise a write or delete while the run's version differs from the stored one.
 * readFinished and writeFinished fold each answer into the entry and call serve again, so a key
 * keeps cycling until nothing is left to do. When no job runs and no key is requested,
 * settleIfIdle posts the tasks waiting in whenSettled.
 */
#include "SecretStore.h"

#include "Dispatch.h"
#include "TypedValueCodec.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <qt6keychain/keychain.h>

namespace {

// Starts the job; it deletes itself once it has told its end.
template<typename JobType, typename Finished> void start(JobType *job, const QString &key, Finished finished)
{
    job->setAutoDelete(true);
    // No insecure fallback, so a missing keyring never leads to secrets written elsewhere.
    job->setInsecureFallback(false);
    job->setKey(key);
    // With the job as context, the connection ends with the job.
    QObject::connect(job, &QKeychain::Job::finished, job, finished);
    job->start();
}

QString encoded(const QVariant &value)
{
    // The same compact JSON form that readFinished decodes.
    return QString::fromUtf8(QJsonDocument(TypedValueCodec::encode(value).toObject()).toJson(QJsonDocument::Compact));
}

} // namespace

SecretStore &SecretStore::instance()
{
    static SecretStore store;
    return store;
}

SecretStore::Outcome SecretStore::outcomeOf(const QKeychain::Job &job)
{
    // A missing entry is not a failure: a read gives an absent value, and a delete counts as
    // stored.
    switch (job.error()) {
    case QKeychain::NoError:
        return Outcome::done;
    case QKeychain::EntryNotFound:
        return Outcome::notFound;
    default:
        qWarning() << "Secret Service:" << job.errorString();
        return Outcome::unavailable;
    }
}

SecretStore::Entry &SecretStore::entry(const QString &key) const
{
    // operator[] inserts a default Entry for an unknown key, so every lookup leaves an entry
    // behind.
    return m_entries[key];
}

void SecretStore::noteUnavailable() const
{
    // Warns only once, on the change from persistent to memory-only.
    if (m_persistent)
        qWarning("No Secret Service answered; secrets are kept for this run only");
    m_persistent = false;
}

void SecretStore::request(const QString &key) const
{
    if (!QCoreApplication::instance()) {
        // No event loop to run the Secret Service's jobs on.
        noteUnavailable();
        // Marking the entry arrived stops value() from requesting it again; it then holds only
        // what this run set.
        Entry &unread = entry(key);
        unread.arrived = true;
        unread.updatesBeforeArrival.clear();
        return;
    }
    // A key already posted is not posted twice; serve removes it before its work.
    if (m_requested.contains(key))
        return;
    m_requested.insert(key);
    Dispatch::toMain([this, key] { const_cast<SecretStore *>(this)->serve(key); });
}

void SecretStore::settleIfIdle() const
{
    if (m_runningJobs > 0 || !m_requested.isEmpty())
        return;
    for (auto &[context, task] : m_settledWaiters)
        Dispatch::toMain(context, std::move(task));
    m_settledWaiters.clear();
}

void SecretStore::serve(const QString &key)
{
    std::unique_lock lock(m_mutex);
    // Removed first, so a change made while a job runs posts a fresh serve.
    m_requested.remove(key);
    Entry &served = entry(key);
    if (!m_persistent) {
        served.arrived = true;
        served.updatesBeforeArrival.clear();
    } else if (!served.arrived) {
        // A read under way falls through to settleIfIdle, which returns because a job is running.
        if (!served.reading) {
            served.reading = true;
            ++m_runningJobs;
            // Released before the job starts, since readFinished takes m_mutex itself.
            lock.unlock();
            start(new QKeychain::ReadPasswordJob(serviceName), key,
                  [this, key](QKeychain::Job *job) { readFinished(key, *job); });
            return;
        }
    } else if (served.version != served.storedVersion && !served.writing) {
        // The value is taken now, so the last change always wins.
        served.writing = true;
        ++m_runningJobs;
        const std::optional<QVariant> value = served.value;
        // writeFinished records this version: if version 3 is written while a change makes it 4,
        // storedVersion stays 3 and serve writes again.
        const quint64 version = served.version;
        lock.unlock();
        const auto finished = [this, key, version](QKeychain::Job *job) { writeFinished(key, version, *job); };
        if (value) {
            auto *job = new QKeychain::WritePasswordJob(serviceName);
            job->setTextData(encoded(*value));
            start(job, key, finished);
        } else {
            start(new QKeychain::DeletePasswordJob(serviceName), key, finished);
        }
        return;
    }
    settleIfIdle();
}

void SecretStore::readFinished(const QString &key, const QKeychain::Job &job)
{
    const Outcome outcome = outcomeOf(job);
    std::optional<QVariant> stored;
    if (outcome == Outcome::done)
        stored = TypedValueCodec::decode(
            QJsonDocument::fromJson(static_cast<const QKeychain::ReadPasswordJob &>(job).textData().toUtf8()).object());
    {
        std::lock_guard lock(m_mutex);
        --m_runningJobs;
        Entry &read = entry(key);
        read.reading = false;
        // The entry stays unarrived; the following serve sees m_persistent false and marks it
        // arrived.
        if (outcome == Outcome::unavailable) {
            noteUnavailable();
        } else if (!read.arrived) {
            for (const Change &update : std::as_const(read.updatesBeforeArrival)) {
                // Updates replay in order on the stored value, e.g. stored 5 with one "add 1"
                // update gives 6; an invalid result means absent.
                const QVariant updated = update(stored.value_or(QVariant()));
                stored = updated.isValid() ? std::optional(updated) : std::nullopt;
            }
            if (!read.updatesBeforeArrival.isEmpty())
                ++read.version;
            read.value = stored;
            read.arrived = true;
            read.updatesBeforeArrival.clear();
        }
    }
    serve(key);
}

void SecretStore::writeFinished(const QString &key, quint64 version, const QKeychain::Job &job)
{
    const Outcome outcome = outcomeOf(job);
    {
        std::lock_guard lock(m_mutex);
        --m_runningJobs;
        Entry &written = entry(key);
        written.writing = false;
        // Deleting an entry that is not there leaves what was meant.
        if (outcome == Outcome::unavailable)
            noteUnavailable();
        else
            written.storedVersion = version;
    }
    serve(key);
}

void SecretStore::recordChange(const QString &key, std::optional<QVariant> value, const Change &update)
{
    Entry &changed = entry(key);
    changed.value = std::move(value);
    // Only update() passes a change; it is kept for replay only while the stored value is still
    // expected.
    if (update && !changed.arrived && m_persistent) {
        changed.updatesBeforeArrival.append(update);
    } else {
        // A value set now is newer than whatever arrives.
        changed.arrived = true;
        changed.updatesBeforeArrival.clear();
    }
    // A version above storedVersion is what makes serve write.
    ++changed.version;
    request(key);
}

void SecretStore::load(const QStringList &keys)
{
    std::lock_guard lock(m_mutex);
    for (const QString &key : keys) {
        if (const Entry &loaded = entry(key); !loaded.arrived && !loaded.reading)
            request(key);
    }
}

void SecretStore::whenSettled(const QObject *context, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_settledWaiters.append({context, std::move(task)});
    // Posts the task at once when the store is already idle.
    settleIfIdle();
}

bool SecretStore::isPersistent() const
{
    std::lock_guard lock(m_mutex);
    return m_persistent;
}

QVariant SecretStore::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Entry &read = entry(key);
    // A key's first read starts fetching it and meanwhile returns what memory holds.
    if (!read.arrived && !read.reading)
        request(key);
    return read.value.value_or(QVariant());
}

void SecretStore::setValue(const QString &key, const QVariant &value)
{
    Q_ASSERT_X(TypedValueCodec::isStorable(value), "SecretStore::setValue", "value type cannot be stored");
    std::lock_guard lock(m_mutex);
    recordChange(key, value, {});
}

void SecretStore::removeValue(const QString &key)
{
    std::lock_guard lock(m_mutex);
    recordChange(key, std::nullopt, {});
}

QVariant SecretStore::update(const QString &key, const std::function<QVariant(const QVariant &)> &change)
{
    std::lock_guard lock(m_mutex);
    // The change sees the value in memory, which may not include the stored one yet; readFinished
    // applies it again then.
    const QVariant result = change(entry(key).value.value_or(QVariant()));
    Q_ASSERT_X(!result.isValid() || TypedValueCodec::isStorable(result), "SecretStore::update",
               "value type cannot be stored");
    recordChange(key, result.isValid() ? std::optional(result) : std::nullopt, change);
    return result;
}
