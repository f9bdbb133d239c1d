/*
 * Shows the compression settings (format, level, volumes, ignore options, solid mode, password)
 * and writes each change straight to KLVConf, reading it all back in reloadFromSettings. After
 * construction, setup must be called once: it fills the lists, keeps the form disabled until the
 * secret store has settled, then loads the values and emits loaded. Format changes go to the
 * delegate together with whether the custom panel is open. The three style buttons are derived:
 * fast is zip at normal level, small is 7z at normal level, and custom is anything else or an open
 * panel. compressOptions builds a job's options from the controls, not from the stored settings.
 */
#include "KLVCompressionSettingsView.h"

#include "ui_KLVCompressionSettingsView.h"

#include "KLVAddPasswordViewController.h"
#include "KLVAnalytics.h"
#include "KLVConf.h"
#include "PathHelpers.h"
#include "Presenter.h"
#include "SecretStore.h"
#include "SizesAndNames.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>

using Format = KLVArchiveFormat;

// formatNames and formats are parallel: a format combo index is an index into formats, so zipIndex
// 0 is zip and sevenzIndex 1 is 7z.
const QStringList KLVCompressionSettingsView::formatNames {QStringLiteral("ZIP"), QStringLiteral("7Z")};
const std::array<KLVArchiveFormat, 2> KLVCompressionSettingsView::formats {Format::zip, Format::sevenz};
const QStringList KLVCompressionSettingsView::sizeUnitNames {QStringLiteral("B"), QStringLiteral("KB"),
                                                             QStringLiteral("MB"), QStringLiteral("GB")};
// Byte factors in the order of sizeUnitNames, each 1024 times the one before, so a unit combo
// index picks its factor.
const std::array<quint64, 4> KLVCompressionSettingsView::sizeUnits {1, 1024, 1048576, 1073741824};

namespace {

// The fast and small tags equal the zip and sevenz indices, so onCompressStyleClicked uses a tag
// below formats.size() directly as a format index.
constexpr int fastStyleTag = 0;
constexpr int smallStyleTag = 1;
constexpr int customStyleTag = 2;
constexpr int zipIndex = 0;
constexpr int sevenzIndex = 1;
// The level combo lists levels in raw order, so the enum's integer value is also its combo index.
constexpr int normalLevel = int(KLVArchiveCompressLevel::normal);
constexpr int megabyteIndex = 2;

} // namespace

QString KLVCompressionSettingsView::archiveExtension(KLVArchiveFormat format)
{
    // Any format other than 7z gets ".zip".
    return format == Format::sevenz ? QStringLiteral(".7z") : QStringLiteral(".zip");
}

// Picking a preset runs its text through parseTypedVolumeSize, which keeps only the first number
// and unit: "700MB - CD700" becomes 700 with MB.
QStringList KLVCompressionSettingsView::volumeSizePresets()
{
    return {QStringLiteral("512KB"), QStringLiteral("2MB"), QStringLiteral("5MB"), QStringLiteral("100MB"),
            tr("700MB - CD700"),     tr("4481MB - DVD"),    tr("8151MB - DVD DL")};
}

// Only constructs the view; setup is still needed before use.
KLVCompressionSettingsView *KLVCompressionSettingsView::loadFromNib(QWidget *parent)
{
    return new KLVCompressionSettingsView(parent);
}

