#pragma once

#include "Session/VitrelSession.h"
#include "UI/Widgets/PhraseLabel.h"

#include <QPointer>
#include <QWidget>

class ContentView;
class ProgressSpinner;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SegmentedControl;

// The connect screen: icon, title, subtitle, the route picker, the address row (Wi‑Fi
// only), the password, the connect button, the route's hint, and the session's last error
// in red (or the advice to stay on trusted networks). Shows and edits the fields of its
// ContentView; Return in any field presses the connect button when it is enabled. While the
// session's attempt is under way the button says so, with a spinner, and cannot start
// another. When the password store keeps nothing, a line under the password says so.
//
// Fits any window: on small ones the padding shrinks, the picker's label, the icon and the
// subtitle give way, the address row stacks, and what still does not fit scrolls.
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
    ProgressSpinner* spinner() const { return spinner_; }
    QLabel* routeHint() const { return hint_; }
    QLabel* messageLine() const { return message_; }
    QLabel* passwordStoreNotice() const { return storeNotice_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // The route's hint; the sentence about what is remembered only when it is.
    static QString hintText(bool wifi, bool remembered);
    static inline const QString kAdvice = QStringLiteral("只在受信任的本地网络使用。");
    static inline const QString kConnect = QStringLiteral("低延迟连接");
    static inline const QString kConnecting = QStringLiteral("正在连接…");
    static inline const QString kPasswordPlaceholder = QStringLiteral("TrollVNC 完全访问密码（仅首次填写）");
    static inline const QString kPasswordPlaceholderNotKept = QStringLiteral("TrollVNC 完全访问密码");

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showIcon();
    void showFields();
    void showMessage();
    // Padding, the rows that give way, and the button's width, for the present size.
    void fitToSize();
    void placeSpinner();

    ContentView& content_;
    QPointer<VitrelSession> session_;
    QScrollArea* scroll_;
    QWidget* page_;
    QVBoxLayout* column_;
    QLabel* icon_;
    PhraseLabel* subtitle_;
    QLabel* pickerLabel_;
    SegmentedControl* routePicker_;
    QWidget* addressRow_;
    QBoxLayout* addressLayout_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* password_;
    PhraseLabel* storeNotice_;
    QPushButton* connectButton_;
    ProgressSpinner* spinner_;
    PhraseLabel* hint_;
    PhraseLabel* message_;
};
