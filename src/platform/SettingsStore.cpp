#include "SettingsStore.h"

#include "Dispatch.h"
#include "FileWrites.h"
#include "LocalNames.h"
#include "TypedValueCodec.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using Values = QHash<QString, QVariant>;

// The file's values; none when it is absent or unreadable.
Values readValues(const QString &path)
{
    Values result;
    const std::optional<QByteArray> bytes = FileWrites::readRegularFile(path);
    if (!bytes) {
        if (errno != ENOENT)
            qWarning() << "Cannot read settings" << path << std::strerror(errno);
        return result;
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Settings file is not valid JSON, starting from defaults:" << path << error.errorString();
        return result;
    }
    const QJsonObject values = document.object();
    for (auto it = values.begin(); it != values.end(); ++it) {
        // A value this program cannot read is left out, so it reads as the default.
        if (const auto value = TypedValueCodec::decode(it.value()))
            result.insert(it.key(), *value);
    }
    return result;
}

// Replaces the file atomically with the values.
bool writeValues(const QString &path, const Values &values)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!FileWrites::makePrivateFolder(folder)) {
        qWarning() << "Cannot create settings folder" << folder;
        return false;
    }

    QJsonObject encoded;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        encoded.insert(it.key(), TypedValueCodec::encode(it.value()));
    if (!FileWrites::replaceFileAtomically(path, QJsonDocument(encoded).toJson(QJsonDocument::Indented))) {
        qWarning() << "Cannot write settings" << path << qt_error_string(errno);
        return false;
    }
    return true;
}

// Every store alive, for SettingsStore::flushAll.
std::mutex liveStoresMutex;
QSet<SettingsStore *> liveStores;

} // namespace

// The values of one file and the work of keeping file and memory in step.
// Two locks: valuesMutex guards memory only, so reads never wait for a disk;
// fileMutex makes writing and rereading the file one at a time.
class SettingsStore::Suite : public std::enable_shared_from_this<Suite>
{
    // What tells one version of the file from another without reading it.
    struct FileStamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const FileStamp &) const = default;
    };

    static FileStamp stampOf(const QString &path)
    {
        struct stat info
        {
        };
        if (::stat(LocalNames::encode(path).constData(), &info) != 0)
            return {};
        return {true, info.st_dev, info.st_ino, qint64(info.st_size),
                qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }

public:
    explicit Suite(const QString &filePath)
        : filePath(filePath)
        , m_queue(DispatchQueue::createSerial(QStringLiteral("settings")))
    {
        std::lock_guard fileLock(m_fileMutex);
        reread(stampOf(filePath));
    }

    // Starts the file watcher on the main thread.
    void watch()
    {
        if (!QCoreApplication::instance())
            return;
        if (!Dispatch::isMainThread()) {
            Dispatch::toMain([weak = weak_from_this()] {
                if (const auto suite = weak.lock())
                    suite->watch();
            });
            return;
        }
        // The folder is watched because a rename into it replaces the file;
        // the file itself for programs that rewrite it in place.
        const QString folder = QFileInfo(filePath).absolutePath();
        FileWrites::makePrivateFolder(folder);
        auto *watcher = new QFileSystemWatcher({folder}, QCoreApplication::instance());
        if (QFileInfo::exists(filePath))
            watcher->addPath(filePath);
        const auto changed = [weak = weak_from_this()] {
            if (const auto suite = weak.lock())
                suite->fileMayHaveChanged();
        };
        QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, changed);
        QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, changed);
        std::lock_guard lock(valuesMutex);
        if (m_closed)
            delete watcher;
        else
            m_watcher = watcher;
    }

    // Records a change of the key; valuesMutex is held.
    void changed(const QString &key)
    {
        m_unsavedKeys.insert(key);
        if (m_writeScheduled)
            return;
        m_writeScheduled = true;
        m_writeDue = std::chrono::steady_clock::now() + writeDelay;
        m_queue->async([self = shared_from_this()] { self->writeWhenDue(); });
    }

    // Writes what is unsaved on the calling thread, once a write under way
    // on a worker has ended.
    void writeUnsaved()
    {
        std::lock_guard fileLock(m_fileMutex);
        {
            std::lock_guard lock(valuesMutex);
            if (m_unsavedKeys.isEmpty())
                return;
        }
        // Another program's change that the watcher has not announced yet.
        if (const FileStamp stamp = stampOf(filePath); stamp != m_loadedStamp)
            reread(stamp);
        Values snapshot;
        QSet<QString> saving;
        {
            std::lock_guard lock(valuesMutex);
            if (m_unsavedKeys.isEmpty())
                return;
            snapshot = values;
            saving.swap(m_unsavedKeys);
            m_writeScheduled = false;
        }
        const bool written = writeValues(filePath, snapshot);
        {
            std::lock_guard lock(valuesMutex);
            // The snapshot shares the values' memory. Given up under the lock,
            // it orders this thread's reads before a writer that then finds
            // the memory no longer shared and changes it in place.
            snapshot = Values();
            // Kept unsaved: the next change or flush tries again.
            if (!written)
                m_unsavedKeys.unite(saving);
        }
        if (written)
            m_loadedStamp = stampOf(filePath);
        m_writeWake.notify_all();
    }

    void close()
    {
        writeUnsaved();
        QPointer<QFileSystemWatcher> watcher;
        {
            std::lock_guard lock(valuesMutex);
            m_closed = true;
            watcher = m_watcher;
        }
        if (watcher) {
            if (watcher->thread() == QThread::currentThread())
                delete watcher;
            else
                watcher->deleteLater();
        }
    }

    const QString filePath;
    mutable std::mutex valuesMutex;
    Values values;

