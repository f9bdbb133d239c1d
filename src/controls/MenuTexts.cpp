/*
 * Doubles each ampersand so it shows literally, and turns tabs into spaces.
 */
#include "MenuTexts.h"

QString literalMenuText(const QString &text)
{
    QString title = text;
    return title.replace(QLatin1Char('&'), QLatin1String("&&")).replace(QLatin1Char('\t'), QLatin1Char(' '));
}
