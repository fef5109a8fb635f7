#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <vector>

// One row of table Channel.
struct ChannelRow {
    int ID = 0;
    bool On = false;
    QString Name;
    QString Save_To_Dir;
    QVariant LastMessageID; // null when never scanned
};

// The data source of the newsgroup grid: table Channel, whole, in ID order,
// read through its own connection, with a current record that the grid and the
// scanning engine move. Past the last row is EOF (no current record).
class NewsgroupTable final : public QObject {
    Q_OBJECT
public:
    NewsgroupTable(const QString& databasePath, const QString& connectionName, QObject* parent = nullptr);
    ~NewsgroupTable() override;

    void refresh();
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    const ChannelRow& row(int index) const { return m_rows.at(static_cast<size_t>(index)); }

    int currentIndex() const { return m_current; }
    bool eof() const { return m_current < 0 || m_current >= rowCount(); }
    const ChannelRow& current() const { return row(m_current); }
    void setCurrentIndex(int index);
    void moveFirst() { setCurrentIndex(0); }
    void moveNext() { setCurrentIndex(m_current + 1); }
    void moveLast() { setCurrentIndex(rowCount() - 1); }

    // Writes On, Name and Save_To_Dir of the current record; LastMessageID is
    // the engine's and is never written from here.
    void updateCurrent(bool on, const QString& name, const QString& saveToDir);
    // Adds a row and returns its ID.
    int addRow(bool on, const QString& name, const QString& saveToDir);
    void deleteCurrent();

    QSqlDatabase connection() const { return m_db; }

Q_SIGNALS:
    void rowsChanged();
    void currentChanged(int index);

private:
    QString m_connectionName;
    QSqlDatabase m_db;
    std::vector<ChannelRow> m_rows;
    int m_current = -1;
};