private:
    // A worker task: waits until the first unsaved change is due, or until
    // someone else has written it, then writes.
    void writeWhenDue()
    {
        {
            std::unique_lock lock(valuesMutex);
            m_writeWake.wait_until(lock, m_writeDue, [this] { return m_unsavedKeys.isEmpty(); });
        }
        writeUnsaved();
    }

    // Main thread, on a watcher event.
    void fileMayHaveChanged()
    {
        QPointer<QFileSystemWatcher> watcher;
        bool alreadyScheduled = false;
        {
            std::lock_guard lock(valuesMutex);
            watcher = m_watcher;
            alreadyScheduled = std::exchange(m_rereadScheduled, true);
        }
        // A file replaced by a rename is no longer watched under its name.
        if (watcher && !watcher->files().contains(filePath) && QFileInfo::exists(filePath))
            watcher->addPath(filePath);
        if (alreadyScheduled)
            return;
        m_queue->async([self = shared_from_this()] {
            {
                std::lock_guard lock(self->valuesMutex);
                self->m_rereadScheduled = false;
            }
            std::lock_guard fileLock(self->m_fileMutex);
            self->reread(stampOf(self->filePath));
        });
    }

    // Takes the file's values, keeping the changes not written yet; fileMutex
    // is held.
    void reread(const FileStamp &stamp)
    {
        Values read = stamp.exists ? readValues(filePath) : Values();
        m_loadedStamp = stamp;
        std::lock_guard lock(valuesMutex);
        for (const QString &key : std::as_const(m_unsavedKeys)) {
            if (const auto kept = values.constFind(key); kept != values.cend())
                read.insert(key, *kept);
            else
                read.remove(key);
        }
        values.swap(read);
    }

    const std::shared_ptr<DispatchQueue> m_queue;
    std::mutex m_fileMutex;
    FileStamp m_loadedStamp; // guarded by m_fileMutex

    // Guarded by valuesMutex.
    QSet<QString> m_unsavedKeys;
    bool m_writeScheduled = false;
    std::chrono::steady_clock::time_point m_writeDue;
    bool m_rereadScheduled = false;
    bool m_closed = false;
    QPointer<QFileSystemWatcher> m_watcher;

    std::condition_variable m_writeWake;
};

SettingsStore::SettingsStore(const QString &filePath)
    : m_suite(std::make_shared<Suite>(filePath))
{
    m_suite->watch();
    std::lock_guard lock(liveStoresMutex);
    liveStores.insert(this);
}

SettingsStore::~SettingsStore()
{
    {
        std::lock_guard lock(liveStoresMutex);
        liveStores.remove(this);
    }
    m_suite->close();
}

QString SettingsStore::folderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Pelkor");
}

SettingsStore &SettingsStore::standard()
{
    static SettingsStore store(folderPath() + QStringLiteral("/settings.json"));
    return store;
}

SettingsStore &SettingsStore::shared()
{
    static SettingsStore store(folderPath() + QLatin1Char('/') + sharedSuiteName + QStringLiteral(".json"));
    return store;
}

QString SettingsStore::filePath() const
{
    return m_suite->filePath;
}

QVariant SettingsStore::value(const QString &key) const
{
    std::lock_guard lock(m_suite->valuesMutex);
    return m_suite->values.value(key);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    Q_ASSERT_X(TypedValueCodec::isStorable(value), "SettingsStore::setValue", "value type cannot be stored");
    std::lock_guard lock(m_suite->valuesMutex);
    m_suite->values.insert(key, value);
    m_suite->changed(key);
}

void SettingsStore::removeValue(const QString &key)
{
    std::lock_guard lock(m_suite->valuesMutex);
    if (m_suite->values.remove(key) > 0)
        m_suite->changed(key);
}

QVariant SettingsStore::update(const QString &key, const std::function<QVariant(const QVariant &)> &change)
{
    std::lock_guard lock(m_suite->valuesMutex);
    const QVariant result = change(m_suite->values.value(key));
    if (result.isValid()) {
        Q_ASSERT_X(TypedValueCodec::isStorable(result), "SettingsStore::update", "value type cannot be stored");
        m_suite->values.insert(key, result);
    } else {
        m_suite->values.remove(key);
    }
    m_suite->changed(key);
    return result;
}

void SettingsStore::clear()
{
    std::lock_guard lock(m_suite->valuesMutex);
    for (auto it = m_suite->values.cbegin(); it != m_suite->values.cend(); ++it)
        m_suite->changed(it.key());
    m_suite->values.clear();
}

void SettingsStore::flush()
{
    m_suite->writeUnsaved();
}

void SettingsStore::flushAll()
{
    std::lock_guard lock(liveStoresMutex);
    for (SettingsStore *store : std::as_const(liveStores))
        store->flush();
}
