#pragma once
// A screen that counts what the navigator asks of it and refuses its commit
// or the window's close when told to.

#include "kiv/controlpanel/KContent.h"

#include <QLabel>
#include <QVBoxLayout>

class RecordingPage : public KContent {
public:
    explicit RecordingPage(const QString& name)
    {
        setName(name);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(name, this));
    }
    void updateController() override { ++updates; }
    bool commitChanges() override
    {
        ++commits;
        return commitResult;
    }
    void leavePage() override
    {
        ++leaves;
        KContent::leavePage();
    }
    bool onQuitApplication() override { return quitResult; }

    int updates{0};
    int commits{0};
    int leaves{0};
    bool commitResult{true};
    bool quitResult{true};
};
