/*
 * Derives an entry's tree key from its stored filename, or "" when unreadable.
 */
#include "KRFileInfo.h"

#include "EntryPaths.h"

QString KRFileInfo::entryPath() const
{
    return filename ? EntryPaths::normalized(*filename, isDirectory()) : QString();
}
