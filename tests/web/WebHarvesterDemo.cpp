/*
 * Serves a small gallery from the local server, fills in the window's boxes, clicks its button and
 * waits up to 20 seconds for the run to end. The server and the save directory are members, so
 * they last as long as the demo object and not just for this call.
 */
#include "WebHarvesterDemo.h"

#include "ui/web/WebHarvester.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

bool WebHarvesterDemo::run(WebHarvester& window)
{
    if (!m_server.listen())
        return false;
    m_server.page(QStringLiteral("/gallery/"),
                  "<a href=\"autumn.htm\"><a href=\"winter.htm\"><img src=\"cover.jpg\"><img src=\"logo.png\">");
    m_server.page(QStringLiteral("/gallery/autumn.htm"), "<img src=\"leaves.jpg\"><a href=\"clip.mpg\">");
    m_server.page(QStringLiteral("/gallery/winter.htm"), "<img src=\"snow.gif\"><img src=\"dot.gif\">");
    // logo.png is linked but given no route, so a request for it gets a 404. dot.gif is served
    // with only 43 bytes, against 25000 for the others.
    for (const char* name : {"cover.jpg", "leaves.jpg", "clip.mpg", "snow.gif"})
        m_server.file(QStringLiteral("/gallery/") + QString::fromLatin1(name), QByteArray(25000, 'p'));
    m_server.file(QStringLiteral("/gallery/dot.gif"), QByteArray(43, 'd'));

    window.findChild<QLineEdit*>(QStringLiteral("tbMatchPath"))
        ->setText(m_server.hostAndPort() + QStringLiteral("/gallery"));
    window.findChild<QLineEdit*>(QStringLiteral("tbSave"))->setText(m_saveDir.path());
    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();
    return ended.wait(20000);
}
