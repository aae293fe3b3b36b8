#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Why the password could not be stored; its description is shown as it is.
enum class CredentialError {
    keychain, // "无法把密码保存到本机钥匙串。"
    passwordFile, // "无法生成 TigerVNC 密码文件。" (raised by nothing)
};

QString localizedDescription(CredentialError error);

// The TrollVNC password in the platform's secret store (Secret Service on Linux, the
// Keychain on macOS, the Credential Manager on Windows): service "local.vitrelix.trollvnc",
// key "bocn-tggunw-zlxgkcgw", the UTF-8 bytes as the value. Never a plain file.
// GUI thread: each call runs its job to the end in a local event loop (the platform may ask
// the user to unlock the store meanwhile), but gives up after the time-out. User input to
// this process waits until the call returns; timers and other events keep running.
class VNCCredentials {
public:
    VNCCredentials() = delete;

    static inline const QString kService = QStringLiteral("local.vitrelix.trollvnc");
    static inline const QString kKey = QStringLiteral("bocn-tggunw-zlxgkcgw");
    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::minutes(2);

    // The stored password; nothing on any failure, and for bytes that are not UTF-8.
    static std::optional<QString> load(std::chrono::milliseconds timeout = kDefaultTimeout);

    // What load() finds, and whether a store answered at all: none runs, there is no session
    // bus, or it did not answer in time (the password then cannot be remembered either).
    struct Reading {
        std::optional<QString> password;
        bool storeAnswered = false;
    };
    static Reading read(std::chrono::milliseconds timeout = kDefaultTimeout);

    // Replaces the stored password (the old item is deleted first, whatever follows).
    static std::optional<CredentialError> save(
        const QString& password, std::chrono::milliseconds timeout = kDefaultTimeout);
};
