/*
 * Turns a widget's page into indented XML text with a zumletContent root that carries the widget
 * id and the kind of page. write() checks the page's type code and its actual class, then passes
 * the root to the function for that kind, which adds its elements through the shared
 * DocumentBuilder. Numeric codes become words through the name tables. The finished text is
 * cleared of control bytes before it is returned, and a page that cannot be written gives an empty
 * string.
 */
#include "kiv/zumlet/ZumletContentWriter.h"

#include "kiv/zumlet/ZumletContentFormImpl.h"
#include "kiv/zumlet/ZumletContentListImpl.h"
#include "kiv/zumlet/ZumletContentMessageImpl.h"
#include "kiv/zumlet/ZumletContentRedirectImpl.h"
#include "kiv/zumlet/ZumletContentStreamImpl.h"

#include <QDomDocument>

namespace kiv::zumlet {

namespace {

// In this and the following tables the position is the numeric code, so the order must follow the
// constants. A new kind of page needs an entry here as well as a case in write().
const char* const kKindNames[] = {"list", "message", "stream", "form", "redirect"};
const char* const kMediaTypeNames[] = {"audio", "video", "photo", "action"};
const char* const kViewNames[] = {"default", "list", "grid", "detail"};
const char* const kSeverityNames[] = {"info", "error", "question"};
const char* const kDisplayNames[] = {"popup", "page"};
const char* const kInputTypeNames[] = {"text", "password", "radio", "checkbox", "submit"};

// N is taken from the table, so the bound follows when a name is added. In kMediaTypeNames code 2
// gives "photo", while -1 or 4 gives an empty string: field() then leaves the element out, but an
// attribute is still set, with an empty value.
template <std::size_t N>
QString codeName(const char* const (&names)[N], int code)
{
    return code >= 0 && static_cast<std::size_t>(code) < N ? QString::fromLatin1(names[code]) : QString();
}

QString utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

class DocumentBuilder {
public:
    QDomDocument document;

    // QDomElement is a handle to a shared node, so callers can go on adding attributes to the
    // returned element after it has been appended. For the same reason the parents are passed by
    // value.
    QDomElement element(QDomNode parent, const char* name, const std::string* text = nullptr)
    {
        QDomElement child = document.createElement(QString::fromLatin1(name));
        if (text)
            child.appendChild(document.createTextNode(utf8(*text)));
        parent.appendChild(child);
        return child;
    }
    /// A field is written only when its value is not empty.
    void field(QDomElement parent, const char* name, const QString& value)
    {
        if (value.isEmpty())
            return;
        QDomElement child = document.createElement(QStringLiteral("field"));
        child.setAttribute(QStringLiteral("name"), QString::fromLatin1(name));
        child.appendChild(document.createTextNode(value));
        parent.appendChild(child);
    }
};

void writeList(DocumentBuilder& out, QDomElement root, const ZumletContentListImpl& list)
{
    root.setAttribute(QStringLiteral("view"), codeName(kViewNames, list.view));
    for (const auto& group : list.groups) {
        QDomElement element = out.element(root, "group");
        element.setAttribute(QStringLiteral("title"), utf8(group.label));
        element.setAttribute(QStringLiteral("url"), utf8(group.url));
    }
    for (const auto& item : list.items) {
        QDomElement element = out.element(root, "item");
        element.setAttribute(QStringLiteral("id"), utf8(item.id));
        element.setAttribute(QStringLiteral("url"), utf8(item.url));
        out.field(element, "mediaType", codeName(kMediaTypeNames, item.mediaType));
        out.field(element, "title", utf8(item.title));
        out.field(element, "thumbnailUrl", utf8(item.thumbnailUrl));
        out.field(element, "subTitle", utf8(item.subtitle));
        out.field(element, "description", utf8(item.description));
        // The field appears only for items that can be recorded; "false" is never written.
        if (item.recordable)
            out.field(element, "isRecordable", QStringLiteral("true"));
        // The duration is written for audio and video even when it is 0, since "0" is not an empty
        // value. Photos and actions get no such field.
        if (item.mediaType == kMediaAudio || item.mediaType == kMediaVideo)
            out.field(element, "duration", QString::number(item.duration));
    }
    // Without options there is no menu element at all, rather than an empty one.
    if (list.menuOptions.empty())
        return;
    QDomElement menu = out.element(root, "menu");
    for (const auto& option : list.menuOptions)
        out.element(menu, "option", &option.label).setAttribute(QStringLiteral("url"), utf8(option.url));
}

void writeMessage(DocumentBuilder& out, QDomElement root, const ZumletContentMessageImpl& message)
{
    // The text becomes the content of the message element, while the buttons follow as its
    // siblings under the root.
    QDomElement element = out.element(root, "message", &message.text);
    element.setAttribute(QStringLiteral("type"), codeName(kSeverityNames, message.severity));
    element.setAttribute(QStringLiteral("display"), codeName(kDisplayNames, message.display));
    element.setAttribute(QStringLiteral("title"), utf8(message.title));
    for (const auto& button : message.buttons)
        out.element(root, "button", &button.label).setAttribute(QStringLiteral("action"), utf8(button.url));
}

void writeStream(DocumentBuilder& out, QDomElement root, const ZumletContentStreamImpl& stream)
{
    for (const auto& entry : stream.streams) {
        QDomElement element = out.element(root, "item");
        element.setAttribute(QStringLiteral("url"), utf8(entry.url));
        out.field(element, "mediaType", codeName(kMediaTypeNames, entry.mediaType));
        out.field(element, "title", utf8(entry.title));
        // Unlike in writeList(), the duration is written here for every media type.
        out.field(element, "duration", QString::number(entry.duration));
    }
}

void writeForm(DocumentBuilder& out, QDomElement root, const ZumletContentFormImpl& form)
{
    // This element is written even when the form has no text.
    out.element(root, "text", &form.text);
    for (const auto& input : form.inputs) {
        QDomElement element = out.element(root, "input", &input.label);
        element.setAttribute(QStringLiteral("type"), codeName(kInputTypeNames, input.type));
        element.setAttribute(QStringLiteral("name"), utf8(input.name));
        element.setAttribute(QStringLiteral("value"), utf8(input.value));
    }
}

/// Control characters other than line feed and carriage return are not
/// allowed in XML 1.0, so every byte 1 to 31 but those becomes a blank.
void blankControlBytes(std::string& text)
{
    for (char& byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 1 && value <= 31 && value != '\n' && value != '\r')
            byte = ' ';
    }
}

} // namespace

