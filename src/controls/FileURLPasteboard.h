#pragma once

#include <QString>
#include <QStringList>

class QMimeData;

// The one type under which windows read and write file addresses on the
// clipboard and in drags.
const QString &fileURLPasteboardType();

// The local file paths of the file addresses in the data, in their order;
// addresses of anything but local files are skipped.
QStringList filePathsFromMimeData(const QMimeData *data);
