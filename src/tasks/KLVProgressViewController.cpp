#include "KLVProgressViewController.h"

#include "ui_KLVProgressViewController.h"

#include "Dispatch.h"
#include "KLVAnalytics.h"

#include <QPointer>

#include <atomic>
#include <cmath>

namespace {

constexpr int closeDelayMs = 500;

} // namespace

class KLVProgressViewController::Monitor : public KLVProgressMonitor
{
public:
    explicit Monitor(KLVProgressViewController *sheet)
        : m_sheet(sheet)
    {
    }

    void update(const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction) override
    {
        if (m_sheet)
            m_sheet->update(title, subtitle, fraction);
    }
    void finish() override
    {
        if (m_sheet)
            m_sheet->finish();
    }
    bool isCanceled() const override { return m_canceled.load(); }
    void cancel() { m_canceled = true; }

private:
    QPointer<KLVProgressViewController> m_sheet;
    std::atomic<bool> m_canceled {false};
};

KLVProgressViewController::KLVProgressViewController(QWidget *parent)
    : SheetViewController(parent)
    , ui(std::make_unique<Ui::KLVProgressViewController>())
    , m_monitor(std::make_shared<Monitor>(this))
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
    finish();
}
