/*
 * Tests how the program's folders are chosen and prepared. Folder paths are derived from an
 * executable path, and the choice falls between folders beside the program and XDG user folders.
 * The running-program setting is read from the program folder and the environment, and first-start
 * preparation makes private folders and an empty database. The decision rows build a PathSetting
 * by hand and pass it to decidePaths, so no real folder is touched. The currentSetting and
 * prepareUserFolders tests work inside QTemporaryDir folders, and EnvSet puts HOME and the XDG
 * variables back when each scope ends, so no later test sees them changed.
 */
#include "app/paths.h"
#include "store/engine.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using app::Paths;
using app::PathSetting;

namespace {

// The permission bits of a folder.
int modeOf(const QString &path)
{
    // Value-initialised so no field holds garbage if stat fails part-way.
    struct stat st {};
    // A failing stat gives -1, which never equals 0700, so the caller's check fails and its
    // message shows the value in octal.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Keeps the permission bits plus setuid, setgid and sticky, dropping the file-type bits: a
    // 0700 folder gives 448 decimal.
    return int(st.st_mode & 07777);
}

QStringList entriesOf(const QString &dir)
{
    // Hidden is needed so dot-folders such as .config are listed, and name order makes the
    // QStringList comparisons independent of directory order.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// An environment variable set for one scope and put back afterwards.
class EnvSet {
public:
    // The old state is captured before any change. A null value unsets the variable, while an
    // empty non-null array sets it to an empty string, and the HOME loop below relies on that
    // difference.
    EnvSet(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Restores the variable exactly: put back if it was set before, even to an empty value,
    // otherwise removed.
    ~EnvSet()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals passed
    // in do.
    const char *name_;
    bool had_;
    QByteArray old_;
};

} // namespace

class TestPaths : public QObject {
    Q_OBJECT
private slots:
    // The expected AppDir always ends in a slash; the root row checks that a program at "/" gives
    // "/" rather than a doubled slash.
    void fromExecutable_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("appDir");
        QTest::newRow("plain") << "/opt/apps/pellamy"
                               << "/opt/apps/";
        QTest::newRow("root") << "/pellamy"
                              << "/";
    }
    void fromExecutable()
    {
        QFETCH(QString, exe);
        QFETCH(QString, appDir);
        // With only an executable path, the data folder and both settings files sit directly in
        // the program's folder.
        const app::Paths p = app::pathsForExecutable(exe);
        QCOMPARE(p.AppDir, appDir);
        QCOMPARE(p.DataDir, appDir + "data/");
        QCOMPARE(p.IniFileName, appDir + "pellamy.ini");
        QCOMPARE(p.previewIniFileName(), appDir + "marrowfen.ini");
    }
    // Running from the temp folder shows that executableFile does not resolve against the current
    // directory.
    void executableFoundWhateverTheCurrentDirectory()
    {
        const QString before = QDir::currentPath();
        QDir::setCurrent(QDir::tempPath());
        const QString found = app::executableFile("test_paths");
        // The directory is restored before any QCOMPARE, so a failing comparison cannot leave the
        // process in the temp folder.
        QDir::setCurrent(before);
        // Compared with the canonical path, so symlinks on the way to the test binary are
        // resolved.
        QCOMPARE(found, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QCOMPARE(app::pathsForExecutable(found).AppDir, QFileInfo(found).absolutePath() + QLatin1Char('/'));
    }

    // The folder decision: beside the program when its folder holds the data
    // folder or the settings file, else in the user's XDG folders.
    void decision_data()
    {
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<bool>("hasIni");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("xdgData");
        QTest::addColumn<QString>("xdgConfig");
        QTest::addColumn<QString>("dataDir"); // empty: no folder could be chosen
        QTest::addColumn<QString>("configDir");

        // Every row uses the executable /opt/p/pellamy, so AppDir is always /opt/p/.
        const QString beside = "/opt/p/";
        QTest::newRow("data folder beside") << true << false << "/home/u"
                                            << ""
                                            << "" << beside + "data/" << beside;
        QTest::newRow("settings file beside") << false << true << "/home/u"
                                              << ""
                                              << "" << beside + "data/" << beside;
        // XDG values are set here but ignored, because a marker beside the program wins.
        QTest::newRow("both beside") << true << true << "/home/u"
                                     << "/x/data"
                                     << "/x/cfg" << beside + "data/" << beside;
        // A copy kept beside the program does not need a home folder at all.
        QTest::newRow("beside without a home") << true << false << ""
                                               << ""
                                               << "" << beside + "data/" << beside;
        // With nothing set, the XDG defaults under home are used: /home/u gives
        // /home/u/.local/share/pellamy/data/ and /home/u/.config/pellamy/.
        QTest::newRow("installed, defaults") << false << false << "/home/u"
                                             << ""
                                             << ""
                                             << "/home/u/.local/share/pellamy/data/"
                                             << "/home/u/.config/pellamy/";
        QTest::newRow("installed, both set") << false << false << "/home/u"
                                             << "/srv/d"
                                             << "/srv/c"
                                             << "/srv/d/pellamy/data/"
                                             << "/srv/c/pellamy/";
        QTest::newRow("installed, data set only") << false << false << "/home/u"
                                                  << "/srv/d"
                                                  << ""
                                                  << "/srv/d/pellamy/data/"
                                                  << "/home/u/.config/pellamy/";
        QTest::newRow("installed, config set only") << false << false << "/home/u"
                                                    << ""
                                                    << "/srv/c"
                                                    << "/home/u/.local/share/pellamy/data/"
                                                    << "/srv/c/pellamy/";
        // Relative XDG values count as unset and fall back to the defaults under home.
        QTest::newRow("relative values ignored") << false << false << "/home/u"
                                                 << "d"
                                                 << "./c"
                                                 << "/home/u/.local/share/pellamy/data/"
                                                 << "/home/u/.config/pellamy/";
        // A tilde is not expanded: "~/d" is relative, so the default is used.
        QTest::newRow("tilde is no folder") << false << false << "/home/u"
                                            << "~/d"
                                            << "~/c"
                                            << "/home/u/.local/share/pellamy/data/"
                                            << "/home/u/.config/pellamy/";
        // Doubled slashes, "./" and trailing slashes are tidied: "/srv//d/" gives
        // "/srv/d/pellamy/data/".
        QTest::newRow("untidy values tidied") << false << false << "/home/u/"
                                              << "/srv//d/"
                                              << "/srv/c/./"
                                              << "/srv/d/pellamy/data/"
                                              << "/srv/c/pellamy/";
        // When both XDG values are absolute, an empty home does not matter.
        QTest::newRow("both set, no home needed") << false << false << ""
                                                  << "/srv/d"
                                                  << "/srv/c"
                                                  << "/srv/d/pellamy/data/"
                                                  << "/srv/c/pellamy/";
        QTest::newRow("no home, nothing set") << false << false << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "";
        QTest::newRow("relative home") << false << false << "home/u"
                                       << ""
                                       << ""
                                       << ""
                                       << "";
        // The config folder still needs home, so one folder is enough to fail: both results come
        // back empty.
        QTest::newRow("no home, data set only") << false << false << ""
                                                << "/srv/d"
                                                << ""
                                                << ""
                                                << "";
    }
    void decision()
    {
        QFETCH(bool, hasData);
        QFETCH(bool, hasIni);
        QFETCH(QString, home);
        QFETCH(QString, xdgData);
        QFETCH(QString, xdgConfig);
        QFETCH(QString, dataDir);
        QFETCH(QString, configDir);

        PathSetting s;
        s.executableFile = "/opt/p/pellamy";
        s.hasDataFolder = hasData;
        s.hasIniFile = hasIni;
        s.home = home;
        s.xdgDataHome = xdgData;
        s.xdgConfigHome = xdgConfig;
        const Paths p = app::decidePaths(s);

        // AppDir is derived from the executable whatever the decision.
        QCOMPARE(p.AppDir, QStringLiteral("/opt/p/"));
        // User folders are chosen exactly when neither marker is beside the program.
        QCOMPARE(p.userFolders, !hasData && !hasIni);
        QCOMPARE(p.DataDir, dataDir);
        QCOMPARE(p.ConfigDir, configDir);
        // An empty expected data folder means no decision could be made: a problem text must be
        // set and no settings file named.
        if (dataDir.isEmpty()) {
            QVERIFY(!p.problem.isEmpty());
            QVERIFY(p.IniFileName.isEmpty());
        } else {
            QVERIFY(p.problem.isEmpty());
            // Both settings file names are built on the chosen config folder.
            QCOMPARE(p.IniFileName, configDir + "pellamy.ini");
            QCOMPARE(p.previewIniFileName(), configDir + "marrowfen.ini");
        }
    }

    // What the running program looks at: the program folder's contents and
    // the environment, with the account's home when HOME is unusable.
    void currentSettingLooksAtFolderAndEnvironment()
    {
        // The executable file is never created, so currentSetting looks only at what lies beside
        // the path.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString exe = dir.filePath("pellamy");
        const EnvSet data("XDG_DATA_HOME", "/srv/d");
        // A null array unsets XDG_CONFIG_HOME, which should show up as a null QString in the
        // setting.
        const EnvSet config("XDG_CONFIG_HOME", QByteArray());

        {
            const EnvSet home("HOME", "/home/someone");
            const PathSetting s = app::currentSetting(exe);
            QCOMPARE(s.executableFile, exe);
            QVERIFY(!s.hasDataFolder);
            QVERIFY(!s.hasIniFile);
            QCOMPARE(s.home, QStringLiteral("/home/someone"));
            QCOMPARE(s.xdgDataHome, QStringLiteral("/srv/d"));
            QCOMPARE(s.xdgConfigHome, QString());
        }
        // Unset, empty and relative HOME values must each still produce an absolute home.
        for (const QByteArray &unusable : {QByteArray(), QByteArray(""), QByteArray("relative")}) {
            const EnvSet home("HOME", unusable);
            const QString found = app::currentSetting(exe).home;
            QVERIFY2(QDir::isAbsolutePath(found), qPrintable(found));
        }

        // A file named "data" is no data folder.
        QFile dataFile(dir.filePath("data"));
        QVERIFY(dataFile.open(QIODevice::WriteOnly));
        dataFile.close();
        // Only a folder counts as the data folder; a plain file of that name does not.
        QVERIFY(!app::currentSetting(exe).hasDataFolder);
        QVERIFY(dataFile.remove());
        QVERIFY(QDir(dir.path()).mkdir("data"));
        QVERIFY(app::currentSetting(exe).hasDataFolder);
        // The data folder is removed again so that only the settings file is beside the program
        // for the next check.
        QVERIFY(QDir(dir.path()).rmdir("data"));

        QFile ini(dir.filePath("pellamy.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.close();
        QVERIFY(app::currentSetting(exe).hasIniFile);
    }

    // An installed copy's first start: private folders and an empty database.
    void firstStartMakesTheUserFolders()
    {
        // Only the executable and home are set, so both folders come from the defaults under home.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        PathSetting s;
        s.executableFile = "/usr/bin/pellamy";
        s.home = home.path();
        const Paths p = app::decidePaths(s);
        QVERIFY(p.userFolders);

        // Makes every missing folder on both paths and an empty database in the data folder.
        app::prepareUserFolders(p);
        QVERIFY(QFileInfo(p.ConfigDir).isDir());
        QVERIFY(QFileInfo(p.DataDir + "contact.dat").isFile());
        QVERIFY(QFileInfo(p.DataDir + "note.dat").isFile());
        // Every folder made along the way, including .config and .local, must have mode 0700.
        for (const QString &made : {home.filePath(".config"), home.filePath(".config/pellamy"), home.filePath(".local"),
                                    home.filePath(".local/share"), home.filePath(".local/share/pellamy"),
                                    home.filePath(".local/share/pellamy/data")})
            QVERIFY2(modeOf(made) == 0700, qPrintable(made + " " + QString::number(modeOf(made), 8)));
        // Nothing is left beside the data folder, and the database opens.
        QCOMPARE(entriesOf(home.filePath(".local/share/pellamy")), QStringList{"data"});
        // An exception from connect would fail the test, so this checks that the files just made
        // form a database the engine accepts.
        store::Database db;
        db.setDirectory(p.DataDir);
        db.connect();
    }

    // Later starts (and a data folder that holds anything) are left alone;
    // an empty data folder is filled.
    void laterStartsLeaveTheDataFolderAlone()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        PathSetting s;
        s.executableFile = "/usr/bin/pellamy";
        // home points at a folder that does not exist; since both XDG values are set, the check
        // below proves it was never created.
        s.home = root.filePath("home");
        s.xdgDataHome = root.filePath("share");
        s.xdgConfigHome = root.filePath("config");
        const Paths p = app::decidePaths(s);

        // Something the user keeps there, but no database: untouched.
        QVERIFY(QDir().mkpath(p.DataDir));
        QFile stray(p.DataDir + "notes.txt");
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write("mine");
        stray.close();
        // A data folder that holds anything, even without a database, is not filled.
        app::prepareUserFolders(p);
        QCOMPARE(entriesOf(p.DataDir), QStringList{"notes.txt"});
        QVERIFY(!QFileInfo::exists(root.filePath("home"))); // HOME was not needed

        // An empty data folder gets the database.
        QVERIFY(stray.remove());
        // Now empty, the same folder gets the database files.
        app::prepareUserFolders(p);
        QVERIFY(QFileInfo(p.DataDir + "contact.dat").isFile());

        // A second start changes nothing.
        const QStringList before = entriesOf(p.DataDir);
        // The modification time is kept so the later check can show that contact.dat was not
        // rewritten.
        const QDateTime modified = QFileInfo(p.DataDir + "contact.dat").lastModified();
        app::prepareUserFolders(p);
        QCOMPARE(entriesOf(p.DataDir), before);
        QCOMPARE(QFileInfo(p.DataDir + "contact.dat").lastModified(), modified);
        // Nothing besides the data folder appears in the folder above it.
        QCOMPARE(entriesOf(root.filePath("share/pellamy")), QStringList{"data"});
    }

    void unusableDataFolderIsReported()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        PathSetting s;
        s.executableFile = "/usr/bin/pellamy";
        s.home = root.path();
        // User folders are chosen under the temporary home, using the default XDG layout.
        const Paths p = app::decidePaths(s);
        // A file where the data folder should be: an error, and the file stays.
        QVERIFY(QDir().mkpath(root.filePath(".local/share/pellamy")));
        QFile blocker(root.filePath(".local/share/pellamy/data"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("keep");
        blocker.close();
        // A file standing where the data folder belongs must raise store::EngineError rather than
        // be replaced.
        QVERIFY_THROWS_EXCEPTION(store::EngineError, app::prepareUserFolders(p));
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("keep"));
        // The blocking file keeps its contents and remains the only entry.
        QCOMPARE(entriesOf(root.filePath(".local/share/pellamy")), QStringList{"data"});
    }

    // A copy that keeps its files beside itself gets nothing made.
    void besideTheProgramNothingIsMade()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("data"));
        // A real data folder beside the executable makes currentSetting choose the beside layout.
        const Paths p = app::decidePaths(app::currentSetting(dir.filePath("pellamy")));
        QVERIFY(!p.userFolders);
        QCOMPARE(p.DataDir, dir.path() + "/data/");
        app::prepareUserFolders(p);
        // Preparing beside the program creates nothing: no database appears in the existing data
        // folder.
        QCOMPARE(entriesOf(dir.path()), QStringList{"data"});
        QCOMPARE(entriesOf(p.DataDir), QStringList());
    }
};

// A core application is needed because executableFound uses QCoreApplication::applicationFilePath.
QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
