#pragma once

#include "KLVArchive.h"

#include <functional>

class QObject;

// Gives a password to an archive the way every window does: on the archive's
// own task queue, behind any job already queued there (a backend may take a
// while to test it), then, on the main thread, answers whether the archive
// took it (it no longer needs a password). The answer is dropped when the
// context is gone by then. Call on the main thread.
void checkArchivePassword(const KLVArchive::Ref &archive, const QString &password, const QObject *context,
                          std::function<void(bool accepted)> answer);
