#pragma once

#include "ServiceVerbs.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The program's command line: `pelkor [VERB] [FILE...]`. Files are paths
// (made absolute against the working folder) or file: URLs; nothing else. At
// most one verb, before the files.
struct CommandLine
{
    enum class Outcome { run, help, invalid };

    Outcome outcome = Outcome::run;
    std::optional<ServiceVerb> service;
    // Absolute paths, in the order given.
    QStringList files;
    // Why the command line was refused.
    QString error;

    static CommandLine parse(const QStringList &arguments, const QString &workingFolder);
    static QString usage();
};

// The local path an argument names: an absolute path as it is, a relative
// path against the folder, a file: URL's local file. Nothing for any other
// URL: its path never becomes a local path.
std::optional<QString> localPathFromArgument(const QString &argument, const QString &workingFolder);
