#include "pipeline/SampleEncoders.h"
#include "pipeline/ViewerFakes.h"

#include "core/AppContext.h"
#include "core/AppSettings.h"
#include "core/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {
QByteArray jpegOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    return SampleEncoders::jpeg(image, 85);
}

QByteArray pngOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A JPEG whose Exif block says "turn a quarter to the right" (orientation
// 6): APP1 "Exif", a big-endian TIFF header and one IFD entry 0x0112 of
// type SHORT.
QByteArray turnedJpegOfSize(int width, int height) {
    const QByteArray jpeg = jpegOfSize(width, height);
    const QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08"
                          "\x00\x01"
                          "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                          "\x00\x00\x00\x00",
                          26);
    const QByteArray app1 = QByteArray("\xff\xe1\x00\x22", 4) + QByteArray("Exif\0\0", 6) + tiff;
    return jpeg.left(2) + app1 + jpeg.mid(2); // after the start-of-image marker
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What the viewer was given, in order: a sign's name or a picture's number
// (its width less 60).
QString shownSequence(const QList<QImage>& pictures) {
    QStringList shown;
    for (const QImage& image : pictures) {
        if (image == ViewerSign::broken())
            shown << QStringLiteral("broken");
        else if (image == ViewerSign::movie())
            shown << QStringLiteral("movie");
        else if (image == ViewerSign::part())
            shown << QStringLiteral("part");
        else
            shown << QString::number(image.width() - 60);
    }
    return shown.join(QLatin1Char(','));
}

// The viewer of a main window over a real settings store, with a directory
// of saved files.
struct ViewerFixture {
    ViewerFixture()
        : context(env.context())
        , viewer(context)
        , dir(env.programDir() + QStringLiteral("/saved/")) {
        QDir().mkpath(dir);
    }
    void show(const QString& path) { viewer.presenter.ShowLastFile(LastFileView::Shown::Picture, path); }
    void showSign(LastFileView::Shown sign) { viewer.presenter.ShowLastFile(sign, QString()); }
    // Shows one more picture, number 99, and waits until the viewer has it:
    // results come in the order of the requests, so whatever the viewer had
    // still to give for the files before it has come by then.
    void showMarker() {
        const QString path = dir + QStringLiteral("marker.jpg");
        writeFile(path, jpegOfSize(60 + 99, 40));
        show(path);
        QTRY_VERIFY(!viewer.picturesSet.isEmpty() && viewer.picturesSet.last().width() == 60 + 99);
    }

    TestEnvironment env;
    AppContext& context;
    FakeViewer viewer;
    QString dir;
};
} // namespace

class TestViewerPresenter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sizePicture_data();
    void sizePicture();
    void savedPictureIsShownFitted();
    void todaysPicturesAreShown_data();
    void todaysPicturesAreShown();
    void pictureIsReadAtTheSizeItIsShown_data();
    void pictureIsReadAtTheSizeItIsShown();
    void aTallerFrameReadsThePictureAgain_data();
    void aTallerFrameReadsThePictureAgain();
    void fileThatIsNoPictureIsDeletedAndMarked();
    void burstShowsTheNewestAndPassesOverTheOthers_data();
    void burstShowsTheNewestAndPassesOverTheOthers();
    void viewerOffKeepsPicHidden();
    void aSignOnShowIsNotSetAgain();
    void menuTogglesAndStores();
    void lowerCaseNoCountsAsOn();
    void signsAreSmallAndDistinct();
};

void TestViewerPresenter::sizePicture_data() {
    QTest::addColumn<QSizeF>("natural");
    QTest::addColumn<QRectF>("geometry");
    QTest::addColumn<bool>("stretch");
    QTest::newRow("too high: cut to 244 x 183, centred across")
        << QSizeF(800, 600) << QRectF(10.5, 0, 244, 183) << true;
    QTest::newRow("small: natural size, centred both ways")
        << QSizeF(100, 50) << QRectF(82.5, 66.5, 100, 50) << false;
    QTest::newRow("wide: cut to 265 x 26.5, centred down")
        << QSizeF(1000, 100) << QRectF(0, 78.25, 265, 26.5) << true;
    QTest::newRow("exactly the frame") << QSizeF(265, 183) << QRectF(0, 0, 265, 183) << false;
    QTest::newRow("no picture") << QSizeF(0, 0) << QRectF(132.5, 91.5, 0, 0) << false;
}

