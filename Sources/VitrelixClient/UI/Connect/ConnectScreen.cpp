#include "UI/Connect/ConnectScreen.h"

#include "Session/VitrelSession.h"
#include "UI/App/ContentView.h"
#include "UI/Widgets/SegmentedControl.h"
#include "UI/Widgets/Style.h"
#include "VNC/VNCConnectionRoute.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 54;

QLabel* secondaryLabel(const QString& text, Style::TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Style::font(style));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, Style::secondary(colors));
    label->setPalette(colors);
    return label;
}

// Changes a field's text only when it differs, so the caret stays where the user left it.
void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text) {
        field->setText(text);
    }
}

} // namespace

QString ConnectScreen::hintText(bool wifi)
{
    return wifi
        ? QStringLiteral("已记住此 Wi\u2011Fi 地址。请使用手机 TrollVNC 显示的 IP 和端口。")
        : QStringLiteral("已记住数据线连接。插线、解锁并信任 iPhone 后直接点\u201c低延迟连接\u201d。");
}

ConnectScreen::ConnectScreen(ContentView& content, VitrelSession& session, bool demo, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , session_(&session)
{
    setFont(Style::font(Style::TextStyle::body));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->addStretch(1);

    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setFixedHeight(kIconSize);
    column->addWidget(icon_);

    auto* title = new QLabel(QStringLiteral("连接 TrollVNC"), this);
    title->setFont(Style::font(Style::TextStyle::title2));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    column->addWidget(
        secondaryLabel(QStringLiteral("连接后画面会直接显示在这个窗口内。"), Style::TextStyle::body, this));
    if (demo) {
        auto* notice = new QLabel(
            QStringLiteral(
                "演示模式：连接的是本机上的模拟手机。设置和密码只用于这次演示，不会写入你的设置和钥匙串。"),
            this);
        notice->setObjectName(QStringLiteral("demoNotice"));
        notice->setFont(Style::font(Style::TextStyle::footnote, QFont::Medium));
        notice->setAlignment(Qt::AlignHCenter);
        notice->setWordWrap(true);
        notice->setMaximumWidth(470);
        notice->setStyleSheet(QStringLiteral("QLabel#demoNotice { color: #B85C00; }"));
        column->addWidget(notice);
    }

    // Route picker: its label, then one segment per route, in the routes' order.
    auto* pickerRow = new QWidget(this);
    pickerRow->setMaximumWidth(300);
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(8);
    auto* pickerLabel = new QLabel(QStringLiteral("连接方式"), pickerRow);
    pickerLabel->setFont(Style::font(Style::TextStyle::body));
    QStringList titles;
    for (const VNCConnectionRoute route : VNCConnectionRoutes::all()) {
        titles.append(VNCConnectionRoutes::title(route));
    }
    routePicker_ = new SegmentedControl(titles, pickerRow);
    routePicker_->setAccessibleName(QStringLiteral("连接方式"));
    pickerLabel->setBuddy(routePicker_);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(routePicker_, 1);
    // Centred like the rest of the column: equal stretches either side take what the row,
    // at most 300 wide, leaves over.
    auto* pickerCentre = new QHBoxLayout;
    pickerCentre->setContentsMargins(0, 0, 0, 0);
    pickerCentre->addStretch(1);
    pickerCentre->addWidget(pickerRow, 1000);
    pickerCentre->addStretch(1);
    column->addLayout(pickerCentre);

    addressRow_ = new QWidget(this);
    addressRow_->setMaximumWidth(470);
    auto* addressLayout = new QHBoxLayout(addressRow_);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(8);
    host_ = new QLineEdit(addressRow_);
    host_->setPlaceholderText(QStringLiteral("iPhone IP，例如 192.168.1.x"));
    port_ = new QLineEdit(addressRow_);
    port_->setPlaceholderText(QStringLiteral("5901"));
    port_->setFixedWidth(78);
    addressLayout->addWidget(host_, 1);
    addressLayout->addWidget(port_);
    column->addWidget(addressRow_);

    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    // A bullet of text size: the style's default disc is a wide glyph in CJK fonts.
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    password_->setPlaceholderText(QStringLiteral("TrollVNC 完全访问密码（仅首次填写）"));
    password_->setMaximumWidth(470);
    column->addWidget(password_);

    connectButton_ = new QPushButton(QStringLiteral("低延迟连接"), this);
    connectButton_->setAutoDefault(false);
    column->addWidget(connectButton_, 0, Qt::AlignHCenter);

    hint_ = secondaryLabel(QString(), Style::TextStyle::footnote, this);
    hint_->setMaximumWidth(520);
    column->addWidget(hint_);

    message_ = new QLabel(this);
    message_->setFont(Style::font(Style::TextStyle::footnote));
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message_);
    column->addStretch(1);

    for (QWidget* field :
        { static_cast<QWidget*>(host_), static_cast<QWidget*>(port_), static_cast<QWidget*>(password_),
            static_cast<QWidget*>(hint_), static_cast<QWidget*>(message_) }) {
        field->setSizePolicy(QSizePolicy::Expanding, field->sizePolicy().verticalPolicy());
    }

    connect(routePicker_, &SegmentedControl::activated, this,
        [this](int index) { content_.setConnectionRoute(VNCConnectionRoutes::all().value(index)); });
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& text) { content_.setVncHost(text); });
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { content_.setVncPort(text); });
    connect(password_, &QLineEdit::textEdited, this,
        [this](const QString& text) { content_.setVncPassword(text); });
    connect(connectButton_, &QPushButton::clicked, this, [this] { content_.saveAndConnect(); });
    connect(&content_, &ContentView::fieldsChanged, this, &ConnectScreen::showFields);
    connect(&session, &VitrelSession::lastErrorChanged, this, &ConnectScreen::showMessage);

    showIcon();
    showFields();
    showMessage();
    setFocusProxy(password_);
}

void ConnectScreen::showFields()
{
    const bool wifi = content_.connectionRoute() == VNCConnectionRoute::wifi;
    routePicker_->setCurrentIndex(int(VNCConnectionRoutes::all().indexOf(content_.connectionRoute())));
    showText(host_, content_.vncHost());
    showText(port_, content_.vncPort());
    showText(password_, content_.vncPassword());
    addressRow_->setVisible(wifi);
    connectButton_->setEnabled(content_.isConnectEnabled());
    hint_->setText(hintText(wifi));
}

void ConnectScreen::showMessage()
{
    if (!session_) {
        return;
    }
    const auto& error = session_->lastError();
    message_->setText(error ? *error : kAdvice);
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, error ? Style::red(colors) : Style::secondary(colors));
    message_->setPalette(colors);
}

void ConnectScreen::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && connectButton_->isEnabled()) {
        connectButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConnectScreen::showIcon()
{
    icon_->setPixmap(Style::symbol(QStringLiteral("phone-arrow"), QSize(kIconSize, kIconSize),
        Style::secondary(palette()), devicePixelRatioF()));
}

void ConnectScreen::showEvent(QShowEvent* event)
{
    showIcon(); // the screen, and with it the pixel ratio, may have changed
    QWidget::showEvent(event);
}

void ConnectScreen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        showIcon();
        showMessage();
    }
    QWidget::changeEvent(event);
}
