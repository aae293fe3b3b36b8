#pragma once

#include <QString>

class VitrelSession;

// What the views derive from the session's route flags.
namespace ConnectionStatus {

// A picture route is live: TrollVNC or the native stream.
bool isConnected(const VitrelSession& session);

// "原生" on the native route, else "VNC" on TrollVNC, else "未连接".
QString shortStatus(const VitrelSession& session);

} // namespace ConnectionStatus
