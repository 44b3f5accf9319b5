/*
 * Collects a form page in memory: the widget fills it through the ZumletContentForm calls, and the
 * public fields hold the result.
 */
#pragma once
// A form page: a text and its inputs.

#include "kiv/zumlet/ZumletContent.h"
#include "kiv/zumlet/ZumletText.h"

#include <vector>

namespace kiv::zumlet {

struct ZumletInput {
    int type{0};
    std::string name;
    std::string label;
    std::string value;
};

class ZumletContentFormImpl : public ZumletContentForm {
public:
    int type() override { return kContentForm; }
    void setText(const char* newText) override { text = zumletText(newText); }
    void addInput(int inputType, const char* name, const char* label, const char* value) override
    {
        // Call order is kept and names may repeat: two inputs named "size" stay two entries.
        inputs.push_back({inputType, zumletText(name), zumletText(label), zumletText(value)});
    }

    std::string text;
    std::vector<ZumletInput> inputs;
};

} // namespace kiv::zumlet
