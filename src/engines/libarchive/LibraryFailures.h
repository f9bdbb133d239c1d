#pragma once

#include "ReaderProtocol.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

struct CArchive;

// The library engine's failures told for the person: what the bridge
// record's last failure, a failed entry or a failed write means.
namespace LibraryFailures {

// Translated in the engine's own context.
QString tr(const char *text);

// The bridge's last failure.
QString text(const CArchive &record);
// Why writing a file failed, from the system's error number.
QString writeText(int error);
// The failure of one entry as the reader met it.
QString entryText(const CArchive &record, const ReaderProtocol::EntryResult &result);
// Why an entry whose stored name or path is too deep to be written is not:
// named as the tree lists it. Nothing for any other entry.
std::optional<QString> tooDeep(QByteArrayView rawName, const QString &name);
// The file name of the archive's first volume.
QString archiveName(const CArchive &record);
// Whether the failure is the library's own words for a password that does
// not open an entry.
bool passphraseRefused(const CArchive &record);

} // namespace LibraryFailures
