#pragma once

#include <QString>

// Type identifiers ("public.folder", "public.zip-archive", …) over the
// system's MIME database. Known identifiers map to MIME types through one
// table; a MIME type with no identifier in the table stands for itself.
namespace TypeIdentifiers {

// The canonical MIME type of an identifier; "" for an unknown identifier that
// is not a MIME type either.
QString mimeTypeForIdentifier(const QString &identifier);

// The identifier of a MIME type or of one of its aliases; the canonical MIME
// name when the table has none.
QString identifierForMimeType(const QString &mimeType);

// The identifier of the file's content type, judged by name and content.
QString identifierForFile(const QString &path);

// The identifier a file name with this extension (without the dot) is given.
// An extension the MIME database does not know gets a dynamic identifier
// ("dyn.ext." + the extension) that names no real type.
QString identifierForExtension(const QString &extension);
bool isDynamic(const QString &identifier);

// The person's name for the type ("ZIP archive"); "" when the type is dynamic,
// unknown or plain data.
QString localizedDescription(const QString &identifier);

} // namespace TypeIdentifiers
