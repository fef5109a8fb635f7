/*
 * Shows modal boxes over the active window, so each call returns only after the user has answered.
 */
#include "ui/common/QtMessages.h"

#include "core/AppSettings.h"

#include <QApplication>
#include <QMessageBox>

void QtMessages::showInformation(const QString& text) {
    QMessageBox::information(QApplication::activeWindow(), kProgramTitle, text, QMessageBox::Ok);
}

bool QtMessages::question(const QString& text) {
    // No is the default button, so a hasty Enter declines.
    return QMessageBox::question(QApplication::activeWindow(), kProgramTitle, text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void QtMessages::beep() {
    QApplication::beep();
}
