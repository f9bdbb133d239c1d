#include "SecretStore.h"

#include "Dispatch.h"
#include "TypedValueCodec.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Starts the job and waits in a local event loop until it has finished.
void runToEnd(QKeychain::Job &job, const QString &key)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

SecretStore &SecretStore::instance()
{
    static SecretStore store;
    return store;
}

SecretStore::Reply SecretStore::onMainThread(const std::function<Reply()> &job)
{
    if (!QCoreApplication::instance())
        return {};
    if (Dispatch::isMainThread())
        return job();

    Reply reply;
    QSemaphore done;
    Dispatch::toMain([&] {
        reply = job();
        done.release();
    });
    done.acquire();
    return reply;
}

void SecretStore::noteOutcome(Outcome outcome) const
{
    if (outcome != Outcome::unavailable)
        return;
    QMutexLocker locker(&m_mutex);
    if (m_persistent)
        qWarning("No Secret Service answered; secrets are kept for this run only");
    m_persistent = false;
}

SecretStore::Reply SecretStore::replyOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return {Outcome::done, {}};
    case QKeychain::EntryNotFound:
        return {Outcome::notFound, {}};
    default:
        qWarning() << "Secret Service:" << job.errorString();
        return {};
    }
}

SecretStore::Reply SecretStore::read(const QString &key) const
{
    const Reply reply = onMainThread([&key] {
        QKeychain::ReadPasswordJob job(serviceName);
        runToEnd(job, key);
        Reply result = replyOf(job);
        if (result.outcome == Outcome::done)
            result.data = job.textData().toUtf8();
        return result;
    });
    noteOutcome(reply.outcome);
    return reply;
}

void SecretStore::flush(const QString &key)
{
    const Reply reply = onMainThread([this, &key] {
        std::optional<QVariant> value;
        {
            QMutexLocker locker(&m_mutex);
            if (!m_persistent)
                return Reply {Outcome::done, {}};
            value = m_cache.value(key);
        }
        if (!value) {
            QKeychain::DeletePasswordJob job(serviceName);
            runToEnd(job, key);
            const Reply result = replyOf(job);
            return result.outcome == Outcome::notFound ? Reply {Outcome::done, {}} : result;
        }
        QKeychain::WritePasswordJob job(serviceName);
        job.setTextData(QString::fromUtf8(
            QJsonDocument(TypedValueCodec::encode(*value).toObject()).toJson(QJsonDocument::Compact)));
        runToEnd(job, key);
        return replyOf(job);
    });
    noteOutcome(reply.outcome);
}

bool SecretStore::isPersistent() const
{
    QMutexLocker locker(&m_mutex);
    return m_persistent;
}

QVariant SecretStore::value(const QString &key) const
{
    {
        QMutexLocker locker(&m_mutex);
        if (const auto cached = m_cache.constFind(key); cached != m_cache.cend())
            return cached->value_or(QVariant());
        if (!m_persistent)
            return {};
    }

    const Reply reply = read(key);
    std::optional<QVariant> stored;
    if (reply.outcome == Outcome::done)
        stored = TypedValueCodec::decode(QJsonDocument::fromJson(reply.data).object());

    QMutexLocker locker(&m_mutex);
    // A write that happened meanwhile is newer than what was read.
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.cend())
        return cached->value_or(QVariant());
    m_cache.insert(key, stored);
    return stored.value_or(QVariant());
}

void SecretStore::setValue(const QString &key, const QVariant &value)
{
    Q_ASSERT_X(TypedValueCodec::isStorable(value), "SecretStore::setValue", "value type cannot be stored");
    {
        QMutexLocker locker(&m_mutex);
        m_cache.insert(key, value);
    }
    flush(key);
}

void SecretStore::removeValue(const QString &key)
{
    {
        QMutexLocker locker(&m_mutex);
        m_cache.insert(key, std::nullopt);
    }
    flush(key);
}
