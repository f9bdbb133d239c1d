/*
 * Turns a desktop entry's Exec value into argument lists without a shell. tokenize splits the line
 * into tokens, each a run of segments marked quoted or not; fileArityOf counts the unquoted file
 * codes to choose one run per file or one run for all; expandToken then replaces field codes
 * within each token, so a token always yields whole arguments. Malformed input surfaces as an
 * empty optional, which both public functions pass on.
 */
#include "DesktopEntryExec.h"

#include "DesktopEntryFile.h"

#include <QUrl>

namespace {

// A piece of one argument, and whether it stood inside double quotes (where
// field codes are not expanded).
struct Segment
{
    QString text;
    bool quoted = false;
};
using Token = QList<Segment>;

std::optional<QList<Token>> tokenize(const QString &line)
{
    QList<Token> tokens;
    Token token;
    bool started = false;
    bool quoted = false;
    // Escaped characters count as quoted: they are never part of a field code.
    auto append = [&](QChar c, bool literal) {
        // A new segment starts whenever quotedness changes, so x"%f" keeps the unquoted x apart
        // from the quoted %f.
        if (token.isEmpty() || token.last().quoted != literal)
            token.append(Segment {QString(), literal});
        token.last().text += c;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < line.size() && QStringView(u"\"`$\\").contains(line.at(i + 1))) {
                append(line.at(++i), true);
            } else {
                append(c, true);
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            // Consecutive blanks produce no empty tokens, since started stays false until a
            // character or a quote arrives.
            if (started)
                tokens.append(token);
            token.clear();
            started = false;
        } else if (c == u'"') {
            // A quote does not end a token: ab"cd"ef stays one token of three segments.
            quoted = started = true;
            // An empty pair of quotes is still an argument.
            token.append(Segment {QString(), true});
        } else if (c == u'\\') {
            // A lone trailing backslash has nothing to escape, so the whole line is rejected.
            if (i + 1 == line.size())
                return std::nullopt;
            append(line.at(++i), true);
            started = true;
        } else {
            append(c, false);
            started = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (started)
        tokens.append(token);
    return tokens;
}

bool isFileCode(QChar code)
{
    return code == u'f' || code == u'u' || code == u'F' || code == u'U';
}

bool isDeprecatedCode(QChar code)
{
    return QStringView(u"dDnNvm").contains(code);
}

// The single field code a token consists of, if it is nothing else.
std::optional<QChar> standaloneCode(const Token &token)
{
    // Only an unquoted token of exactly two characters such as %F qualifies; %% is excluded so it
    // becomes a literal percent below.
    if (token.size() == 1 && !token.first().quoted && token.first().text.size() == 2 && token.first().text.at(0) == u'%'
        && token.first().text.at(1) != u'%')
        return token.first().text.at(1);
    return std::nullopt;
}

QString urlOf(const QString &file)
{
    // Fully encoded, so spaces and other special characters in a path become percent escapes.
    return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
}

// The arguments one token becomes for a run on the given files (all of them
// for %F and %U; the one file of this run, if any, for %f and %u).
std::optional<QStringList> expandToken(const Token &token, const DesktopEntryAction &action, const QStringList &files)
{
    // Standalone codes may become zero, one or many arguments; %i becomes two, --icon and the
    // icon, or none without an icon.
    if (const std::optional<QChar> code = standaloneCode(token)) {
        switch (code->unicode()) {
        case 'F':
            return files;
        case 'U': {
            QStringList urls;
            for (const QString &file : files)
                urls << urlOf(file);
            return urls;
        }
        case 'f':
            // With no files %f vanishes instead of leaving an empty argument.
            return files.isEmpty() ? QStringList() : QStringList {files.constFirst()};
        case 'u':
            return files.isEmpty() ? QStringList() : QStringList {urlOf(files.constFirst())};
        case 'i':
            return action.icon.isEmpty() ? QStringList() : QStringList {QStringLiteral("--icon"), action.icon};
        default:
            if (isDeprecatedCode(*code))
                return QStringList();
            break;
        }
    }

    // Codes inside other text are replaced in place: --file=%f with /tmp/a gives the single
    // argument --file=/tmp/a.
    QString argument;
    for (const Segment &segment : token) {
        if (segment.quoted) {
            argument += segment.text;
            continue;
        }
        const QString &text = segment.text;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) != u'%') {
                argument += text.at(i);
                continue;
            }
            // A % at the very end of a segment has no code letter, which makes the line malformed.
            if (++i == text.size())
                return std::nullopt;
            switch (text.at(i).unicode()) {
            case '%':
                argument += u'%';
                break;
            case 'f':
                if (!files.isEmpty())
                    argument += files.constFirst();
                break;
            case 'u':
                if (!files.isEmpty())
                    argument += urlOf(files.constFirst());
                break;
            case 'c':
                argument += action.name;
                break;
            case 'k':
                argument += action.entryFilePath;
                break;
            default:
                // Lists and the icon pair cannot be part of a larger argument.
                if (!isDeprecatedCode(text.at(i)))
                    return std::nullopt;
                break;
            }
        }
    }
    return QStringList {argument};
}

