/*
 * Declares a window whose handlers are public, so that they can be called directly as well as by
 * signals. Child widgets are plain pointers owned through Qt parents, while the two separate
 * windows it opens are held in QPointer because they can vanish on their own.
 */
#pragma once

#include "ui/windows/PartsList.h"
#include "ui/windows/ProgressWindow.h"

#include <QPointer>
#include <QWidget>

struct AppContext;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class SharedWindows;
class TableGrid;

// "Parts Database": the multi-part files being gathered, the removal age of
// unfinished ones, and the parts directory, which can be moved with its files.
class Parts final : public QWidget {
    Q_OBJECT
public:
    Parts(AppContext& context, SharedWindows& shared, QWidget* parent = nullptr);
    ~Parts() override;

    // The statement that sorts by a grid column, counted from 0; empty for a column that does not
    // exist.
    static QString sortStatement(int column);

    TableGrid& grid() { return *m_grid; }
    QLabel* totalLabel() const { return m_lbTotal; }
    QLabel* spaceLabel() const { return m_lbSpace; }
    QComboBox* daysCombo() const { return m_daysCombo; }
    QCheckBox* neverRemoveBox() const { return m_boxNeverRemove; }
    QPushButton* browseButton() const { return m_cbBrowse; }
    QLineEdit* partsPathBox() const { return m_tbPartsPath; }
    QMenu* popupMenu() const { return m_mnuDelete; }
    // Null until a list is first asked for, and again after it has been closed.
    PartsList* partsList() const { return m_partsList; }
    // The progress window of a move in progress.
    ProgressWindow* working() const { return m_working; }

    void DBGrid1_HeadClick(int colIndex);
    void DBGrid1_MouseUp();
    void mnuDeleteOne_Click();
    void mnuDeleteAll_Click();
    void mnuPartsList_Click();
    void DaysCombo_Click(int index);
    void boxNeverRemove_Click();
    void cbBrowse_Click();
    // Takes the new directory into use and offers to move the files there.
    void UpdatePartsDir(const QString& path);
    void Form_Activate();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CountFiles();
    void CountSpace();
    void DisableStuff();
    void EnableStuff();
    void moveParts(const QString& from, const QString& to);

    AppContext& m_ctx;
    SharedWindows& m_shared;
    // True while moveParts() runs; the window refuses to close and leaves its button disabled.
    bool m_moving = false;
    TableGrid* m_grid;
    // Parent of the controls below the grid; must be declared before them.
    QWidget* m_picture1;
    QLabel* m_lbTotal;
    QLineEdit* m_tbPartsPath;
    QPushButton* m_cbBrowse;
    QLabel* m_lbSpace;
    QComboBox* m_daysCombo;
    QCheckBox* m_boxNeverRemove;
    QMenu* m_mnuDelete;
    QAction* m_mnuSep1;
    QAction* m_mnuPartsList;
    // QPointer needs the full class to hand out the pointer, hence the includes of both window
    // headers above.
    QPointer<PartsList> m_partsList;
    QPointer<ProgressWindow> m_working;
};
