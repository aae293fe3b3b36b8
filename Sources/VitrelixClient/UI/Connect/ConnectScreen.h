#pragma once

#include "Session/VitrelSession.h"

#include <QPointer>
#include <QWidget>

class ContentView;
class QLabel;
class QLineEdit;
class QPushButton;
class SegmentedControl;

// The connect screen: icon, title, subtitle, the route picker, the address row (Wi‑Fi
// only), the password, the connect button, the route's hint, and the session's last error
// in red (or the advice to stay on trusted networks). Shows and edits the fields of its
// ContentView; Return in any field presses the connect button when it is enabled.
// GUI thread.
class ConnectScreen : public QWidget {
public:
    ConnectScreen(ContentView& content, VitrelSession& session, bool demo, QWidget* parent = nullptr);

    SegmentedControl* routePicker() const { return routePicker_; }
    QWidget* addressRow() const { return addressRow_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* connectButton() const { return connectButton_; }
    QLabel* routeHint() const { return hint_; }
    QLabel* messageLine() const { return message_; }

    static QString hintText(bool wifi);
    static inline const QString kAdvice = QStringLiteral("只在受信任的本地网络使用。");

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showIcon();
    void showFields();
    void showMessage();

    ContentView& content_;
    QPointer<VitrelSession> session_;
    QLabel* icon_;
    SegmentedControl* routePicker_;
    QWidget* addressRow_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* password_;
    QPushButton* connectButton_;
    QLabel* hint_;
    QLabel* message_;
};
