#pragma once

#include <QString>

#include <functional>

// Calls from the windows up to the program's shell. The windows' libraries sit
// below the shell and never include it; the shell fills these hooks once at
// start, and tests fill them with recorders. Call them on the main thread; an
// empty hook does nothing.
struct ShellHooks {
    // Shows the settings window, on the page with this identifier ("passwords",
    // …) when one is given, else on the page it last showed.
    std::function<void(const QString &pageIdentifier)> showSettings;

    static ShellHooks &shared();
};
