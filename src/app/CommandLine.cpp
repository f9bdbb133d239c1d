/*
 * Turns the program's arguments into a CommandLine. Each argument is tested in turn as the "--"
 * end marker, a help request, a service verb, an unknown option, and finally as a file, which
 * localPathFromArgument turns into an absolute, cleaned local path. Parsing stops at the first
 * help request or refusal, so later arguments are never examined. usage() builds its verb lines
 * from the same serviceVerbs table that parse matches against.
 */
#include "CommandLine.h"

#include "LocalNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

std::optional<QString> localPathFromArgument(const QString &argument, const QString &workingFolder)
{
    if (argument.isEmpty())
        return std::nullopt;
    // "scheme:" followed by "//", or the file scheme with a bare path.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
        || scheme.match(LocalNames::searchable(argument)).hasMatch()) {
        const QUrl url(argument);
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
            return std::nullopt;
        const QString path = LocalNames::fromFileUrl(url);
        if (!QDir::isAbsolutePath(path))
            return std::nullopt;
        return QDir::cleanPath(path);
    }
    // Anything else is a path against workingFolder: "x/../y" with "/home/u" gives "/home/u/y",
    // and an absolute argument stays as it is apart from cleaning.
    return QDir::cleanPath(QDir(workingFolder).absoluteFilePath(argument));
}

CommandLine CommandLine::parse(const QStringList &arguments, const QString &workingFolder)
{
    CommandLine result;
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            result.outcome = Outcome::help;
            return result;
        }
        const auto verb = std::find_if(std::cbegin(serviceVerbs), std::cend(serviceVerbs),
                                       [&](const ServiceVerbEntry &entry) { return argument == entry.option; });
        // A verb is taken only while none has been set and no file has been collected. A second
        // verb, or a verb after a file, goes on to the checks below like any other argument.
        if (!optionsEnded && verb != std::cend(serviceVerbs) && !result.service && result.files.isEmpty()) {
            result.service = verb->verb;
            continue;
        }
        // A lone "-" is not an option: it becomes a file named "-" in the working folder. After
        // "--", even "-x" or "--help" are files.
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-")) {
            result.outcome = Outcome::invalid;
            result.error = QStringLiteral("unknown option: %1").arg(argument);
            return result;
        }
        const std::optional<QString> path = localPathFromArgument(argument, workingFolder);
        if (!path) {
            result.outcome = Outcome::invalid;
            result.error = QStringLiteral("not a local file: %1").arg(argument);
            return result;
        }
        result.files.append(*path);
    }
    return result;
}

QString CommandLine::usage()
{
    QString verbs;
    for (const ServiceVerbEntry &entry : serviceVerbs)
        verbs += QStringLiteral("       pelkor %1 [FILE...]\n").arg(entry.option);
    return QStringLiteral("usage: pelkor [FILE...]\n") + verbs
        + QStringLiteral("Opens each archive in a window; with no file, shows the start window.\n"
                         "A verb hands the files to that task's window; with no file, it asks for them.\n");
}
