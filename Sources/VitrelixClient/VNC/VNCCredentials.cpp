#include "VNC/VNCCredentials.h"

#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Runs a job to its end in a local event loop; false when it did not finish in time (the
// job then finishes, and deletes itself, on its own later). The loop keeps D-Bus replies
// and timers flowing but holds the user's clicks and keys back until the job is done: a
// second press of the connect button inside a slow save would otherwise start a connect
// in the middle of the first.
bool runJob(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    // The plain-file fallback some backends offer would leave the password readable on disk.
    job->setInsecureFallback(false);
    auto finished = std::make_shared<bool>(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [finished, &loop] {
        *finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!*finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!*finished) {
        job->setAutoDelete(true);
        QObject::disconnect(job, nullptr, &loop, nullptr);
    }
    return *finished;
}

} // namespace

QString localizedDescription(CredentialError error)
{
    switch (error) {
    case CredentialError::keychain:
        return QStringLiteral("无法把密码保存到本机钥匙串。");
    case CredentialError::passwordFile:
        return QStringLiteral("无法生成 TigerVNC 密码文件。");
    }
    return {};
}

std::optional<QString> VNCCredentials::load(std::chrono::milliseconds timeout)
{
    return read(timeout).password;
}

VNCCredentials::Reading VNCCredentials::read(std::chrono::milliseconds timeout)
{
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(kKey);
    if (!runJob(job, timeout)) {
        return {};
    }
    const std::unique_ptr<QKeychain::ReadPasswordJob> done(job);
    switch (done->error()) {
    case QKeychain::NoError:
        break;
    case QKeychain::EntryNotFound:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Reading { std::nullopt, true }; // a store is there: nothing in it for us
    default:
        return {}; // no backend, no bus, no Secret Service
    }
    // The library undoes the binary form of items earlier builds stored: the bytes either way.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString password = decoder.decode(done->binaryData());
    if (decoder.hasError()) {
        return Reading { std::nullopt, true };
    }
    return Reading { std::move(password), true };
}

std::optional<CredentialError> VNCCredentials::save(
    const QString& password, std::chrono::milliseconds timeout)
{
    auto* removal = new QKeychain::DeletePasswordJob(kService);
    removal->setKey(kKey);
    if (runJob(removal, timeout)) {
        delete removal; // its outcome does not matter: no item is not an error
    }

    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(kKey);
    // As text: the item holds the password's UTF-8 bytes, as other programs reading it
    // expect (the binary form would store base64 text).
    job->setTextData(password);
    if (!runJob(job, timeout)) {
        return CredentialError::keychain;
    }
    const std::unique_ptr<QKeychain::WritePasswordJob> done(job);
    if (done->error() != QKeychain::NoError) {
        return CredentialError::keychain;
    }
    return std::nullopt;
}