void TestViewerPresenter::sizePicture() {
    QFETCH(QSizeF, natural);
    QFETCH(QRectF, geometry);
    QFETCH(bool, stretch);
    const PictureFit fit = fitPicture(natural, QSizeF(265, 183));
    QCOMPARE(fit.geometry, geometry);
    QCOMPARE(fit.stretch, stretch);
    // In twips, as the window system measures, the same fit scaled by 15.
    const PictureFit twips = fitPicture(natural * 15, QSizeF(265, 183) * 15);
    QCOMPARE(twips.geometry, QRectF(geometry.topLeft() * 15, geometry.size() * 15));
}

void TestViewerPresenter::savedPictureIsShownFitted() {
    ViewerFixture f;
    const QString path = QStringLiteral(GRABWELL_TEST_DATA "/sunset.jpg");
    f.show(path);
    QTRY_COMPARE(f.viewer.picture.size(), QSize(200, 150)); // read off the window's thread
    QCOMPARE(f.viewer.pictureGeometry, QRectF(32.5, 16.5, 200, 150));
    QVERIFY(f.viewer.pictureVisible);
    QVERIFY(QFile::exists(path));
}

void TestViewerPresenter::todaysPicturesAreShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("png") << QStringLiteral("screen.png") << QByteArray("PNG");
    QTest::newRow("webp") << QStringLiteral("cat.webp") << QByteArray("WEBP");
    QTest::newRow("webp in capitals") << QStringLiteral("CAT.WEBP") << QByteArray("WEBP");
}

// PNG is Qt's own; WebP needs the image-format plugins (tools/packages.txt).
void TestViewerPresenter::todaysPicturesAreShown() {
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    ViewerFixture f;
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(qRgb(20, 120, 220));
    const QString path = f.dir + name;
    QVERIFY2(image.save(path, format.constData()), "no writer for the format: is the plugin installed?");
    f.show(path);
    QTRY_COMPARE(f.viewer.picture.size(), QSize(120, 90)); // read off the window's thread
    QCOMPARE(f.viewer.pictureGeometry, QRectF(72.5, 46.5, 120, 90));
    QVERIFY(f.viewer.pictureVisible);
    QVERIFY(QFile::exists(path));
}

void TestViewerPresenter::pictureIsReadAtTheSizeItIsShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<QSize>("read"); // in the 265 x 183 frame
    QTest::newRow("landscape JPEG 6000 x 4000")
        << QStringLiteral("wide.jpg") << jpegOfSize(6000, 4000) << QSize(6000, 4000) << QSize(265, 177);
    QTest::newRow("portrait JPEG 4000 x 6000")
        << QStringLiteral("tall.jpg") << jpegOfSize(4000, 6000) << QSize(4000, 6000) << QSize(122, 183);
    QTest::newRow("portrait PNG 4000 x 6000")
        << QStringLiteral("tall.png") << pngOfSize(4000, 6000) << QSize(4000, 6000) << QSize(122, 183);
    // As the viewer has always shown it: as stored, its Exif orientation not applied.
    QTest::newRow("JPEG 6000 x 4000 tagged to be turned")
        << QStringLiteral("turned.jpg") << turnedJpegOfSize(6000, 4000) << QSize(6000, 4000)
        << QSize(265, 177);
    QTest::newRow("small JPEG, never enlarged")
        << QStringLiteral("small.jpg") << jpegOfSize(100, 50) << QSize(100, 50) << QSize(100, 50);
    QTest::newRow("as wide as the frame, too high")
        << QStringLiteral("column.png") << pngOfSize(265, 400) << QSize(265, 400) << QSize(121, 183);
}

// A big picture is decoded no larger than the frame, its aspect ratio kept,
// and placed by its own size as before.
void TestViewerPresenter::pictureIsReadAtTheSizeItIsShown() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, natural);
    QFETCH(QSize, read);
    ViewerFixture f;
    const QString path = f.dir + name;
    writeFile(path, bytes);
    f.show(path);
    QTRY_VERIFY(!f.viewer.picture.isNull());
    QCOMPARE(f.viewer.picture.size(), read);
    QVERIFY(f.viewer.picture.width() <= 265 && f.viewer.picture.height() <= 183);
    const PictureFit fit = fitPicture(QSizeF(natural), f.viewer.frame);
    QCOMPARE(f.viewer.pictureGeometry, fit.geometry);
    QCOMPARE(f.viewer.pictureStretch, fit.stretch);
    QVERIFY(qAbs(fit.geometry.width() - read.width()) < 1 && qAbs(fit.geometry.height() - read.height()) < 1);
    QVERIFY(QFile::exists(path));
}

