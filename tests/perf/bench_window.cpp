// The main window harvesting a picture-heavy group from a private INN, as a
// user runs it: the real window with the viewer on, Scan pressed, timed until
// the last article's number is stored. Prints per round:
//   - the time and the MB/s of pictures saved;
//   - how busy the window's thread was: the time spent inside event dispatch
//     (outermost QApplication::notify), the part of it spent repainting the
//     window, and the thread's CPU time, each over the wall time of the run;
//   - how often the window was repainted, and status labels and the picture
//     painted, per second;
//   - peak memory of the process, before the rounds (the corpus is held in
//     memory for the check) and after them.
// Every saved picture is checked byte for byte.
//
//   grabwell_bench_window [--pictures N] [--rounds N]
//
// Needs root and inn2 (see support/InnServer.h) and a keyring (tools/with-keyring).

#include "core/Database.h"
#include "engine/ScanEngine.h"
#include "pipeline/SampleEncoders.h"
#include "support/BenchProcess.h"
#include "support/InnServer.h"
#include "support/TestEnvironment.h"
#include "ui/main/MainWindow.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <map>

namespace {

const QByteArray kGroup = "alt.binaries.pictures.windowbench";

// Outermost event dispatch of the window's thread, timed; paints counted.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (event->type() == QEvent::UpdateRequest && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->isWindow())
            ++windowRepaints;
        if (event->type() == QEvent::Paint) {
            if (auto* label = qobject_cast<QLabel*>(receiver))
                ++(label->objectName() == QLatin1String("Pic") ? picturePaints : labelPaints);
        }
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        busyNs += ns;
        if (event->type() == QEvent::UpdateRequest)
            paintNs += ns;
        --m_depth;
        return handled;
    }

    void reset() { busyNs = paintNs = labelPaints = picturePaints = windowRepaints = 0; }

    qint64 busyNs = 0;
    qint64 paintNs = 0; // of it, repainting windows
    qint64 labelPaints = 0;
    qint64 picturePaints = 0;
    qint64 windowRepaints = 0;

private:
    int m_depth = 0;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A photograph-like picture: smooth shading with some grain, so that it
// compresses about as well as a real photograph does.
QByteArray photo(int seed, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb((x * 255 / width + seed * 17 + grain) & 255, (y * 255 / height + grain) & 255,
                           ((x + y) * 128 / (width + height) + seed * 5 + grain) & 255);
        }
    }
    return SampleEncoders::jpeg(image, 85);
}

struct Round {
    bool ok = false;
    double seconds = 0;
    double busy = 0;  // share of the wall time inside event dispatch
    double paint = 0; // of it, repainting the window
    double cpu = 0;   // the window thread's CPU time over the wall time
    qint64 labelPaints = 0;
    qint64 picturePaints = 0;
    qint64 windowRepaints = 0;
    int saved = 0;
};

