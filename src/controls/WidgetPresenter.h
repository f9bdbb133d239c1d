#pragma once

#include "Presenter.h"

class QKeyEvent;

// Alerts as message boxes and panels as file dialogs, each a child of its
// owner's window. What blocks the caller (alerts, run…Panel) is
// application-modal; a panel that does not (beginOpenPanel) is window-modal,
// a sheet of its window.
class WidgetPresenter : public Presenter
{
public:
    int runAlert(const AlertRequest &request) override;
    QStringList runOpenPanel(const OpenPanelRequest &request) override;
    void beginOpenPanel(const OpenPanelRequest &request,
                        std::function<void(const QStringList &paths)> completion) override;
    std::optional<QString> runSavePanel(const SavePanelRequest &request) override;

    // Esc without modifiers, or Ctrl+. (the desktop's Cmd+. is Ctrl+. here).
    static bool isEscapeRequest(const QKeyEvent &event);
};
