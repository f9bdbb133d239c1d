#pragma once

#include "KLVUpdateInfo.h"

#include <QUrl>

#include <chrono>
#include <functional>

class QObject;

// The update check: asks the product's web site for the latest version and
// decides what the person sees. A build without an update address sends
// nothing. Main thread only.
//
// Reply handling, on the main thread:
// - no answer, an answer that does not decode, or a result code other than 0:
//   "Network failure!" for a manual check, nothing for the automatic one;
// - else the info is handed to `replied`; then, unless automatic updates are
//   off for an automatic check, a newer build opens the update prompt (an
//   automatic check only when the build is also above
//   "last_notified_version_code"), and a manual check that finds nothing newer
//   says so; finally `showStartWindow` runs.
namespace KLVUpdateCheck {

struct Handlers
{
    // Keeps the info of every successful reply.
    std::function<void(const KLVUpdateInfo &info)> replied;
    std::function<void()> showStartWindow;
};

inline constexpr std::chrono::milliseconds defaultTimeout {30000};

// The request for a manual or an automatic check; nothing without an
// acceptable update address.
std::optional<QUrl> requestUrl(bool manual);

// Sends one check; the handlers run only while the context lives.
void start(bool manual, const QObject *context, Handlers handlers, std::chrono::milliseconds timeout = defaultTimeout);

} // namespace KLVUpdateCheck
