#pragma once

#include "Presenter.h"

#include <QList>
#include <QQueue>

#include <variant>

// Answers alerts and panels from a script instead of a person, and records
// every request so tests can check what the person would have seen.
class ScriptedPresenter : public Presenter
{
public:
    using Answer = std::variant<int, QStringList, std::optional<QString>>;

    // Installs itself as the current presenter until destroyed.
    ScriptedPresenter();
    ~ScriptedPresenter() override;

    // Answers, in the order the requests will come. An alert takes an int, an
    // open panel (either kind) a path list and a save panel an optional path.
    void enqueue(const Answer &answer) { m_answers.enqueue(answer); }
    bool allAnswersUsed() const { return m_answers.isEmpty(); }

    QList<AlertRequest> alerts;
    QList<OpenPanelRequest> openPanels;
    QList<SavePanelRequest> savePanels;

    int runAlert(const AlertRequest &request) override;
    QStringList runOpenPanel(const OpenPanelRequest &request) override;
    // Takes its answer now and calls completion from the event loop, as a
    // panel that stays open for a while would.
    void beginOpenPanel(const OpenPanelRequest &request,
                        std::function<void(const QStringList &paths)> completion) override;
    std::optional<QString> runSavePanel(const SavePanelRequest &request) override;

private:
    template<typename T> T next(const char *what);

    QQueue<Answer> m_answers;
};
