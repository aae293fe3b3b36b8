/*
 * Derives a connection state and a short label from the session's two route flags; when both are
 * active, the label names the native route.
 */
#include "UI/Chrome/ConnectionStatus.h"

#include "Session/VitrelSession.h"

namespace ConnectionStatus {

bool isConnected(const VitrelSession& session)
{
    return session.isVNCActive() || session.isNativeActive();
}

QString shortStatus(const VitrelSession& session)
{
    if (session.isNativeActive()) {
        return QStringLiteral("原生");
    }
    if (session.isVNCActive()) {
        return QStringLiteral("VNC");
    }
    return QStringLiteral("未连接");
}

} // namespace ConnectionStatus
