#include "pipeline/PipelineFixture.h"
#include "pipeline/ViewerFakes.h"

#include <QBuffer>
#include <QImageReader>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A GIF whose logical screen is width x height, holding one frame of one
// pixel: a few dozen bytes, decoded onto the whole screen.
QByteArray gifOnScreen(int width, int height) {
    auto le16 = [](int v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); };
    return "GIF89a" + le16(width) + le16(height) + QByteArray("\x80\x00\x00", 3) + // two colours
           QByteArray("\x00\x00\x00\xff\xff\xff", 6) + ',' + le16(0) + le16(0) + le16(1) + le16(1) +
           QByteArray(1, '\0') +
           // LZW, two-bit codes: clear (4), pixel 0, end (5), in 3-bit codes
           QByteArray("\x02\x02\x44\x01\x00", 5) + ';';
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray fileBytesOrFail(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// What the picture check does with a saved file that cannot be shown, in
// the window and in the headless scanner: only a file the picture reader
// finds malformed is removed as no picture. The image-format
// plugins are loaded here from a copy of the plugin directory without the
// WebP reader, as on a machine where that plugin is missing.
class TestPictureCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void onlyMalformedPicturesAreRemoved_data();
    void onlyMalformedPicturesAreRemoved();

private:
    QTemporaryDir m_plugins;
};

void TestPictureCheck::initTestCase() {
    // Before any picture is read: the plugins are looked for once.
    const QDir installed(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    QVERIFY(m_plugins.isValid());
    const QDir copy(m_plugins.path());
    for (const QString& kind : installed.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (kind != QLatin1String("imageformats")) {
            QVERIFY(QFile::link(installed.filePath(kind), copy.filePath(kind)));
            continue;
        }
        QVERIFY(copy.mkdir(kind));
        for (const QString& plugin : QDir(installed.filePath(kind)).entryList(QDir::Files)) {
            if (!plugin.contains(QLatin1String("webp")))
                QVERIFY(QFile::link(installed.filePath(kind + u'/' + plugin),
                                    copy.filePath(kind + u'/' + plugin)));
        }
    }
    QCoreApplication::setLibraryPaths({m_plugins.path()});
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    QVERIFY(!formats.contains("webp"));
    QVERIFY(formats.contains("gif"));
    QVERIFY(formats.contains("png"));
}

void TestPictureCheck::onlyMalformedPicturesAreRemoved_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("window"); // shown in the window's viewer, or checked by the headless scanner
    QImage mono(12000, 12000, QImage::Format_Mono); // 18 MB here, over 128 MB decoded
    mono.fill(0);
    const QByteArray png = pngOf(QImage(40, 30, QImage::Format_RGB32));
    const QList<std::tuple<const char*, QString, QByteArray, bool>> files{
        {"GIF whose screen decodes past 128 MB", QStringLiteral("wide.gif"), gifOnScreen(16000, 16000), true},
        {"PNG that decodes past 128 MB", QStringLiteral("wide.png"), pngOf(mono), true},
        {"WebP without its plugin", QStringLiteral("red.webp"),
         fileBytesOrFail(QStringLiteral(GRABWELL_TEST_DATA "/red.webp")), true},
        {"PNG cut short", QStringLiteral("cut.png"), png.left(60), false},
        {"GIF that is text", QStringLiteral("text.gif"), QByteArray("this is no GIF"), false},
        {"GIF cut after its screen", QStringLiteral("cut.gif"), gifOnScreen(40, 30).left(19), false},
    };
    for (const bool window : {true, false}) {
        for (const auto& [tag, name, bytes, kept] : files)
            QTest::addRow("%s%s", tag, window ? "" : ", headless") << name << bytes << kept << window;
    }
}

// Shown, or checked as a file passed over is: a sound picture that cannot
// be shown gets the broken sign and stays; a malformed one goes.
void TestPictureCheck::onlyMalformedPicturesAreRemoved() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, kept);
    QFETCH(bool, window);
    QVERIFY(!bytes.isEmpty());
    PipelineFixture f;
    const QString path = f.saveDir + name;
    auto write = [&] {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    write();
    const PictureCheck::Read checked = PictureCheck::read(path, PictureCheck::kCheckBox, nullptr, nullptr);
    QVERIFY(!checked.picture);
    QCOMPARE(checked.malformed, !kept);

    FakeViewer viewer(f.context);
    if (window)
        f.pipeline->setLastFileView(&viewer.presenter);
    f.decoder.AttachmentPath = path;
    f.pipeline->ShowLastFile(QStringLiteral("File"));
    if (window) {
        QTRY_COMPARE(viewer.picture, ViewerSign::broken());
        QVERIFY(viewer.pictureVisible);
    } else {
        // Checked in the order asked: once a malformed file asked after it
        // is gone, its verdict has been carried out.
        const QString marker = f.saveDir + QStringLiteral("marker.gif");
        QFile file(marker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no GIF");
        file.close();
        f.decoder.AttachmentPath = marker;
        f.pipeline->ShowLastFile(QStringLiteral("File"));
        QTRY_VERIFY(!QFile::exists(marker));
    }
    QCOMPARE(QFile::exists(path), kept);
    if (kept)
        QCOMPARE(fileBytes(path), bytes);
    qInfo("case | saved picture: %s | %s, %lld bytes, saved and %s | %s | file %s; "
          "the same verdict for a file passed over",
          QTest::currentDataTag(), qPrintable(name), qint64(bytes.size()),
          window ? "shown" : "checked by the headless scanner",
          window ? "the broken-picture sign" : "nothing shown",
          kept ? "kept byte for byte" : "deleted as no picture");
}

QTEST_MAIN(TestPictureCheck)
#include "tst_picturecheck.moc"
