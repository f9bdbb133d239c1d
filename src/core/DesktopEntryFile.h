#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// A key file as desktop entries, service menus, mimeapps.list and
// mimeinfo.cache write it: [Group] headers, Key=Value lines, "#" comments,
// localised keys such as Name[de_DE]. Within a group the first line of a key
// counts; later repeats are ignored.
class DesktopEntryFile
{
public:
    // Nothing when the file cannot be read.
    static std::optional<DesktopEntryFile> read(const QString &path);
    static DesktopEntryFile parse(const QString &text);

    // The string escapes (\s \n \t \r \\) resolved; any other backslash pair
    // stays as written.
    static QString unescaped(const QString &value);

    bool hasGroup(const QString &group) const;
    // The group's keys, in no particular order.
    QStringList keys(const QString &group) const;

    // The value exactly as written, escapes included (an Exec line keeps its
    // own quoting rules).
    std::optional<QString> rawValue(const QString &group, const QString &key) const;
    // The value with the string escapes (\s \n \t \r \\) resolved.
    std::optional<QString> string(const QString &group, const QString &key) const;
    // The value of the key's best variant for the language ("de_DE@euro"
    // tries de_DE@euro, de_DE, de@euro, de); nothing when no variant matches.
    // The unlocalised value is never returned.
    std::optional<QString> localizedString(const QString &group, const QString &key, const QString &language) const;
    // A ";"-separated list; "\;" stands for a ";" inside an element. Empty
    // elements are dropped.
    QStringList list(const QString &group, const QString &key) const;
    // True only for the value "true".
    bool boolean(const QString &group, const QString &key) const;

private:
    QHash<QString, QHash<QString, QString>> m_groups;
};
