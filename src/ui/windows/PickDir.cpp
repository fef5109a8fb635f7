/*
 * Lets the user settle on one directory through a drive list, a typed path and a tree, then hands
 * it to a callback together with a tag. The path box holds the choice: moving in the tree,
 * changing drive or renaming a folder writes into it, and currentDirectory() reads it back as a
 * full path. Navigation runs through setCurrentDirectory(), which brings the drive, the tree and
 * the text into line. The file system model works in the background, so m_renamedTo and
 * m_revealCurrent carry a rename or a scroll over until its signals arrive. Selecting delivers the
 * path and closes the window, which deletes it.
 */
#include "ui/windows/PickDir.h"

#include "core/Messages.h"
#include "ui/common/EscRule.h"
#include "ui/common/MakeDirectory.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>

namespace {
// A typed path as a full, clean one: "~" is the home directory and a relative
// path is taken from the given base.
QString fullPath(const QString& typed, const QString& base) {
    // With the home directory at /home/ann, "~/News" loses its first character and becomes
    // "/home/ann/News", and "~" alone becomes "/home/ann". A name such as "~bob" is not expanded
    // and counts as a relative path.
    QString path = typed.trimmed();
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    // An empty box means the base itself, returned as it was given.
    if (path.isEmpty())
        return base;
    // absoluteFilePath leaves an absolute path as it is, and cleanPath then folds the dots: "../b"
    // typed against "/a/c" gives "/a/b".
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}
} // namespace

PickDir::PickDir(Messages& messages, Deliver deliver, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_messages(messages)
    , m_deliver(std::move(deliver))
    , m_drive1(new QComboBox(this))
    , m_path(new QLineEdit(this))
    , m_dir1(new QTreeView(this))
    , m_model(new QFileSystemModel(this))
    , m_newFolder(new QPushButton(QStringLiteral("&New Folder"), this))
    , m_selectDir(new QPushButton(QStringLiteral("&Select Directory"), this)) {
    setObjectName(QStringLiteral("PickDir"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Pick Directory"));
    EscRule::coverWindow(this);

    m_drive1->setObjectName(QStringLiteral("Drive1"));
    m_drive1->setAccessibleName(QStringLiteral("Drive"));
    // The root path is stored as the entry's data as well as its text; findData() later looks a
    // volume up by that data.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        m_drive1->addItem(volume.rootPath(), volume.rootPath());

    m_path->setObjectName(QStringLiteral("PathBox"));
    m_path->setAccessibleName(QStringLiteral("Directory"));
    m_path->setToolTip(
        QStringLiteral("Type a directory and press Enter to go to it. A directory that does not "
                       "exist yet is made when you select it."));
    connect(m_path, &QLineEdit::returnPressed, this, &PickDir::PathBox_Enter);

    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_model->setRootPath(QString());
    m_model->setReadOnly(false); // a new folder is named in the tree
    m_dir1->setObjectName(QStringLiteral("Dir1"));
    m_dir1->setAccessibleName(QStringLiteral("Directories"));
    m_dir1->setModel(m_model);
    m_dir1->setHeaderHidden(true);
    // A double click is not among the triggers, so it still opens and closes a directory instead
    // of renaming it.
    m_dir1->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_dir1->hideColumn(column);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(m_dir1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // The current index turns invalid when Drive1_Change clears it; the path box then
                // keeps its text instead of being emptied.
                if (current.isValid() && m_renamedTo.isEmpty())
                    m_path->setText(m_model->filePath(current));
            });
    // The user moving in the tree ends the wait for a renamed folder's row.
    connect(m_dir1, &QAbstractItemView::pressed, this, [this] {
        m_renamedTo.clear();
        m_revealCurrent = false;
    });
    // The directories above the choice are read in the background: the
    // choice is scrolled into view again as they arrive, until the user
    // moves in the tree.
    connect(m_model, &QFileSystemModel::directoryLoaded, this, [this] {
        if (m_revealCurrent && m_dir1->currentIndex().isValid())
            m_dir1->scrollTo(m_dir1->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
    // A folder renamed in the tree stays the choice under its new name. The
    // model moves its row to the sorted place later, in the background; until
    // then the tree's current row does not change the choice.
    connect(m_model, &QFileSystemModel::fileRenamed, this,
            [this](const QString& dir, const QString&, const QString& newName) {
                m_renamedTo = QDir(dir).filePath(newName);
                m_path->setText(m_renamedTo);
            });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!m_renamedTo.isEmpty() && m_model->index(m_renamedTo).isValid()) {
            // The path is copied because the member is cleared before the selection, which also
            // lets the currentChanged handler work again. The text is set afterwards as well,
            // since no signal comes when that row is already the current one.
            const QString renamed = m_renamedTo;
            m_renamedTo.clear();
            selectInTree(renamed);
            m_path->setText(renamed);
        }
    });

    m_newFolder->setObjectName(QStringLiteral("NewFolder"));
    connect(m_newFolder, &QPushButton::clicked, this, &PickDir::NewFolder_Click);
    m_selectDir->setObjectName(QStringLiteral("SelectDir"));
    m_selectDir->setDefault(true);
    connect(m_selectDir, &QPushButton::clicked, this, &PickDir::SelectDir_Click);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_newFolder);
    buttons->addStretch(1);
    buttons->addWidget(m_selectDir);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_drive1);
    layout->addWidget(m_path);
    layout->addWidget(m_dir1, 1);
    layout->addLayout(buttons);
    resize(Twips::px(5400), Twips::px(4800));

    // findData() gives -1 when the volume of the home directory is not in the list; the first
    // entry is taken then.
    const int home = m_drive1->findData(QStorageInfo(QDir::homePath()).rootPath());
    m_lastReadableDrive = home >= 0 ? home : 0;
    m_drive1->setCurrentIndex(m_lastReadableDrive);
    // The root of the tree must be set here, because setCurrentDirectory() sets it only when the
    // drive differs from the one already shown.
    m_dir1->setRootIndex(m_model->index(m_drive1->currentData().toString()));
    openAt(QString());
    connect(m_drive1, &QComboBox::activated, this, &PickDir::Drive1_Change);
    centreOnScreen(this);
}

