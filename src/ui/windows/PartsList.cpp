/*
 * Lists the stored parts of one multi-part file in a window the user cannot resize. LoadList()
 * does the work and may be called again for another file: it fits the width to the new texts, then
 * replaces the list and the line above it.
 */
#include "ui/windows/PartsList.h"

#include "core/AppContext.h"
#include "pipeline/PartsStore.h"
#include "ui/common/EscRule.h"
#include "ui/common/SortedListItem.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>

PartsList::PartsList(AppContext& context, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_ctx(context)
    , m_lbPartsFor(new QLabel(this))
    , m_partsList(new QListWidget(this)) {
    setObjectName(QStringLiteral("PartsList"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Twips::clientToHold(3330, 3195, 240 + 2805, 360 + 2595, 105));
    EscRule::coverWindow(this);
    m_lbPartsFor->setObjectName(QStringLiteral("lbPartsFor"));
    m_lbPartsFor->setGeometry(Twips::rect(300, 105, 2985, 195));
    m_partsList->setObjectName(QStringLiteral("PartsList"));
    m_partsList->setGeometry(Twips::rect(240, 360, 2805, 2595));
    // With sorting on, each added item goes to its sorted place, as SortedListItem compares them,
    // whatever order the names come in.
    m_partsList->setSortingEnabled(true);
}

void PartsList::LoadList(const QString& fileName) {
    setWindowTitle(m_ctx.AppSettings.CloakedName + QStringLiteral(" ") + QStringLiteral("Parts List"));
    // Wide enough for the whole title and the "Parts for:" line; the list
    // widens with the window.
    const int margins = width() - m_partsList->width();
    // The widest of three wins: the starting width, the title and the "Parts for:" line. It is
    // worked out from the starting width, not the present one, so a short name after a long one
    // narrows the window again.
    const int wanted = std::max(
        {Twips::clientToHold(3330, 3195, 240 + 2805, 360 + 2595, 105).width(), widthForTitle(windowTitle()),
         m_lbPartsFor->x() +
             m_lbPartsFor->fontMetrics().horizontalAdvance(QStringLiteral("Parts for: ") + fileName) +
             margins});
    setFixedWidth(wanted);
    m_partsList->resize(wanted - margins, m_partsList->height());
    m_lbPartsFor->resize(wanted - m_lbPartsFor->x(), m_lbPartsFor->height());
    // Deletes the items of the file shown before, which would otherwise mix with the new ones.
    m_partsList->clear();
    for (const QString& part : PartsStore::partNames(m_ctx.AppDatabase, m_ctx.AppSettings.PartsDir, fileName))
        m_partsList->addItem(new SortedListItem(part));
    m_lbPartsFor->setText(QStringLiteral("Parts for: ") + fileName);
    // A list takes no name from a label beside it.
    m_partsList->setAccessibleName(m_lbPartsFor->text());
}

// Reads the names back in the order shown, which is the sorted one.
QStringList PartsList::entries() const {
    QStringList names;
    for (int i = 0; i < m_partsList->count(); ++i)
        names.append(m_partsList->item(i)->text());
    return names;
}

QString PartsList::partsForText() const {
    return m_lbPartsFor->text();
}