void TestViewerPresenter::aTallerFrameReadsThePictureAgain_data() {
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("shown"); // as shownSequence tells it
    QTest::newRow("read again to fit") << false << QStringLiteral("62,140,99");
    // Removed by the user since: what is on show stays, no broken sign.
    QTest::newRow("the file gone") << true << QStringLiteral("62,99");
}

// The frame grows with the window: a picture read smaller than the larger
// frame now shows is read again to fit, once.
void TestViewerPresenter::aTallerFrameReadsThePictureAgain() {
    QFETCH(bool, removed);
    QFETCH(QString, shown);
    ViewerFixture f;
    const QString path = f.dir + QStringLiteral("tall.jpg");
    writeFile(path, jpegOfSize(2000, 3000));
    f.show(path);
    QTRY_COMPARE(f.viewer.picture.size(), QSize(122, 183));
    if (removed)
        QVERIFY(QFile::remove(path));
    f.viewer.frame = QSizeF(265, 300);
    f.viewer.presenter.Size_Picture();
    QCOMPARE(f.viewer.pictureGeometry, QRectF(32.5, 0, 200, 300));
    if (!removed)
        QTRY_COMPARE(f.viewer.picture.size(), QSize(200, 300));
    f.viewer.presenter.Size_Picture(); // the same frame: nothing read again
    f.showMarker();
    QCOMPARE(shownSequence(f.viewer.picturesSet), shown);
}

void TestViewerPresenter::fileThatIsNoPictureIsDeletedAndMarked() {
    ViewerFixture f;
    f.context.AppSettings.ShowPics = false;
    const QString path = f.dir + QStringLiteral("fake.jpg");
    writeFile(path, "this is no JPEG");
    f.show(path);
    QTRY_COMPARE(f.viewer.picture, ViewerSign::broken());
    QVERIFY(f.viewer.pictureVisible);
    QCOMPARE(f.viewer.pictureGeometry, QRectF(116.5, 75.5, 32, 32));
    QVERIFY(!QFile::exists(path));
}

// Files saved faster than the viewer reads them: g a picture, b a file
// that is no picture, then maybe a sign. The first file is read at once,
// the newest next; the ones between are only checked.
void TestViewerPresenter::burstShowsTheNewestAndPassesOverTheOthers_data() {
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("shown");
    QTest::newRow("pictures") << QStringLiteral("gggggggg") << QString() << QStringLiteral("0,7");
    QTest::newRow("no pictures between") << QStringLiteral("gbgbbg") << QString() << QStringLiteral("0,5");
    QTest::newRow("the newest no picture")
        << QStringLiteral("gggb") << QString() << QStringLiteral("0,broken");
    QTest::newRow("the first no picture") << QStringLiteral("bgg") << QString() << QStringLiteral("broken,2");
    QTest::newRow("a movie after them")
        << QStringLiteral("gbg") << QStringLiteral("Movie") << QStringLiteral("movie");
    QTest::newRow("a part after them")
        << QStringLiteral("ggb") << QStringLiteral("Part") << QStringLiteral("part");
}

void TestViewerPresenter::burstShowsTheNewestAndPassesOverTheOthers() {
    QFETCH(QString, files);
    QFETCH(QString, then);
    QFETCH(QString, shown);
    ViewerFixture f;
    QStringList pictures, others;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = f.dir + QStringLiteral("burst%1.jpg").arg(i);
        const bool picture = files[i] == QLatin1Char('g');
        writeFile(path, picture ? jpegOfSize(60 + i, 40 + i) : QByteArray("no picture at all"));
        (picture ? pictures : others).append(path);
        f.show(path);
    }
    if (!then.isEmpty())
        f.showSign(then == QLatin1String("Movie") ? LastFileView::Shown::Movie : LastFileView::Shown::Part);
    QTRY_COMPARE(shownSequence(f.viewer.picturesSet), shown);
    // Every file that is no picture goes, shown or passed over; the pictures stay.
    for (const QString& path : others)
        QTRY_VERIFY2(!QFile::exists(path), qPrintable(path));
    f.showMarker(); // nothing more comes
    QCOMPARE(shownSequence(f.viewer.picturesSet), shown + QStringLiteral(",99"));
    for (const QString& path : pictures)
        QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(f.viewer.pictureVisible);
}

