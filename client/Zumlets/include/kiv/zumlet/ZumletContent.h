#pragma once
// The pages a widget answers with, the binary content and the factory that
// makes them. Plug-in widgets use these interfaces across the library
// boundary, so the order of the virtual operations is fixed. Texts are UTF-8;
// a null text stores the empty text.

#include "kiv/zumlet/ZumletUrl.h"

namespace kiv::zumlet {

enum ZumletContentType : int { kContentList = 0, kContentMessage = 1, kContentStream = 2, kContentForm = 3,
                               kContentRedirect = 4 };
enum ZumletMediaType : int { kMediaAudio = 0, kMediaVideo = 1, kMediaPhoto = 2, kMediaAction = 3 };
enum ZumletListView : int { kViewDefault = 0, kViewList = 1, kViewGrid = 2, kViewDetail = 3 };
enum ZumletSeverity : int { kSeverityInfo = 0, kSeverityError = 1, kSeverityQuestion = 2 };
enum ZumletDisplay : int { kDisplayPopup = 0, kDisplayPage = 1 };
enum ZumletInputType : int { kInputText = 0, kInputPassword = 1, kInputRadio = 2, kInputCheckbox = 3,
                             kInputSubmit = 4 };

class ZumletContent {
public:
    /// One of ZumletContentType.
    virtual int type() = 0;
    virtual ~ZumletContent() = default;
};

class ZumletContentList : public ZumletContent {
public:
    virtual void addGroup(const char* title, const char* url) = 0;
    virtual void addItem(const char* id, int mediaType, const char* title, int duration, const char* url,
                         bool recordable, const char* thumbnailUrl, const char* subtitle,
                         const char* description) = 0;
    virtual void addMenuOption(const char* label, const char* url) = 0;
    virtual void setView(int view) = 0;
};

class ZumletContentMessage : public ZumletContent {
public:
    virtual void set(int severity, int display, const char* title, const char* text) = 0;
    virtual void addButton(const char* label, const char* url) = 0;
    /// The widgets' interface: the host reads neither, but the slots stay in
    /// the order the widget libraries are built against.
    virtual int getSeverity() = 0;
    virtual int getDisplay() = 0;
    virtual const char* getTitle() = 0;
    virtual const char* getText() = 0;
};

class ZumletContentStream : public ZumletContent {
public:
    virtual void addStream(int mediaType, const char* title, int duration, const char* url) = 0;
};

class ZumletContentForm : public ZumletContent {
public:
    virtual void setText(const char* text) = 0;
    virtual void addInput(int inputType, const char* name, const char* label, const char* value) = 0;
};

class ZumletContentRedirect : public ZumletContent {};

class ZumletBinary {
public:
    virtual ~ZumletBinary() = default;
};

/// Everything a widget returns must come from the factory the runtime passes
/// in; the runtime owns it from then on.
class ZumletContentFactory {
public:
    virtual ZumletContentList* createList() = 0;
    virtual ZumletContentMessage* createMessage(int severity, int display, const char* title,
                                                const char* text) = 0;
    virtual ZumletContentStream* createStream() = 0;
    virtual ZumletContentForm* createForm() = 0;
    virtual ZumletContentRedirect* createRedirect(const char* url) = 0;
    /// The bytes are copied.
    virtual ZumletBinary* createBinary(const char* mimeType, int length, const void* data) = 0;
    virtual ZumletUrl* createUrl() = 0;
    /// Bound to the factory's widget id.
    virtual ZumletBinaryUrl* createBinaryUrl() = 0;
    virtual ~ZumletContentFactory() = default;
};

} // namespace kiv::zumlet