// The file codes outside quotes decide; more than one makes the line malformed.
std::optional<ExecFileArity> fileArityOf(const QList<Token> &tokens)
{
    int fileCodes = 0;
    ExecFileArity arity = ExecFileArity::none;
    for (const Token &token : tokens) {
        for (const Segment &segment : token) {
            if (segment.quoted)
                continue;
            // The bound skips a final lone %, and ++i steps over the code letter, so %% is
            // consumed as a pair and never counted.
            for (qsizetype i = 0; i + 1 < segment.text.size(); ++i) {
                if (segment.text.at(i) != u'%')
                    continue;
                const QChar code = segment.text.at(++i);
                if (isFileCode(code)) {
                    ++fileCodes;
                    arity = code == u'f' || code == u'u' ? ExecFileArity::single : ExecFileArity::list;
                }
            }
        }
    }
    if (fileCodes > 1)
        return std::nullopt;
    return arity;
}

} // namespace

std::optional<ExecFileArity> execFileArity(const QString &exec)
{
    // Entry-file escapes such as \s are resolved first; tokenize then applies the Exec quoting to
    // the result.
    const std::optional<QList<Token>> tokens = tokenize(DesktopEntryFile::unescaped(exec));
    if (!tokens || tokens->isEmpty())
        return std::nullopt;
    return fileArityOf(*tokens);
}

std::optional<QList<CommandLine>> expandExecLine(const DesktopEntryAction &action, const QStringList &files)
{
    const std::optional<QList<Token>> tokens = tokenize(DesktopEntryFile::unescaped(action.exec));
    if (!tokens || tokens->isEmpty())
        return std::nullopt;

    const std::optional<ExecFileArity> arity = fileArityOf(*tokens);
    if (!arity)
        return std::nullopt;
    const bool singleFile = *arity == ExecFileArity::single;
    // The program comes from the entry alone, never from a file name.
    const Token &program = tokens->constFirst();
    // Any unquoted % in the first token rejects the line, so no field code can supply the program;
    // the first token therefore always expands to exactly one argument.
    if (std::any_of(program.cbegin(), program.cend(),
                    [](const Segment &s) { return !s.quoted && s.text.contains(u'%'); }))
        return std::nullopt;

    QList<QStringList> runs;
    // Example: viewer %f with files a and b gives two runs, viewer a and viewer b; with %F both go
    // in one run, and with no file code the files are dropped. No files still give one run.
    if (singleFile && files.size() > 1) {
        for (const QString &file : files)
            runs << QStringList {file};
    } else {
        runs << files;
    }

    QList<CommandLine> commands;
    for (const QStringList &runFiles : std::as_const(runs)) {
        CommandLine command;
        for (const Token &token : *tokens) {
            const std::optional<QStringList> arguments = expandToken(token, action, runFiles);
            if (!arguments)
                return std::nullopt;
            command << *arguments;
        }
        // A program written as "" expands to an empty name, which cannot be started.
        if (command.constFirst().isEmpty())
            return std::nullopt;
        commands << command;
    }
    return commands;
}
