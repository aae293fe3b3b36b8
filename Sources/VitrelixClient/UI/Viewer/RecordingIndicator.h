#pragma once

#include "Session/VitrelSession.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

// While the session records: a red dot and the time recorded so far ("● 01:23") in the
// picture's top-right corner, counting each second, and how many video units were dropped
// when the disk could not keep up ("● 01:23 · 丢弃 37"); on the native route, until the
// phone's first key frame has come, that it waits for one. Its right edge stays where it
// was placed as it grows. Takes neither the pointer nor the keyboard; does nothing while
// hidden. GUI thread.
class RecordingIndicator : public QWidget {
public:
    static inline const QString kWaitingText = QStringLiteral("等待关键帧…");

    explicit RecordingIndicator(VitrelSession& session, QWidget* parent = nullptr);

    // "01:23" (minutes and seconds; hours in front past an hour), and the drops if any.
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<VitrelSession> session_;
    QTimer tick_;
};
