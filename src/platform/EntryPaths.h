#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The one place that decides how an entry name of an archive becomes a path:
// for the entry tree and for every file written on extraction, whatever the
// engine (the archive library, 7z, RAR), for previews, drags and decryption.
// Names from an archive are untrusted: nothing written may land outside the
// folder it is extracted into.
namespace EntryPaths {

// The entry path without empty, "." and ".." components and without a leading
// "/", so that it can never point above the folder it is placed in. A folder
// path (isFolder, or a name ending in "/") keeps one trailing "/". An entry that
// names nothing ("./", "/", "..") gives "".
QString normalized(const QString &entryPath, bool isFolder);

// The deepest and longest entry path listed and written. No file system here
// holds more (a whole path is at most 4 KiB), and a tree of deeper paths would
// only spend memory on what can never be written.
inline constexpr qsizetype deepestPath = 1024; // components
inline constexpr qsizetype longestPath = 64 * 1024; // characters, or stored bytes

// Whether a normalized path lies beyond those limits.
bool isTooDeep(QStringView path);
// Where the tree lists an entry whose normalized path is too deep: as one
// entry (a file) under its first components, within both limits.
QString tooDeepPlace(QStringView path);
// Why such an entry is not extracted.
QString tooDeepText(const QString &name);

// The name written for an entry whose bytes decode to no text (and which is
// shown as "???"): its valid UTF-8 characters as they are, every other byte
// and "%" itself as "%XX". Different bytes give different names.
QString escapedName(QByteArrayView rawName);

// Creates the folder to extract into (with its parents) and answers its real
// path, links resolved, without a trailing "/". Nothing when it cannot be
// created or resolved.
std::optional<QString> prepareTarget(const QString &folder);

// The absolute output path of an entry under a target from prepareTarget, or
// nothing when the entry cannot be placed safely: its name cleans to nothing,
// or a component on the way exists as something other than a real folder
// (a link, planted by an earlier entry or not, is never followed).
std::optional<QString> place(const QString &resolvedTarget, const QString &entryPath);

// The same check for an output path computed elsewhere: it must lie strictly
// under the target (textually, after cleaning) and pass place().
std::optional<QString> placeAbsolute(const QString &resolvedTarget, const QString &outputPath);

// place() and placeAbsolute() by the text alone, for a writer that keeps the
// rule on disk itself as it goes (ExtractionWriter opens every folder on the
// way without following links): the cleaned output path, or nothing when it
// names nothing or lies outside the target.
std::optional<QString> join(const QString &resolvedTarget, const QString &entryPath);
std::optional<QString> joinAbsolute(const QString &resolvedTarget, const QString &outputPath);

// Whether a symbolic link written at linkOutput (an output path under the
// target) with this target text keeps whatever is reached through it inside
// the target: a relative target whose ".." components all come first and
// that leads to the target or below it (it may climb above the target and
// come back in by the target's own names). An absolute target, a way out,
// and a ".." after a name (which a link on the way could turn anywhere) do
// not: such a link is not made, its entry fails and the others go on.
bool linkStaysInside(const QString &resolvedTarget, const QString &linkOutput, const QString &linkTarget);

} // namespace EntryPaths
