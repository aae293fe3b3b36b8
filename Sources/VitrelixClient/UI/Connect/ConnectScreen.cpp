/*
 * Builds the connect page inside a scroll area. Each edit to the route, host, port or password is
 * written straight into ContentView. ContentView's fieldsChanged and the session's connecting flag
 * come back through showFields, which rewrites a field only when its text differs. The session's
 * last error drives showMessage. Both end in fitToSize, which sets the padding, the picker label,
 * the address row's direction and the button width from the width. Once the page is visible, it
 * also hides the icon and then the subtitle when the height runs short. The spinner is a child of
 * the connect button, placed through an event filter whenever the button resizes.
 */
#include "UI/Connect/ConnectScreen.h"

#include "Session/VitrelSession.h"
#include "UI/App/ContentView.h"
#include "UI/Widgets/ProgressSpinner.h"
#include "UI/Widgets/SegmentedControl.h"
#include "UI/Widgets/Style.h"
#include "VNC/VNCConnectionRoute.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kIconSize = 54;
constexpr int kPortWidth = 78;
// Narrower than this beside the port, the host field goes above it.
constexpr int kNarrowestHost = 110;
constexpr int kSpinnerSize = 16;
constexpr int kSpinnerGap = 6;

PhraseLabel* textLine(const QString& text, Style::TextStyle style, QWidget* parent)
{
    auto* label = new PhraseLabel(text, parent);
    label->setFont(Style::font(style));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Expanding horizontally, so the centred text spans the column and wraps within it.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

PhraseLabel* secondaryLabel(const QString& text, Style::TextStyle style, QWidget* parent)
{
    PhraseLabel* label = textLine(text, style, parent);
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

QString ConnectScreen::hintText(bool wifi, bool remembered)
{
    if (wifi) {
        // The remembered sentence, when present, comes first and is followed by the instruction.
        // When nothing is remembered, only the instruction shows.
        return (remembered ? QStringLiteral("已记住此 Wi\u2011Fi 地址。") : QString())
            + QStringLiteral("请使用手机 TrollVNC 显示的 IP 和端口。");
    }
    return (remembered ? QStringLiteral("已记住数据线连接。") : QString())
        + QStringLiteral("插线、解锁并信任 iPhone 后直接点\u201c低延迟连接\u201d。");
}

ConnectScreen::ConnectScreen(ContentView& content, VitrelSession& session, bool demo, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , session_(&session)
{
    setFont(Style::font(Style::TextStyle::body));
    // What does not fit the window scrolls; the page is as wide as the window.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);
    page_ = new QWidget(scroll_);
    page_->setAutoFillBackground(false);

    column_ = new QVBoxLayout(page_);
    column_->setContentsMargins(28, 28, 28, 28);
    column_->setSpacing(14);
    // Together with the stretch added after the message, this centres the column vertically when
    // there is height to spare.
    column_->addStretch(1);

    icon_ = new QLabel(page_);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setFixedHeight(kIconSize);
    column_->addWidget(icon_);

    column_->addWidget(textLine(QStringLiteral("连接 TrollVNC"), Style::TextStyle::title2, page_));

    subtitle_
        = secondaryLabel(QStringLiteral("连接后画面会直接显示在这个窗口内。"), Style::TextStyle::body, page_);
    column_->addWidget(subtitle_);
    if (demo) {
        auto* notice = textLine(
            QStringLiteral(
                "演示模式：连接的是本机上的模拟手机。设置和密码只用于这次演示，不会写入你的设置和钥匙串。"),
            Style::TextStyle::footnote, page_);
        notice->setObjectName(QStringLiteral("demoNotice"));
        notice->setFont(Style::font(Style::TextStyle::footnote, QFont::Medium));
        notice->setMaximumWidth(470);
        notice->setStyleSheet(QStringLiteral("QLabel#demoNotice { color: #B85C00; }"));
        column_->addWidget(notice);
    }

    // Route picker: its label, then one segment per route, in the routes' order.
    auto* pickerRow = new QWidget(page_);
    pickerRow->setMaximumWidth(300);
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(8);
    pickerLabel_ = new QLabel(QStringLiteral("连接方式"), pickerRow);
    pickerLabel_->setFont(Style::font(Style::TextStyle::body));
    QStringList titles;
    // A segment's index is the route's position in VNCConnectionRoutes::all(). Both the activated
    // handler and showFields convert through that list.
    for (const VNCConnectionRoute route : VNCConnectionRoutes::all()) {
        titles.append(VNCConnectionRoutes::title(route));
    }
    routePicker_ = new SegmentedControl(titles, pickerRow);
    routePicker_->setAccessibleName(QStringLiteral("连接方式"));
    pickerLabel_->setBuddy(routePicker_);
    pickerLayout->addWidget(pickerLabel_);
    pickerLayout->addWidget(routePicker_, 1);
    // Centred like the rest of the column: equal stretches either side take what the row,
    // at most 300 wide, leaves over.
    auto* pickerCentre = new QHBoxLayout;
    pickerCentre->setContentsMargins(0, 0, 0, 0);
    pickerCentre->addStretch(1);
    // Stretch 1000 against 1 and 1 gives the row nearly all spare width until it reaches its 300
    // maximum. After that, the two outer stretches split the remainder evenly.
    pickerCentre->addWidget(pickerRow, 1000);
    pickerCentre->addStretch(1);
    column_->addLayout(pickerCentre);

    addressRow_ = new QWidget(page_);
    addressRow_->setMaximumWidth(470);
    // A plain QBoxLayout, so fitToSize can switch it between side by side and stacked.
    addressLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, addressRow_);
    addressLayout_->setContentsMargins(0, 0, 0, 0);
    addressLayout_->setSpacing(8);
    host_ = new QLineEdit(addressRow_);
    host_->setPlaceholderText(QStringLiteral("iPhone IP，例如 192.168.1.x"));
    port_ = new QLineEdit(addressRow_);
    port_->setPlaceholderText(QStringLiteral("5901"));
    // The fixed port width is part of the threshold that fitToSize uses to stack the host above
    // the port.
    port_->setFixedWidth(kPortWidth);
    addressLayout_->addWidget(host_, 1);
    addressLayout_->addWidget(port_, 0, Qt::AlignLeft);
    column_->addWidget(addressRow_);

    password_ = new QLineEdit(page_);
    password_->setEchoMode(QLineEdit::Password);
    // A bullet of text size: the style's default disc is a wide glyph in CJK fonts.
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    password_->setMaximumWidth(470);
    column_->addWidget(password_);

    // Shown only when showFields finds that passwords are not kept.
    storeNotice_ = secondaryLabel(PasswordStore::kNotRemembered, Style::TextStyle::footnote, page_);
    storeNotice_->setMaximumWidth(470);
    storeNotice_->hide();
    column_->addWidget(storeNotice_);

    connectButton_ = new QPushButton(kConnect, page_);
    connectButton_->setAutoDefault(false);
    // The spinner sits inside the button, left of its caption, while an attempt runs.
    spinner_ = new ProgressSpinner(Style::secondary(palette()), connectButton_);
    spinner_->setFixedSize(kSpinnerSize, kSpinnerSize);
    spinner_->hide();
    // The filter repositions the spinner each time the button is resized.
    connectButton_->installEventFilter(this);
    column_->addWidget(connectButton_, 0, Qt::AlignHCenter);

    hint_ = secondaryLabel(QString(), Style::TextStyle::footnote, page_);
    hint_->setMaximumWidth(520);
    column_->addWidget(hint_);

    message_ = textLine(QString(), Style::TextStyle::footnote, page_);
    column_->addWidget(message_);
    column_->addStretch(1);

    for (QWidget* field :
        { static_cast<QWidget*>(host_), static_cast<QWidget*>(port_), static_cast<QWidget*>(password_) }) {
        // Only the horizontal policy changes, so each field grows to its maximum width and keeps
        // its own height.
        field->setSizePolicy(QSizePolicy::Expanding, field->sizePolicy().verticalPolicy());
    }
    scroll_->setWidget(page_);

    connect(routePicker_, &SegmentedControl::activated, this,
        [this](int index) { content_.setConnectionRoute(VNCConnectionRoutes::all().value(index)); });
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& text) { content_.setVncHost(text); });
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { content_.setVncPort(text); });
    connect(password_, &QLineEdit::textEdited, this,
        [this](const QString& text) { content_.setVncPassword(text); });
    connect(connectButton_, &QPushButton::clicked, this, [this] { content_.saveAndConnect(); });
    connect(&content_, &ContentView::fieldsChanged, this, &ConnectScreen::showFields);
    connect(&session, &VitrelSession::isConnectingChanged, this, &ConnectScreen::showFields);
    // An error can arrive while the connect screen is showing, so the message updates on its own
    // signal.
    connect(&session, &VitrelSession::lastErrorChanged, this, &ConnectScreen::showMessage);

    showIcon();
    showFields();
    showMessage();
    // Focusing the screen puts the caret in the password field.
    setFocusProxy(password_);
}

