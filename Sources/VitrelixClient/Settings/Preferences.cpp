#include "Settings/Preferences.h"

#include "Log/VitrelLog.h"
#include "Platform/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>

namespace {

// Set once at start (the demo), before any reader; empty: the platform's store.
QString& storeFileOverride()
{
    static QString path;
    return path;
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty()) {
        return true; // a new, empty store
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        map.insert(it.key(), it.value().toVariant());
    }
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format
        = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

// Where the store lives now: the override, else the platform's place (empty on macOS,
// whose native defaults have no file of ours).
QString storeFile()
{
    if (!storeFileOverride().isEmpty()) {
        return storeFileOverride();
    }
#if defined(Q_OS_MACOS)
    return {};
#else
    return Paths::preferencesFile();
#endif
}

std::unique_ptr<QSettings> openStore(const QString& file)
{
    if (file.isEmpty()) {
        return std::make_unique<QSettings>(QStringLiteral("Vitrelix"), QStringLiteral("Vitrelix"));
    }
    return std::make_unique<QSettings>(file, jsonFormat());
}

// A file that does not parse would be replaced by one holding only the next key written,
// and the user's values would be gone: it is kept under a name that says so.
void keepUnreadableFileAside(const QString& file)
{
    const QString stem = file + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    for (int n = 2; QFile::exists(aside) && n < 100; ++n) {
        aside = stem + QLatin1Char('-') + QString::number(n);
    }
    if (QFile::rename(file, aside)) {
        VitrelLog::write(QStringLiteral("设置文件无法读取，已另存为 %1，改用新的设置文件").arg(aside));
    } else {
        VitrelLog::write(QStringLiteral("设置文件无法读取，也无法另存：%1").arg(file));
    }
}

// The one store, kept open: reading the file again for every value would cost the GUI thread
// dearly with a large file. sync() takes in changes made to the file by others.
QSettings& store()
{
    static std::unique_ptr<QSettings> settings;
    static QString openedFile;
    const QString file = storeFile();
    if (!settings || openedFile != file) {
        settings = openStore(file);
        openedFile = file;
    } else {
        settings->sync();
    }
    if (settings->status() == QSettings::FormatError && !file.isEmpty()) {
        settings.reset(); // lets go of the file before it is moved
        keepUnreadableFileAside(file);
        settings = openStore(file);
    }
    return *settings;
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

QVariant Preferences::value(const QString& key)
{
    return store().value(key);
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    QSettings& settings = store();
    settings.setValue(key, value);
    settings.sync(); // in the file at once, as each write was before
}

void Preferences::remove(const QString& key)
{
    QSettings& settings = store();
    settings.remove(key);
    settings.sync();
}

void Preferences::useStoreFile(const QString& path)
{
    storeFileOverride() = path;
}

std::optional<bool> Preferences::boolValue(const QString& key)
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool) {
        return stored.toBool();
    }
    if (isNumber(stored)) {
        const double number = stored.toDouble();
        if (number == 0) {
            return false;
        }
        if (number == 1) {
            return true;
        }
    }
    return std::nullopt;
}

std::optional<QString> Preferences::textValue(const QString& key)
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QString) {
        return stored.toString();
    }
    return std::nullopt;
}
