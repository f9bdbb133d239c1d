#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Modal alerts and file panels. The program asks through this interface so that
// tests can answer in place of a person (tests/support/ScriptedPresenter); the
// window implementation lives with the shared controls.
//
// Every request names its owner: the window that asked, or any widget inside
// it. The alert or panel is a child of that window, kept above it, never of
// whichever window happens to be active; a panel that does not block the
// caller is window-modal there. A request without an owner (one no window
// asked for) is a window of its own.
class Presenter
{
public:
    // Answers of an alert, by button order.
    static constexpr int firstButtonResponse = 1000;
    static constexpr int secondButtonResponse = 1001;
    static constexpr int thirdButtonResponse = 1002;

    enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

    struct AlertRequest
    {
        QPointer<const QObject> owner;
        QString message;
        QString informativeText;
        AlertStyle style = AlertStyle::warning;
        // Empty: one "OK" button.
        QStringList buttonTitles;
        // The button that Return selects; the first one when empty.
        QString defaultTitle;
        // When set, Esc and Ctrl+. end the alert with this response.
        std::optional<int> escapeResponse;
    };

    struct OpenPanelRequest
    {
        QPointer<const QObject> owner;
        QString title;
        QString prompt;
        QString directory;
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
        bool canCreateDirectories = false;
        // A line above the list telling what to choose; none when empty.
        QString message;
        // Which items the person may choose; every one when not set.
        std::function<bool(const QString &path)> shouldEnable;
    };

    struct SavePanelRequest
    {
        QPointer<const QObject> owner;
        QString title;
        QString prompt;
        QString directory;
        QString suggestedName;
    };

    virtual ~Presenter() = default;

    // Blocks until answered; returns firstButtonResponse + the button's index.
    // An alert whose window goes away before it is answered answers as Esc
    // would (escapeResponse), else as its default button.
    virtual int runAlert(const AlertRequest &request) = 0;
    // The chosen paths; empty when cancelled.
    virtual QStringList runOpenPanel(const OpenPanelRequest &request) = 0;
    // Shows the panel without blocking the program and calls completion once,
    // when it closes, with the chosen paths (empty when cancelled).
    virtual void beginOpenPanel(const OpenPanelRequest &request,
                                std::function<void(const QStringList &paths)> completion)
        = 0;
    // The chosen path; nothing when cancelled.
    virtual std::optional<QString> runSavePanel(const SavePanelRequest &request) = 0;

    // The presenter the program uses. The application installs the window
    // implementation at start; tests install a scripted one.
    static Presenter &current();
    static void install(Presenter *presenter);
};
