#include "WidgetPresenter.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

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

// A file dialog set up from an open-panel request. Items the request does not
// enable cannot be chosen: accepting them leaves the panel open.
class OpenPanel : public QFileDialog
{
public:
    OpenPanel(const Presenter::OpenPanelRequest &request, QWidget *parent)
        : QFileDialog(parent, request.title.isEmpty() ? request.message : request.title, request.directory)
        , m_shouldEnable(request.shouldEnable)
    {
        setAcceptMode(QFileDialog::AcceptOpen);
        if (!request.prompt.isEmpty())
            setLabelText(QFileDialog::Accept, request.prompt);
        if (request.canChooseDirectories && !request.canChooseFiles)
            setFileMode(QFileDialog::Directory);
        else
            setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        setOption(QFileDialog::ShowDirsOnly, request.canChooseDirectories && !request.canChooseFiles);
        setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
        // Only this dialog can hold back a choice that is not enabled.
        if (m_shouldEnable)
            setOption(QFileDialog::DontUseNativeDialog);
    }

protected:
    void accept() override
    {
        if (m_shouldEnable) {
            const QStringList chosen = selectedFiles();
            if (!std::all_of(chosen.cbegin(), chosen.cend(), m_shouldEnable)) {
                QApplication::beep();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    std::function<bool(const QString &)> m_shouldEnable;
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
    OpenPanel dialog(request, QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void WidgetPresenter::beginOpenPanel(const OpenPanelRequest &request,
                                     std::function<void(const QStringList &paths)> completion)
{
    // No parent: the panel blocks no window while it is open.
    auto *dialog = new OpenPanel(request, nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        completion(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    dialog->open();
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
