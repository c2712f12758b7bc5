// Start at Login: where the XDG autostart entry goes, what it says (desktop-file-validate
// accepts it, for program paths with characters the entry format escapes), and the
// "Start at Login" action writing and removing it.
#include "desktop/session/autostart.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QProcess>
#include <QTest>

#include <fstream>
#include <map>
#include <sstream>

using namespace zorbits::desktop;

namespace {

// The returned function owns the map, so the pointers it hands out last only as long as it does. A
// name that is not in the map gives null, as getenv does for an unset variable, while one mapped
// to "" counts as set.
zorbits::GetEnv envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// A file that can't be opened reads as an empty string, so a missing entry shows up as a failed
// search in the caller.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The tests that write an entry point XDG_CONFIG_HOME at a temporary directory, which keeps the
// login entries of whoever runs them out of it.
class AutostartTest : public QObject {
    Q_OBJECT

private slots:
    void entryPath_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("expected");
        QTest::addRow("XDG_CONFIG_HOME") << "/x/conf" << "/x/conf/autostart/app.zorbits.desktop.desktop";
        QTest::addRow("unset") << QString() << "/home/u/.config/autostart/app.zorbits.desktop.desktop";
        QTest::addRow("relative is ignored") << "conf" << "/home/u/.config/autostart/app.zorbits.desktop.desktop";
    }
    void entryPath() {
        QFETCH(QString, config);
        QFETCH(QString, expected);
        std::map<std::string, std::string> vars{{"HOME", "/home/u"}};
        // A null QString stands for an unset variable, so the "unset" row leaves the name out of
        // the map instead of setting it to "".
        if (!config.isNull()) vars["XDG_CONFIG_HOME"] = config.toStdString();
        QCOMPARE(QString::fromStdString(autostartEntryPath(envOf(vars)).string()), expected);
    }

    // The entry is valid and its Exec line names the program exactly, whatever its path holds.
    void entryIsValid_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::addRow("plain") << "/usr/bin/zorbits-desktop" << "Exec=\"/usr/bin/zorbits-desktop\" --hidden";
        QTest::addRow("space") << "/opt/My Apps/zorbits-desktop" << "Exec=\"/opt/My Apps/zorbits-desktop\" --hidden";
        // Each of " $ ` takes two backslashes in the file, a backslash four.
        QTest::addRow("quote, dollar, backtick, backslash, percent")
            << "/opt/a\"b$c`d\\e%f/zorbits-desktop"
            << "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/zorbits-desktop\" --hidden";
    }
    void entryIsValid() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        zorbits::test::TempDir dir("zorbits-autostart");
        const auto env = envOf({{"XDG_CONFIG_HOME", dir.path().string()}});
        QVERIFY(!startsAtLogin(env));
        setStartsAtLogin(true, program.toStdString(), env);
        QVERIFY(startsAtLogin(env));
        const auto path = autostartEntryPath(env);
        const std::string text = readAll(path);
        // The newlines on both sides make this match the whole line, so extra arguments or a stray
        // suffix fail too.
        QVERIFY2(text.find("\n" + exec.toStdString() + "\n") != std::string::npos, text.c_str());
        QVERIFY(text.find("Name=Zorbits!\n") != std::string::npos);
        QCOMPARE(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                 std::filesystem::perms(0644));
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(path.string())});
        // This is also false when desktop-file-validate can't be started, so the tool must be
        // installed.
        QVERIFY(validate.waitForFinished(20000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
        setStartsAtLogin(false, program.toStdString(), env);
        QVERIFY(!startsAtLogin(env));
        setStartsAtLogin(false, program.toStdString(), env);  // removing twice is fine
    }

    void controlCharactersAreRefused() {
        zorbits::test::TempDir dir("zorbits-autostart");
        const auto env = envOf({{"XDG_CONFIG_HOME", dir.path().string()}});
        // A line break in the path would end the Exec line early and turn the rest into a line of
        // its own.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, setStartsAtLogin(true, "/opt/a\nb/zorbits-desktop", env));
        // The refusal must leave no entry behind.
        QVERIFY(!startsAtLogin(env));
    }

    // The action follows the file and writes it for this program.
    void action() {
        zorbits::test::TempDir dir("zorbits-autostart");
        // makeStartAtLoginAction takes no environment, so the process's own variable has to be set
        // before the action is made; env names the same directory for the checks.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path().string()));
        const auto env = envOf({{"XDG_CONFIG_HOME", dir.path().string()}});
        QObject owner;
        QAction* off = makeStartAtLoginAction(&owner);
        QCOMPARE(off->text(), QStringLiteral("Start at Login"));
        QVERIFY(off->isCheckable());
        QVERIFY(!off->isChecked());
        // setChecked emits toggled but not triggered, so the file is written only if the action
        // listens to the former.
        off->setChecked(true);
        QVERIFY(startsAtLogin(env));
        QVERIFY(readAll(autostartEntryPath(env)).find(QCoreApplication::applicationFilePath().toStdString()) != std::string::npos);
        // A second action made while the entry exists starts out checked, which shows that the
        // state is read from the file.
        QVERIFY(makeStartAtLoginAction(&owner)->isChecked());
        off->setChecked(false);
        QVERIFY(!startsAtLogin(env));
        qunsetenv("XDG_CONFIG_HOME");
    }
};

// The application object made here has to exist before action() asks for applicationFilePath().
QTEST_MAIN(AutostartTest)
#include "autostart_test.moc"
