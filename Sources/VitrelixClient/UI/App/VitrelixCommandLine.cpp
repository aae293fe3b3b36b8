/*
 * Turns vitrelix's arguments into an action plus VitrelixApp options, with every message in
 * Chinese. parse walks the arguments after the program name in order. Help or version ends parsing
 * at once. --demo and --usb-tools set options, and anything else fails. A --usb-tools folder must
 * exist and hold executable idevice_id and iproxy, which missingTools checks. asksForHelpOrVersion
 * is true when either flag appears anywhere, even after an argument that parse would reject first.
 */
#include "UI/App/VitrelixCommandLine.h"

#include "USB/USBMuxBridge.h"

#include <QFileInfo>

#include <optional>

namespace VitrelixCommandLine {

namespace {

bool isHelp(const QString& argument)
{
    return argument == QLatin1String("-h") || argument == QLatin1String("--help");
}

bool isVersion(const QString& argument)
{
    return argument == QLatin1String("-v") || argument == QLatin1String("--version");
}

// Builds an error result that carries only the message; its options stay at their defaults.
Parsed failure(const QString& error)
{
    Parsed parsed;
    parsed.action = Parsed::Action::error;
    parsed.error = error;
    return parsed;
}

// Why a --usb-tools folder will not do: which of the tools it lacks, where, and the
// packages that bring them. Nothing when both are there.
std::optional<QString> missingTools(const QString& folder)
{
    // Only the first path in each tool's list is checked.
    const USBToolLocations tools = USBToolLocations::inFolder(folder);
    QStringList missing;
    for (const QString& path : { tools.ideviceId.first(), tools.iproxy.first() }) {
        const QFileInfo tool(path);
        // A directory, or a file that is not executable, counts as missing. Only its file name is
        // reported.
        if (!tool.isFile() || !tool.isExecutable()) {
            missing.append(tool.fileName());
        }
    }
    if (missing.isEmpty()) {
        return std::nullopt;
    }
    // One arg() call: a second would also replace a "%2" inside the folder's name.
    return QStringLiteral("--usb-tools 指定的文件夹中没有可执行的 %1：%2\n"
                          "这两个工具来自 libimobiledevice，Debian/Ubuntu 上请安装 %3 和 %4"
                          "（装好后在 /usr/bin 中，无需 --usb-tools）；或者指定放着 idevice_id 和 "
                          "iproxy 的文件夹。")
        .arg(missing.join(QStringLiteral(" 和 ")), folder, kUSBToolPackages.first(), kUSBToolPackages.last());
}

} // namespace

bool asksForHelpOrVersion(const QStringList& arguments)
{
    // Starts at 1 to skip the program name. Unlike parse, it never stops at an unknown option.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (isHelp(arguments.at(i)) || isVersion(arguments.at(i))) {
            return true;
        }
    }
    return false;
}

Parsed parse(const QStringList& arguments)
{
    Parsed parsed;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Help or version wins over anything parsed before it, and nothing after it is examined:
        // "--demo --help --bogus" gives help.
        if (isHelp(argument)) {
            parsed.action = Parsed::Action::help;
            return parsed;
        }
        if (isVersion(argument)) {
            parsed.action = Parsed::Action::version;
            return parsed;
        }
        if (argument == QLatin1String("--demo")) {
            parsed.options.demo = true;
        } else if (argument == QLatin1String("--usb-tools")
            || argument.startsWith(QLatin1String("--usb-tools="))) {
            QString folder;
            // Everything after the first '=' is kept, so "--usb-tools=a=b" names the folder "a=b".
            // An empty value fails below.
            if (argument.contains(QLatin1Char('='))) {
                folder = argument.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                folder = arguments.at(++i);
            }
            if (folder.isEmpty()) {
                return failure(QStringLiteral("--usb-tools 需要一个文件夹。"));
            }
            if (!QFileInfo(folder).isDir()) {
                return failure(QStringLiteral("--usb-tools 指定的文件夹不存在：%1").arg(folder));
            }
            // Stored absolute, so the folder means the same even if the working directory changes
            // later.
            parsed.options.usbToolsFolder = QFileInfo(folder).absoluteFilePath();
            if (const auto missing = missingTools(parsed.options.usbToolsFolder)) {
                return failure(*missing);
            }
        } else {
            return failure(
                QStringLiteral("未知的选项：%1\n用 vitrelix --help 查看可用的选项。").arg(argument));
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (parsed.options.demo && !parsed.options.usbToolsFolder.isEmpty()) {
        return failure(QStringLiteral("--demo 自带模拟的 USB 工具，不能和 --usb-tools 一起使用。"));
    }
    return parsed;
}

QString helpText()
{
    return QStringLiteral(
        "用法：vitrelix [选项]\n"
        "\n"
        "在桌面窗口中显示 iPhone 的屏幕，并用鼠标、触控板和键盘操作它。\n"
        "可通过数据线（低延迟原生协议，TrollVNC 作后备）、Wi\u2011Fi（TrollVNC）连接，\n"
        "也可以从 HDMI 采集卡取画面。\n"
        "\n"
        "选项：\n"
        "  --demo                 演示模式：启动一部模拟手机，无需真的 iPhone。\n"
        "                         点“低延迟连接”即可看到它；不读写你的设置和钥匙串。\n"
        "  --usb-tools <文件夹>   在此文件夹中查找 idevice_id 和 iproxy\n"
        "                         （默认依次查找 /usr/local/bin 和 /usr/bin）。\n"
        "  -h, --help             显示此帮助并退出。\n"
        "  -v, --version          显示版本并退出。\n"
        "\n"
        "文件：\n"
        "  日志：$XDG_STATE_HOME/Vitrelix/Logs/Vitrelix.log（未设置时为 ~/.local/state/…）\n"
        "  设置：$XDG_CONFIG_HOME/Vitrelix/Vitrelix.json（未设置时为 ~/.config/…）\n"
        "  TrollVNC 密码保存在桌面的密钥环（Secret Service）中，不写入任何文件。\n");
}

QString versionText()
{
    // VITRELIX_VERSION is a build-time string, the same one prepare gives to QCoreApplication.
    return QStringLiteral("Vitrelix %1\n").arg(QStringLiteral(VITRELIX_VERSION));
}

} // namespace VitrelixCommandLine
