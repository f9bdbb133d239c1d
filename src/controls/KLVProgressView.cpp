#include "KLVProgressView.h"

#include "ui_KLVProgressView.h"

#include "KLVAnalytics.h"

#include <QPointer>

#include <atomic>
#include <cmath>

class KLVProgressView::Monitor : public KLVProgressMonitor
{
public:
    explicit Monitor(KLVProgressView *view)
        : m_view(view)
    {
    }

    void update(const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction) override
    {
        if (m_view)
            m_view->update(title, subtitle, fraction);
    }
    // The window that owns the strip hides or removes it.
    void finish() override { }
    bool isCanceled() const override { return m_canceled.load(); }
    void cancel() { m_canceled = true; }

private:
    QPointer<KLVProgressView> m_view;
    std::atomic<bool> m_canceled {false};
};

KLVProgressView::KLVProgressView(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KLVProgressView>())
{
    ui->setupUi(this);
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &KLVProgressView::onCancelClicked);
}

KLVProgressView::~KLVProgressView() = default;

KLVProgressMonitorRef KLVProgressView::beginJob()
{
    m_monitor = std::make_shared<Monitor>(this);
    return m_monitor;
}

void KLVProgressView::update(const std::optional<QString> &title, const std::optional<QString> &subtitle,
                             double fraction)
{
    ui->progressIndicator->setValue(int(std::lround(fraction * 100)));
    ui->titleLabel->setText(title.value_or(QString()));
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
