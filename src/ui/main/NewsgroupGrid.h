#pragma once

#include "ui/common/Throttle.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

class NewsgroupTable;

// The edit buffer of the grid's current row: what the cells show and what an
// edit writes back through the data source.
struct NewsgroupGridRow {
    QVariant On; // "-1", 1, 0, true or false as the commands set it
    QString Name;
    QString Save_To_Dir;
};

// Table Channel as four columns (On, News Group Name, Save-To Directory, ID)
// plus the new-record row at the end; the current row shows its edit buffer.
class NewsgroupGridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColOn = 0, ColName = 1, ColSaveTo = 2, ColId = 3 };

    explicit NewsgroupGridModel(NewsgroupTable& site, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    int newRecordRow() const;
    int bufferRow() const { return m_bufferRow; }
    NewsgroupGridRow& buffer() { return m_buffer; }
    // Loads the buffer of a row (the new-record row starts empty).
    void loadBuffer(int row);
    void bufferChanged();
    static bool isOn(const QVariant& value);

    // The row and cell values of the last committed edit; the grid may have
    // moved on by the time the edit is written.
    struct Edit {
        int row = -1;
        NewsgroupGridRow values;
    };
    const Edit& lastEdit() const { return m_lastEdit; }

Q_SIGNALS:
    // A cell's edit was committed into the buffer.
    void cellEdited(int column);

private:
    NewsgroupTable& m_site;
    int m_bufferRow = -1;
    NewsgroupGridRow m_buffer;
    Edit m_lastEdit;
};

// Paints the cell buttons of columns 0 and 2 and reports a press on them.
class NewsgroupGridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QRect buttonRect(const QRect& cell);
    static bool hasButton(int column);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// NewsgroupGrid: the data-bound newsgroup grid. The add-new state is greater than
// zero while the current row is the new-record row and not yet saved.
class NewsgroupGrid final : public QTableView {
    Q_OBJECT
public:
    NewsgroupGrid(NewsgroupTable& site, QWidget* parent = nullptr);

    NewsgroupGridModel& gridModel() { return *m_model; }
    int addNewState() const;
    // Moves the grid (and the data source) to a row; the new-record row is rowCount of the data source.
    void setCurrentRow(int row);
    int currentRow() const;
    // Begins an edit of a cell as a user would (double click or typing).
    void beginEdit(int column);
    // Commits a cell value as the editor would.
    void commitCell(int column, const QString& text);

Q_SIGNALS:
    void BeforeColEdit(int colIndex);
    void AfterColEdit(int colIndex);
    void ButtonClick(int colIndex);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncFromSite();
    void fitNameColumn();
    NewsgroupTable& m_site;
    NewsgroupGridModel* m_model;
    bool m_syncing = false;
    Throttle m_followSite; // syncFromSite, at most ten times a second
};
