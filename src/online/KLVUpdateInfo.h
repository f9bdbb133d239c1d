#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One version on offer, as the update check's reply describes it.
struct KLVUpdateInfo
{
    QString version;
    qint64 buildVersion = 0;
    // Release notes, shown as plain text.
    QString message;
    // Carried along; nothing depends on it.
    bool canIgnore = false;
    // The package's file extension (the check asks for "deb").
    QString format;
    QString url;
    // What the downloaded package must be. Replies without them stay
    // readable; such a version is fetched from the web site instead.
    std::optional<QString> sha256;
    std::optional<qint64> size;

    // Whether the package can be downloaded and checked before it is offered.
    bool isVerifiable() const;

    // Whether this build is newer than the running one.
    bool isNewVersion() const;
    bool isNewVersion(qint64 runningBuild) const;
};

// The update check's reply.
struct KLVUpdateResponse
{
    // 0 means success.
    qint64 resultCode = 0;
    KLVUpdateInfo data;

    // The reply's JSON object; nothing when a required key is missing, null
    // or of another type. Unknown keys are ignored.
    static std::optional<KLVUpdateResponse> decode(const QByteArray &body);
};

// A build text read as a decimal number; 0 for text that is none, or is out
// of range.
qint64 buildNumberFromText(const QString &build);
// The running program's build number.
qint64 runningBuildNumber();
