// ScanForBinaryPost on any subject and header lines: a name it returns is a
// plain file name taken from the text, with a wanted extension, that cannot
// leave its directory; an article it refuses keeps its part numbers at 0.

#include "FuzzSupport.h"
#include "FuzzWorld.h"

#include "pipeline/BinaryPipeline.h"
#include "pipeline/PipelineFakes.h"
#include "pipeline/PostFileName.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct Rig {
    Rig()
        : pipeline(world.context, fields, view, host, decoder) {}
    FuzzWorld world;
    PipelineState fields;
    FakePipelineView view;
    FakeHost host;
    MailDecoder decoder;
    BinaryPipeline pipeline;
};

bool endsInWantedExtension(const QString& name) {
    for (const RecognisedExtension& known : recognisedExtensions()) {
        if (name.endsWith(known.extension, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzWorld::application();
    static Rig rig;
    FuzzInput input(data, size);
    const std::uint8_t switches = input.take();
    rig.world.context.AppSettings.DownloadImages = switches & 1;
    rig.world.context.AppSettings.DownloadMovies = switches & 2;
    rig.world.messages.clear();
    rig.view.errBox.clear();

    // The first line is the subject, the others the article's header lines.
    QByteArrayList lines = input.rest().split('\n');
    QString subject = serverText(lines.takeFirst());
    rig.host.current.headerLines = lines;
    const QString before = subject;

    std::int16_t partNo = 0, partTotal = 0;
    const QString name = rig.pipeline.ScanForBinaryPost(subject, partNo, partTotal);
    if (name.isEmpty()) {
        // Only the error path (a number beyond 16 bits), reported in the
        // message window, may leave a part number behind.
        FUZZ_CHECK((partNo == 0 && partTotal == 0) || !rig.view.errBox.isEmpty());
        return 0;
    }
    // A name too long for the file system is its stem's start, '~', a hash
    // and the extension.
    FUZZ_CHECK(subject.contains(name) || (name.toUtf8().size() <= PostFileName::kMaxNameBytes &&
                                          subject.contains(name.section(u'~', 0, -2))));
    FUZZ_CHECK(subject == before || subject.startsWith(QStringLiteral("Content-Type: image/")));
    FUZZ_CHECK(endsInWantedExtension(name));
    FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(u' ') && !name.contains(u'"'));
    FUZZ_CHECK(rig.fields.FileKind == kKindImage ? bool(switches & 1) : bool(switches & 2));
    // Joined to a directory, the name stays in it.
    const QString dir = QStringLiteral("/save/here/");
    FUZZ_CHECK(QDir::cleanPath(dir + name).startsWith(dir));
    FUZZ_CHECK(QFileInfo(dir + PartFileName(partNo, BaseName(name))).path() + u'/' == dir);
    FUZZ_CHECK(rig.world.messages.informations.isEmpty() && rig.view.errBox.isEmpty());
    return 0;
}