// With /home/ann current in the tree, a typed "News" gives /home/ann/News and an empty box gives
// /home/ann. Without a current row the drive's root is the base, and the system's root when the
// drive list has no entry. The result need not exist.
QString PickDir::currentDirectory() const {
    // A relative path typed is taken from the directory chosen in the tree.
    const QModelIndex current = m_dir1->currentIndex();
    const QString root = m_drive1->currentData().toString();
    const QString base = current.isValid() ? m_model->filePath(current)
                         : root.isEmpty()  ? QDir::rootPath()
                                           : root;
    return fullPath(m_path->text(), base);
}

// Does nothing for a path the model has no index for. Otherwise it opens each ancestor so that the
// row can be seen, and making the row current writes its path into the path box through the
// currentChanged handler.
void PickDir::selectInTree(const QString& path) {
    const QModelIndex index = m_model->index(path);
    if (!index.isValid())
        return;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        m_dir1->expand(parent);
    m_dir1->setCurrentIndex(index);
    m_dir1->scrollTo(index, QAbstractItemView::PositionAtCenter);
    m_revealCurrent = true;
}

void PickDir::setCurrentDirectory(const QString& path) {
    // Ends the wait for a renamed row even when the path is then refused; otherwise the tree
    // handler would go on ignoring the new current row.
    m_renamedTo.clear();
    const QString clean = QDir::cleanPath(path);
    if (!QFileInfo(clean).isDir())
        return;
    // A volume missing from the list gives -1, and the drive and the tree's root then stay as they
    // are. Setting the combo box from code does not emit activated, so Drive1_Change does not run
    // and the root and the last readable drive are set here.
    const int drive = m_drive1->findData(QStorageInfo(clean).rootPath());
    if (drive >= 0 && drive != m_drive1->currentIndex()) {
        m_drive1->setCurrentIndex(drive);
        m_lastReadableDrive = drive;
        m_dir1->setRootIndex(m_model->index(m_drive1->itemData(drive).toString()));
    }
    selectInTree(clean);
    m_path->setText(clean);
}

