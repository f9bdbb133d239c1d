#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One thing a desktop entry can do with files: the entry itself or one of its
// actions, as the application index reads it.
struct DesktopEntryAction
{
    // The name shown to the person (already in their language).
    QString name;
    // The Exec value exactly as written in the entry file, escapes included.
    QString exec;
    // The Path value: the folder to start in; empty for the current one.
    QString workingDirectory;
    // The Icon value, for %i.
    QString icon;
    // Where the entry file is, for %k.
    QString entryFilePath;
    // The Terminal value: the program runs in a terminal window.
    bool terminal = false;
};

// One program to start: the program, then its arguments.
using CommandLine = QStringList;

// How an Exec line takes files: not at all, one file per run (%f, %u) or all
// of them in one run (%F, %U).
enum class ExecFileArity { none, single, list };

// Nothing when the Exec line is malformed, as for expandExecLine.
std::optional<ExecFileArity> execFileArity(const QString &exec);

// The command lines that run the action on the files: one when the Exec line
// takes a list (%F, %U) or no files at all, one per file when it takes a
// single file (%f, %u). Field codes are expanded into whole arguments, never
// re-split, so any text in a path arrives as it is. Nothing when the Exec line
// is malformed (unbalanced quotes, an unknown field code, a list code inside
// other text, more than one file code) or empty.
std::optional<QList<CommandLine>> expandExecLine(const DesktopEntryAction &action, const QStringList &files);
