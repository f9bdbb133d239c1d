/*
 * A window of its own that previews a list of entries one at a time. setItems and step move the
 * current index, retitle the window and emit currentItemChanged; the owner then loads that item
 * into the view. keyPressEvent keeps Space, Escape and unmodified Left and Right for itself and
 * forwards any other key, as a copy, to the key target.
 */
#include "EntryPreviewWindow.h"

#include "EntryPreviewView.h"
#include "KLVWindowController.h"
#include "ScreenFit.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

EntryPreviewWindow::EntryPreviewWindow(QWidget *keyTarget, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_keyTarget(keyTarget)
    , m_view(new EntryPreviewView(this))
{
    setObjectName(QStringLiteral("previewWindow"));
    // Closing deletes the window, so Ctrl+W, Space and Escape all end it.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Keys are the window's: the text and the PDF scroll by wheel, while
    // the arrows move through the archive.
    m_view->keepFocusOutOfPages();
    // StrongFocus lets the window take key presses now that its pages take none.
    setFocusPolicy(Qt::StrongFocus);
    resize(640, 560);
    // Called after resize, so the size it keeps inside the screen is the one just set.
    ScreenFit::keepInside(this);
    // Ctrl+Q quits by the program's rule, as in every window; Ctrl+W closes
    // this window alone.
    KLVWindowController::addQuitAction(this);
    auto *closeKeys = new QAction(this);
    closeKeys->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeKeys, &QAction::triggered, this, &QWidget::close);
    addAction(closeKeys);
}

void EntryPreviewWindow::setItems(const QList<KLVArchiveNodeRef> &items)
{
    m_items = items;
    m_index = 0;
    updateTitle();
    emit currentItemChanged();
}

KLVArchiveNodeRef EntryPreviewWindow::currentItem() const
{
    // An empty list gives a null ref rather than an out-of-range read.
    return m_index < m_items.size() ? m_items.at(m_index) : KLVArchiveNodeRef();
}

void EntryPreviewWindow::step(int by)
{
    // With fewer than two items every step lands on the same item, so nothing changes and no
    // signal is sent.
    if (m_items.size() < 2)
        return;
    // Adding the size before the modulo keeps a step back from going negative: at index 0 of 5, (0
    // - 1 + 5) % 5 = 4, the last item; at 4, (4 + 1 + 5) % 5 = 0.
    m_index = int((m_index + by + m_items.size()) % m_items.size());
    updateTitle();
    emit currentItemChanged();
}

void EntryPreviewWindow::updateTitle()
{
    const KLVArchiveNodeRef item = currentItem();
    const QString name = item ? item->name().value_or(QString()) : QString();
    // With five items and the second current, the title reads "name (2 of 5)"; a single item shows
    // only its name.
    setWindowTitle(m_items.size() < 2 ? name : tr("%1 (%2 of %3)").arg(name).arg(m_index + 1).arg(m_items.size()));
}

void EntryPreviewWindow::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is dropped so that keypad arrows count as unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (modifiers == Qt::NoModifier) {
            step(event->key() == Qt::Key_Left ? -1 : 1);
            return;
        }
        // Left or Right with a modifier goes to the key target.
        break;
    default:
        break;
    }
    // m_keyTarget turns null once the target is destroyed, and the key is then dropped.
    if (m_keyTarget) {
        // Forwards a copy carrying the original modifiers, keypad flag included, plus the text,
        // the auto-repeat flag and the count.
        QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                            ushort(event->count()));
        QCoreApplication::sendEvent(m_keyTarget, &forwarded);
    }
}
