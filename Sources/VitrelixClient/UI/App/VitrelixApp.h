#pragma once

#include "VNC/PasswordStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class DemoPhone;
class QApplication;
class VitrelSession;
class VitrelixWindow;

// The application: one session for its whole life, shared by a group of windows. The
// first window opens at start; the "new window" shortcut of any window opens another with
// fields of its own on the same session; closing the last one quits. In the demo, the
// session reaches a simulated phone (DemoPhone) and keeps the settings in the demo's own
// file and the password in memory. On destruction: windows closed, the session
// disconnected, the demo's phone stopped. GUI thread.
class VitrelixApp : public QObject {
public:
    struct Options {
        bool demo = false;
        // Where idevice_id and iproxy are; empty: the platform's folders.
        QString usbToolsFolder;
        // Where the demo looks for the simulator first; empty: this program's own folder.
        QString programFolder;
    };

    // What every window shares: names (organisation and application "Vitrelix"), Qt's
    // own Chinese texts, a font with Chinese glyphs, the window icon. Once, after the
    // QApplication is made.
    static void prepare(QApplication& application);

    explicit VitrelixApp(Options options, QObject* parent = nullptr);
    ~VitrelixApp() override;

    // Makes the session (after starting the demo's phone) and opens the first window; the
    // reason in Chinese when it cannot.
    std::optional<QString> start();

    VitrelixWindow* openWindow();

    VitrelSession* session() const { return session_.get(); }
    DemoPhone* demoPhone() const { return demo_.get(); }
    QList<VitrelixWindow*> windows() const;

private:
    const Options options_;
    std::unique_ptr<DemoPhone> demo_;
    std::unique_ptr<VitrelSession> session_;
    std::optional<PasswordStore> passwords_;
    QList<QPointer<VitrelixWindow>> windows_;
};