KLVCompressionSettingsView::KLVCompressionSettingsView(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KLVCompressionSettingsView>())
{
    ui->setupUi(this);
    const std::pair<QAbstractButton *, int> styles[] = {{ui->fastStyleButton, fastStyleTag},
                                                        {ui->smallStyleButton, smallStyleTag},
                                                        {ui->customStyleButton, customStyleTag}};
    // tag = tag copies the binding into the capture, since a structured binding cannot be captured
    // by name here.
    for (const auto &[button, tag] : styles)
        connect(button, &QAbstractButton::clicked, this, [this, tag = tag] { onCompressStyleClicked(tag); });
    connect(ui->passwordButton, &QAbstractButton::clicked, this, &KLVCompressionSettingsView::onPasswordClicked);
    connect(ui->keepPasswordButton, &QAbstractButton::clicked, this,
            &KLVCompressionSettingsView::onKeepPasswordClicked);
    // activated fires only for the user's choice, not for setCurrentIndex, so reloadFromSettings
    // does not trigger these handlers.
    connect(ui->formatButton, &QComboBox::activated, this, &KLVCompressionSettingsView::onFormatClicked);
    connect(ui->levelButton, &QComboBox::activated, this, &KLVCompressionSettingsView::onLevelClicked);
    connect(ui->volumeSwitchButton, &QAbstractButton::clicked, this,
            &KLVCompressionSettingsView::onVolumeSwitchClicked);
    connect(ui->volumeSizeBox, &QComboBox::activated, this, &KLVCompressionSettingsView::onVolumeSizeEntered);
    connect(ui->volumeSizeBox->lineEdit(), &QLineEdit::returnPressed, this,
            &KLVCompressionSettingsView::onVolumeSizeEntered);
    // setEditText in onVolumeSizeEntered clears the modified flag, so the editingFinished that
    // follows a Return does not store the size, or raise its alert, a second time.
    connect(ui->volumeSizeBox->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // Leaving the box takes what was typed, as Return does.
        if (ui->volumeSizeBox->lineEdit()->isModified())
            onVolumeSizeEntered();
    });
    connect(ui->volumeUnitButton, &QComboBox::activated, this, &KLVCompressionSettingsView::onVolumeUnitClicked);
    for (QAbstractButton *box :
         {ui->ignoreTempFiles, ui->ignoreGitSvnFiles, ui->ignoreHiddenFiles, ui->solidModeButton})
        connect(box, &QAbstractButton::clicked, this, &KLVCompressionSettingsView::onOptionClicked);
}

KLVCompressionSettingsView::~KLVCompressionSettingsView() = default;

KLVCompressionSettingsView *KLVCompressionSettingsView::setup(bool settingsPage,
                                                              KLVCompressionSettingsDelegate *delegate)
{
    // On the settings page the panel is always open and keeping the password is implied, so the
    // keep checkbox is removed. It is nulled so that every later use skips it.
    onSettingsPage = settingsPage;
    alwaysExpandSettings = settingsPage;
    ui->customSettingsView->setHidden(!settingsPage);
    if (settingsPage) {
        delete ui->keepPasswordButton;
        ui->keepPasswordButton = nullptr;
    }

    ui->formatButton->addItems(formatNames);
    ui->levelButton->addItems({tr("Storage"), tr("Fatest"), tr("Faster"), tr("Normal"), tr("Better"), tr("Best")});
    ui->volumeSizeBox->addItems(volumeSizePresets());
    // The box starts with no preset selected and empty text; reloadFromSettings then shows the
    // stored size.
    ui->volumeSizeBox->setCurrentIndex(-1);
    ui->volumeUnitButton->addItems(sizeUnitNames);
    ui->volumeUnitButton->setCurrentIndex(megabyteIndex);

    m_delegate = delegate;
    // Shown with the stored password only: writing the controls back before
    // the Secret Service answered would replace the stored password.
    setEnabled(false);
    KLVConf::loadSecrets();
    SecretStore::instance().whenSettled(this, [this] {
        // m_loaded lets resetSettings know whether the controls may be reloaded yet.
        m_loaded = true;
        setEnabled(true);
        reloadFromSettings();
        emit loaded();
    });
    return this;
}

bool KLVCompressionSettingsView::isExpanded() const
{
    return !ui->customSettingsView->isHidden();
}

