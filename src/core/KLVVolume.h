#pragma once

#include <QString>

#include <optional>

// A mounted volume as the system reported it when the volume list was built.
// Immutable: a change of the mounts replaces the whole list.
class KLVVolume
{
public:
    // What the system reports about a volume. Anything it does not report
    // stays absent and takes the volume's documented default.
    struct Report
    {
        std::optional<QString> uuid;
        std::optional<QString> localizedName;
        std::optional<QString> name;
        std::optional<qint64> totalCapacity;
        std::optional<qint64> availableCapacity;
        std::optional<bool> supportsHardLinks;
        std::optional<bool> supportsSymbolicLinks;
        std::optional<bool> supportsJournaling;
        std::optional<bool> supportsCaseSensitiveNames;
        std::optional<bool> isJournaling;
        std::optional<bool> isLocal;
        std::optional<bool> isReadOnly;
        std::optional<bool> isInternal;
        std::optional<bool> isEjectable;
        std::optional<bool> isRemovable;
    };

    KLVVolume(const QString &root, const Report &report);

    const std::optional<QString> &uuid() const { return m_uuid; }
    const QString &name() const { return m_name; }
    // The mount point.
    const QString &root() const { return m_root; }
    qint64 totalSize() const { return m_totalSize; }
    qint64 availableSize() const { return m_availableSize; }
    bool supportsHardLinks() const { return m_supportsHardLinks; }
    bool supportsSymbolicLinks() const { return m_supportsSymbolicLinks; }
    bool supportsJournaling() const { return m_supportsJournaling; }
    bool caseSensitive() const { return m_caseSensitive; }
    bool isJournaling() const { return m_isJournaling; }
    bool isLocal() const { return m_isLocal; }
    bool isReadOnly() const { return m_isReadOnly; }
    bool isInternal() const { return m_isInternal; }
    bool isEjectable() const { return m_isEjectable; }
    bool isRemovable() const { return m_isRemovable; }

private:
    std::optional<QString> m_uuid;
    QString m_name;
    QString m_root;
    qint64 m_totalSize;
    qint64 m_availableSize;
    bool m_supportsHardLinks;
    bool m_supportsSymbolicLinks;
    bool m_supportsJournaling;
    bool m_caseSensitive;
    bool m_isJournaling;
    bool m_isLocal;
    bool m_isReadOnly;
    bool m_isInternal;
    bool m_isEjectable;
    bool m_isRemovable;
};
