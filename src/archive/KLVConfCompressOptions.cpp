/*
 * Builds a KLVArchive compression request from the stored settings: clean options for temporary,
 * git/svn and hidden files, the format and level with zip and normal as fallbacks, the encryption
 * mode from the password, the volume size, and the solid-mode setting for 7z alone.
 */
#include "KLVConfCompressOptions.h"

#include "KLVConf.h"

namespace KLVConf {

KLVArchive::CompressOptions compressOptions()
{
    using Archive = KLVArchive;
    Archive::CompressOptions options;

    if (settings_ignore_temp_files.value())
        options.cleanOptions << Archive::CleanOption::macos_tempfiles << Archive::CleanOption::windows_tempfiles;
    if (settings_ignore_git_svn_files.value())
        options.cleanOptions << Archive::CleanOption::git << Archive::CleanOption::svn;
    if (settings_ignore_hidden_files.value())
        options.cleanOptions << Archive::CleanOption::hidden;

    // Every unknown format code, the zip code included, asks for zip.
    options.format = Archive::formatFromRaw(settings_compress_format.value()).value_or(Archive::Format::zip);
    options.level
        = Archive::compressLevelFromRaw(settings_compress_level.value()).value_or(Archive::CompressLevel::normal);

    const QString password = settings_compress_password.value();
    if (!password.isEmpty()) {
        options.password = password;
        // Names are encrypted only for 7z; with any other format a password encrypts the data
        // alone, even when the name setting is on.
        const bool hideNames = settings_compress_encrypt_name.value() && options.format == Archive::Format::sevenz;
        options.encrypt = hideNames ? Archive::EncryptMode::meta : Archive::EncryptMode::data;
    } else {
        // An empty password leaves options.password as constructed and turns encryption off.
        options.encrypt = Archive::EncryptMode::unencrypt;
    }

    options.volumeSize = settings_compress_volume_size.value();

    if (options.format == Archive::Format::sevenz)
        options.extra.insert(Archive::solidOptionKey, settings_compress_solid_mode.value());
    return options;
}

} // namespace KLVConf
