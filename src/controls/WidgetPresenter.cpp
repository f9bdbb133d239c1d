#include "WidgetPresenter.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon iconFor(Presenter::AlertStyle style)
{
    switch (style) {
    case Presenter::AlertStyle::informational:
        return QMessageBox::Information;
    case Presenter::AlertStyle::critical:
        return QMessageBox::Critical;
    case Presenter::AlertStyle::warning:
        break;
    }
    return QMessageBox::Warning;
}

// Esc and Ctrl+. end an alert with the caller's response; without one they do
// nothing (Qt's own Esc handling would otherwise close the box unanswered).
class EscapeHandler : public QObject
{
public:
    EscapeHandler(QMessageBox *box, std::optional<int> response)
        : QObject(box)
        , m_box(box)
        , m_response(response)
    {
    }

    bool wasTaken() const { return m_taken; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        if (!WidgetPresenter::isEscapeRequest(*static_cast<QKeyEvent *>(event)))
            return false;
        if (event->type() == QEvent::KeyPress && m_response) {
            m_taken = true;
            m_box->done(*m_response);
        }
        event->accept();
        return true;
    }

private:
    QMessageBox *m_box;
    std::optional<int> m_response;
    bool m_taken = false;
};

} // namespace

bool WidgetPresenter::isEscapeRequest(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Escape && modifiers == Qt::NoModifier)
        return true;
    return modifiers == Qt::ControlModifier && event.key() == Qt::Key_Period;
}

int WidgetPresenter::runAlert(const AlertRequest &request)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(iconFor(request.style));
    box.setText(request.message);
    box.setInformativeText(request.informativeText);

    QStringList titles = request.buttonTitles;
    if (titles.isEmpty())
        titles << QApplication::translate("Presenter", "OK");
    const QString defaultTitle = request.defaultTitle.isEmpty() ? titles.first() : request.defaultTitle;

    // Return selects only the default button.
    QList<QPushButton *> buttons;
    int defaultIndex = 0;
    for (const QString &title : titles) {
        QPushButton *button = box.addButton(title, QMessageBox::AcceptRole);
        button->setAutoDefault(false);
        if (title == defaultTitle) {
            box.setDefaultButton(button);
            defaultIndex = int(buttons.size());
        }
        buttons << button;
    }

    auto *escape = new EscapeHandler(&box, request.escapeResponse);
    box.installEventFilter(escape);
    for (QPushButton *button : std::as_const(buttons))
        button->installEventFilter(escape);

    box.exec();
    if (escape->wasTaken())
        return *request.escapeResponse;
    const qsizetype clicked = buttons.indexOf(static_cast<QPushButton *>(box.clickedButton()));
    // Closed by the window manager: answer as the default button would.
    return firstButtonResponse + int(clicked >= 0 ? clicked : defaultIndex);
}

QStringList WidgetPresenter::runOpenPanel(const OpenPanelRequest &request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (request.canChooseDirectories && !request.canChooseFiles)
        dialog.setFileMode(QFileDialog::Directory);
    else
        dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ShowDirsOnly, request.canChooseDirectories && !request.canChooseFiles);
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

std::optional<QString> WidgetPresenter::runSavePanel(const SavePanelRequest &request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.suggestedName.isEmpty())
        dialog.selectFile(request.suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