void ConnectScreen::showFields()
{
    const bool wifi = content_.connectionRoute() == VNCConnectionRoute::wifi;
    const bool connecting = session_ && session_->isConnecting();
    routePicker_->setCurrentIndex(int(VNCConnectionRoutes::all().indexOf(content_.connectionRoute())));
    showText(host_, content_.vncHost());
    showText(port_, content_.vncPort());
    showText(password_, content_.vncPassword());
    addressRow_->setVisible(wifi);
    connectButton_->setText(connecting ? kConnecting : kConnect);
    // The button is enabled only when no attempt is running and ContentView allows a connection.
    const bool enabled = !connecting && content_.isConnectEnabled();
    if (!enabled && connectButton_->hasFocus()) {
        // Qt would pass the focus on as a Tab does, selecting the next field's text for the
        // next key to replace: the password takes it back as it is.
        password_->setFocus(Qt::OtherFocusReason);
    }
    connectButton_->setEnabled(enabled);
    spinner_->setVisible(connecting);
    // Over Wi-Fi the hint reports a remembered host. Over the cable it reports a remembered
    // password.
    hint_->setText(hintText(wifi, wifi ? content_.isHostRemembered() : content_.isPasswordRemembered()));
    const bool kept = content_.remembersPasswords();
    password_->setPlaceholderText(kept ? kPasswordPlaceholder : kPasswordPlaceholderNotKept);
    storeNotice_->setVisible(!kept);
    // Rows may have appeared or changed text, which changes the heights fitToSize measures.
    fitToSize();
}