void TestViewerPresenter::viewerOffKeepsPicHidden() {
    ViewerFixture f;
    f.context.AppSettings.ShowPics = false;
    f.viewer.pictureVisible = true;
    f.showSign(LastFileView::Shown::Part);
    QCOMPARE(f.viewer.picture, ViewerSign::part());
    QVERIFY(!f.viewer.pictureVisible);
}

// The sign on show stays as it is for the next part, so that a part does
// not repaint the frame; once anything else was shown the sign is set again.
void TestViewerPresenter::aSignOnShowIsNotSetAgain() {
    ViewerFixture f;
    f.showSign(LastFileView::Shown::Part);
    f.showSign(LastFileView::Shown::Part);
    QCOMPARE(f.viewer.picturesSet.size(), 1);
    f.showSign(LastFileView::Shown::Movie);
    f.showSign(LastFileView::Shown::Part);
    QCOMPARE(f.viewer.picturesSet.size(), 3);
    f.viewer.presenter.UpdateImageMenu(); // clears Pic
    f.showSign(LastFileView::Shown::Part);
    QCOMPARE(f.viewer.picturesSet.size(), 5);
    QCOMPARE(f.viewer.picture, ViewerSign::part());
    QVERIFY(f.viewer.pictureVisible);
}

void TestViewerPresenter::menuTogglesAndStores() {
    ViewerFixture f;
    f.viewer.presenter.UpdateImageMenu();
    QCOMPARE(f.viewer.frameCaption, QStringLiteral("Last File Downloaded"));
    QCOMPARE(f.viewer.menuCaption, QStringLiteral("Image Viewer - On"));
    QVERIFY(f.viewer.menuChecked);
    QVERIFY(f.viewer.pictureVisible);

    f.showSign(LastFileView::Shown::Movie);
    f.viewer.presenter.mnuPicsOn_Click();
    QCOMPARE(f.viewer.frameCaption, QStringLiteral("Last File Downloaded - (the picture viewer is off.)"));
    QCOMPARE(f.viewer.menuCaption, QStringLiteral("Image Viewer - Off"));
    QVERIFY(!f.viewer.menuChecked);
    QVERIFY(!f.viewer.pictureVisible);
    QVERIFY(f.viewer.picture.isNull());
    QCOMPARE(f.env.store().read(SettingsKey::ShowPics, QString()), QStringLiteral("No"));

    f.viewer.presenter.mnuPicsOn_Click();
    QCOMPARE(f.viewer.menuCaption, QStringLiteral("Image Viewer - On"));
    QCOMPARE(f.env.store().read(SettingsKey::ShowPics, QString()), QStringLiteral("Yes"));
}

void TestViewerPresenter::lowerCaseNoCountsAsOn() {
    ViewerFixture f;
    f.env.store().write(SettingsKey::ShowPics, QStringLiteral("no"));
    f.context.AppSettings.ShowPics = SettingsRead::onUnlessNo(f.env.store(), SettingsKey::ShowPics);
    f.viewer.presenter.UpdateImageMenu();
    QCOMPARE(f.viewer.menuCaption, QStringLiteral("Image Viewer - On"));
}

void TestViewerPresenter::signsAreSmallAndDistinct() {
    const QList<QImage> signs{ViewerSign::part(), ViewerSign::movie(), ViewerSign::broken()};
    for (const QImage& sign : signs) {
        QCOMPARE(sign.size(), QSize(32, 32));
        QCOMPARE(sign.colorCount(), 16);
    }
    QVERIFY(signs[0] != signs[1] && signs[1] != signs[2] && signs[0] != signs[2]);
    // The prohibition sign is red on its ring and on its bar.
    QCOMPARE(signs[2].pixelColor(16, 16), QColor(255, 0, 0));
    QCOMPARE(signs[2].pixelColor(16, 4), QColor(255, 0, 0));
    QCOMPARE(signs[2].pixelColor(16, 10), QColor(255, 255, 255));
}

QTEST_MAIN(TestViewerPresenter)
#include "tst_viewerpresenter.moc"
