/*
 * Switches which of a password's two line edits is shown and reads the text of the shown one.
 */
#include "PasswordFields.h"

#include <QLineEdit>

void PasswordFields::showPlain(QLineEdit *secure, QLineEdit *plain, bool show)
{
    QLineEdit *hidden = show ? secure : plain;
    QLineEdit *shown = show ? plain : secure;
    // Only a field coming out of hiding is refilled.
    if (shown->isHidden())
        shown->setText(hidden->text());
    hidden->hide();
    shown->show();
    shown->setFocus();
}

QString PasswordFields::visibleText(const QLineEdit *secure, const QLineEdit *plain)
{
    return secure->isHidden() ? plain->text() : secure->text();
}