void ConnectScreen::showMessage()
{
    if (!session_) {
        return;
    }
    const auto& error = session_->lastError();
    // Without an error the line shows the standing advice instead.
    message_->setText(error ? *error : kAdvice);
    // The error is the line that matters most: body size at least; the advice stays small.
    message_->setFont(
        error ? Style::font(Style::TextStyle::body, QFont::Medium) : Style::font(Style::TextStyle::footnote));
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, error ? Style::red(colors) : Style::secondary(colors));
    message_->setPalette(colors);
    fitToSize();
}

void ConnectScreen::fitToSize()
{
    // For example, a 390×260 window gives 260 / 13 = 20. A 100-pixel side gives 7, raised to 8.
    // Anything from 364 up is capped at 28.
    const int padding = std::clamp(std::min(width(), height()) / 13, 8, 28);
    column_->setContentsMargins(padding, padding, padding, padding);
    // Room for a vertical scroll bar is kept in every choice, so that its coming and going
    // changes none of them.
    const int pageWidth
        = std::max(1, width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_));
    const int inner = pageWidth - 2 * padding;

    // The label hides when the row cannot hold it, the 8-pixel spacing and the picker at their
    // preferred widths.
    pickerLabel_->setVisible(
        inner >= pickerLabel_->sizeHint().width() + 8 + routePicker_->sizeHint().width());
    addressLayout_->setDirection(
        inner >= kNarrowestHost + 8 + kPortWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    int buttonWidth = connectButton_->sizeHint().width();
    if (!spinner_->isHidden()) {
        // Room for the spinner is added on both sides so the caption stays centred beside it.
        buttonWidth += 2 * (kSpinnerSize + kSpinnerGap);
    }
    // Clamped to the inner width, and to at least 1, so the button never forces the page wider
    // than the window.
    connectButton_->setMinimumWidth(std::max(1, std::min(buttonWidth, inner)));

    // Heights are only known once the rows are on screen.
    if (!isVisible()) {
        return;
    }
    // The icon gives way first, then the subtitle; what is still too tall scrolls.
    const int spacing = column_->spacing();
    const int iconPart = kIconSize + spacing;
    // The subtitle's height is taken at the width it will actually have, limited by its maximum
    // width.
    const int subtitlePart = subtitle_->heightForWidth(std::min(inner, subtitle_->maximumWidth())) + spacing;
    column_->invalidate();
    // This measures the column as it is now. Parts hidden by an earlier call are added back below,
    // so needed is the height of the full column.
    int needed = column_->heightForWidth(pageWidth);
    if (icon_->isHidden()) {
        needed += iconPart;
    }
    if (subtitle_->isHidden()) {
        needed += subtitlePart;
    }
    // For example, with a height of 500, needed 540 and an icon part of 68: the icon hides and the
    // subtitle stays, since 472 ≤ 500.
    icon_->setVisible(needed <= height());
    subtitle_->setVisible(needed - iconPart <= height());
}

void ConnectScreen::placeSpinner()
{
    // The spinner is 8 pixels from the button's left edge and centred vertically. For example, a
    // 32-pixel button gives y = 8.
    spinner_->move(kSpinnerGap + 2, (connectButton_->height() - kSpinnerSize) / 2);
}

bool ConnectScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == connectButton_ && event->type() == QEvent::Resize) {
        placeSpinner();
    }
    // The base result is passed on, so the button still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void ConnectScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitToSize();
}

void ConnectScreen::keyPressEvent(QKeyEvent* event)
{
    // Return or Enter reaching the screen acts as a click only while the button is enabled.
    // Otherwise the key goes to the default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && connectButton_->isEnabled()) {
        connectButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConnectScreen::showIcon()
{
    // The symbol is drawn at the widget's device pixel ratio and in the palette's secondary
    // colour, so it is redrawn when either changes.
    icon_->setPixmap(Style::symbol(QStringLiteral("phone-arrow"), QSize(kIconSize, kIconSize),
        Style::secondary(palette()), devicePixelRatioF()));
}

void ConnectScreen::showEvent(QShowEvent* event)
{
    showIcon(); // the screen, and with it the pixel ratio, may have changed
    QWidget::showEvent(event);
    // Called after the base show handler, once the page counts as visible, so the height checks in
    // fitToSize run.
    fitToSize();
}

void ConnectScreen::changeEvent(QEvent* event)
{
    // The icon's tint and the message's colours are derived from the palette, so both are rebuilt.
    if (event->type() == QEvent::PaletteChange) {
        showIcon();
        showMessage();
    }
    QWidget::changeEvent(event);
}
