#pragma once

#include <QString>
#include <QtGlobal>

// Tendril's Qt message handler. It keeps what matters after the fact: critical messages (while
// LogFlags allows them), fatal messages, messages of other types, and any message beginning with
// "QObject::connect", which counts as fatal. Each line is appended to LogFilePath() with CR LF
// line ends and echoed to the debugger output (standard error, which holds it a bounded time at
// most: Tessaly may leave that pipe full); after a fatal message the process aborts.

namespace Vemar {

void LogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// The marker and text the handler writes for a message, with its line end; empty when the
// message leaves no trace. The handler adds name, version and time in front.
QString LogLineFor(int type, const QString& text);

} // namespace Vemar
