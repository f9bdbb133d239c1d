#pragma once

#include <QString>

#include <functional>

struct KLVUpdateInfo;
class QWidget;

// Calls from the windows up to the program's shell. The windows' libraries sit
// below the shell and never include it; the shell fills these hooks once at
// start, and tests fill them with recorders. Call them on the main thread; an
// empty hook does nothing.
struct ShellHooks
{
    // Shows the settings window, on the page with this identifier ("passwords",
    // …) when one is given, else on the page it last showed.
    std::function<void(const QString &pageIdentifier)> showSettings;
    // The update the launch-time check found (its last successful reply), or
    // null when there is none.
    std::function<const KLVUpdateInfo *()> updateInfo;
    // Ends the program by its quit rule.
    std::function<void()> terminate;
    // A person's Quit in the window: asks first while a job runs, then ends
    // the program as terminate does.
    std::function<void(QWidget *window)> quit;

    static ShellHooks &shared();
};
