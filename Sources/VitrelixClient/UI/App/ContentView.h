#pragma once

#include "Session/VitrelSession.h"
#include "VNC/PasswordStore.h"
#include "VNC/VNCConnectionRoute.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class ConnectScreen;
class ConnectedView;
class HeaderRow;
class NoticeBubble;
class ScreenshotTaker;
class QStackedLayout;

// The root view of a window: the connect screen (under the header row) while no picture
// route is live, the connected view while one is. Holds the window's own view state, the
// connect screen's four fields and whether the chrome floats over the picture; everything
// else it reads from the session. The fields are refreshed from the stored settings each
// time the content comes on screen: when the window opens and at each switch (a password
// already typed is kept). A window left full screen by the connected view comes back to its
// own size with the connect screen.
//
// The end of a recording, and a screenshot's outcome, are told where the user is once the
// session has settled: over the picture while the window stays connected, over the connect
// screen when the connection ended. GUI thread.
class ContentView : public QWidget {
    Q_OBJECT

public:
    struct Options {
        bool demo = false; // says so in the header bar and on the connect screen
    };

    ContentView(VitrelSession& session, PasswordStore passwords, Options options, QWidget* parent = nullptr);
    ~ContentView() override;

    // View state.
    const QString& vncHost() const { return vncHost_; }
    const QString& vncPort() const { return vncPort_; }
    const QString& vncPassword() const { return vncPassword_; }
    VNCConnectionRoute connectionRoute() const { return connectionRoute_; }
    bool isChromeVisible() const { return isChromeVisible_; }
    void setVncHost(const QString& host);
    void setVncPort(const QString& port);
    void setVncPassword(const QString& password);
    void setConnectionRoute(VNCConnectionRoute route);
    void setChromeVisible(bool visible);

    // Derived from the session.
    bool isConnected() const;
    QString shortStatus() const;

    // The connect button is disabled without a password, and on the Wi‑Fi route without a
    // host (white space at both ends does not count).
    static bool connectEnabled(const QString& password, VNCConnectionRoute route, const QString& host);
    bool isConnectEnabled() const { return connectEnabled(vncPassword_, connectionRoute_, vncHost_); }
    // The Wi‑Fi port typed: empty gives 5901; otherwise an optional "+" or "-" and ASCII
    // digits only, with a value in 0…65535; anything else gives 5901.
    static std::uint16_t portNumber(const QString& text);

    // What the stores hold, as last read or written here: a password, a Wi‑Fi address. And
    // whether the password store keeps passwords at all.
    bool isPasswordRemembered() const { return passwordRemembered_; }
    bool isHostRemembered() const { return hostRemembered_; }
    bool remembersPasswords() const { return passwords_.remembersPasswords(); }

    // Fills the fields from the stored settings; an empty password from the password store.
    void refreshFields();
    // The connect button: stores the password and the settings, then connects by the route
    // chosen. A password that cannot be stored is still used.
    void saveAndConnect();

    bool showsConnectedView() const { return connected_ != nullptr; }
    ConnectScreen* connectScreen() const { return connectScreen_; }
    HeaderRow* headerRow() const { return headerRow_; }
    ConnectedView* connectedView() const { return connected_; }
    VitrelSession& session() const { return *session_; }
    // Notices over the connect screen (a recording that ended with its route).
    NoticeBubble* connectNotice() const { return connectNotice_; }
    // Saves screenshots of the connected view; its outcome is told where the user is, also
    // when the connection ended meanwhile.
    ScreenshotTaker* screenshotTaker() const { return screenshots_; }

signals:
    // One of the four fields changed (by the user or by a refresh), or what the stores hold.
    void fieldsChanged();
    void chromeVisibilityChanged();
    // The root now shows the connected view (true) or the connect screen (false).
    void rootSwitched(bool connected);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateRoot();
    void showRecordingOutcome(const QStringList& files, const std::optional<QString>& error);
    // The notice over whichever view shows now.
    NoticeBubble* currentNotice();

    QPointer<VitrelSession> session_;
    const PasswordStore passwords_;
    const Options options_;

    QString vncHost_;
    QString vncPort_ = QStringLiteral("5901");
    QString vncPassword_;
    VNCConnectionRoute connectionRoute_ = VNCConnectionRoute::usb;
    bool isChromeVisible_ = false;
    bool passwordRemembered_ = false;
    bool hostRemembered_ = false;

    QStackedLayout* stack_;
    QWidget* connectPage_;
    HeaderRow* headerRow_;
    ConnectScreen* connectScreen_;
    ConnectedView* connected_ = nullptr; // exists while the connected view is shown
    NoticeBubble* connectNotice_;
    ScreenshotTaker* screenshots_;
};
