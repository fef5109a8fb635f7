#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QFileSystemModel;
class QPushButton;
class QTreeView;
class Messages;

// "Pick Directory": a drive list (the mounted volumes) over a directory list;
// the chosen directory goes to the receiving operation of the call-back tag.
class PickDir final : public QWidget {
    Q_OBJECT
public:
    using Deliver = std::function<void(const QString& tag, const QString& path)>;

    PickDir(Messages& messages, Deliver deliver, QWidget* parent = nullptr);

    void SetCallBack(const QString& tag) { m_callBack = tag; }
    const QString& callBack() const { return m_callBack; }

    // The directory list's current directory.
    QString currentDirectory() const;
    void setCurrentDirectory(const QString& path);
    // Chooses the drive at the given entry of the drive list.
    void chooseDrive(int index);
    QComboBox* driveList() const { return m_drive1; }

    void SelectDir_Click();

private:
    void Drive1_Change(int index);

    Messages& m_messages;
    Deliver m_deliver;
    QString m_callBack;
    int m_lastReadableDrive = 0;
    QComboBox* m_drive1;
    QTreeView* m_dir1;
    QFileSystemModel* m_model;
    QPushButton* m_selectDir;
};
