/*
 * Sets up the application's shared Qt state, then builds one session and the windows that work
 * over it. prepare sets the names, the icon, a Chinese default locale with Qt's own translations
 * when they load, and a Chinese font. start picks the USB tools, or starts the demo phone and
 * points the tools, the settings store and the password store at it, and only then makes the
 * session and opens the first window. openWindow needs both the session and the password store, so
 * it does nothing before start succeeds, and each window's new-window request calls it again. The
 * destructor deletes the windows before it disconnects the session.
 */
#include "UI/App/VitrelixApp.h"

#include "Demo/DemoPhone.h"
#include "Session/VitrelSession.h"
#include "Settings/Preferences.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Connect/ConnectScreen.h"
#include "VNC/VNCConnectionSettings.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

namespace {

// With 28, a window opened from one at (100, 50) is wanted at (128, 78); placeWithin may then pull
// it back inside the screen.
constexpr int kCascade = 28; // a new window's offset from the one it came from

// Takes the first of the four families, in this order, that the font database lists, and makes it
// the application font's only family. When none is installed the font is left as it was, and on
// macOS nothing changes.
void useChineseFont(QApplication& application)
{
#if !defined(Q_OS_MACOS)
    // Simplified Chinese glyphs, whatever the desktop's language prefers for Han characters.
    const QStringList families = QFontDatabase::families();
    for (const QString& candidate :
        { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
            QStringLiteral("Noto Sans SC"), QStringLiteral("WenQuanYi Micro Hei") }) {
        if (families.contains(candidate)) {
            QFont font = application.font();
            font.setFamilies({ candidate });
            application.setFont(font);
            return;
        }
    }
#else
    Q_UNUSED(application);
#endif
}

} // namespace

void VitrelixApp::prepare(QApplication& application)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vitrelix"));
    QCoreApplication::setApplicationName(QStringLiteral("Vitrelix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VITRELIX_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("local.vitrelix.Vitrelix"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vitrelix.svg")));

    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    // Parented to the application so it lives as long as the application does. When no qtbase
    // translation for the Chinese locale is found in Qt's translations folder, it is deleted at
    // once rather than installed empty.
    auto* translator = new QTranslator(&application);
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
    useChineseFont(application);
}

VitrelixApp::VitrelixApp(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
{
}

VitrelixApp::~VitrelixApp()
{
    // Entries for windows already closed (WA_DeleteOnClose) read as null, and deleting null does
    // nothing. The windows go first because they were made over the session that is disconnected
    // next.
    for (const QPointer<VitrelixWindow>& window : std::as_const(windows_)) {
        delete window.data();
    }
    windows_.clear();
    // No session exists when start failed or never ran.
    if (session_) {
        session_->disconnect();
        session_.reset();
    }
    demo_.reset();
}

std::optional<QString> VitrelixApp::start()
{
    VitrelSession::Configuration configuration;
    // When the folder is empty, the configuration keeps its default tool locations.
    if (!options_.usbToolsFolder.isEmpty()) {
        configuration.tools = USBToolLocations::inFolder(options_.usbToolsFolder);
    }
    if (options_.demo) {
        const QString folder = options_.programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                : options_.programFolder;
        demo_ = std::make_unique<DemoPhone>(DemoPhone::simulatorCandidates(folder));
        // When the demo fails to start, no phone and no session are left. The caller gets the
        // error text and no window opens.
        if (auto error = demo_->start()) {
            demo_.reset();
            return error;
        }
        configuration.tools = demo_->tools();
        configuration.nativeLocalPort = demo_->nativeTunnelPort();
        configuration.vncLocalPort = demo_->vncTunnelPort();
        // The user's own settings and secret store stay untouched.
        Preferences::useStoreFile(demo_->settingsFile());
        // This is written after the store was switched, so it lands in the demo's own settings
        // file: loopback at the simulator's VNC port, over the USB route.
        VNCConnectionSettings::save(
            QStringLiteral("127.0.0.1"), QString::number(demo_->simulatorVNCPort()), VNCConnectionRoute::usb);
        passwords_ = PasswordStore::inMemory(demo_->password());
    } else {
        passwords_ = PasswordStore::keychain();
    }
    // The session is made last, from the finished configuration. passwords_ is already set, so the
    // openWindow call below can succeed.
    session_ = std::make_unique<VitrelSession>(std::move(configuration));
    openWindow();
    return std::nullopt;
}

VitrelixWindow* VitrelixApp::openWindow()
{
    // No window can be made until start has made both.
    if (!session_ || !passwords_) {
        return nullptr;
    }
    // This is read before the new window exists, so it is the window the request came from. It is
    // null when no VitrelixWindow is active.
    const QPointer<VitrelixWindow> from = qobject_cast<VitrelixWindow*>(QApplication::activeWindow());
    auto* window = new VitrelixWindow(*session_, *passwords_, ContentView::Options { options_.demo });
    // Closing deletes the window, and its QPointer in windows_ turns null.
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &VitrelixWindow::newWindowRequested, this, [this] { openWindow(); });
    // Drops entries for windows already deleted, so the list does not grow with every open and
    // close.
    windows_.removeAll(nullptr);
    windows_.append(window);

    // Within the screen's available area, whatever its size and scale: a window taller than
    // the screen would hide the control panel.
    const QScreen* screen = from ? from->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize size = VitrelixWindow::fittingSize(area.size());
        // The new window cascades from its source, or else it is centred. For example, on an area
        // QRect(0, 0, 1920, 1080) with a fitting size of 370 × 800: centre (959, 539) minus (185,
        // 400) gives (774, 139).
        const QPoint wanted = from ? from->pos() + QPoint(kCascade, kCascade)
                                   : area.center() - QPoint(size.width() / 2, size.height() / 2);
        window->placeWithin(area, wanted);
    }
    // Fields are refreshed and focus is given to the connect screen before showing, so the window
    // appears ready to type into.
    window->contentView()->refreshFields();
    window->contentView()->connectScreen()->setFocus(Qt::OtherFocusReason);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Skips the entries whose window has already been deleted.
QList<VitrelixWindow*> VitrelixApp::windows() const
{
    QList<VitrelixWindow*> open;
    for (const QPointer<VitrelixWindow>& window : windows_) {
        if (window) {
            open.append(window);
        }
    }
    return open;
}
