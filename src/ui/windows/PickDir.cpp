#include "ui/windows/PickDir.h"

#include "core/Messages.h"
#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>

PickDir::PickDir(Messages& messages, Deliver deliver, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_messages(messages)
    , m_deliver(std::move(deliver))
    , m_drive1(new QComboBox(this))
    , m_dir1(new QTreeView(this))
    , m_model(new QFileSystemModel(this))
    , m_selectDir(new QPushButton(QStringLiteral("Select Directory"), this)) {
    setObjectName(QStringLiteral("PickDir"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Pick Directory"));
    setFixedSize(Twips::px(4110), Twips::px(3105));
    centreOnScreen(this);
    EscRule::coverWindow(this);

    m_drive1->setObjectName(QStringLiteral("Drive1"));
    m_drive1->setGeometry(Twips::rect(0, 0, 4110, 315));
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        m_drive1->addItem(volume.rootPath(), volume.rootPath());

    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_model->setRootPath(QString());
    m_dir1->setObjectName(QStringLiteral("Dir1"));
    m_dir1->setGeometry(Twips::rect(0, 330, 4095, 2115));
    m_dir1->setModel(m_model);
    m_dir1->setHeaderHidden(true);
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_dir1->hideColumn(column);

    m_selectDir->setObjectName(QStringLiteral("SelectDir"));
    m_selectDir->setGeometry(Twips::rect(1200, 2550, 1815, 480));
    connect(m_selectDir, &QPushButton::clicked, this, &PickDir::SelectDir_Click);

    // Start on the drive that holds the home directory.
    const int home = m_drive1->findData(QStorageInfo(QDir::homePath()).rootPath());
    m_lastReadableDrive = home >= 0 ? home : 0;
    m_drive1->setCurrentIndex(m_lastReadableDrive);
    m_dir1->setRootIndex(m_model->index(m_drive1->currentData().toString()));
    setCurrentDirectory(QDir::homePath());
    connect(m_drive1, &QComboBox::activated, this, &PickDir::Drive1_Change);
}

QString PickDir::currentDirectory() const {
    const QModelIndex current = m_dir1->currentIndex();
    return current.isValid() ? m_model->filePath(current) : m_drive1->currentData().toString();
}

void PickDir::setCurrentDirectory(const QString& path) {
    const QModelIndex index = m_model->index(path);
    if (!index.isValid())
        return;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        m_dir1->expand(parent);
    m_dir1->setCurrentIndex(index);
    m_dir1->scrollTo(index);
}

void PickDir::chooseDrive(int index) {
    m_drive1->setCurrentIndex(index);
    Drive1_Change(index);
}

void PickDir::Drive1_Change(int index) {
    const QString root = m_drive1->itemData(index).toString();
    const QStorageInfo volume(root);
    if (!volume.isReady() || !QDir(root).isReadable()) {
        m_messages.information(m_drive1->itemText(index) + QStringLiteral(" not ready."));
        m_drive1->setCurrentIndex(m_lastReadableDrive);
        return;
    }
    m_lastReadableDrive = index;
    m_dir1->setRootIndex(m_model->index(root));
    m_dir1->setCurrentIndex(QModelIndex());
}

void PickDir::SelectDir_Click() {
    QString path = currentDirectory();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    hide();
    m_deliver(m_callBack, path);
    close();
}
