/*
 * Implements the scripted presenter. Each request is first appended to its list. next() then takes
 * the front answer and checks that it holds the alternative that request kind returns. An empty
 * queue or a mismatched kind stops the test with qFatal. Construction installs it as the current
 * presenter and destruction removes it.
 */
#include "ScriptedPresenter.h"

#include <QCoreApplication>
#include <QtGlobal>

ScriptedPresenter::ScriptedPresenter()
{
    Presenter::install(this);
}

ScriptedPresenter::~ScriptedPresenter()
{
    Presenter::install(nullptr);
}

template<typename T> T ScriptedPresenter::next(const char *what)
{
    // A request the script did not expect is a test failure, not a hang.
    if (m_answers.isEmpty())
        qFatal("ScriptedPresenter: no answer queued for %s", what);
    const Answer answer = m_answers.dequeue();
    // For example, an alert meeting an answer queued as a QStringList stops here instead of
    // returning a wrong value.
    if (!std::holds_alternative<T>(answer))
        qFatal("ScriptedPresenter: the next answer does not fit %s", what);
    return std::get<T>(answer);
}

int ScriptedPresenter::runAlert(const AlertRequest &request)
{
    alerts << request;
    return next<int>("an alert");
}

QStringList ScriptedPresenter::runOpenPanel(const OpenPanelRequest &request)
{
    openPanels << request;
    return next<QStringList>("an open panel");
}

void ScriptedPresenter::beginOpenPanel(const OpenPanelRequest &request,
                                       std::function<void(const QStringList &paths)> completion)
{
    openPanels << request;
    const QStringList answer = next<QStringList>("an open panel");
    // Queued on the application object, completion runs only after beginOpenPanel has returned and
    // the event loop turns.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completion = std::move(completion), answer] { completion(answer); },
        Qt::QueuedConnection);
}

std::optional<QString> ScriptedPresenter::runSavePanel(const SavePanelRequest &request)
{
    savePanels << request;
    return next<std::optional<QString>>("a save panel");
}
