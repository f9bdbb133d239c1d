#pragma once

#include <QString>

// A text that is shown as it stands in a menu item or on a button (a file
// name, a path, an application's name, a password): "&" marks no key and a
// tab starts no shortcut column.
QString literalMenuText(const QString &text);
