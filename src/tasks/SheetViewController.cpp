#include "SheetViewController.h"

#include <QDialog>
#include <QVBoxLayout>

class SheetViewController::Dialog : public QDialog
{
public:
    Dialog(SheetViewController *content, QWidget *window)
        : QDialog(window, Qt::Sheet)
        , m_content(content)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        setWindowTitle(content->windowTitle());
    }

    // Escape and the close button ask the content instead of closing.
    void reject() override
    {
        if (m_content)
            m_content->cancelOperation();
    }
    void closeRequested() { QDialog::reject(); }

private:
    QPointer<SheetViewController> m_content;
};

namespace {

// Deletes a sheet's dialog once no dialog it parents is open any more: an
// alert over the sheet runs an event loop of its own, and deleting the sheet
// from inside that loop would delete the alert under it.
void deleteAfterItsDialogs(QDialog *sheet)
{
    const QList<QDialog *> open = sheet->findChildren<QDialog *>();
    bool waiting = false;
    for (QDialog *child : open) {
        if (!child->isVisible())
            continue;
        waiting = true;
        QObject::connect(child, &QObject::destroyed, sheet, [sheet] { deleteAfterItsDialogs(sheet); });
    }
    if (!waiting)
        sheet->deleteLater();
}

} // namespace

SheetViewController::SheetViewController(QWidget *parent)
    : KLVViewController(parent)
{
}

SheetViewController::~SheetViewController() = default;

void SheetViewController::presentAsSheet(QWidget *host)
{
    if (isPresented())
        return;
    QWidget *window = host ? host->window() : nullptr;
    if (!m_dialog || m_dialog->parentWidget() != window) {
        if (m_dialog) {
            setParent(nullptr);
            m_dialog->deleteLater();
        }
        m_dialog = new Dialog(this, window);
        connect(m_dialog, &QDialog::finished, this, [this] {
            emit dismissed();
            if (deleteOnDismiss)
                deleteAfterItsDialogs(m_dialog);
        });
    }
    if (resizable())
        m_dialog->layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    else
        m_dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_dialog->open();
}

void SheetViewController::dismissController()
{
    if (isPresented())
        m_dialog->closeRequested();
}

bool SheetViewController::isPresented() const
{
    return m_dialog && m_dialog->isVisible();
}

void SheetViewController::cancelOperation()
{
    dismissController();
}