// A relative value is taken from the home directory, not from the tree as in the path box.
void PickDir::openAt(const QString& value) {
    const QString wanted = value.trimmed().isEmpty() ? QDir::homePath() : fullPath(value, QDir::homePath());
    QString existing = wanted;
    // Climbs to the nearest directory that exists: for /home/ann/a/b with only /home/ann present
    // it tries /home/ann/a, then stops at /home/ann. The second test ends the loop at a root,
    // whose parent path is itself.
    while (!QFileInfo(existing).isDir() && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    setCurrentDirectory(existing);
    // Must follow setCurrentDirectory(), which has just put the existing directory into the box.
    m_path->setText(wanted);
}

// The combo box emits activated only for the user's own choice, so the reaction is called by hand.
void PickDir::chooseDrive(int index) {
    m_drive1->setCurrentIndex(index);
    Drive1_Change(index);
}

void PickDir::Drive1_Change(int index) {
    const QString root = m_drive1->itemData(index).toString();
    const QStorageInfo volume(root);
    // A drive that can't be read puts the list back to the last good entry. The tree and the path
    // box have not been touched yet and still match it.
    if (!volume.isReady() || !QDir(root).isReadable()) {
        m_messages.information(m_drive1->itemText(index) + QStringLiteral(" not ready."));
        m_drive1->setCurrentIndex(m_lastReadableDrive);
        return;
    }
    m_lastReadableDrive = index;
    m_dir1->setRootIndex(m_model->index(root));
    // Without a current row, currentDirectory() resolves relative paths against the new drive's
    // root rather than a directory on the old one.
    m_dir1->setCurrentIndex(QModelIndex());
    m_path->setText(root);
}

void PickDir::PathBox_Enter() {
    const QString path = currentDirectory();
    if (QFileInfo(path).isDir())
        setCurrentDirectory(path);
    else
        SelectDir_Click(); // a new directory: asked, made and chosen
}

QString PickDir::NewFolder_Click() {
    QString parent = currentDirectory();
    if (!QFileInfo(parent).isDir() && !offerToMakeDirectory(m_messages, parent))
        return {};
    const QString base = QStringLiteral("New Folder");
    QString name = base;
    // Numbering starts at 2: when "New Folder" and "New Folder 2" exist, the result is "New Folder
    // 3". Files count as well as directories.
    for (int n = 2; QFileInfo::exists(QDir(parent).filePath(name)); ++n)
        name = base + QLatin1Char(' ') + QString::number(n);
    if (!QDir(parent).mkdir(name)) {
        m_messages.information(QStringLiteral("The folder ") + QDir(parent).filePath(name) +
                               QStringLiteral(" could not be created."));
        return {};
    }
    const QString made = QDir(parent).filePath(name);
    setCurrentDirectory(made);
    m_dir1->setFocus();
    // Works on the row setCurrentDirectory() has just made current. The returned path is the one
    // before the user's renaming; the new name arrives later through fileRenamed.
    m_dir1->edit(m_dir1->currentIndex());
    return made;
}

void PickDir::SelectDir_Click() {
    QString path = currentDirectory();
    if (!offerToMakeDirectory(m_messages, path))
        return; // the picker stays open for another choice
    // The receiver gets a path ending in one slash: "/home/ann" becomes "/home/ann/", while a root
    // "/" is left alone.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    hide();
    m_deliver(m_callBack, path);
    // Comes last because closing deletes the picker, and the delivery above still uses its
    // members.
    close();
}
