#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The phone simulator (vitrelix-phonesim) as a child process on free ports, with its input
// log in a temporary folder. Ended with the object.
class PhoneSimProcess {
public:
    // Extra command-line arguments come after the ports, password and input log.
    explicit PhoneSimProcess(
        const QStringList& extraArguments = {}, const QString& password = QStringLiteral("sim-pass"));
    ~PhoneSimProcess();

    // Ends the simulator now (terminate, then wait).
    void stop();

    bool isRunning() const { return nativePort_ > 0 && rfbPort_ > 0; }
    // Whether the simulator has ended on its own (or by stop()), and what it said on stderr.
    bool hasEnded() const { return process_.state() == QProcess::NotRunning; }
    QString errorOutput() { return QString::fromUtf8(process_.readAllStandardError()); }
    int nativePort() const { return nativePort_; }
    int rfbPort() const { return rfbPort_; }
    const QString& password() const { return password_; }

    // The input log so far, one object per line.
    QList<QJsonObject> inputs() const;
    // Waits until the input log holds at least `count` entries.
    bool waitForInputs(int count, int timeoutMs = 5000) const;

private:
    QTemporaryDir folder_;
    QProcess process_;
    QString password_;
    int nativePort_ = 0;
    int rfbPort_ = 0;
};
