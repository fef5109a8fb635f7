#include "core/ProgramPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Where the program keeps its database and default folders, for a program in
// its build tree and for one installed under a prefix.
class TestProgramPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void installedProgramKeepsItsDataInTheUserDataDirectory();
    void programBesideItsHelpKeepsItsDataBesideItself();
    void defaultFoldersAreMadeWithTheDataDirectory();

private:
    static void touch(const QString& path) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataHome;
};

void TestProgramPaths::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_dataHome = m_dir->path() + QStringLiteral("/data home");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
}

void TestProgramPaths::installedProgramKeepsItsDataInTheUserDataDirectory() {
    // As cmake --install --prefix ~/.local leaves it: bin/ is writable.
    const QString prefix = m_dir->path() + QStringLiteral("/prefix");
    touch(prefix + QStringLiteral("/bin/grabwell"));
    touch(prefix + QStringLiteral("/share/grabwell/QuickStart.txt"));
    const QString bin = prefix + QStringLiteral("/bin");
    QVERIFY(QFileInfo(bin).isWritable());
    const ProgramPaths paths = ProgramPaths::forProgramDir(bin);
    QVERIFY(paths.isInstalled());
    QCOMPARE(paths.helpDir(), prefix + QStringLiteral("/share/grabwell"));
    QCOMPARE(paths.dataDir(), m_dataHome + QStringLiteral("/Grabwell"));
    QCOMPARE(paths.databasePath(), m_dataHome + QStringLiteral("/Grabwell/Grabwell.mdb"));
    QVERIFY(QFileInfo(m_dataHome + QStringLiteral("/Grabwell/Parts")).isDir());
    QVERIFY(QFileInfo(m_dataHome + QStringLiteral("/Grabwell/Downloads")).isDir());
    QCOMPARE(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("grabwell")});
}

void TestProgramPaths::programBesideItsHelpKeepsItsDataBesideItself() {
    // The build tree copies the help beside the program; a share/grabwell
    // above it does not make it an installed one.
    const QString tree = m_dir->path() + QStringLiteral("/build/src/app");
    touch(tree + QStringLiteral("/QuickStart.txt"));
    touch(m_dir->path() + QStringLiteral("/build/src/share/grabwell/QuickStart.txt"));
    const ProgramPaths paths = ProgramPaths::forProgramDir(tree);
    QVERIFY(!paths.isInstalled());
    QCOMPARE(paths.helpDir(), tree);
    QCOMPARE(paths.dataDir(), tree);
    QVERIFY(!QFileInfo::exists(m_dataHome));
}

void TestProgramPaths::defaultFoldersAreMadeWithTheDataDirectory() {
    const QString data = m_dir->path() + QStringLiteral("/fresh/world");
    const ProgramPaths paths(m_dir->path(), data);
    QVERIFY(paths.makeDefaultFolders());
    QVERIFY(QFileInfo(data + QStringLiteral("/Parts")).isDir());
    QVERIFY(QFileInfo(data + QStringLiteral("/Downloads")).isDir());
    // Again: what is there stays, with what it holds.
    touch(data + QStringLiteral("/Parts/001a.txt"));
    QVERIFY(paths.makeDefaultFolders());
    QVERIFY(QFileInfo::exists(data + QStringLiteral("/Parts/001a.txt")));
    // A data directory that cannot be made is reported.
    touch(m_dir->path() + QStringLiteral("/a file"));
    QVERIFY(
        !ProgramPaths(m_dir->path(), m_dir->path() + QStringLiteral("/a file/world")).makeDefaultFolders());
}

QTEST_GUILESS_MAIN(TestProgramPaths)
#include "tst_programpaths.moc"
