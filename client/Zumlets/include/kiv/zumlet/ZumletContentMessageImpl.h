/*
 * Holds a message page: the constructor and set() fill the same four fields, and addButton()
 * appends links in call order.
 */
#pragma once
// A message page: severity, display, title, text and buttons.

#include "kiv/zumlet/ZumletContent.h"
#include "kiv/zumlet/ZumletText.h"

#include <vector>

namespace kiv::zumlet {

class ZumletContentMessageImpl : public ZumletContentMessage {
public:
    ZumletContentMessageImpl(int severity, int display, const char* title, const char* text)
    {
        // Naming the class binds the call to this set() without virtual dispatch, as the object is
        // still being built.
        ZumletContentMessageImpl::set(severity, display, title, text);
    }
    int type() override { return kContentMessage; }
    // Replaces all four values and leaves the buttons alone, so a message can be reworded after
    // they were added.
    void set(int newSeverity, int newDisplay, const char* newTitle, const char* newText) override
    {
        severity = newSeverity;
        display = newDisplay;
        title = zumletText(newTitle);
        text = zumletText(newText);
    }
    void addButton(const char* label, const char* url) override { buttons.push_back({zumletText(label), zumletText(url)}); }
    int getSeverity() override { return severity; }
    int getDisplay() override { return display; }
    // Points into the stored string, so it holds only until the next set() or the page's end.
    const char* getTitle() override { return title.c_str(); }
    const char* getText() override { return text.c_str(); }

    int severity{kSeverityInfo};
    int display{kDisplayPopup};
    std::string title;
    std::string text;
    std::vector<ZumletLink> buttons;
};

} // namespace kiv::zumlet
