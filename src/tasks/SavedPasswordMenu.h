#pragma once

#include <QStringList>

#include <functional>

class QAbstractButton;
class QMenu;
class QObject;

// The menu of saved passwords that every password field of the program offers
// from its key button (the browser's overlay, the password sheet, the extract
// window, the add-password sheet).
//
// The menu lists the saved passwords, most recently accepted first, then
// "Manage Passwords", which opens the settings window on its Passwords page
// through ShellHooks. Choosing a password calls `fill` with it at once (the
// host puts it into its password fields) and `submit` 0.3 s later, both on
// the main thread; `submit` is dropped when `context` is gone by then.
namespace SavedPasswordMenu {

struct Handlers
{
    std::function<void(const QString &password)> fill;
    std::function<void()> submit;
};

// A new menu from the saved passwords as they are now; the caller owns it.
QMenu *build(const QStringList &savedPasswords, QObject *context, const Handlers &handlers);

// Builds the menu once the saved passwords have arrived from the keyring and
// pops it up below the button's right edge. Main thread.
void popUp(QAbstractButton *button, const Handlers &handlers);

} // namespace SavedPasswordMenu
