/*
 * Runs the progress strip: beginJob makes a fresh monitor bound to this view, and update writes
 * the title, subtitle and bar. The cancel button logs an analytics event and cancels only the
 * current monitor.
 */
#include "KLVProgressView.h"

#include "ui_KLVProgressView.h"

#include "KLVAnalytics.h"

#include <cmath>

KLVProgressView::KLVProgressView(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KLVProgressView>())
{
    ui->setupUi(this);
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &KLVProgressView::onCancelClicked);
}

KLVProgressView::~KLVProgressView() = default;

KLVProgressMonitorRef KLVProgressView::beginJob(const std::optional<QString> &title)
{
    // A new monitor per job keeps an earlier cancel from carrying over.
    m_monitor = std::make_shared<ViewProgressMonitor<KLVProgressView>>(this);
    m_title = title;
    update(std::nullopt, std::nullopt, 0);
    return m_monitor;
}

void KLVProgressView::update(const std::optional<QString> &title, const std::optional<QString> &subtitle,
                             double fraction)
{
    // A fraction of 0.375 gives lround(37.5) = 38 on the bar.
    ui->progressIndicator->setValue(int(std::lround(fraction * 100)));
    // The title given to beginJob, when present, wins over the step's title.
    ui->titleLabel->setText(m_title.value_or(title.value_or(QString())));
    ui->subtitleLabel->setText(subtitle.value_or(QString()));
}

bool KLVProgressView::isCanceled() const
{
    return m_monitor && m_monitor->isCanceled();
}

void KLVProgressView::onCancelClicked()
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), QStringLiteral("cancel clicked"),
                                 QString());
    if (m_monitor)
        m_monitor->cancel();
}
