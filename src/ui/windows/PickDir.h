#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTreeView;
class Messages;

// "Pick Directory": a drive list (the mounted volumes), the chosen path as a
// text the user may type into, and the directory tree; the chosen directory
// goes to the receiving operation of the call-back tag. A directory typed that
// does not exist yet is made, after asking; "New Folder" makes one in the
// chosen directory and starts its renaming.
class PickDir final : public QWidget {
    Q_OBJECT
public:
    using Deliver = std::function<void(const QString& tag, const QString& path)>;

    PickDir(Messages& messages, Deliver deliver, QWidget* parent = nullptr);

    void SetCallBack(const QString& tag) { m_callBack = tag; }
    const QString& callBack() const { return m_callBack; }

    // The chosen directory: the path box's text, which follows the tree.
    QString currentDirectory() const;
    // Shows an existing directory in the tree, on its drive, and in the path box.
    void setCurrentDirectory(const QString& path);
    // Opens at the caller's current value: the directory itself when it exists,
    // else its nearest existing parent in the tree with the value kept in the
    // path box; the home directory when the value is empty.
    void openAt(const QString& value);
    // Chooses the drive at the given entry of the drive list.
    void chooseDrive(int index);
    QComboBox* driveList() const { return m_drive1; }
    QLineEdit* pathBox() const { return m_path; }
    QTreeView* directoryTree() const { return m_dir1; }

    void SelectDir_Click();
    // Makes "New Folder" (or "New Folder 2", ...) in the chosen directory,
    // chooses it and starts renaming it in the tree. Returns its path, empty
    // when it could not be made.
    QString NewFolder_Click();

private:
    void Drive1_Change(int index);
    void PathBox_Enter();
    void selectInTree(const QString& path);

    Messages& m_messages;
    Deliver m_deliver;
    QString m_callBack;
    int m_lastReadableDrive = 0;
    QString m_renamedTo;
    bool m_revealCurrent = false;
    QComboBox* m_drive1;
    QLineEdit* m_path;
    QTreeView* m_dir1;
    QFileSystemModel* m_model;
    QPushButton* m_newFolder;
    QPushButton* m_selectDir;
};
