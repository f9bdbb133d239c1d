#pragma once

#include "CompressedSources.h"
#include "KLVCompressionSettingsView.h"
#include "KLVViewController.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class KLVProgressView;
class QWidget;

namespace Ui {
class KLVCompressViewController;
}

// The content of the compress window: names the archive, lets the person
// pick the folder and the compression settings, settles a clash with an
// existing file, runs the compress job with an inline progress strip, then
// reveals or trashes as the settings say and closes the window.
//
// Three modes: the form (normal); one-click, which starts at once from the
// stored settings and never shows the form; and separate, one archive beside
// each item, one after the other, combined with either start.
//
// The job writes beside its target under a hidden name, and only a complete
// archive takes the target's place: a failed or cancelled job leaves an
// archive that was there as it was. A cancelled job counts as no success:
// nothing is trashed, revealed or reported then. Main thread only.
class KLVCompressViewController : public KLVViewController, public KLVCompressionSettingsDelegate
{
    Q_OBJECT

public:
    // files: the sources, reduced to top-level paths; toPath: the folder of a
    // single archive. window: the window it is the content of, closed and
    // hidden by it.
    KLVCompressViewController(const QStringList &files, const QString &toPath, QWidget *window);
    ~KLVCompressViewController() override;

    static constexpr int defaultWidth = 520;

    QStringList files;
    QString toPath;
    KLVArchiveCompressOptions options;
    bool oneclickMode = false;
    int workIndex = -1;
    // Every archive (or first volume) this window made.
    QStringList targetUrls;

    // The name an archive of these files gets, without extension.
    QString defaultArchiveName() const;
    // Where separate mode puts the archive of one source.
    QString separateTargetPath(const QString &source) const;

    void compressionSettingsChanged(KLVArchiveFormat format, bool expanded) override;
    // The window is closing: a running job is cancelled.
    void windowWillClose();
    // From the first job's start until the window closes.
    bool jobRunning() const { return !progressView.isNull(); }
    // Return in the window: Compress, the default button, when it is
    // offered; whether it was.
    bool pressDefaultButton();

public slots:
    void onLocationClicked();
    void onCompressClicked();
    void onOneclickCompressClicked();
    void onCompressSeparatelyClicked();

private:
    enum class ClashAnswer { overwrite, abort, skip, keepBoth };

    void viewDidLoad();
    // The window's height becomes what its content needs; its top edge stays.
    void fitWindowHeight();
    void updateSeparateState();
    void updateNameExtension(std::optional<KLVArchiveFormat> format = std::nullopt);
    std::optional<QString> typedTargetPath();
    void startCompress();
    void compressWithClashCheck(const QStringList &sources, const QString &path, bool separate);
    // replaced: what Overwrite replaces, named in the question.
    ClashAnswer askAboutClash(const QString &path, const QStringList &replaced, bool separate, bool mayOverwrite,
                              bool mayKeepBoth);
    void compressCurrentFile();
    // replaced: the files the archive may take the place of, as Overwrite
    // named them; anything else at its names fails the job.
    void compressFiles(const QStringList &sources, const QString &path, const QStringList &replaced);
    // skipped: what the job left out (special files), told to the person;
    // held: what the archive holds, all that may go to the Trash.
    void jobEnded(bool success, bool canceled, const std::optional<QString> &placed, const QString &error,
                  const QStringList &skipped, const CompressedSources::Held &held);
    void compressNextOrFinish();
    void showProgress();
    void showAlert(const QString &message, const QString &informativeText);
    void closeWindow();
    void sendEvent(const QString &action, const QMap<QString, QString> &parameters = {}) const;

    std::unique_ptr<Ui::KLVCompressViewController> ui;
    QPointer<QWidget> m_window;
    QPointer<KLVCompressionSettingsView> settingsView;
    QPointer<KLVProgressView> progressView;
};