void KLVCompressionSettingsView::reloadFromSettings()
{
    // A stored value that is neither zip nor 7z leaves typeIndex as it was.
    const qint64 storedFormat = KLVConf::settings_compress_format.value();
    if (storedFormat == qint64(Format::zip))
        typeIndex = zipIndex;
    else if (storedFormat == qint64(Format::sevenz))
        typeIndex = sevenzIndex;
    ui->formatButton->setCurrentIndex(typeIndex);
    const qint64 level = KLVConf::settings_compress_level.value();
    // A stored level outside the list selects nothing (-1), which updateStyleButtons treats as
    // custom.
    ui->levelButton->setCurrentIndex(level >= 0 && level < ui->levelButton->count() ? int(level) : -1);

    const quint64 volumeSize = KLVConf::settings_compress_volume_size.value();
    // A stored size of 0 means no volumes, so the switch is on only for a non-zero size.
    ui->volumeSwitchButton->setChecked(volumeSize != 0);
    showVolumeSize(volumeSize);
    updateVolumeControls();
    // Runs after the format, level and panel state are set, because the style buttons are derived
    // from them.
    updateStyleButtons();

    const QString storedPassword = KLVConf::settings_compress_password.value();
    m_keptPasswordUnreadable = KLVConf::compressionPasswordUnreadable();
    const QString unreadableNote = tr("The kept password cannot be read from the keyring.");
    ui->passwordButton->setToolTip(m_keptPasswordUnreadable ? unreadableNote : QString());
    if (ui->keepPasswordButton) {
        // When the kept password cannot be read, the box stays checked, so the form does not
        // suggest that nothing is kept.
        ui->keepPasswordButton->setChecked(m_keptPasswordUnreadable || !storedPassword.isEmpty());
        ui->keepPasswordButton->setText(m_keptPasswordUnreadable ? tr("Kept password cannot be read")
                                                                 : tr("Keep password"));
        ui->keepPasswordButton->setToolTip(m_keptPasswordUnreadable ? unreadableNote : QString());
    }
    // Also refreshes the password button and may switch to 7z. Its storePassword compares before
    // writing, so a matching reload writes nothing.
    applyPassword(KLVConf::settings_compress_encrypt_name.value(), storedPassword);

    ui->ignoreTempFiles->setChecked(KLVConf::settings_ignore_temp_files.value());
    ui->ignoreGitSvnFiles->setChecked(KLVConf::settings_ignore_git_svn_files.value());
    ui->ignoreHiddenFiles->setChecked(KLVConf::settings_ignore_hidden_files.value());
    ui->solidModeButton->setChecked(KLVConf::settings_compress_solid_mode.value());
    // Unlike applySolidRule, this keeps the stored checked state and only disables the box for
    // zip.
    ui->solidModeButton->setEnabled(selectedFormat() == Format::sevenz);
}

void KLVCompressionSettingsView::showVolumeSize(quint64 bytes)
{
    // Cleared first, so a size of 0 leaves an empty box and the unit unchanged.
    ui->volumeSizeBox->setEditText(QString());
    if (bytes == 0)
        return;
    const auto [number, unitIndex] = volumeSizeText(bytes);
    ui->volumeSizeBox->setEditText(number);
    ui->volumeUnitButton->setCurrentIndex(unitIndex);
}

// Picks the largest unit not above bytes: 1572864 passes GB, stops at MB (1048576) and gives "1.5"
// at index 2. Anything below 1024, including 0, falls to B.
std::pair<QString, int> KLVCompressionSettingsView::volumeSizeText(quint64 bytes)
{
    int index = int(sizeUnits.size()) - 1;
    while (index > 0 && sizeUnits.at(std::size_t(index)) > bytes)
        --index;
    return {shortestDecimal(double(bytes) / double(sizeUnits.at(std::size_t(index)))), index};
}

void KLVCompressionSettingsView::updateVolumeControls()
{
    const bool on = ui->volumeSwitchButton->isChecked();
    ui->volumeSizeBox->setEnabled(on);
    ui->volumeUnitButton->setEnabled(on);
}

void KLVCompressionSettingsView::updateStyleButtons()
{
    const int level = ui->levelButton->currentIndex();
    int checked = customStyleTag;
    // Expanded is always custom. Collapsed at Normal gives fast for zip and small for 7z;
    // collapsed at any other level gives custom.
    if (!isExpanded() && level == normalLevel)
        checked = typeIndex == zipIndex ? fastStyleTag : smallStyleTag;
    ui->fastStyleButton->setChecked(checked == fastStyleTag);
    ui->smallStyleButton->setChecked(checked == smallStyleTag);
    ui->customStyleButton->setChecked(checked == customStyleTag);
}

