#pragma once

#include <QString>

// Every message the program shows goes through this interface, so that tests
// can record them and answer questions without a modal dialog.
class Messages {
public:
    virtual ~Messages() = default;
    // A message with one OK button.
    virtual void information(const QString& text) = 0;
    // A question with Yes and No buttons; true means Yes.
    virtual bool question(const QString& text) = 0;
    virtual void beep() = 0;
};
