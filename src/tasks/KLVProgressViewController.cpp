#include "KLVProgressViewController.h"

#include "ui_KLVProgressViewController.h"

#include "Dispatch.h"
#include "KLVAnalytics.h"

#include <cmath>

namespace {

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
    ui->progressIndicator->setValue(int(std::lround(fraction * 100)));
    // A job asked to stop is not shown as going on.
    if (canceled())
        return;
    ui->titleLabel->setText(title.value_or(QString()));
    ui->subtitleLabel->setText(subtitle.value_or(QString()));
}

void KLVProgressViewController::finish()
{
    Dispatch::toMainAfter(closeDelayMs, this, [this] { dismissController(); });
}

bool KLVProgressViewController::canceled() const
{
    return m_monitor->isCanceled();
}

void KLVProgressViewController::cancelOperation()
{
    if (ui->cancelButton->isEnabled())
        onCancelClicked();
}

void KLVProgressViewController::onCancelClicked()
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), QStringLiteral("cancel clicked"),
                                 QString());
    m_monitor->cancel();
    if (m_closesOnCancel) {
        finish();
        return;
    }
    ui->cancelButton->setEnabled(false);
    ui->titleLabel->setText(tr("Cancelling..."));
    ui->subtitleLabel->clear();
}
