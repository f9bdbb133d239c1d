/*
 * Reads key files into a map from group to key-value pairs kept as written, resolving escapes only
 * when a value is asked for. rawValue returns text untouched for callers with their own quoting,
 * such as Exec lines; string, localizedString and list resolve escapes. localizedString builds key
 * names from locale variants and reads them through string.
 */
#include "DesktopEntryFile.h"

#include <QFile>

namespace {

// "de_DE.UTF-8@euro" -> de_DE@euro, de_DE, de@euro, de.
QStringList localeVariants(QString language)
{
    // Parts are cut from the end: the modifier after "@", the encoding after ".", then the country
    // after "_"; modifier and country keep their separators so they can be appended as they are.
    QString modifier;
    if (const qsizetype at = language.indexOf(u'@'); at >= 0) {
        modifier = language.mid(at);
        language.truncate(at);
    }
    if (const qsizetype dot = language.indexOf(u'.'); dot >= 0)
        language.truncate(dot);
    QString country;
    if (const qsizetype underscore = language.indexOf(u'_'); underscore >= 0) {
        country = language.mid(underscore);
        language.truncate(underscore);
    }
    QStringList variants;
    // A value such as "@euro" or ".UTF-8" alone leaves no language, so no variant is tried.
    if (language.isEmpty())
        return variants;
    if (!country.isEmpty() && !modifier.isEmpty())
        variants << language + country + modifier;
    if (!country.isEmpty())
        variants << language + country;
    if (!modifier.isEmpty())
        variants << language + modifier;
    variants << language;
    return variants;
}

} // namespace

QString DesktopEntryFile::unescaped(const QString &value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash as the last character has no partner and is copied as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            result += c;
            continue;
        }
        switch (value.at(++i).unicode()) {
        case 's':
            result += u' ';
            break;
        case 'n':
            result += u'\n';
            break;
        case 't':
            result += u'\t';
            break;
        case 'r':
            result += u'\r';
            break;
        case '\\':
            result += u'\\';
            break;
        default:
            // Unknown pairs keep both characters, so "\;" and Exec escapes survive for list and
            // the Exec tokenizer.
            result += c;
            result += value.at(i);
            break;
        }
    }
    return result;
}

std::optional<DesktopEntryFile> DesktopEntryFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(QString::fromUtf8(file.readAll()));
}

DesktopEntryFile DesktopEntryFile::parse(const QString &text)
{
    DesktopEntryFile entry;
    QHash<QString, QString> *group = nullptr;
    // Each line is trimmed, so indented keys and headers are accepted and a "\r" before each
    // newline is dropped.
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // operator[] returns an existing group, so a repeated header adds to the same group
            // and its earlier keys still win.
            group = &entry.m_groups[line.mid(1, line.size() - 2).toString()];
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Lines before the first header, lines without "=", and lines with nothing before "=" are
        // skipped.
        if (!group || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        if (!group->contains(key))
            group->insert(key, line.mid(equals + 1).trimmed().toString());
    }
    return entry;
}

bool DesktopEntryFile::hasGroup(const QString &group) const
{
    return m_groups.contains(group);
}

QStringList DesktopEntryFile::keys(const QString &group) const
{
    return m_groups.value(group).keys();
}

std::optional<QString> DesktopEntryFile::rawValue(const QString &group, const QString &key) const
{
    const auto found = m_groups.constFind(group);
    if (found == m_groups.cend())
        return std::nullopt;
    const auto value = found->constFind(key);
    if (value == found->cend())
        return std::nullopt;
    return *value;
}

std::optional<QString> DesktopEntryFile::string(const QString &group, const QString &key) const
{
    if (const std::optional<QString> raw = rawValue(group, key))
        return unescaped(*raw);
    return std::nullopt;
}

std::optional<QString> DesktopEntryFile::localizedString(const QString &group, const QString &key,
                                                         const QString &language) const
{
    // Example: Name with "de_DE" tries Name[de_DE], then Name[de]; the first key present wins,
    // even when its value is empty.
    for (const QString &variant : localeVariants(language))
        if (std::optional<QString> value = string(group, key + u'[' + variant + u']'))
            return value;
    return std::nullopt;
}

QStringList DesktopEntryFile::list(const QString &group, const QString &key) const
{
    const std::optional<QString> raw = rawValue(group, key);
    if (!raw)
        return {};
    // Split first, so that "\\;" ends an element and "\;" does not.
    QStringList elements;
    QString element;
    auto finish = [&] {
        if (!element.isEmpty())
            elements << unescaped(element);
        element.clear();
    };
    for (qsizetype i = 0; i < raw->size(); ++i) {
        const QChar c = raw->at(i);
        if (c == u'\\' && i + 1 < raw->size()) {
            const QChar next = raw->at(++i);
            if (next == u';') {
                element += next;
            } else {
                element += c;
                element += next;
            }
        } else if (c == u';') {
            finish();
        } else {
            element += c;
        }
    }
    finish();
    return elements;
}

bool DesktopEntryFile::boolean(const QString &group, const QString &key) const
{
    // A missing key compares unequal and reads as false, as do values such as True or 1.
    return rawValue(group, key) == QStringLiteral("true");
}
