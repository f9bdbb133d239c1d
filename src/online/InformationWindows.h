#pragma once

#include <QWidget>

// What the program's small information windows (the update prompt, About,
// the licences, the acknowledgements, feedback) share.

// The windows the program keeps one of: made on the first show and kept for
// the run, so closing one only hides it and the next show brings back the
// same window. A window shown again reports its screen view again, as the
// first show did.
template<typename Controller> Controller &showSharedWindow(Controller *&shared)
{
    if (shared) {
        shared->sendScreenView();
    } else {
        shared = new Controller;
        shared->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    shared->showWindow();
    return *shared;
}

// A title bar with the close button only (no minimise, no maximise), and Esc
// closing the window.
void setUpInformationWindow(QWidget *window);
