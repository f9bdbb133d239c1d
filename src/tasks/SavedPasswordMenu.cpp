/*
 * Builds the saved-password menu and pops it up. Each password item calls fill at once and
 * schedules submit, both guarded by a QPointer to the host's context. popUp waits for the secret
 * store to settle, then builds the menu from the cached password list.
 */
#include "SavedPasswordMenu.h"

#include "Dispatch.h"
#include "KLVConf.h"
#include "MenuTexts.h"
#include "SecretStore.h"
#include "ShellHooks.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

namespace {

constexpr int submitDelayMs = 300;

} // namespace

QMenu *SavedPasswordMenu::build(const QStringList &savedPasswords, QObject *context, const Handlers &handlers)
{
    auto *menu = new QMenu;
    // If the context is destroyed before an item is chosen, neither fill nor submit runs.
    const QPointer<const QObject> guard(context);
    for (const QString &password : savedPasswords) {
        // "&" would otherwise mark a shortcut letter and vanish from the title.
        QAction *item = menu->addAction(literalMenuText(password));
        // With the menu as context, these connections go away with the menu.
        QObject::connect(item, &QAction::triggered, menu, [password, guard, handlers] {
            if (!guard)
                return;
            if (handlers.fill)
                handlers.fill(password);
            if (handlers.submit)
                Dispatch::toMainAfter(submitDelayMs, guard, handlers.submit);
        });
    }
    // With no saved passwords, the menu holds only "Manage Passwords".
    if (!savedPasswords.isEmpty())
        menu->addSeparator();
    QAction *manage = menu->addAction(QObject::tr("Manage Passwords"));
    QObject::connect(manage, &QAction::triggered, menu, [] {
        // When no settings hook is set, the item does nothing.
        if (ShellHooks::shared().showSettings)
            ShellHooks::shared().showSettings(QStringLiteral("passwords"));
    });
    return menu;
}

void SavedPasswordMenu::popUp(QAbstractButton *button, const Handlers &handlers)
{
    const QPointer<QAbstractButton> target(button);
    // The button may be destroyed before the store settles, so target is checked again inside.
    SecretStore::instance().whenSettled(button, [target, handlers] {
        if (!target)
            return;
        QMenu *menu = build(KLVConf::cache_entered_archive_passwords.value(), target, handlers);
        // The menu deletes itself once closed; nothing else keeps a pointer to it.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(target->mapToGlobal(QPoint(target->width(), target->height())));
    });
}
