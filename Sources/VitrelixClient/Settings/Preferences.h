#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The user's typed preferences (organisation and application "Vitrelix"). Booleans, numbers
// and texts keep their types in the store, which the readers below depend on.
// On Linux the store is a JSON file (Paths::preferencesFile()); on macOS the native defaults.
// GUI thread.
// The demo keeps its settings apart from the user's: useStoreFile() points every reader
// and writer at another JSON file for the rest of the process.
// One store stays open for the process; a file that does not parse is kept aside (renamed
// "….unreadable-<time>", with a log line) before a new one is written.
class Preferences {
public:
    Preferences() = delete;

    // The stored value with its stored type; an invalid QVariant when nothing is stored.
    static QVariant value(const QString& key);
    static void setValue(const QString& key, const QVariant& value);
    static void remove(const QString& key);

    // From now on the preferences live in this JSON file. Call once at start, before
    // anything reads a preference.
    static void useStoreFile(const QString& path);

    // A stored Boolean; a stored number 0 or 1 reads as false or true. Any other number,
    // a text or any other type counts as absent.
    static std::optional<bool> boolValue(const QString& key);

    // A stored text; any other type counts as absent.
    static std::optional<QString> textValue(const QString& key);
};
