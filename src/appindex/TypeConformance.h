#pragma once

#include <QString>

// Whether a file of fileType may go to something that declares declaredType:
// - the two are equal;
// - declaredType is "public.content", which takes every typed file;
// - declaredType is a group of KLVConf::utiGroups listing fileType (one
//   level: a member's members do not count);
// - the file's MIME type inherits declaredType in the shared MIME database
//   (a C source is plain text). The parent every type inherits,
//   application/octet-stream, does not count, or an application declaring
//   raw data would open everything.
bool typeConformsTo(const QString &fileType, const QString &declaredType);