Round runWindow(TimedApplication& app, InnServer& inn, const std::map<QString, QByteArray>& pictures,
                int lastArticle) {
    Round round;
    TestEnvironment env;
    AppContext& context = env.context();
    const QString dir = env.root() + QStringLiteral("/pictures/");
    QDir().mkpath(dir);
    QDir().mkpath(context.AppSettings.PartsDir);
    Database::run(context.AppDatabase,
                  QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                  {QString::fromLatin1(kGroup), dir});
    context.AppSettings.NewsServer = inn.address();
    SharedWindows shared(env.messages());
    MainWindow window(context, shared);
    window.findChild<QLineEdit*>(QStringLiteral("tbNewsServer"))->setText(inn.address());
    window.show();
    for (int i = 0; i < 20; ++i)
        app.processEvents();

    auto stored = [&] {
        QSqlQuery q = Database::run(context.AppDatabase, QStringLiteral("SELECT LastMessageID FROM Channel"));
        return q.next() ? q.value(0).toInt() : 0;
    };
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stored() >= lastArticle)
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.quit(); });

    app.reset();
    const double cpuStart = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    poll.start();
    limit.start(600000);
    window.findChild<QPushButton*>(QStringLiteral("Scan"))->click();
    loop.exec();
    round.seconds = double(wall.nsecsElapsed()) / 1e9;
    round.cpu = (threadCpuSeconds() - cpuStart) / round.seconds;
    round.busy = double(app.busyNs) / 1e9 / round.seconds;
    round.paint = double(app.paintNs) / 1e9 / round.seconds;
    round.labelPaints = app.labelPaints;
    round.picturePaints = app.picturePaints;
    round.windowRepaints = app.windowRepaints;
    poll.stop();

    window.findChild<QPushButton*>(QStringLiteral("cbStopNow"))->click();
    QElapsedTimer stop;
    stop.start();
    while (window.engine().context().State != SessionState::Idle && stop.elapsed() < 30000)
        app.processEvents(QEventLoop::AllEvents, 50);
    // Let the viewer settle before the files are compared.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 50);

    bool same = stored() >= lastArticle;
    for (const auto& [name, content] : pictures) {
        QFile file(dir + name);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == content)
            ++round.saved;
        else
            same = false;
    }
    round.ok = same && int(QDir(dir).entryList(QDir::Files).size()) == int(pictures.size());
    return round;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    int count = 120;
    int rounds = 2;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--pictures"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }
    InnServer inn;
    if (!BenchProcess::startInn(inn, {QString::fromLatin1(kGroup)}))
        return 2;

    // Pictures of four sizes, every third one in base64, the rest uuencoded.
    const QSize sizes[] = {{800, 600}, {1600, 1200}, {2400, 1800}, {3200, 2400}};
    std::map<QString, QByteArray> pictures;
    qint64 bytes = 0;
    for (int n = 0; n < count; ++n) {
        const QSize size = sizes[n % 4];
        const QByteArray name = "photo" + QByteArray::number(n).rightJustified(4, '0') + ".jpg";
        const QByteArray picture = photo(n, size.width(), size.height());
        const QString failed = n % 3 == 2 ? inn.post(kGroup, name, SampleEncoders::base64(picture),
                                                     {"Content-Transfer-Encoding: base64"})
                                          : inn.post(kGroup, name, SampleEncoders::uuencode(picture, name));
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "posting failed: %s\n", qPrintable(failed));
            return 2;
        }
        pictures[QString::fromLatin1(name)] = picture;
        bytes += picture.size();
    }
    std::printf("corpus: %d pictures, %.1f MB, in one group on a private INN (loopback)\n", count,
                double(bytes) / 1e6);
    const long corpusPeak = peakKiB();
    std::printf("%-6s %8s %8s %8s %8s %8s %10s %10s %10s %6s %s\n", "round", "seconds", "MB/s", "busy",
                "paint", "cpu", "repaint/s", "labels/s", "picture/s", "saved", "check");
    bool allOk = true;
    for (int r = 1; r <= rounds; ++r) {
        const Round round = runWindow(app, inn, pictures, count);
        allOk = allOk && round.ok;
        std::printf("%-6d %8.2f %8.1f %7.0f%% %7.1f%% %7.0f%% %10.1f %10.1f %10.1f %6d %s\n", r,
                    round.seconds, double(bytes) / 1e6 / round.seconds, round.busy * 100, round.paint * 100,
                    round.cpu * 100, double(round.windowRepaints) / round.seconds,
                    double(round.labelPaints) / round.seconds, double(round.picturePaints) / round.seconds,
                    round.saved, round.ok ? "same" : "DIFFERENT");
        std::fflush(stdout);
    }
    std::printf("peak memory: %.1f MB before the rounds, %.1f MB after them\n", double(corpusPeak) / 1024.0,
                double(peakKiB()) / 1024.0);
    return allOk ? 0 : 1;
}