// Solid mode follows the format: forced and stored on for 7z, off for zip. This overwrites the
// user's choice on every format change.
void KLVCompressionSettingsView::applySolidRule()
{
    const bool sevenz = selectedFormat() == Format::sevenz;
    KLVConf::settings_compress_solid_mode.setValue(sevenz);
    ui->solidModeButton->setChecked(sevenz);
    ui->solidModeButton->setEnabled(sevenz);
}

void KLVCompressionSettingsView::selectFormat(int index)
{
    typeIndex = index;
    ui->formatButton->setCurrentIndex(index);
    KLVConf::settings_compress_format.setValue(qint64(selectedFormat()));
}

void KLVCompressionSettingsView::tellDelegate(bool expanded)
{
    if (m_delegate)
        m_delegate->compressionSettingsChanged(selectedFormat(), expanded);
}

void KLVCompressionSettingsView::onCompressStyleClicked(int tag)
{
    // Tags 0 and 1 pick that format at normal level and collapse the panel, except on the settings
    // page. The custom tag only opens the panel and keeps the format and level.
    if (tag < int(formats.size())) {
        sendEvent(QStringLiteral("compress %1 clicked").arg(archiveExtension(selectedFormat())));
        selectFormat(tag);
        ui->levelButton->setCurrentIndex(normalLevel);
        KLVConf::settings_compress_level.setValue(normalLevel);
        // Shown or hidden first, so that the window fits what it shows.
        ui->customSettingsView->setHidden(!alwaysExpandSettings);
        tellDelegate(false);
    } else {
        sendEvent(QStringLiteral("compress custom clicked"));
        ui->customSettingsView->setHidden(false);
        tellDelegate(true);
    }
    applySolidRule();
    updateStyleButtons();
}

void KLVCompressionSettingsView::onFormatClicked()
{
    sendEvent(QStringLiteral("format clicked"));
    // The combo order matches formats, so the current index is the format index.
    selectFormat(ui->formatButton->currentIndex());
    updateStyleButtons();
    applySolidRule();
    tellDelegate(true);
}

void KLVCompressionSettingsView::onLevelClicked()
{
    sendEvent(QStringLiteral("level clicked"));
    // The combo index is stored as the raw level value.
    KLVConf::settings_compress_level.setValue(ui->levelButton->currentIndex());
    updateStyleButtons();
}

void KLVCompressionSettingsView::onOptionClicked()
{
    // One handler serves all four boxes: sender identifies the box, and the table pairs it with
    // its setting and event name.
    const QObject *box = sender();
    const std::tuple<const QAbstractButton *, const KLVConf::BoolOption *, QString> options[]
        = {{ui->ignoreTempFiles, &KLVConf::settings_ignore_temp_files, QStringLiteral("ignore temp files")},
           {ui->ignoreGitSvnFiles, &KLVConf::settings_ignore_git_svn_files, QStringLiteral("ignore git svn files")},
           {ui->ignoreHiddenFiles, &KLVConf::settings_ignore_hidden_files, QStringLiteral("ignore hidden files")},
           {ui->solidModeButton, &KLVConf::settings_compress_solid_mode, QStringLiteral("solid mode")}};
    for (const auto &[button, option, name] : options) {
        if (button != box)
            continue;
        option->setValue(button->isChecked());
        sendEvent(name + QStringLiteral(": ") + (button->isChecked() ? QStringLiteral("yes") : QStringLiteral("no")));
    }
}

void KLVCompressionSettingsView::onVolumeSwitchClicked()
{
    // Switching off stores 0 through volumeSizeBytes, but the typed text stays in the box, so
    // switching on again stores it once more.
    updateVolumeControls();
    ui->volumeSizeBox->setFocus();
    storeVolumeSize();
}

void KLVCompressionSettingsView::onVolumeUnitClicked()
{
    storeVolumeSize();
}

void KLVCompressionSettingsView::onVolumeSizeEntered()
{
    // Uppercased first: "1.5 g" becomes number "1.5" and unit "GB", so the unit combo moves to
    // index 3. Text with no number clears the box, which then stores 0.
    const std::optional<TypedVolumeSize> typed = parseTypedVolumeSize(ui->volumeSizeBox->currentText().toUpper());
    if (!typed) {
        ui->volumeSizeBox->setEditText(QString());
    } else {
        ui->volumeSizeBox->setEditText(typed->number);
        // An empty unit, as from "100", finds no entry and keeps the selected unit.
        if (const qsizetype unit = sizeUnitNames.indexOf(typed->unit); unit >= 0)
            ui->volumeUnitButton->setCurrentIndex(int(unit));
    }
    storeVolumeSize();
}

