#pragma once

#include <QString>
#include <QUrl>

// Where the program talks to the network: the addresses come from the build
// settings, and an environment variable of the same name replaces one at run
// time (tests point them at a server on this machine). An empty address means
// the feature sends nothing.
namespace ServiceEndpoints {

// The environment variable's value when it is set, even to empty, else the
// build's value.
QString configured(const char *environmentVariable, const QString &builtIn);

// Whether the program may send to or fetch from the address: https, or plain
// http to this machine only.
bool isAccepted(const QUrl &url);

// Whether both addresses have the same scheme, host (without regard to case)
// and port, a default port counting as the scheme's.
bool isSameOrigin(const QUrl &url, const QUrl &other);

} // namespace ServiceEndpoints
