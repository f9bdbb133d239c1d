#include "WidgetPresenter.h"

#include "ScreenFit.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <utility>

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

// The window an owner lives in; none for no owner or one that is no widget.
QWidget *windowOf(const QObject *owner)
{
    const auto *widget = qobject_cast<const QWidget *>(owner);
    return widget ? widget->window() : nullptr;
}

// A file dialog set up from an open-panel request. Items the request does not
// enable cannot be chosen: accepting them leaves the panel open. In a panel
// for files and folders together, Return and a double click enter a folder as
// in any file chooser, and its own accept button, named for the action
// (Add), takes the selection, folders included; Qt's accept button, which
// would say "Open" over a folder and open it, is hidden. The desktop's own
// dialog can do neither, so these panels are always Qt's.
class OpenPanel : public QFileDialog
{
public:
    OpenPanel(const Presenter::OpenPanelRequest &request, QWidget *parent)
        : QFileDialog(parent, request.title.isEmpty() ? request.message : request.title, request.directory)
        , m_shouldEnable(request.shouldEnable)
        , m_takesFolders(request.canChooseFiles && request.canChooseDirectories)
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
        if (m_shouldEnable || m_takesFolders)
            setOption(QFileDialog::DontUseNativeDialog);
        if (m_takesFolders)
            addAddButton(request.prompt.isEmpty() ? QApplication::translate("Presenter", "Add") : request.prompt);
    }

    // What the panel shows chosen. In a panel for files and folders, Qt's
    // selection may still hold a folder typed and entered before (a typed
    // path selects its row, which entering it does not clear): the panel
    // shows that folder's contents, not the folder, so neither it nor a
    // folder above it is chosen. (A panel for folders alone answers the
    // folder it shows when nothing in it is selected.)
    QStringList chosenPaths() const
    {
        QStringList chosen = selectedFiles();
        if (!m_takesFolders)
            return chosen;
        const QString shown = directory().absolutePath();
        chosen.removeIf([&shown](const QString &path) {
            const QString cleaned = QDir::cleanPath(path);
            return shown == cleaned || shown.startsWith(cleaned.endsWith(u'/') ? cleaned : cleaned + u'/');
        });
        return chosen;
    }

protected:
    // Return, a double click on a file, and the accept button of the other panels.
    void accept() override
    {
        const QStringList chosen = chosenPaths();
        // The plain dialog enters the folder.
        if (m_takesFolders && std::any_of(chosen.cbegin(), chosen.cend(), isFolder)) {
            QFileDialog::accept();
            return;
        }
        if (m_shouldEnable && !std::all_of(chosen.cbegin(), chosen.cend(), m_shouldEnable)) {
            QApplication::beep();
            return;
        }
        QFileDialog::accept();
    }

private:
    static bool isFolder(const QString &path) { return QFileInfo(path).isDir(); }

    void addAddButton(const QString &title)
    {
        auto *buttons = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        // The box's accept signal no longer opens: it is the Add button's.
        QObject::disconnect(buttons, SIGNAL(accepted()), this, SLOT(accept()));
        // Never the dialog's default: Return enters a folder, only a click
        // or Space on this button adds.
        buttons->addButton(title, QDialogButtonBox::AcceptRole)->setAutoDefault(false);
        connect(buttons, &QDialogButtonBox::accepted, this, &OpenPanel::addSelection);
        // Hidden once the box has laid its buttons out again: that shows them.
        buttons->button(QDialogButtonBox::Open)->hide();
    }

    void addSelection()
    {
        const QStringList chosen = chosenPaths();
        const auto all
            = [&chosen](const auto &predicate) { return std::all_of(chosen.cbegin(), chosen.cend(), predicate); };
        if (chosen.isEmpty() || (m_shouldEnable && !all(m_shouldEnable))
            || !all([](const QString &path) { return QFileInfo::exists(path); })) {
            QApplication::beep();
            return;
        }
        QDialog::accept();
    }

    std::function<bool(const QString &)> m_shouldEnable;
    bool m_takesFolders;
};

