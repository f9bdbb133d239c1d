/*
 * Implements the settings operations on top of the typed options and the standard SettingsStore.
 * These cover the recent-file and work-folder lists, the saved start-window frame, localized page
 * addresses, remembered archive passwords and the default compression request. Each list is read
 * from the store, has the entry moved to the front, is cut to its cap and is written back whole.
 * afterSet clears the stored recent files when keeping recents is switched off.
 */
#include "KLVConf.h"

#include "Dispatch.h"
#include "KLVSysConf.h"
#include "LocalNames.h"
#include "NotificationCenter.h"
#include "SettingsStore.h"
#include "SizesAndNames.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <charconv>
#include <pwd.h>
#include <unistd.h>

namespace {

// A whole piece as a single-precision number; leading white space or any
// trailing character fails. Independent of the process locale.
std::optional<float> parseFloat(const QString &piece)
{
    // from_chars rejects a leading plus, so a single one is dropped first. "+-1" and "++1" keep
    // their plus so the parse fails instead of yielding -1 or 1; a lone "+" is also left and
    // fails.
    QByteArray bytes = piece.toUtf8();
    if (bytes.startsWith('+') && bytes.size() > 1 && bytes.at(1) != '-' && bytes.at(1) != '+')
        bytes.remove(0, 1);
    float value = 0;
    const char *end = bytes.constData() + bytes.size();
    // from_chars uses the C number format and skips no white space, so "1.5" parses while " 1.5"
    // and "1,5" fail; stop must reach the end.
    const auto [stop, error] = std::from_chars(bytes.constData(), end, value);
    if (error != std::errc() || stop != end || bytes.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

namespace OptionSideEffects {

void afterSet(const QString &key, const QVariant &value)
{
    // Only a bool false for this key clears. Without clearing, recentFiles() would hide the old
    // entries while the setting is off, and they would come back when it is turned on again.
    if (key == KLVConf::settings_file_keep_recents.key && value.typeId() == QMetaType::Bool && !value.toBool()) {
        SettingsStore::standard().setValue(KLVConf::Keys::recentFiles, QStringList());
        NotificationCenter::instance().post(Notifications::recentFilesCleared);
    }
}

} // namespace OptionSideEffects

namespace KLVConf {

const QStringList &packageExtensions()
{
    // Built once on first call and shared by every caller.
    static const QStringList extensions {
        QStringLiteral("app"),      QStringLiteral("xcodeproj"),   QStringLiteral("xcworkspace"),
        QStringLiteral("bundle"),   QStringLiteral("storyboardc"), QStringLiteral("xpc"),
        QStringLiteral("vmwarevm"), QStringLiteral("mindnode"),    QStringLiteral("sketchplugin"),
        QStringLiteral("graffle"),
    };
    return extensions;
}

const QHash<QString, QStringList> &utiGroups()
{
    // Each key lists only its direct members, and a member may itself be a key: public.data holds
    // public.image, which has its own entry.
    static const QHash<QString, QStringList> groups {
        {QStringLiteral("public.directory"), {QStringLiteral("public.folder"), QStringLiteral("com.apple.package")}},
        {QStringLiteral("public.data"), {QStringLiteral("public.text"), QStringLiteral("public.image")}},
        {QStringLiteral("public.image"),
         {QStringLiteral("public.jpeg"), QStringLiteral("public.tiff"), QStringLiteral("public.jpeg-2000"),
          QStringLiteral("com.apple.pict"), QStringLiteral("public.png"), QStringLiteral("com.microsoft.bmp"),
          QStringLiteral("com.apple.icns"), QStringLiteral("public.svg-image"),
          QStringLiteral("public.xbitmap-image")}},
        {QStringLiteral("public.text"), {QStringLiteral("public.html"), QStringLiteral("public.plain-text")}},
        {QStringLiteral("public.video"),
         {QStringLiteral("public.movie"), QStringLiteral("public.mpeg"), QStringLiteral("public.mpeg-4"),
          QStringLiteral("public.mpeg-2-video"), QStringLiteral("com.apple.protected-mpeg-4-video"),
          QStringLiteral("com.apple.quicktime-movie"), QStringLiteral("public.dv-movie"), QStringLiteral("public.avi"),
          QStringLiteral("public.3gpp"), QStringLiteral("public.3gpp2"),
          QStringLiteral("com.microsoft.windows-media-wmv"), QStringLiteral("com.real.realmedia")}},
        {QStringLiteral("public.audio"),
         {QStringLiteral("public.mp3"), QStringLiteral("com.apple.protected-mpeg-4-audio"),
          QStringLiteral("com.real.realaudio"), QStringLiteral("public.ulaw-audio"), QStringLiteral("public.au-audio"),
          QStringLiteral("public.aifc-audio"), QStringLiteral("public.aiff-audio"), QStringLiteral("public.midi-audio"),
          QStringLiteral("public.downloadable-sound"), QStringLiteral("com.apple.coreaudio-format"),
          QStringLiteral("public.ac3-audio"), QStringLiteral("com.digidesign.sd2-audio"),
          QStringLiteral("com.microsoft.waveform-audio"), QStringLiteral("com.soundblaster.soundfont")}},
    };
    return groups;
}

QString applicationSupportPath()
{
    // No trailing slash and nothing is created. GenericDataLocation is $XDG_DATA_HOME, by default
    // ~/.local/share, giving ~/.local/share/Pelkor.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Pelkor");
}

QString realHomeDirectory()
{
    // Looked up once per process and cached. It falls back to QDir::homePath, which follows $HOME,
    // only when the user database has no entry or no home field.
    static const QString home = [] {
        if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            return LocalNames::decode(entry->pw_dir);
        return QDir::homePath();
    }();
    return home;
}

QStringList recentFiles()
{
    if (!settings_file_keep_recents.value())
        return {};
    const QVariant stored = SettingsStore::standard().value(Keys::recentFiles);
    // A stored value of the wrong type reads as an empty list instead of failing.
    return OptionValue::as<QStringList>(stored).value_or(QStringList());
}

QStringList addRecentFile(const QString &path)
{
    // Starts from recentFiles(), so while keeping recents is off it starts empty and the write
    // replaces the stored list with this path alone.
    QStringList files = recentFiles();
    // Moving instead of duplicating: [a, b, c] with b gives [b, a, c].
    files.removeOne(path);
    files.prepend(path);
    // The cap drops the oldest entries: an eleventh distinct path pushes the last one out.
    if (files.size() > maximumRecentFiles)
        files.resize(maximumRecentFiles);
    SettingsStore::standard().setValue(Keys::recentFiles, files);
    return files;
}

QStringList workFolders()
{
    const QVariant stored = SettingsStore::standard().value(Keys::recentWorkFolders);
    return OptionValue::as<QStringList>(stored).value_or(QStringList());
}

void addWorkFolder(const QString &folder)
{
    // Jobs on several workers may add at once: none loses another's folder.
    static QMutex adding;
    const QMutexLocker locker(&adding);
    QStringList folders = workFolders();
    // Already at the front means nothing changes, so both the write and the flush to disk are
    // skipped.
    if (!folders.isEmpty() && folders.constFirst() == folder)
        return;
    folders.removeOne(folder);
    folders.prepend(folder);
    if (folders.size() > maximumWorkFolders)
        folders.resize(maximumWorkFolders);
    SettingsStore::standard().setValue(Keys::recentWorkFolders, folders);
    // On disk before the job writes there: a job killed at once is still swept.
    SettingsStore::standard().flush();
}

QString frameText(const QRectF &frame)
{
    // Joined with semicolons in x, y, width, height order, the order startWindowFrame splits back.
    return QStringList {shortestDecimal(frame.x()), shortestDecimal(frame.y()), shortestDecimal(frame.width()),
                        shortestDecimal(frame.height())}
        .join(QLatin1Char(';'));
}

void saveStartWindowFrame(const std::optional<QRectF> &frame)
{
    // No frame stores empty text. startWindowFrame reads that as nothing saved, because it yields
    // no pieces.
    settings_start_window_frame_str.setValue(frame ? frameText(*frame) : QString());
}

std::optional<QRectF> startWindowFrame(const QSizeF &screenSize)
{
    // SkipEmptyParts makes empty text give zero pieces. It also means "1;;2;3;4" still counts as
    // four pieces, read as 1, 2, 3, 4.
    const QStringList pieces = settings_start_window_frame_str.value().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (pieces.size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        // Each piece is parsed as a float, so saved values keep single precision before widening
        // to double.
        const auto number = parseFloat(pieces.at(i));
        if (!number)
            return std::nullopt;
        values[i] = double(*number);
    }
    const double width = values[2];
    const double height = values[3];
    // Written as negations so that a NaN size, which fails every comparison, is rejected along
    // with zero and negative sizes.
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    // The frame is pulled back so it fits, and its size is kept. With a saved x of 1800, width 720
    // and screen width 1920, min gives 1200. When the window is wider than the screen, min goes
    // negative and max pins x at 0.
    const double x = std::max(std::min(values[0], screenSize.width() - width), 0.0);
    const double y = std::max(std::min(values[1], screenSize.height() - height), 0.0);
    return QRectF(x, y, width, height);
}

QUrl localizedURL(const QString &address, const QString &userLanguage)
{
    // An unknown language leaves the address untouched, with no locale query.
    if (userLanguage == QLatin1String("(not set)"))
        return QUrl(address);
    QString language = userLanguage;
    // Only zh-Hans is renamed: "zh-Hans" yields "?locale=zh-CN", and any other language is
    // appended as given.
    language.replace(QLatin1String("zh-Hans"), QLatin1String("zh-CN"));
    return QUrl(address + QStringLiteral("?locale=") + language);
}

QUrl localizedURL(const QString &address)
{
    return localizedURL(address, KLVSysConf::shared().userLanguage());
}

void loadSecrets()
{
    // Passes the keys of the two options stored as secrets.
    SecretStore::instance().load({cache_entered_archive_passwords.key, settings_compress_password.key});
}

void rememberPassword(const QString &password)
{
    // With saving off, the accepted password is neither stored nor announced.
    if (!settings_autosave_entered_archive_passwords.value())
        return;
    // One step, so that a list read from the Secret Service later still gets it.
    cache_entered_archive_passwords.update([password](QStringList passwords) {
        // The same move-to-front as the other lists, but this list has no cap.
        passwords.removeOne(password);
        passwords.prepend(password);
        return passwords;
    });
    // The list is already updated on the calling thread; only the notification is handed to
    // Dispatch::toMain.
    Dispatch::toMain([] { NotificationCenter::instance().post(Notifications::enteredPasswordsChanged); });
}

QList<KLVArchiveCleanOption> compressionIgnoredGroups()
{
    // The switches go in ignoredCleanGroups' order: temporary files, version control, hidden.
    return ignoredCleanGroups(settings_ignore_temp_files.value(), settings_ignore_git_svn_files.value(),
                              settings_ignore_hidden_files.value());
}

QList<KLVArchiveCleanOption> extractionIgnoredGroups()
{
    return ignoredCleanGroups(settings_extract_ignore_tempfiles.value(), settings_extract_ignore_git_svn_files.value(),
                              settings_extract_ignore_hide_files.value());
}

void setCompressionPassword(const QString &password)
{
    // The password is set first, then the flag. An empty password clears the flag, so
    // compressionPasswordUnreadable stays false.
    settings_compress_password.setValue(password);
    settings_compress_password_kept.setValue(!password.isEmpty());
}

bool compressionPasswordUnreadable()
{
    // True when the flag is set but the password reads empty: the Secret Service gave nothing, or
    // has not settled yet.
    return settings_compress_password_kept.value() && settings_compress_password.value().isEmpty();
}

KLVArchiveCompressOptions compressOptions()
{
    KLVArchiveCompressOptions options;

    options.cleanOptions = compressionIgnoredGroups();

    // Every unknown format code, the zip code included, asks for zip.
    options.format = archiveFormatFromRaw(settings_compress_format.value()).value_or(KLVArchiveFormat::zip);
    // A level outside 0 to 5, such as 9, falls back to normal.
    options.level = compressLevelFromRaw(settings_compress_level.value()).value_or(KLVArchiveCompressLevel::normal);

    const QString password = settings_compress_password.value();
    // Without a password the request is unencrypted, whatever the encrypt-name switch says.
    if (!password.isEmpty()) {
        options.password = password;
        // Names are hidden only in 7z. A zip with encrypt-name on still gets data-only encryption.
        const bool hideNames = settings_compress_encrypt_name.value() && options.format == KLVArchiveFormat::sevenz;
        options.encrypt = hideNames ? KLVArchiveEncryptMode::meta : KLVArchiveEncryptMode::data;
    } else {
        options.encrypt = KLVArchiveEncryptMode::unencrypt;
    }

    options.volumeSize = settings_compress_volume_size.value();

    // The solid switch is added only for 7z; for other formats extra stays empty.
    if (options.format == KLVArchiveFormat::sevenz)
        options.extra.insert(KLVArchiveCompressOptions::solidKey, settings_compress_solid_mode.value());
    return options;
}

} // namespace KLVConf
