/*
 * A one-line bar that announces either a newer program version or one unread news item and reacts
 * to a click on it. updateNoteBar picks what to show and fills the icon and text. It then calls
 * showNoteBar, which expands the bar and reveals its content after a delay with a shake. A left
 * click anywhere on the bar goes through mouseReleaseEvent to onNoteClicked, while the close
 * button goes to onCloseNoteClicked. Both end by collapsing the bar again.
 */
#include "KLVNoteBar.h"

#include "Animations.h"
#include "DesktopServices.h"
#include "KLVAnalytics.h"
#include "KLVAppUpdateController.h"
#include "KLVBrimothNewsCenter.h"
#include "OnlineServices.h"
#include "ServiceEndpoints.h"
#include "ShellHooks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int iconSize = 20;
// The time allowed for downloading a news item's icon.
constexpr std::chrono::seconds iconTimeout {30};

} // namespace

KLVNoteBar::KLVNoteBar(const QString &analyticsCategory, QWidget *parent)
    : QWidget(parent)
    , m_analyticsCategory(analyticsCategory)
    , m_content(new QWidget(this))
    , m_icon(new QLabel(m_content))
    , m_message(new QLabel(m_content))
    , m_close(new QToolButton(m_content))
{
    setObjectName(QStringLiteral("noteView"));
    m_content->setObjectName(QStringLiteral("noteContentView"));
    m_icon->setObjectName(QStringLiteral("noteIconView"));
    m_message->setObjectName(QStringLiteral("noteMessageLabel"));
    m_close->setObjectName(QStringLiteral("noteCloseButton"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    // The whole bar acts as one button, so the cursor shows that it can be clicked anywhere.
    setCursor(Qt::PointingHandCursor);

    m_icon->setFixedSize(iconSize, iconSize);
    m_icon->setScaledContents(true);
    m_close->setText(QStringLiteral("✕"));
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setAutoRaise(true);
    // Closing only collapses the bar; nothing is opened and no news is marked read.
    connect(m_close, &QToolButton::clicked, this, &KLVNoteBar::onCloseNoteClicked);

    auto *contentLayout = new QHBoxLayout(m_content);
    contentLayout->setContentsMargins(10, 0, 6, 0);
    contentLayout->addWidget(m_icon);
    contentLayout->addWidget(m_message, 1);
    contentLayout->addWidget(m_close);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);

    // The bar takes no room in the layout until showNoteBar(true) gives it its height.
    setFixedHeight(0);
    hide();
}

void KLVNoteBar::updateNoteBar()
{
    // A hook that is not set counts as no update found.
    const KLVUpdateInfo *update = ShellHooks::shared().updateInfo ? ShellHooks::shared().updateInfo() : nullptr;
    if (update && update->isNewVersion()) {
        // A copy is kept so that a later click can open the update window.
        noteUpdateInfo = *update;
        m_icon->setPixmap(window()->windowIcon().pixmap(iconSize, iconSize));
        m_message->setText(tr("Found a new version!"));
        showNoteBar(true);
        return;
    }
    // News is looked at only when there is no newer version, so an update always wins.
    noteNews = KLVBrimothNewsCenter::shared().unreadNews();
    if (!noteNews)
        return;
    m_message->setText(noteNews->name);
    // The text shows at once; the icon arrives later, if at all.
    loadIcon(noteNews->icon);
    showNoteBar(true);
}

void KLVNoteBar::showNoteBar(bool show)
{
    setFixedHeight(show ? shownHeight : 0);
    setVisible(show);
    if (!show)
        return;
    // The content is hidden first and shown after revealDelayMs. The shake then starts it half the
    // parent's width to the right; with an 800 px parent it starts 400 px out and settles through
    // -30 … 0 within 1000 ms.
    m_content->hide();
    QTimer::singleShot(revealDelayMs, this, [this] {
        m_content->show();
        kv_shake(m_content, parentWidget() ? parentWidget()->width() / 2.0 : width() / 2.0, revealDelayMs);
    });
}

void KLVNoteBar::onNoteClicked()
{
    // The update is checked again, so a stored update that is not newer falls through to the news
    // branch.
    if (noteUpdateInfo && noteUpdateInfo->isNewVersion()) {
        KLVAnalytics::shared().event(m_analyticsCategory, QStringLiteral("note update info"), QString());
        KLVAppUpdateController::show(*noteUpdateInfo);
    } else if (noteNews) {
        // Only web pages are opened.
        if (const std::optional<QUrl> url = noteNews->webUrl()) {
            KLVAnalytics::shared().event(m_analyticsCategory, QStringLiteral("note news"), QString());
            DesktopServices::current().openUrl(*url);
            KLVBrimothNewsCenter::shared().markRead(*noteNews);
        }
    }
    // The bar collapses after any click, even one that opened nothing.
    showNoteBar(false);
}

void KLVNoteBar::onCloseNoteClicked()
{
    KLVAnalytics::shared().event(m_analyticsCategory, QStringLiteral("note close"), QString());
    showNoteBar(false);
}

void KLVNoteBar::mouseReleaseEvent(QMouseEvent *event)
{
    // A release counts as a click only inside the bar, so pressing and then dragging off it
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onNoteClicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void KLVNoteBar::loadIcon(const QString &address)
{
    // Icons come over https only (or from this machine).
    const QUrl url(address);
    if (!ServiceEndpoints::isAccepted(url))
        return;
    OnlineServices::get(url, m_icon, iconTimeout, [icon = m_icon](const OnlineServices::Reply &reply) {
        QPixmap image;
        // Only a 200 answer whose body decodes as an image replaces the icon; on any other answer
        // the label keeps no picture.
        if (reply.answered && reply.status == 200 && image.loadFromData(reply.body))
            icon->setPixmap(image);
    });
}
