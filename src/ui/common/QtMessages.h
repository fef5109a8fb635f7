#pragma once

#include "core/Messages.h"

class QWidget;

// Messages as message boxes: no title of their own (the program title), OK for
// information, Yes and No for questions.
class QtMessages final : public Messages {
public:
    bool question(const QString& text) override;
    void beep() override;

protected:
    void showInformation(const QString& text) override;
};
