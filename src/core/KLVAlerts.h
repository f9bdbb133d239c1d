#pragma once

#include "Presenter.h"

#include <QString>
#include <QStringList>

#include <optional>

// The program's standard alerts. Each belongs to its owner's window (the
// window that asked, or any widget in it: see Presenter), runs on the main
// thread and blocks until answered; answers are Presenter's button responses.
namespace KLVUtils {

// The biggest archive the failure alerts offer to mail to us (100 MiB).
inline constexpr qint64 maximumFeedbackFileSize = 104857600;

// message with one "OK" button.
void alert(const QObject *owner, const QString &message);
void alertInformative(const QObject *owner, const QString &message, const QString &informativeText);

// Buttons in the given order, Return selecting defaultTitle (the first title
// when empty); one "OK" button when no titles are given. With escResponse, Esc
// and Ctrl+. end the alert with that response.
int runAlert(const QObject *owner, const QString &message, const QString &informativeText, Presenter::AlertStyle style,
             const QStringList &buttonTitles = {}, const QString &defaultTitle = {},
             std::optional<int> escResponse = std::nullopt);

// "Open failed!" and "Extract failed!", offering "Request Help" (a feedback
// mail with the file attached) for one rar, zip or 7z archive small enough to
// mail. reason: what the job said went wrong, shown below the usual text.
void alertCannotOpen(const QObject *owner, const QStringList &files);
void alertExtractFailed(const QObject *owner, const QStringList &files, const QString &reason = {});

// "Some items were left out.", naming the sockets, named pipes and devices a
// compression or an addition did not store.
void alertLeftOut(const QObject *owner, const QStringList &paths);

} // namespace KLVUtils
