#pragma once

#include "VNC/VNCCredentials.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Where the connect screen keeps the TrollVNC password: the platform's secret store
// (VNCCredentials), or, for the demo, this process's memory only. GUI thread.
struct PasswordStore {
    std::function<std::optional<QString>()> load;
    std::function<std::optional<CredentialError>(const QString& password)> save;
    // Whether a password saved now is still there at the next start: false once a read found
    // no store to ask or a save failed, true again after a save that worked. Every copy of a
    // store shares it. Empty: always.
    std::function<bool()> remembers;

    bool remembersPasswords() const { return !remembers || remembers(); }

    // The first time a copy finds it cannot remember, it writes kNotRememberedLogLine.
    static PasswordStore keychain();
    // Starts out holding `password`; saving replaces it. Nothing leaves the process.
    static PasswordStore inMemory(const QString& password);

    // What the connect screen tells the user, and the log, when passwords are not remembered.
    static const QString kNotRemembered;
    static const QString kNotRememberedLogLine;
};