void KLVCompressionSettingsView::storeVolumeSize()
{
    const quint64 bytes = volumeSizeBytes();
    // 0 means no volumes and is always accepted. A non-zero size below minimumVolumeSize is
    // refused: the alert shows, the stored size returns to the box, and nothing is written.
    if (bytes != 0 && bytes < minimumVolumeSize) {
        Presenter::AlertRequest alert;
        alert.owner = this;
        alert.message = tr("The volume size is too small.");
        alert.informativeText = tr("A volume must hold at least 64 KB.");
        Presenter::current().runAlert(alert);
        showVolumeSize(KLVConf::settings_compress_volume_size.value());
        return;
    }
    KLVConf::settings_compress_volume_size.setValue(bytes);
}

std::optional<KLVCompressionSettingsView::TypedVolumeSize>
KLVCompressionSettingsView::parseTypedVolumeSize(const QString &text)
{
    // The pattern is unanchored, so the first number and unit anywhere count: "abc 12kb" gives
    // "12" and "KB". The number may still be malformed, such as "1.2.3", which volumeBytes turns
    // into 0.
    const std::optional<QStringList> match
        = regexFirstMatch(QStringLiteral("([0-9.]+) *([KMG]?B?)"), QRegularExpression::NoPatternOption, text.toUpper());
    if (!match)
        return std::nullopt;
    TypedVolumeSize typed {match->at(1), match->at(2)};
    // A lone K, M or G gets its B; a lone "B" and an empty unit stay as they are.
    if (typed.unit.size() == 1 && typed.unit != QLatin1String("B"))
        typed.unit += u'B';
    return typed;
}