std::string ZumletContentWriter::write(const std::string& zumletId, ZumletContent* content) const
{
    if (!content)
        return {};
    // The code is read once, so the range check, the table index and the switch all work on the
    // same number.
    const int kind = content->type();
    // kKindNames is indexed directly further down, without the bound check of codeName(), so a
    // code out of range must be turned away here.
    if (kind < kContentList || kind > kContentRedirect)
        return {};
    DocumentBuilder out;
    out.document.appendChild(out.document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = out.element(out.document, "zumletContent");
    root.setAttribute(QStringLiteral("zumletId"), utf8(zumletId));
    root.setAttribute(QStringLiteral("type"), QString::fromLatin1(kKindNames[kind]));
    // Only pages of the runtime's own classes are written; a widget must make
    // its pages with the factory it was given.
    switch (kind) {
    case kContentList:
        // type() is only what the object says of itself. The cast checks the real class, without
        // which a foreign object would be read with the wrong layout. The other cases do the same.
        if (auto* list = dynamic_cast<ZumletContentListImpl*>(content)) {
            writeList(out, root, *list);
            break;
        }
        return {};
    case kContentMessage:
        if (auto* message = dynamic_cast<ZumletContentMessageImpl*>(content)) {
            writeMessage(out, root, *message);
            break;
        }
        return {};
    case kContentStream:
        if (auto* stream = dynamic_cast<ZumletContentStreamImpl*>(content)) {
            writeStream(out, root, *stream);
            break;
        }
        return {};
    case kContentForm:
        if (auto* form = dynamic_cast<ZumletContentFormImpl*>(content)) {
            writeForm(out, root, *form);
            break;
        }
        return {};
    case kContentRedirect:
        if (auto* redirect = dynamic_cast<ZumletContentRedirectImpl*>(content)) {
            out.element(root, "url", &redirect->url);
            break;
        }
        return {};
    }
    // The argument is the indent, one blank for each level.
    std::string text = out.document.toString(1).toUtf8().toStdString();
    // This runs on the finished UTF-8 text. Bytes of characters beyond ASCII are 128 or higher and
    // stay as they are, and so do line breaks, while a tab, byte 9, becomes a blank.
    blankControlBytes(text);
    return text;
}

} // namespace kiv::zumlet
