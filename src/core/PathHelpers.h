#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

class QFont;

// Helpers over plain path and name texts. Positions and counts are in
// user-perceived characters (grapheme clusters), never in code units.

// The text after the last separator, one separator at the very end ignored
// first ("a/b/" with '/' gives "b"); the whole text when there is none.
QString lastComponent(QChar separator, const QString &text);

// The text before the last separator, searched from the second-to-last
// character down to the second one, so a separator in first position is never
// taken ("/abc" stays "/abc"). With keepSeparator the separator stays at the
// end. The whole text when no separator is found.
QString deletingLastComponent(QChar separator, bool keepSeparator, const QString &text);

// base + component, with a "/" between them unless one of them already has it
// there. No slash is ever removed.
QString joinPath(const QString &base, const QString &component);

// Trims spaces, tabs and line feeds at both ends, then drops every character
// that is unsafe in a file name on some system.
QString sanitizeFileName(const QString &text);

// Removes leading "../" and "./" until neither begins the text.
QString stripRelativePrefix(const QString &text);

// The lower-cased text after the last "."; "" when there is no "." or the
// only one is the first character (".profile").
QString lowercasedExtension(const QString &nameOrPath);

// The number of user-perceived characters.
qsizetype characterCount(const QString &text);

// The code-unit index of the character offset characters after the start, or
// for a negative offset that many characters before the end; clamped to the
// text.
qsizetype stringIndexAtOffset(const QString &text, qsizetype offset);

// The pieces between separators, empty ones dropped, each with its first
// character upper-cased and the rest kept, joined again with the separator.
QString capitalizedWords(QChar separator, const QString &text);

// The path with a "/" at its end, added when missing.
QString withTrailingSlash(const QString &path);

// The path without the "/"s at its end, except the root "/" itself: the form
// a folder is known by whether or not it was given with its slash.
QString withoutTrailingSlashes(const QString &path);

// The file's type identifier ("public.folder", "public.zip-archive", …);
// nothing when the file cannot be examined.
std::optional<QString> typeIdentifierOfFile(const QString &path);

// The first match of pattern in text: the whole match, then every capture
// group ("" for a group that took no part). Nothing when the pattern is
// invalid or does not match.
std::optional<QStringList> regexFirstMatch(const QString &pattern, QRegularExpression::PatternOptions options,
                                           const QString &text);

// Every match of pattern in text, in text order, each as regexFirstMatch gives
// it; nothing when the pattern is invalid.
std::optional<QList<QStringList>> regexAllMatches(const QString &pattern, QRegularExpression::PatternOptions options,
                                                  const QString &text);

// The grapheme-cluster boundaries of text, from 0 to text.size() inclusive.
QList<qsizetype> graphemeBoundaries(const QString &text);

// The text shortened in the middle with "..." so that it fits maxWidth when
// drawn in the font (the application font when none is given). Needs the
// display's fonts, so it is defined in PathHelpersDesktop.cpp, outside the
// engine.
QString truncateToWidth(const QString &text, const std::optional<QFont> &font, qreal maxWidth);
