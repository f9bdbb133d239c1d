#pragma once

#include "KLVArchiveTypes.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

namespace Ui {
class KLVCompressionSettingsView;
}

// Told when the panel's format changes or its custom part opens or closes.
class KLVCompressionSettingsDelegate
{
public:
    virtual ~KLVCompressionSettingsDelegate() = default;
    virtual void compressionSettingsChanged(KLVArchiveFormat format, bool expanded) = 0;
};

// The panel that chooses how archives are made: a style (fast, small or
// custom), format and level, volumes, the junk files left out, solid mode and
// a password. It is shown in the compress window, where its custom part starts
// collapsed, and on the settings window's Compression page, always expanded.
//
// The settings are its state: every change is written at once, so both places
// show the same. Since the default password lives in the Secret Service, the
// controls show the stored settings only once the secrets have been read
// (loaded() tells when); until then the panel is disabled, and nothing it
// holds is written back. Main thread only.
class KLVCompressionSettingsView : public QWidget
{
    Q_OBJECT

public:
    static const QStringList formatNames;
    static const std::array<KLVArchiveFormat, 2> formats;
    static const QStringList sizeUnitNames;
    static const std::array<quint64, 4> sizeUnits;
    // The presets of the volume size box, as shown.
    static QStringList volumeSizePresets();
    // The file extension of an archive of the format: ".zip" or ".7z".
    static QString archiveExtension(KLVArchiveFormat format);
    // Smaller volumes are refused: a tiny size would make one file per byte.
    static constexpr quint64 minimumVolumeSize = 64 * 1024;

    // The panel as its interface definition makes it; follow with setup().
    static KLVCompressionSettingsView *loadFromNib(QWidget *parent = nullptr);
    ~KLVCompressionSettingsView() override;

    // Once, right after loading: on the settings page the panel is always
    // expanded and has no keep-password box.
    KLVCompressionSettingsView *setup(bool onSettingsPage, KLVCompressionSettingsDelegate *delegate);

    // The options of the next job, from the controls; the caller adds the files.
    KLVArchiveCompressOptions compressOptions() const;
    // The nine compression settings back to their defaults, and the controls with them.
    void resetSettings();

    bool isLoaded() const { return m_loaded; }
    // The person's settings say to encrypt with the kept default password,
    // the keyring did not give it, and no other password was given: a job
    // would not be encrypted as asked.
    bool lacksKeptPassword() const { return m_keptPasswordUnreadable && (!password || password->isEmpty()); }
    KLVArchiveFormat selectedFormat() const { return formats.at(std::size_t(typeIndex)); }
    bool isExpanded() const;

    // What the person typed into the size box: the number and the unit
    // (upper-cased, "K" read as "KB"; empty when none was typed). Nothing
    // when the text holds no digit and no point.
    struct TypedVolumeSize
    {
        QString number;
        QString unit;
    };
    static std::optional<TypedVolumeSize> parseTypedVolumeSize(const QString &text);
    // number × unit in whole bytes; 0 unless the number is digits with at most
    // one point and the product fits 64 bits.
    static quint64 volumeBytes(const QString &number, quint64 unit);
    // A stored size as the box shows it: the number (with at least one digit
    // after the point) in the largest unit not above it, and that unit's index.
    static std::pair<QString, int> volumeSizeText(quint64 bytes);

    int typeIndex = 0;
    bool encryptName = false;
    std::optional<QString> password;
    bool alwaysExpandSettings = true;
    bool onSettingsPage = false;

signals:
    // The controls show the stored settings.
    void loaded();

public slots:
    void onCompressStyleClicked(int tag);
    void onPasswordClicked();
    void onKeepPasswordClicked();
    void onFormatClicked();
    void onLevelClicked();
    void onVolumeSwitchClicked();
    void onVolumeSizeEntered();
    void onVolumeUnitClicked();
    void onOptionClicked();

private:
    explicit KLVCompressionSettingsView(QWidget *parent);

    void reloadFromSettings();
    void showVolumeSize(quint64 bytes);
    void updateVolumeControls();
    void updateStyleButtons();
    void applySolidRule();
    void applyPassword(bool encryptNames, const std::optional<QString> &newPassword);
    void storePassword();
    void selectFormat(int index);
    void tellDelegate(bool expanded);
    // The box's size, stored unless it is below the minimum: then the person
    // is told and the box shows the stored size again.
    void storeVolumeSize();
    quint64 volumeSizeBytes() const;
    void sendEvent(const QString &action) const;

    std::unique_ptr<Ui::KLVCompressionSettingsView> ui;
    KLVCompressionSettingsDelegate *m_delegate = nullptr;
    bool m_loaded = false;
    // A default password is kept but the keyring did not give it: the stored
    // password settings are left as they are.
    bool m_keptPasswordUnreadable = false;
};