quint64 KLVCompressionSettingsView::volumeBytes(const QString &number, quint64 unit)
{
    // Accepts "12", "12." and ".5"; rejects an empty number or a second dot.
    static const QRegularExpression decimal(QStringLiteral("^([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    if (!decimal.match(number).hasMatch())
        return 0;
    // Floored to whole bytes: ".5" KB is 512, and "1.5" B is 1.
    const double bytes = std::floor(number.toDouble() * double(unit));
    // 2^64: every double below it converts to a 64-bit count.
    if (!std::isfinite(bytes) || bytes < 0 || bytes >= 18446744073709551616.0)
        return 0;
    return quint64(bytes);
}

quint64 KLVCompressionSettingsView::volumeSizeBytes() const
{
    const int unit = ui->volumeUnitButton->currentIndex();
    // The switch being off, or no unit selected, counts as no volumes.
    if (!ui->volumeSwitchButton->isChecked() || unit < 0)
        return 0;
    return volumeBytes(ui->volumeSizeBox->currentText(), sizeUnits.at(std::size_t(unit)));
}

void KLVCompressionSettingsView::onPasswordClicked()
{
    sendEvent(QStringLiteral("password clicked"));
    auto *sheet = new KLVAddPasswordViewController;
    sheet->format = selectedFormat();
    // Name encryption is offered as on only for 7z, even when it was stored on.
    sheet->encryptName = selectedFormat() == Format::sevenz && encryptName;
    sheet->password = password;
    // The QPointer drops the result if this view is gone before the sheet ends; a cancelled sheet
    // changes nothing.
    sheet->finishCallback = [panel = QPointer(this)](bool canceled, bool names, const std::optional<QString> &chosen) {
        if (panel && !canceled)
            panel->applyPassword(names, chosen);
    };
    sheet->presentAsSheet(this);
}

void KLVCompressionSettingsView::applyPassword(bool encryptNames, const std::optional<QString> &newPassword)
{
    encryptName = encryptNames;
    password = newPassword;
    // An empty password counts as none, for the button, the icon and the encryption mode.
    const bool hasPassword = password && !password->isEmpty();
    if (ui->keepPasswordButton)
        ui->keepPasswordButton->setEnabled(hasPassword && !m_keptPasswordUnreadable);
    storePassword();
    if (encryptName && selectedFormat() == Format::zip) {
        // Only 7z archives can hide their entry names.
        selectFormat(sevenzIndex);
        updateStyleButtons();
        applySolidRule();
        tellDelegate(isExpanded());
    }
    ui->passwordButton->setIcon(
        hasPassword
            ? QIcon::fromTheme(QStringLiteral("object-locked"), QIcon(QStringLiteral(":/pelkor/icons/lock-yellow.svg")))
            : QIcon::fromTheme(QStringLiteral("object-unlocked"),
                               QIcon(QStringLiteral(":/pelkor/icons/unlock-gray.svg"))));
    ui->passwordButton->setText(hasPassword ? tr("Change Password") : tr("Add Password"));
}

void KLVCompressionSettingsView::onKeepPasswordClicked()
{
    storePassword();
}

void KLVCompressionSettingsView::storePassword()
{
    // What the form shows without the kept password is never written back:
    // it would drop the stored password and its "encrypt names".
    if (m_keptPasswordUnreadable)
        return;
    // Not keeping stores an empty password and names off, so unchecking the box removes what was
    // kept. The settings page always keeps.
    const bool keep = onSettingsPage || (ui->keepPasswordButton && ui->keepPasswordButton->isChecked());
    const bool names = keep && encryptName;
    const QString kept = keep ? password.value_or(QString()) : QString();
    // Unchanged values are not written again: each write goes to the keyring.
    if (KLVConf::settings_compress_encrypt_name.value() != names)
        KLVConf::settings_compress_encrypt_name.setValue(names);
    if (KLVConf::settings_compress_password.value() != kept)
        KLVConf::setCompressionPassword(kept);
}

void KLVCompressionSettingsView::resetSettings()
{
    KLVConf::settings_compress_format.setValue(KLVConf::settings_compress_format.def);
    KLVConf::settings_compress_level.setValue(KLVConf::settings_compress_level.def);
    KLVConf::settings_compress_volume_size.setValue(KLVConf::settings_compress_volume_size.def);
    KLVConf::settings_ignore_temp_files.setValue(KLVConf::settings_ignore_temp_files.def);
    KLVConf::settings_ignore_git_svn_files.setValue(KLVConf::settings_ignore_git_svn_files.def);
    KLVConf::settings_ignore_hidden_files.setValue(KLVConf::settings_ignore_hidden_files.def);
    KLVConf::settings_compress_solid_mode.setValue(KLVConf::settings_compress_solid_mode.def);
    KLVConf::settings_compress_encrypt_name.setValue(KLVConf::settings_compress_encrypt_name.def);
    KLVConf::setCompressionPassword(KLVConf::settings_compress_password.def);
    if (m_loaded)
        reloadFromSettings();
}

KLVArchiveCompressOptions KLVCompressionSettingsView::compressOptions() const
{
    KLVArchiveCompressOptions options;
    options.cleanOptions = ignoredCleanGroups(ui->ignoreTempFiles->isChecked(), ui->ignoreGitSvnFiles->isChecked(),
                                              ui->ignoreHiddenFiles->isChecked());
    options.format = selectedFormat();
    const int level = ui->levelButton->currentIndex();
    // Used only if no level maps from the raw index, such as -1 when none is selected.
    options.level = compressLevelFromRaw(level).value_or(KLVArchiveCompressLevel::normal);
    if (password && !password->isEmpty()) {
        // A zip archive cannot hide its names: it gets its data encrypted.
        const bool hideNames = encryptName && options.format == Format::sevenz;
        options.encrypt = hideNames ? KLVArchiveEncryptMode::meta : KLVArchiveEncryptMode::data;
    }
    options.password = password;
    options.volumeSize = volumeSizeBytes();
    // Solid mode travels in the extra map under solidKey, read from the box and not from the
    // stored setting.
    options.extra.insert(KLVArchiveCompressOptions::solidKey, ui->solidModeButton->isChecked());
    return options;
}

void KLVCompressionSettingsView::sendEvent(const QString &action) const
{
    // The event's category is the runtime class name.
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}
