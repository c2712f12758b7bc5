/*
 * Turns starting at login on and off through one desktop entry file, whose presence is the whole
 * setting. autostartEntryPath() finds the place, autostartEntry() makes the text, and
 * setStartsAtLogin() writes or removes the file. The menu action calls these and reads the file
 * again after a failure, so that its check mark follows the disk.
 */
#include "desktop/session/autostart.h"

#include "zorbits/core/atomic_file.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <stdexcept>
#include <system_error>

namespace zorbits::desktop {

namespace {

// A desktop entry's Exec value: the program as one quoted argument. Inside quotes a quote,
// backtick, dollar or backslash takes a backslash, and the value's own escaping doubles
// every backslash again; a percent is doubled (field codes).
std::string execArgument(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would be
        // negative and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw std::invalid_argument("the program's path has a control character");
        // A dollar becomes two backslashes and the dollar: reading the value leaves one backslash,
        // and reading the quotes then takes the dollar as it is.
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        // Three here and the character itself below make four backslashes, which the two readings
        // halve to two and then one.
        if (c == '\\') out += "\\\\\\";
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::filesystem::path autostartEntryPath(const GetEnv& getenv) {
    std::filesystem::path config;
    if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = environment::homeFolder(getenv) / ".config";
    return config / "autostart" / "app.zorbits.desktop.desktop";
}

std::string autostartEntry(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zorbits!\n"
           "Comment=Carries your music library onto your phones\n"
           "Exec=" + execArgument(program.string()) + " --hidden\n"
           "Icon=app.zorbits.desktop\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool startsAtLogin(const GetEnv& getenv) {
    std::error_code ignored;
    // Only the file's presence counts, not what it says. A file that can't be examined is taken as
    // absent.
    return std::filesystem::is_regular_file(autostartEntryPath(getenv), ignored);
}

void setStartsAtLogin(bool on, const std::filesystem::path& program, const GetEnv& getenv) {
    const auto path = autostartEntryPath(getenv);
    if (on) {
        std::filesystem::create_directories(path.parent_path());
        atomic_file::write(path, autostartEntry(program), 0644);
    } else {
        std::error_code error;
        // A file that is already gone is no error here, so turning the setting off twice succeeds.
        std::filesystem::remove(path, error);
        if (error) throw std::system_error(error, "removing " + path.string());
    }
}

QAction* makeStartAtLoginAction(QObject* parent) {
    const GetEnv& env = environment::process();
    auto* action = new QAction(QStringLiteral("Start at Login"), parent);
    action->setCheckable(true);
    // Set before toggled is connected, so that showing the present state doesn't write the entry.
    action->setChecked(startsAtLogin(env));
    QObject::connect(action, &QAction::toggled, action, [action, env](bool on) {
        try {
            setStartsAtLogin(on, QCoreApplication::applicationFilePath().toStdString(), env);
        } catch (const std::exception& e) {
            QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Zorbits!"),
                                 QStringLiteral("Can't change Start at Login: %1").arg(QString::fromStdString(e.what())));
            // Without the blocker, putting the check mark back would emit toggled and run this
            // handler again.
            const QSignalBlocker quiet(action);
            action->setChecked(startsAtLogin(env));
        }
    });
    return action;
}

}  // namespace zorbits::desktop