// Readies a dialog to show with that modality. Every dialog shown keeps inside
// its screen: one larger than the screen (a chooser drawn at a large scale)
// would otherwise run off it, its buttons out of reach.
void prepareToShow(QDialog *dialog, Qt::WindowModality modality)
{
    dialog->setWindowModality(modality);
    ScreenFit::keepInside(dialog);
}

// Runs the dialog application-modal: nothing else may act while the caller
// waits, and the dialog is the one Qt hands the keyboard to. It lives on the
// heap because the owner's window may be deleted while it runs and take it
// along: then nothing comes back, else the dialog to read and delete.
template<typename Dialog> std::pair<std::unique_ptr<Dialog>, int> runModal(Dialog *dialog)
{
    const QPointer<Dialog> alive = dialog;
    prepareToShow(dialog, Qt::ApplicationModal);
    const int result = dialog->exec();
    return {std::unique_ptr<Dialog>(alive.data()), result};
}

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
    auto *box = new QMessageBox(windowOf(request.owner));
    box->setIcon(iconFor(request.style));
    box->setText(request.message);
    box->setInformativeText(request.informativeText);

    QStringList titles = request.buttonTitles;
    if (titles.isEmpty())
        titles << QApplication::translate("Presenter", "OK");
    const QString defaultTitle = request.defaultTitle.isEmpty() ? titles.first() : request.defaultTitle;

    // Return selects only the default button.
    QList<QPushButton *> buttons;
    int defaultIndex = 0;
    for (const QString &title : titles) {
        QPushButton *button = box->addButton(title, QMessageBox::AcceptRole);
        button->setAutoDefault(false);
        if (title == defaultTitle) {
            box->setDefaultButton(button);
            defaultIndex = int(buttons.size());
        }
        buttons << button;
    }

    auto *escape = new EscapeHandler(box, request.escapeResponse);
    box->installEventFilter(escape);
    for (QPushButton *button : std::as_const(buttons))
        button->installEventFilter(escape);

    const auto [answered, result] = runModal(box);
    const int defaultResponse = firstButtonResponse + defaultIndex;
    if (!answered)
        return request.escapeResponse.value_or(defaultResponse);
    if (escape->wasTaken())
        return *request.escapeResponse;
    const qsizetype clicked = buttons.indexOf(static_cast<QPushButton *>(answered->clickedButton()));
    // Closed by the window manager: answer as the default button would.
    return clicked >= 0 ? firstButtonResponse + int(clicked) : defaultResponse;
}

QStringList WidgetPresenter::runOpenPanel(const OpenPanelRequest &request)
{
    const auto [panel, result] = runModal(new OpenPanel(request, windowOf(request.owner)));
    return panel && result == QDialog::Accepted ? panel->chosenPaths() : QStringList();
}

void WidgetPresenter::beginOpenPanel(const OpenPanelRequest &request,
                                     std::function<void(const QStringList &paths)> completion)
{
    auto *dialog = new OpenPanel(request, windowOf(request.owner));
    // Blocks its own window only; a panel no window asked for blocks nothing.
    prepareToShow(dialog, dialog->parentWidget() ? Qt::WindowModal : Qt::NonModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        completion(result == QDialog::Accepted ? dialog->chosenPaths() : QStringList());
    });
    dialog->open();
}

std::optional<QString> WidgetPresenter::runSavePanel(const SavePanelRequest &request)
{
    auto *dialog = new QFileDialog(windowOf(request.owner), request.title, request.directory);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.suggestedName.isEmpty())
        dialog->selectFile(request.suggestedName);
    const auto [panel, result] = runModal(dialog);
    if (!panel || result != QDialog::Accepted || panel->selectedFiles().isEmpty())
        return std::nullopt;
    return panel->selectedFiles().constFirst();
}
