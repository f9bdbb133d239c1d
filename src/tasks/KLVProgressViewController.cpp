/*
 * Runs the progress sheet for one job. The constructor makes the shared monitor that beginJob
 * hands to the job; update mirrors the job's progress into the labels and indicator; Cancel sets
 * the monitor's flag and then either schedules the close or, for a sheet that stays, disables
 * Cancel and shows "Cancelling...". The two static helpers search every live widget for progress
 * sheets and stop those whose Cancel is still enabled.
 */
#include "KLVProgressViewController.h"

#include "ui_KLVProgressViewController.h"

#include "Dispatch.h"
#include "KLVAnalytics.h"

#include <QApplication>

#include <cmath>

namespace {

// finish waits this long before closing, both when a job ends and when Cancel closes the sheet.
constexpr int closeDelayMs = 500;

} // namespace

KLVProgressViewController::KLVProgressViewController(QWidget *parent)
    : SheetViewController(parent)
    , ui(std::make_unique<Ui::KLVProgressViewController>())
    , m_monitor(std::make_shared<ViewProgressMonitor<KLVProgressViewController>>(this))
{
    ui->setupUi(this);
    deleteOnDismiss = true;
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &KLVProgressViewController::onCancelClicked);
}

KLVProgressViewController::~KLVProgressViewController() = default;

KLVProgressMonitorRef KLVProgressViewController::beginJob()
{
    return m_monitor;
}

void KLVProgressViewController::setCancelable(bool cancelable)
{
    ui->cancelButton->setEnabled(cancelable);
}

void KLVProgressViewController::update(const std::optional<QString> &title, const std::optional<QString> &subtitle,
                                       double fraction)
{
    // Set before the canceled() check, so the indicator keeps moving after Cancel. lround rounds
    // halves away from zero: 0.995 gives 99.5, shown as 100.
    ui->progressIndicator->setValue(int(std::lround(fraction * 100)));
    // A job asked to stop is not shown as going on.
    if (canceled())
        return;
    ui->titleLabel->setText(title.value_or(QString()));
    ui->subtitleLabel->setText(subtitle.value_or(QString()));
}

void KLVProgressViewController::finish()
{
    // A second call schedules a second close, which does nothing once the sheet is no longer
    // presented.
    Dispatch::toMainAfter(closeDelayMs, this, [this] { dismissController(); });
}

bool KLVProgressViewController::canceled() const
{
    return m_monitor->isCanceled();
}

void KLVProgressViewController::cancelOperation()
{
    // A disabled button means the job cannot stop or was already told to, so Escape then neither
    // stops it nor closes the sheet, unlike the base class's default dismiss.
    if (ui->cancelButton->isEnabled())
        onCancelClicked();
}

void KLVProgressViewController::cancelAllJobs()
{
    // qobject_cast skips every widget that is not a progress sheet; stopJobIfCancelable skips
    // sheets whose Cancel is disabled.
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *sheet = qobject_cast<KLVProgressViewController *>(widget))
            sheet->stopJobIfCancelable();
}

void KLVProgressViewController::cancelJobsClosingWith(const QWidget *window)
{
    // A sheet lives in a dialog of the window it is shown over.
    const auto shownOver = [window](const QObject *sheet) {
        // Walks the QObject parent chain from the sheet up: sheet, its dialog, then the window.
        for (const QObject *above = sheet; above; above = above->parent())
            if (above == window)
                return true;
        return false;
    };
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *sheet = qobject_cast<KLVProgressViewController *>(widget))
            if (sheet->m_closesOnCancel && shownOver(sheet))
                sheet->stopJobIfCancelable();
}

void KLVProgressViewController::onCancelClicked()
{
    // Only a click records this event; the static helpers reach stopJob without it.
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), QStringLiteral("cancel clicked"),
                                 QString());
    stopJob();
}

void KLVProgressViewController::stopJobIfCancelable()
{
    if (ui->cancelButton->isEnabled())
        stopJob();
}

void KLVProgressViewController::stopJob()
{
    // The flag is set first, so the worker sees it whether the sheet closes or stays.
    m_monitor->cancel();
    if (m_closesOnCancel) {
        finish();
        return;
    }
    // Disabling Cancel also makes later Escape presses and stopJobIfCancelable calls skip this
    // sheet, so it is stopped only once.
    ui->cancelButton->setEnabled(false);
    ui->titleLabel->setText(tr("Cancelling..."));
    ui->subtitleLabel->clear();
}
