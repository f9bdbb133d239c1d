#pragma once

#include <QString>

class QLineEdit;

// Every password entry of the program has a secure field and a plain-text
// twin that the eye button shows instead; one of them is shown at a time.
namespace PasswordFields {

// Shows the plain twin (show) or the secure field. Switching carries the
// text of the field being hidden into the one shown, which takes the focus.
void showPlain(QLineEdit *secure, QLineEdit *plain, bool show);
// The text of the field that is shown.
QString visibleText(const QLineEdit *secure, const QLineEdit *plain);

} // namespace PasswordFields
