#include "SettingsStore.h"

#include "FileWrites.h"
#include "TypedValueCodec.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

} // namespace

SettingsStore::SettingsStore(const QString &filePath)
    : m_filePath(filePath)
{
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

SettingsStore::FileStamp SettingsStore::currentStamp() const
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(m_filePath).constData(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino, qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void SettingsStore::reloadIfChanged() const
{
    const FileStamp stamp = currentStamp();
    if (m_loaded && stamp == m_loadedStamp)
        return;
    m_loaded = true;
    m_loadedStamp = stamp;
    m_values.clear();
    if (!stamp.exists)
        return;

    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot read settings" << m_filePath << file.errorString();
        return;
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Settings file is not valid JSON, starting from defaults:" << m_filePath << error.errorString();
        return;
    }
    const QJsonObject values = document.object();
    for (auto it = values.begin(); it != values.end(); ++it) {
        // A value this program cannot read is left out, so it reads as the default.
        if (const auto value = TypedValueCodec::decode(it.value()))
            m_values.insert(it.key(), *value);
    }
}

bool SettingsStore::writeFile()
{
    const QFileInfo target(m_filePath);
    if (!QDir().mkpath(target.absolutePath())) {
        qWarning() << "Cannot create settings folder" << target.absolutePath();
        return false;
    }
    QFile::setPermissions(target.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QJsonObject values;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        values.insert(it.key(), TypedValueCodec::encode(it.value()));
    const QByteArray bytes = QJsonDocument(values).toJson(QJsonDocument::Indented);

    QByteArray temporaryPath = QFile::encodeName(m_filePath) + ".XXXXXX";
    const int fd = ::mkstemp(temporaryPath.data()); // creates the file with mode 0600
    if (fd < 0) {
        qWarning() << "Cannot write settings" << m_filePath << qt_error_string(errno);
        return false;
    }
    const bool written = FileWrites::writeAll(fd, bytes.constData(), size_t(bytes.size())) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporaryPath.constData(), QFile::encodeName(m_filePath).constData()) != 0) {
        qWarning() << "Cannot write settings" << m_filePath << qt_error_string(errno);
        ::unlink(temporaryPath.constData());
        return false;
    }
    m_loadedStamp = currentStamp();
    return true;
}

QVariant SettingsStore::value(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    reloadIfChanged();
    return m_values.value(key);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    Q_ASSERT_X(TypedValueCodec::isStorable(value), "SettingsStore::setValue", "value type cannot be stored");
    QMutexLocker locker(&m_mutex);
    reloadIfChanged();
    m_values.insert(key, value);
    writeFile();
}

void SettingsStore::removeValue(const QString &key)
{
    QMutexLocker locker(&m_mutex);
    reloadIfChanged();
    if (m_values.remove(key) > 0)
        writeFile();
}
