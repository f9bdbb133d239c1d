#pragma once

#include "KLVArchiveTypes.h"
#include "KLVOption.h"

#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QIcon;

// The program's settings, each a typed option named after its key, and the
// small operations built directly on them.
namespace KLVConf {

using BoolOption = KLVOption<bool>;
using IntOption = KLVOption<qint64>;
using UIntOption = KLVOption<quint64>;
using FloatOption = KLVOption<double>;
using TextOption = KLVOption<QString>;
using TextListOption = KLVOption<QStringList>;
using DataOption = KLVOption<std::optional<QByteArray>>;

// clang-format off
inline const BoolOption settings_auto_update{QStringLiteral("settings_auto_update"), true};
inline const BoolOption settings_file_keep_recents{QStringLiteral("settings_file_keep_recents"), true};
inline const BoolOption settings_select_in_finder_after_archived{QStringLiteral("settings_select_in_finder_after_archived"), false};
inline const BoolOption settings_open_after_extracted{QStringLiteral("settings_open_after_extracted"), false};
inline const BoolOption settings_exit_after_extracted_all{QStringLiteral("settings_exit_after_extracted_all"), true};
inline const BoolOption settings_remove_files_after_compressed{QStringLiteral("settings_remove_files_after_compressed"), false};
inline const BoolOption settings_remove_archive_after_decompressed{QStringLiteral("settings_remove_archive_after_decompressed"), false};
inline const IntOption settings_file_size_1k{QStringLiteral("settings_file_size_1k"), 1000};
inline const BoolOption settings_ignore_temp_files{QStringLiteral("settings_ignore_temp_files"), true};
inline const BoolOption settings_ignore_git_svn_files{QStringLiteral("settings_ignore_git_svn_files"), false};
inline const BoolOption settings_ignore_hidden_files{QStringLiteral("settings_ignore_hidden_files"), false};
inline const IntOption settings_compress_format{QStringLiteral("settings_compress_format"), 0x50000};
inline const IntOption settings_compress_level{QStringLiteral("settings_compress_level"), 3};
inline const BoolOption settings_compress_solid_mode{QStringLiteral("settings_compress_solid_mode"), false};
inline const UIntOption settings_compress_volume_size{QStringLiteral("settings_compress_volume_size"), 0};
inline const BoolOption settings_compress_oneclick_mode{QStringLiteral("settings_compress_oneclick_mode"), false};
inline const BoolOption settings_compress_ignore_root_folder{QStringLiteral("settings_compress_ignore_root_folder"), false};
inline const BoolOption settings_compress_separately{QStringLiteral("settings_compress_separately"), false};
inline const BoolOption settings_compress_trim_single_file_original_extension{QStringLiteral("settings_compress_trim_single_file_original_extension"), true};
inline const TextOption settings_compress_password{QStringLiteral("settings_compress_password"), QString(), OptionStorage::secrets};
inline const BoolOption settings_compress_encrypt_name{QStringLiteral("settings_compress_encrypt_name"), false};
// Whether a default password is kept (never the password itself), so that a
// keyring that cannot be read is told apart from having no default password.
inline const BoolOption settings_compress_password_kept{QStringLiteral("settings_compress_password_kept"), false};
inline const BoolOption settings_auto_preview_documents{QStringLiteral("settings_auto_preview_documents"), true};
inline const BoolOption settings_auto_preview_images{QStringLiteral("settings_auto_preview_images"), true};
inline const UIntOption settings_auto_preview_max_file_size{QStringLiteral("settings_auto_preview_max_file_size"), 10000000};
inline const BoolOption settings_show_toolbar{QStringLiteral("settings_show_toolbar"), true};
inline const FloatOption settings_default_window_width{QStringLiteral("settings_default_window_width"), 720};
inline const FloatOption settings_default_window_height{QStringLiteral("settings_default_window_height"), 580};
inline const BoolOption settings_start_window_expanded{QStringLiteral("settings_start_window_expanded"), true};
inline const BoolOption settings_start_window_pintop{QStringLiteral("settings_start_window_pintop"), false};
inline const TextOption settings_start_window_frame_str{QStringLiteral("settings_start_window_frame_str"), QString()};
inline const BoolOption settings_side_preview{QStringLiteral("settings_side_preview"), true};
inline const BoolOption settings_bottom_actions{QStringLiteral("settings_bottom_actions"), true};
inline const BoolOption settings_extract_ignore_tempfiles{QStringLiteral("settings_extract_ignore_tempfiles"), true};
inline const BoolOption settings_extract_ignore_git_svn_files{QStringLiteral("settings_extract_ignore_git_svn_files"), false};
inline const BoolOption settings_extract_ignore_hide_files{QStringLiteral("settings_extract_ignore_hide_files"), false};
inline const BoolOption settings_autosave_entered_archive_passwords{QStringLiteral("settings_autosave_entered_archive_passwords"), false};
inline const BoolOption settings_auto_try_archive_passwords{QStringLiteral("settings_auto_try_archive_passwords"), false};
inline const TextListOption cache_entered_archive_passwords{QStringLiteral("cache_entered_archive_passwords"), QStringList(), OptionStorage::secrets};
inline const TextListOption cached_selected_apps{QStringLiteral("cached_selected_apps"), QStringList()};
inline const DataOption cached_brimoth_news{QStringLiteral("cached_brimoth_news"), std::nullopt};
inline const TextListOption cached_brimoth_read_news{QStringLiteral("cached_brimoth_read_news"), QStringList()};
// clang-format on

// Keys read and written directly rather than through an option.
namespace Keys {
inline const QString recentFiles = QStringLiteral("recent_files");
inline const QString appearanceId = QStringLiteral("settings_appearance_id");
inline const QString appDeviceId = QStringLiteral("app_device_id");
inline const QString cachedBookmarks = QStringLiteral("cached_bookmarks");
inline const QString lastNotifiedVersionCode = QStringLiteral("last_notified_version_code");
inline const QString recentWorkFolders = QStringLiteral("recent_work_folders");
} // namespace Keys

constexpr int maximumRecentFiles = 10;
constexpr int maximumWorkFolders = 20;

// Folder-like bundles that are named as one item.
const QStringList &packageExtensions();
// Group type identifier -> its member type identifiers, in order.
const QHash<QString, QStringList> &utiGroups();
// The icon theme's program icon. Like every function here that needs the
// display, it is defined in KLVConfDesktop.cpp, outside the engine.
QIcon applicationIcon();
// $XDG_DATA_HOME/Pelkor; not created here.
QString applicationSupportPath();
// The home folder from the user database, whatever $HOME says.
QString realHomeDirectory();

// Most recent first; empty while keeping recents is off.
QStringList recentFiles();
// Moves or adds the path to the front, keeps at most ten, stores and returns
// the list. It stores even while keeping recents is off.
QStringList addRecentFile(const QString &path);

// The folders jobs wrote into lately (compress targets, encrypted and
// decrypted files' folders), most recent first: the start sweeps what killed
// jobs left there. Kept whatever the recents setting says.
QStringList workFolders();
// Moves or adds the folder to the front and keeps at most
// maximumWorkFolders; stored at once. Safe on any thread, for workers: it
// writes the settings file when the list changes.
void addWorkFolder(const QString &folder);

// 1 light, 2 dark, anything else follows the desktop (and removes the key).
// Needs the display.
void applyAppearance(qint64 appearanceId);

void saveStartWindowFrame(const std::optional<QRectF> &frame);
// The saved frame, kept on the main screen; nothing when none is saved, the
// text does not parse or there is no screen. Needs the display.
std::optional<QRectF> startWindowFrame();
std::optional<QRectF> startWindowFrame(const QSizeF &screenSize);
// The frame as text: x;y;width;height.
QString frameText(const QRectF &frame);

// The page address in the person's language: "?locale=" and the language is
// appended unless the language is unknown ("(not set)").
QUrl localizedURL(const QString &address, const QString &userLanguage);
// As above, in the language of the person running the program.
QUrl localizedURL(const QString &address);

// Starts reading the saved passwords and the default compression password
// from the Secret Service, without waiting; the program's start calls it once
// the application object exists. Until they have arrived
// (SecretStore::whenSettled), they read as what this run set, else empty.
void loadSecrets();

// Puts an accepted archive password at the front of the saved passwords when
// saving them is on, and tells the program the list changed.
void rememberPassword(const QString &password);

// The junk groups left out when adding files to an archive, and when
// extracting one, as their three settings switches select them.
QList<KLVArchiveCleanOption> compressionIgnoredGroups();
QList<KLVArchiveCleanOption> extractionIgnoredGroups();

// Keeps the default compression password (empty: none) and notes in the
// settings whether one is kept.
void setCompressionPassword(const QString &password);
// A default password is kept, but the Secret Service did not give it: a
// compression from the stored defaults would not be encrypted. Ask once the
// secrets have settled (SecretStore::whenSettled).
bool compressionPasswordUnreadable();

// A compression request built from the compression settings, for the
// compressions that start from the stored defaults. The caller adds the files.
KLVArchiveCompressOptions compressOptions();

} // namespace KLVConf

// Switches read by the file-manager extension, kept in the shared suite.
namespace KLVSharedConf {

using SharedSwitch = KLVSharedOption<bool>;

// clang-format off
inline const SharedSwitch settings_finder_ex_enable_on_external_disks{QStringLiteral("settings_finder_ex_enable_on_external_disks"), true};
inline const SharedSwitch settings_finder_ex_context_menu_with_icon{QStringLiteral("settings_finder_ex_context_menu_with_icon"), true};
inline const SharedSwitch settings_finder_ex_context_menu_item_show_selections{QStringLiteral("settings_finder_ex_context_menu_item_show_selections"), true};
inline const SharedSwitch settings_finder_ex_context_menu_expand_items{QStringLiteral("settings_finder_ex_context_menu_expand_items"), true};
inline const SharedSwitch settings_finder_ex_context_menu_show_encrypt{QStringLiteral("settings_finder_ex_context_menu_show_encrypt"), true};
// clang-format on

} // namespace KLVSharedConf
