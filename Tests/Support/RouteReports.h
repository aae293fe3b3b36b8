#pragma once

#include "Session/VitrelSession.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

// What the session's routes report, sent the way a route sends it (its own signals), for
// tests of what the session and the views make of it when no real peer is needed: a phone
// size of nothing, say, or a state no phone would put the session in.
namespace RouteReports {

// A TrollVNC picture and its framebuffer's size (a null picture tells only the size).
inline void vncPicture(VitrelSession& session, const QImage& image, QSizeF size)
{
    emit session.vncRoute().picture(image, size);
}

inline void vncState(VitrelSession& session, bool connected, const std::optional<QString>& message = {})
{
    emit session.vncRoute().stateReported(connected, message);
}

// The phone's first info message on the native route.
inline void nativeLive(VitrelSession& session, QSizeF size)
{
    emit session.cableRoute().nativeLive(size);
}

// An error of the cable route (none: clear it).
inline void cableError(VitrelSession& session, const std::optional<QString>& error)
{
    emit session.cableRoute().errorChanged(error);
}

inline void captureCardOpened(VitrelSession& session)
{
    emit session.captureCardMode().opened();
}

} // namespace RouteReports
